/*
 * Checks the JSON text reader on refused and accepted input. Malformed texts run through one
 * parameterized test that compares the whole message, position included, so a change of wording or
 * of column counting fails here. The remaining tests cover the nesting limit, the kind chosen for
 * each number, string decoding, repeated keys and line counting. Most go through parse(), which
 * builds a whole value; the skip check drives TextSource by hand, where the calls must follow the
 * document: open the object, take the key, then skip its value.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>

#include "json/text_source.hpp"
#include "json/writer.hpp"

namespace lpfr::json {
namespace {

// The error is the complete display text, so message and position are checked together.
struct Refusal {
  std::string input;
  std::string error;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter. Without it a
// failing case would be shown as a dump of the struct's bytes.
void PrintTo(const Refusal& r, std::ostream* os) { *os << '\'' << r.input << '\''; }

class TextRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(TextRefusal, GivesExactTextAndPosition) {
  const auto& c = GetParam();
  auto v = parse(c.input);
  ASSERT_FALSE(v.has_value()) << c.input;
  EXPECT_EQ(v.error().display(), c.error) << c.input;
}

INSTANTIATE_TEST_SUITE_P(
    Malformed, TextRefusal,
    ::testing::Values(
        Refusal{"", "EOF while parsing a value at line 1 column 0"},
        Refusal{"   ", "EOF while parsing a value at line 1 column 3"},
        Refusal{"{} x", "trailing characters at line 1 column 4"},
        Refusal{"1 2", "trailing characters at line 1 column 3"},
        Refusal{"[1,]", "trailing comma at line 1 column 4"},
        Refusal{"{\"a\":1,}", "trailing comma at line 1 column 8"},
        Refusal{"{\"a\" 1}", "expected `:` at line 1 column 6"},
        Refusal{"{1:2}", "key must be a string at line 1 column 2"},
        Refusal{"[1 2]", "expected `,` or `]` at line 1 column 4"},
        Refusal{"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        Refusal{"tru", "EOF while parsing a value at line 1 column 3"},
        Refusal{"trux", "expected ident at line 1 column 4"},
        Refusal{"nul", "EOF while parsing a value at line 1 column 3"},
        Refusal{"x", "expected value at line 1 column 1"},
        Refusal{"\n\n  x", "expected value at line 3 column 3"},
        Refusal{"\"abc", "EOF while parsing a string at line 1 column 4"},
        Refusal{"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        Refusal{"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 2"},
        Refusal{"\"\\x\"", "invalid escape at line 1 column 3"},
        Refusal{"\"\\u12G4\"", "invalid escape at line 1 column 6"},
        Refusal{"\"\\ud800\"", "lone leading surrogate in hex escape at line 1 column 7"},
        Refusal{"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
        Refusal{"\"\\udc00\"", "lone trailing surrogate in hex escape at line 1 column 7"},
        Refusal{"\"\xff\"", "invalid unicode code point at line 1 column 2"},
        Refusal{"\"\xc0\xaf\"", "invalid unicode code point at line 1 column 2"},
        Refusal{"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 2"},
        Refusal{"\"\xe2\x82\"", "invalid unicode code point at line 1 column 2"},
        Refusal{"01", "invalid number at line 1 column 2"},
        Refusal{"-", "EOF while parsing a value at line 1 column 1"},
        Refusal{"-a", "invalid number at line 1 column 2"},
        Refusal{"1.e5", "invalid number at line 1 column 3"},
        Refusal{"1e", "EOF while parsing a value at line 1 column 2"},
        Refusal{"+1", "expected value at line 1 column 1"},
        Refusal{"1e400", "number out of range at line 1 column 1"},
        Refusal{"-1e400", "number out of range at line 1 column 1"},
        Refusal{"[", "EOF while parsing a list at line 1 column 1"},
        Refusal{"[1,", "EOF while parsing a value at line 1 column 3"},
        Refusal{"{", "EOF while parsing an object at line 1 column 1"},
        Refusal{"{\"a\"", "EOF while parsing an object at line 1 column 4"},
        Refusal{"{\"a\":", "EOF while parsing a value at line 1 column 5"}));

// 127 open arrays pass and the 128th opening bracket is refused, which is why the column is 128.
TEST(TextReader, NestingLimitIs128LevelsSkippedValuesIncluded) {
  const std::string ok = std::string(127, '[') + std::string(127, ']');
  EXPECT_TRUE(parse(ok).has_value());
  const std::string deep = std::string(128, '[') + std::string(128, ']');
  auto v = parse(deep);
  ASSERT_FALSE(v.has_value());
  EXPECT_EQ(v.error().display(), "recursion limit exceeded at line 1 column 128");
  // A very deep value fails cleanly rather than overflowing the stack.
  EXPECT_FALSE(parse(std::string(100000, '[')).has_value());

  // The object is level 1, so 127 arrays inside it reach level 128. Skipping builds no value, yet
  // must count levels in the same way.
  const std::string text = "{\"skip\":" + std::string(127, '[') + std::string(127, ']') + "}";
  TextSource src(text);
  ASSERT_TRUE(src.begin_object().has_value());
  ASSERT_TRUE(src.next_key().has_value());
  auto skipped = src.skip();
  ASSERT_FALSE(skipped.has_value());
  EXPECT_EQ(skipped.error().message, "recursion limit exceeded");
}

// Integers without a sign are U64 up to 2^64-1 and negative ones I64 down to -2^63; one step
// beyond either end falls back to F64. A fraction or exponent always gives F64, and so does -0,
// since no integer can keep its sign.
TEST(TextReader, NumberKinds) {
  struct Case {
    const char* text;
    Kind kind;
  };
  const Case cases[] = {
      {"0", Kind::U64},
      {"18446744073709551615", Kind::U64},
      {"18446744073709551616", Kind::F64},
      {"-1", Kind::I64},
      {"-9223372036854775808", Kind::I64},
      {"-9223372036854775809", Kind::F64},
      {"-0", Kind::F64},
      {"1.0", Kind::F64},
      {"1e2", Kind::F64},
      {"1E-2", Kind::F64},
  };
  for (const auto& c : cases) {
    auto v = parse(c.text);
    ASSERT_TRUE(v.has_value()) << c.text;
    EXPECT_EQ(v->kind(), c.kind) << c.text;
  }
  auto minus_zero = parse("-0");
  // Uses signbit because -0.0 == 0.0 is true and would hide a lost sign.
  EXPECT_TRUE(std::signbit(minus_zero->as_f64()));
  EXPECT_EQ(parse("18446744073709551615")->as_u64(), 18446744073709551615ULL);
  EXPECT_EQ(parse("-9223372036854775808")->as_i64(), INT64_MIN);
  // Underflow reads as zero; it is not an error.
  auto tiny = parse("1e-400");
  ASSERT_TRUE(tiny.has_value());
  EXPECT_EQ(tiny->as_f64(), 0.0);
  auto tiny_plain = parse("0." + std::string(400, '0') + "1");
  ASSERT_TRUE(tiny_plain.has_value());
  EXPECT_EQ(tiny_plain->as_f64(), 0.0);
  // A 1 with 400 zeros is beyond the range of a double, so it is an error and not infinity.
  EXPECT_FALSE(parse("1" + std::string(400, '0')).has_value());
}

TEST(TextReader, StringsAndEscapes) {
  auto v = parse(R"("a\"b\\c\/d\b\f\n\r\t\u0041\u00e9\ud83d\ude00")");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->as_string(), "a\"b\\c/d\b\f\n\r\tA\xc3\xa9\xf0\x9f\x98\x80");
  auto raw = parse("\"\xd0\x96\xe2\x82\xac\xf0\x9f\x98\x80\"");
  ASSERT_TRUE(raw.has_value());
  EXPECT_EQ(raw->as_string(), "\xd0\x96\xe2\x82\xac\xf0\x9f\x98\x80");
}

TEST(TextReader, GenericParseKeepsLastOfARepeatedKeyAndOrdersKeysByByte) {
  auto v = parse(R"({"b":1,"a":2,"b":3,"Z":0,"é":4})");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->find("b")->as_u64(), 3u);
  // Byte order puts "Z" (5a) before "a" (61), and "é" last because its first UTF-8 byte is c3.
  EXPECT_EQ(write(*v), R"({"Z":0,"a":2,"b":3,"é":4})");
}

TEST(TextReader, PositionsCountLinesAndBytes) {
  auto v = parse("{\n  \"a\": [1,\n    2 3]}");
  ASSERT_FALSE(v.has_value());
  // The column restarts on each line: four spaces, the 2, a space, then the 3 in column 7.
  EXPECT_EQ(v.error().display(), "expected `,` or `]` at line 3 column 7");
}

}  // namespace
}  // namespace lpfr::json
