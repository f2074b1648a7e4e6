// One small record declared once, read from text, from a value and from an array, and written in both
// forms, with no parsing code of its own.
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "json/args.hpp"
#include "json/record.hpp"

namespace lpfr::sample {

struct Line {
  std::string name;
  std::uint32_t count = 0;
};

// Covers the field rules side by side: required, optional, defaulted, omitted when absent, nested
// records and a second accepted key.
struct Sample {
  std::string id;
  std::optional<std::string> note;
  // The initial value doubles as the default: a missing or null "level" leaves 3 here.
  std::uint8_t level = 3;
  std::optional<double> price;
  std::vector<Line> lines;
  std::optional<std::string> referent_dt;
};

// Chosen by overload on the Tag type, so each record needs its own function in the namespace of
// its struct. The static is built once on first use, and its name "Line" is what errors print, as
// in "expected struct Line".
const json::Record<Line>& json_record(json::Tag<Line>) {
  static const json::Record<Line> r{"Line", {
      json::required<&Line::name>("name"),
      json::required<&Line::count>("count"),
  }};
  return r;
}

// The order of this list is a contract: it is the order of written text, of array elements and of
// the search for missing fields. An absent note is written as null while an absent price is left
// out. The alias is accepted on reading only; writing uses referentDocumentDT.
const json::Record<Sample>& json_record(json::Tag<Sample>) {
  static const json::Record<Sample> r{"Sample", {
      json::required<&Sample::id>("id"),
      json::optional<&Sample::note>("note"),
      json::defaulted<&Sample::level>("level"),
      json::optional<&Sample::price>("price", {.write = json::Write::OmitWhenAbsent}),
      json::required<&Sample::lines>("lines"),
      json::optional<&Sample::referent_dt>("referentDocumentDT", {.alias = "referentDocumentDt"}),
  }};
  return r;
}

// Every field in the positional form; a null label is a value of its own.
struct Fixed {
  std::optional<std::string> a;
  std::optional<std::string> label;
  std::optional<std::uint16_t> b;
};

// Reads null as the text "null": a codec that sees nulls.
struct NullAsText {
  using value_type = std::string;
  // peek() looks at the token without taking it, so a null must then be consumed with scalar()
  // before the text is returned. Anything else, a failed peek included, goes to Str::read, which
  // reads the string or reports the error.
  static json::Result<std::string> read(json::Source& s) {
    auto t = s.peek();
    if (t && *t == json::Token::Null) {
      (void)s.scalar();
      return std::string("null");
    }
    return json::Str::read(s);
  }
  static void write(json::Sink& k, const std::string& v) { k.string(v); }
};

// EveryField makes a short array an error even though each field is optional. null_is_value passes
// a null label to NullAsText instead of treating it as absent.
const json::Record<Fixed>& json_record(json::Tag<Fixed>) {
  static const json::Record<Fixed> r{"Fixed", {
      json::optional<&Fixed::a>("a"),
      json::optional<&Fixed::label, NullAsText>("label", {.null_is_value = true}),
      json::optional<&Fixed::b>("b"),
  }, json::ArrayForm::EveryField};
  return r;
}

// The first field may be left out of the object but not of the array.
struct Mixed {
  std::optional<std::string> a;
  std::optional<std::string> b;
};

// With required_in_array, an object without "a" is accepted but an empty array is refused. "b" may
// be missing in both forms.
const json::Record<Mixed>& json_record(json::Tag<Mixed>) {
  static const json::Record<Mixed> r{"Mixed", {
      json::optional<&Mixed::a>("a", {.required_in_array = true}),
      json::optional<&Mixed::b>("b"),
  }};
  return r;
}

}  // namespace lpfr::sample

namespace lpfr::json {
namespace {

using sample::Line;
using sample::Sample;

// The "(accepted)" marker equals no expected error, so input that is wrongly accepted shows up as
// a plain mismatch.
std::string text_error(std::string_view text) {
  auto r = from_text<Sample>(text);
  return r ? std::string("(accepted)") : r.error().display();
}

// Takes well-formed JSON only, since the record is read from the parsed value. Errors from this
// path carry no line and column, because a value no longer knows its place in the text.
std::string value_error(std::string_view text) {
  auto v = parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  auto r = from_value<Sample>(*v);
  return r ? std::string("(accepted)") : r.error().display();
}

// Also covers an unknown nested member that is skipped, the alias key, and a second line whose
// keys come in reverse order.
TEST(Record, ReadsObjectFormFromTextAndValueAlike) {
  const std::string text =
      R"({"unknown":{"deep":[1,2]},"id":"A-1","note":null,"level":7,"price":12.5,)"
      R"("lines":[{"name":"x","count":2},{"count":0,"name":"y"}],"referentDocumentDt":"2024-01-01"})";
  auto a = from_text<Sample>(text);
  ASSERT_TRUE(a.has_value()) << a.error().display();
  auto v = parse(text);
  ASSERT_TRUE(v.has_value());
  auto b = from_value<Sample>(*v);
  ASSERT_TRUE(b.has_value()) << b.error().display();
  for (const Sample* s : {&*a, &*b}) {
    EXPECT_EQ(s->id, "A-1");
    EXPECT_FALSE(s->note.has_value());
    EXPECT_EQ(s->level, 7);
    EXPECT_EQ(s->price, 12.5);
    ASSERT_EQ(s->lines.size(), 2u);
    EXPECT_EQ(s->lines[1].name, "y");
    EXPECT_EQ(s->referent_dt, "2024-01-01");
  }
}

TEST(Record, AbsentAndNullFieldsTakeTheirDefaults) {
  auto s = from_text<Sample>(R"({"id":"a","lines":[],"level":null})");
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->level, 3);
  EXPECT_FALSE(s->note.has_value());
  EXPECT_FALSE(s->price.has_value());
}

// With price unset the key is missing altogether, while note and referentDocumentDT appear as
// null. A price of 100 is written as 100.0, so it stays a floating-point number when read again.
TEST(Record, WritesDeclarationOrderCompactAndIndented) {
  Sample s;
  s.id = "A-1";
  s.lines = {Line{"x", 2}};
  EXPECT_EQ(to_text(s), R"({"id":"A-1","note":null,"level":3,"lines":[{"name":"x","count":2}],"referentDocumentDT":null})");
  s.price = 100.0;
  s.note = "n";
  EXPECT_EQ(to_text(s, Style::Indented),
            "{\n"
            "  \"id\": \"A-1\",\n"
            "  \"note\": \"n\",\n"
            "  \"level\": 3,\n"
            "  \"price\": 100.0,\n"
            "  \"lines\": [\n"
            "    {\n"
            "      \"name\": \"x\",\n"
            "      \"count\": 2\n"
            "    }\n"
            "  ],\n"
            "  \"referentDocumentDT\": null\n"
            "}");
  // The value form orders members by key.
  EXPECT_EQ(write(to_value(s)),
            R"({"id":"A-1","level":3,"lines":[{"count":2,"name":"x"}],"note":"n","price":100.0,"referentDocumentDT":null})");
  // Compares texts, since Sample declares no equality operator.
  auto back = from_text<Sample>(to_text(s));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(to_text(*back), to_text(s));
}

// An array is matched to fields by declaration order: "a" is id, null is note, 5 is level, 1.5 is
// price, then lines and the date. Nested records may use the form too, as ["x",1] does.
TEST(Record, PositionalForm) {
  auto full = from_text<Sample>(R"(["a",null,5,1.5,[["x",1]],"d"])");
  ASSERT_TRUE(full.has_value()) << full.error().display();
  EXPECT_EQ(full->level, 5);
  EXPECT_EQ(full->lines[0].count, 1u);
  EXPECT_EQ(full->referent_dt, "d");

  // Ran out at field 1; fields 1 to 3 may be absent, field 4 may not.
  EXPECT_EQ(text_error(R"(["a"])"), "invalid length 4, expected struct Sample with 6 elements at line 1 column 5");
  EXPECT_EQ(value_error(R"(["a"])"), "invalid length 4, expected struct Sample with 6 elements");
  EXPECT_EQ(text_error(R"([])"), "invalid length 0, expected struct Sample with 6 elements at line 1 column 2");
  // Only the last field missing: it may be absent.
  auto short_ok = from_text<Sample>(R"(["a",null,5,1.5,[]])");
  ASSERT_TRUE(short_ok.has_value());
  EXPECT_FALSE(short_ok->referent_dt.has_value());

  // The text reader meets the extra element before it knows the array's length, so it points at
  // the 7 in column 24. The value form has the whole array at hand and reports its length, 8.
  EXPECT_EQ(text_error(R"(["a",null,5,1.5,[],"d",7])"), "trailing characters at line 1 column 24");
  EXPECT_EQ(value_error(R"(["a",null,5,1.5,[],"d",7,8])"), "invalid length 8, expected fewer elements in array");
  EXPECT_EQ(text_error(R"(["a",null,"x"])"),
            "invalid type: string \"x\", expected an unsigned 8-bit integer at line 1 column 13");
}

// Column 14 is the closing quote of the second "id", which shows that the check runs as soon as
// the key is known.
TEST(Record, DuplicateKnownKeyIsRefusedBeforeItsValueIsRead) {
  EXPECT_EQ(text_error(R"({"id":"a","id":"b","lines":[]})"), "duplicate field `id` at line 1 column 14");
  // The second value is malformed JSON, but the duplicate is what is reported.
  EXPECT_EQ(text_error(R"({"id":"a","id":!!!)"), "duplicate field `id` at line 1 column 14");
  // Through the second key, the field's own key is named.
  EXPECT_EQ(text_error(R"({"referentDocumentDt":"a","referentDocumentDT":"b"})"),
            "duplicate field `referentDocumentDT` at line 1 column 46");
  // Two spellings of one field stay separate members of the parsed value, so the duplicate is
  // still visible here. An exactly repeated key would already have been reduced to its last value
  // by parse().
  EXPECT_EQ(value_error(R"({"id":"a","lines":[],"referentDocumentDt":"a","referentDocumentDT":"b"})"),
            "duplicate field `referentDocumentDT`");
  // Unknown keys may repeat.
  EXPECT_TRUE(from_text<Sample>(R"({"x":1,"x":2,"id":"a","lines":[]})").has_value());
}

// Missing fields are known only when the object closes, so the column is that of its closing
// brace. For the nested line without count that is the inner brace, column 31, and not the end of
// the text.
TEST(Record, MissingRequiredFieldReportedInDeclarationOrder) {
  EXPECT_EQ(text_error("{}"), "missing field `id` at line 1 column 2");
  EXPECT_EQ(text_error(R"({"lines":[]})"), "missing field `id` at line 1 column 12");
  EXPECT_EQ(text_error(R"({"id":"a"})"), "missing field `lines` at line 1 column 10");
  EXPECT_EQ(value_error(R"({"id":"a"})"), "missing field `lines`");
  EXPECT_EQ(text_error(R"({"id":"a","lines":[{"name":"x"}]})"), "missing field `count` at line 1 column 31");
}

// "Invalid type" means the wrong kind of token, "invalid value" an integer outside the target's
// range, such as 256 or -1 for 8 unsigned bits. 1.0, 1e2 and -0 count as floating point, so an
// integer field refuses them although their values are whole.
TEST(Record, WrongKindsAndValues) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {R"({"id":5})", "invalid type: integer `5`, expected a string at line 1 column 7"},
      {R"({"id":null})", "invalid type: null, expected a string at line 1 column 10"},
      {R"({"id":true})", "invalid type: boolean `true`, expected a string at line 1 column 10"},
      {R"({"id":[1]})", "invalid type: sequence, expected a string at line 1 column 7"},
      {R"({"id":"a","level":256})", "invalid value: integer `256`, expected an unsigned 8-bit integer at line 1 column 21"},
      {R"({"id":"a","level":-1})", "invalid value: integer `-1`, expected an unsigned 8-bit integer at line 1 column 20"},
      {R"({"id":"a","level":1.0})", "invalid type: floating point `1.0`, expected an unsigned 8-bit integer at line 1 column 21"},
      {R"({"id":"a","level":-0})", "invalid type: floating point `-0.0`, expected an unsigned 8-bit integer at line 1 column 20"},
      {R"({"id":"a","level":1e2})", "invalid type: floating point `100.0`, expected an unsigned 8-bit integer at line 1 column 21"},
      {R"({"id":"a","level":1e20})", "invalid type: floating point `1e20`, expected an unsigned 8-bit integer at line 1 column 22"},
      {R"({"id":"a","level":"a\"b\\"})",
       "invalid type: string \"a\\\"b\\\\\", expected an unsigned 8-bit integer at line 1 column 26"},
      {R"({"id":"a","price":"1"})", "invalid type: string \"1\", expected a 64-bit floating-point number at line 1 column 21"},
      {R"({"id":"a","lines":{}})", "invalid type: map, expected a sequence at line 1 column 19"},
      {R"({"id":"a","lines":[5]})", "invalid type: integer `5`, expected struct Line at line 1 column 20"},
      {R"({"id":"a","lines":[{"name":"x","count":4294967296}]})",
       "invalid value: integer `4294967296`, expected an unsigned 32-bit integer at line 1 column 49"},
      {R"("str")", "invalid type: string \"str\", expected struct Sample at line 1 column 5"},
      {R"({"id":"a","lines":[]} x)", "trailing characters at line 1 column 23"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text_error(c.text), c.error) << c.text;
  }
  // A price given as an integer is converted.
  auto s = from_text<Sample>(R"({"id":"a","lines":[],"price":7})");
  // Conversion goes one way: the integer 7 becomes 7.0, whereas 1.0 is refused for level above.
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->price, 7.0);
}

TEST(Record, ValueFormVisitsMembersInKeyOrder) {
  // In the text "level" comes first; in the value "id" sorts first.
  const char* text = R"({"level":"x","id":5,"lines":[]})";
  // Reading stops at the first fault, so the same input with two wrong members gives a different
  // error in each form.
  EXPECT_EQ(text_error(text), "invalid type: string \"x\", expected an unsigned 8-bit integer at line 1 column 12");
  EXPECT_EQ(value_error(text), "invalid type: integer `5`, expected a string");
}

TEST(Record, SkippedUnknownValuesCountTowardsTheNestingLimit) {
  // The record's object is level 1: an unknown value may open levels 2 to 127.
  const std::string ok = R"({"id":"a","lines":[],"x":)" + std::string(126, '[') + std::string(126, ']') + "}";
  // The object plus 126 arrays makes 127 open levels, which is still accepted.
  EXPECT_TRUE(from_text<Sample>(ok).has_value());
  const std::string deep = R"({"id":"a","lines":[],"x":)" + std::string(127, '[') + std::string(127, ']') + "}";
  // The text before the brackets is 25 bytes long, so column 152 is the 127th bracket, the one
  // that would open level 128.
  EXPECT_EQ(text_error(deep), "recursion limit exceeded at line 1 column 152");
}

TEST(Record, ArrayFormRulesAndNullsHandedToTheCodec) {
  using sample::Fixed;
  using sample::Mixed;
  // The same null means two things: for a it is absence, for label the codec turns it into the
  // text "null".
  auto f = from_text<Fixed>(R"([null,null,null])");
  ASSERT_TRUE(f.has_value());
  EXPECT_FALSE(f->a.has_value());
  EXPECT_EQ(f->label, "null");
  auto absent = from_text<Fixed>(R"({})");
  ASSERT_TRUE(absent.has_value());
  // The codec runs only for a value that is present, so a missing label stays empty and does not
  // become "null".
  EXPECT_FALSE(absent->label.has_value());
  auto short_fixed = from_text<Fixed>(R"(["x",null])");
  ASSERT_FALSE(short_fixed.has_value());
  EXPECT_EQ(short_fixed.error().display(), "invalid length 2, expected struct Fixed with 3 elements at line 1 column 10");

  // The three inputs show the rule from both sides: "a" left out of an object, "b" left out of an
  // array, and then "a" left out of an array, which fails.
  EXPECT_TRUE(from_text<Mixed>(R"({"b":"y"})").has_value());
  EXPECT_TRUE(from_text<Mixed>(R"(["x"])").has_value());
  auto empty = from_text<Mixed>(R"([])");
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().display(), "invalid length 0, expected struct Mixed with 2 elements at line 1 column 2");
}

// JSON has no notation for NaN. The price holds a value, so OmitWhenAbsent does not drop the key,
// and the number is written as null.
TEST(Record, NotFiniteNumbersAreNullInBothWrittenForms) {
  Sample s;
  s.id = "a";
  s.price = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(to_text(s), R"({"id":"a","note":null,"level":3,"price":null,"lines":[],"referentDocumentDT":null})");
  EXPECT_TRUE(to_value(s).find("price")->is_null());
}

// A missing key and a refused value get different texts, and the second wraps the record's own
// error after the command and argument names. For an optional argument only absence is accepted:
// "offset" gives success with an empty optional, while "count" of the wrong kind is still an
// error.
TEST(Args, FramingTexts) {
  auto args = parse(R"({"request":{"id":"a"},"count":"x"})");
  ASSERT_TRUE(args.has_value());
  auto missing = read_arg<RecordCodec<Sample>>(*args, "sign_invoice", "invoice");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "command sign_invoice missing required key invoice");
  auto refused = read_arg<RecordCodec<Sample>>(*args, "sign_invoice", "request");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "invalid args `request` for command `sign_invoice`: missing field `lines`");
  auto count = read_optional_arg<U32>(*args, "get_invoices", "count");
  ASSERT_FALSE(count.has_value());
  EXPECT_EQ(count.error(),
            "invalid args `count` for command `get_invoices`: invalid type: string \"x\", expected an unsigned 32-bit integer");
  auto absent = read_optional_arg<U32>(*args, "get_invoices", "offset");
  ASSERT_TRUE(absent.has_value());
  EXPECT_FALSE(absent->has_value());
}

}  // namespace
}  // namespace lpfr::json
