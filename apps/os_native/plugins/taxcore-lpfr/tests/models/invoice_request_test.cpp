// The invoice request: POS body text (with positions), interface argument values (without), the
// positional form, the option flags and both writers.
#include "models/invoice_request.hpp"

#include <gtest/gtest.h>

#include <string>

#include "json/record.hpp"

namespace lpfr {
namespace {

// Starts with a comma and ends with the closing brace, so it completes an object that already has
// one member. Used without a first member, it needs the comma dropped and an opening brace put in
// its place, as the trailing-characters case in Refusals does.
constexpr std::string_view kRequired = R"(,"invoiceType":0,"transactionType":0,"payment":[],"items":[]})";

// A body whose first member is `member`, followed by the four required ones.
std::string body(std::string_view member) { return "{" + std::string(member) + std::string(kRequired); }

// Folds both results into one string, the compact JSON of the record or the display text of the
// error, so a single table can mix accepted and refused inputs. Errors from this route end in a
// line and column, because the reader works on the text itself.
std::string text_outcome(std::string_view text) {
  auto r = parse_invoice_data_json(text);
  return r ? r->to_json() : r.error().display();
}

// Takes the second route: the text first becomes a json::Value, and the record is read from that.
// Errors carry no line or column here, since the value no longer knows where its parts stood. The
// text must be valid JSON, as EXPECT_TRUE does not return and the value is dereferenced right
// after it.
std::string value_outcome(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  auto r = InvoiceData::from_json_value(*v);
  return r ? r->to_json() : r.error().display();
}

// One table row: the text to read, and either the JSON written back or the exact error text.
struct Case {
  std::string input;
  std::string outcome;
};

// The compact output when just the four required members are given. An absent dateAndTimeOfIssue
// is still written, as null, while the other absent members are left out.
const std::string kMinimal =
    R"({"dateAndTimeOfIssue":null,"invoiceType":0,"transactionType":0,"payment":[],"items":[]})";

// Pins the exact message and the column at which reading stopped. A scalar of the wrong kind is
// reported at its last character: the prefix {"cashier": takes 11 columns, so true ends at 15. A
// missing field is reported at the closing brace, and a duplicate at the end of the second key,
// even when the first value was null. A map in place of a list is reported at its opening brace,
// column 48.
TEST(InvoiceDataText, Refusals) {
  // The expectation part of the message depends on the field and not on what was found, so wrong
  // strings and wrong number kinds share the same tail.
  const std::string tt = ", expected an integer or string representing transaction type";
  const std::string it = ", expected an integer or string representing invoice type";
  // Faults that concern text fields print the refused value as compact JSON with sorted keys, so
  // {"b":1,"a":2} comes back as {"a":2,"b":1}. Both spellings of the referent document date fill
  // one field, so any pair of them is a duplicate, and the message names the DT spelling.
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"("x")", "invalid type: string \"x\", expected struct InvoiceData at line 1 column 3"},
      {R"(true)", "invalid type: boolean `true`, expected struct InvoiceData at line 1 column 4"},
      {R"({})", "missing field `invoiceType` at line 1 column 2"},
      {R"({"invoiceType":0})", "missing field `transactionType` at line 1 column 17"},
      {R"({"invoiceType":0,"transactionType":0})", "missing field `payment` at line 1 column 37"},
      {R"({"invoiceType":0,"transactionType":0,"payment":[]})", "missing field `items` at line 1 column 50"},
      // Keys are matched case-sensitively.
      {R"({"INVOICETYPE":0})", "missing field `invoiceType` at line 1 column 17"},
      {body(R"("cashier":true)"), "expected text, got: true at line 1 column 15"},
      {body(R"("cashier":[1,2])"), "expected text, got: [1,2] at line 1 column 16"},
      {body(R"("cashier":{"b":1,"a":2})"), R"(expected text, got: {"a":2,"b":1} at line 1 column 24)"},
      {body(R"("dateAndTimeOfIssue":5)"), "invalid type: integer `5`, expected a string at line 1 column 23"},
      {body(R"("referentDocumentDT":1)"), "invalid type: integer `1`, expected a string at line 1 column 23"},
      {body(R"("options":5)"), "invalid type: integer `5`, expected struct InvoiceOptions at line 1 column 12"},
      {body(R"("options":"x")"), "invalid type: string \"x\", expected struct InvoiceOptions at line 1 column 14"},
      {body(R"("options":{"omitQRCodeGen":[1]})"), "invalid option flag: [1] at line 1 column 31"},
      {body(R"("options":{"omitQRCodeGen":1,"omitQRCodeGen":0})"),
       "duplicate field `omitQRCodeGen` at line 1 column 45"},
      {body(R"("cashier":null,"cashier":"Ana")"), "duplicate field `cashier` at line 1 column 25"},
      {body(R"("referentDocumentDT":"a","referentDocumentDt":"b")"),
       "duplicate field `referentDocumentDT` at line 1 column 46"},
      {body(R"("referentDocumentDt":"a","referentDocumentDt":"b")"),
       "duplicate field `referentDocumentDT` at line 1 column 46"},
      {R"({"invoiceType":"5","transactionType":0,"payment":[],"items":[]})",
       "invalid value: string \"5\"" + it + " at line 1 column 18"},
      {R"({"invoiceType":1.0,"transactionType":0,"payment":[],"items":[]})",
       "invalid type: floating point `1.0`" + it + " at line 1 column 18"},
      {R"({"invoiceType":-0,"transactionType":0,"payment":[],"items":[]})",
       "invalid type: floating point `-0.0`" + it + " at line 1 column 17"},
      {R"({"invoiceType":0,"transactionType":"refunds","payment":[],"items":[]})",
       "invalid value: string \"refunds\"" + tt + " at line 1 column 44"},
      {R"({"invoiceType":0,"transactionType":0,"payment":null,"items":[]})",
       "invalid type: null, expected a sequence at line 1 column 51"},
      {R"({"invoiceType":0,"transactionType":0,"payment":{},"items":[]})",
       "invalid type: map, expected a sequence at line 1 column 48"},
      {R"({"invoiceType":0,"transactionType":0,"payment":[5],"items":[]})",
       "invalid type: integer `5`, expected struct Payment at line 1 column 49"},
      {R"({"invoiceType":0,"transactionType":0,"payment":[{"amount":1,"paymentType":7}],"items":[]})",
       "invalid value: integer `7`, expected an integer or string representing payment type at line 1 column 75"},
      {R"({"invoiceType":0,"transactionType":0,"payment":[],"items":[5]})",
       "invalid type: integer `5`, expected struct InvoiceItem at line 1 column 60"},
      {R"({"invoiceType":0,"transactionType":0,"payment":[],"items":[{"gtin":false}]})",
       "expected text, got: false at line 1 column 72"},
      {std::string(kRequired.substr(1)).insert(0, "{") + " x", "trailing characters at line 1 column 63"},
  };
  // The input is streamed into the failure message because the rows have no names of their own.
  for (const auto& c : cases) {
    EXPECT_EQ(text_outcome(c.input), c.outcome) << c.input;
  }
}

// An array fills the record by position, counted from 0: the date is at 0, options at 7, invoice
// type at 8, transaction type at 9, payment at 10 and items at 11. The length in the error is the
// index of the first position that could not be filled, not the number of elements given:
// ["d","c","b"] has three but reports 6. A thirteenth element counts as trailing text, reported
// where that element begins.
TEST(InvoiceDataText, PositionalFormShortAndLong) {
  const std::string e = ", expected struct InvoiceData with 12 elements";
  const Case cases[] = {
      {R"([])", "invalid length 0" + e + " at line 1 column 2"},
      // Columns 1 to 5 have defaults, so an array that stops among them is short at column 6.
      {R"([null])", "invalid length 6" + e + " at line 1 column 6"},
      {R"(["d","c","b"])", "invalid length 6" + e + " at line 1 column 13"},
      {R"([null,null,null,null,null,null,null])", "invalid length 7" + e + " at line 1 column 36"},
      {R"([null,null,null,null,null,null,null,null])", "invalid length 8" + e + " at line 1 column 41"},
      {R"([null,null,null,null,null,null,null,null,0,0,[]])", "invalid length 11" + e + " at line 1 column 48"},
      {R"([null,null,null,null,null,null,null,null,0,0,[],[],1])", "trailing characters at line 1 column 52"},
      {R"([null,null,null,null,null,null,null,null,0,0,[],[]])", kMinimal},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text_outcome(c.input), c.outcome) << c.input;
  }
}

// A number given for a text field becomes its JSON number form, not a copy of the characters.
// Integers stay as they are, while fractions and exponents pass through a double: 12.50 becomes
// 12.5 and 1e0 becomes 1.0. 18446744073709551616 is 2^64, one more than an unsigned 64-bit integer
// holds, so it turns into a floating-point number too. Strings are kept untouched, spaces
// included.
TEST(InvoiceDataText, LenientTextsKeepTheWrittenNumber) {
  const Case cases[] = {
      {"42", "42"},     {"-7", "-7"},
      {"1.0", "1.0"},   {"1e0", "1.0"},
      {"2.5", "2.5"},   {"12.50", "12.5"},
      {"-0", "-0.0"},   {"0.00001", "0.00001"},
      {"1e20", "1e20"}, {"18446744073709551616", "1.8446744073709552e19"},
      {R"("")", ""},    {R"(" x ")", " x "},
  };
  for (const auto& c : cases) {
    auto r = parse_invoice_data_json(body(R"("cashier":)" + c.input));
    // The assertion has to stop the test before r is dereferenced below. The streamed error() is
    // evaluated only on failure, so it is not reached when r holds a record.
    ASSERT_TRUE(r.has_value()) << c.input << ": " << r.error().display();
    EXPECT_EQ(r->cashier, c.outcome) << c.input;
  }
  // Null means absent, whereas the empty string in the table above is a present value.
  auto absent = parse_invoice_data_json(body(R"("cashier":null)"));
  ASSERT_TRUE(absent.has_value());
  EXPECT_FALSE(absent->cashier.has_value());
  // The same number is text for invoiceNumber and refused for dateAndTimeOfIssue.
  auto number = parse_invoice_data_json(body(R"("invoiceNumber":5)"));
  ASSERT_TRUE(number.has_value());
  EXPECT_EQ(number->invoice_number, "5");
}

// A flag is stored as text, with true as "1" and false as "0", and it takes effect only when that
// text is exactly "1". So the number 1 and the string "1" omit the QR code, but 1.0 is stored as
// "1.0" and does not, and neither does "yes".
TEST(InvoiceDataText, OptionFlags) {
  const struct {
    std::string flag;
    // The stored text, or nullopt where the flag was null.
    std::optional<std::string> read;
    bool omits;
  } cases[] = {
      {"true", "1", true},   {"false", "0", false},      {"1", "1", true},      {"1.5", "1.5", false},
      {"1.0", "1.0", false}, {R"("yes")", "yes", false}, {R"("1")", "1", true}, {"null", std::nullopt, false},
  };
  for (const auto& c : cases) {
    auto r = parse_invoice_data_json(body(R"("options":{"omitQRCodeGen":)" + c.flag + "}"));
    ASSERT_TRUE(r.has_value()) << c.flag << ": " << r.error().display();
    ASSERT_TRUE(r->options.has_value());
    EXPECT_EQ(r->options->omit_qr_code_gen, c.read) << c.flag;
    EXPECT_EQ(r->options->omits_qr_code(), c.omits) << c.flag;
    // The second flag is not in the input, and an absent flag must not omit anything.
    EXPECT_FALSE(r->options->omits_textual_representation());
  }

  // Options in the positional form: at most two flags, the missing ones absent.
  const Case options[] = {
      {R"([])", "{}"},
      {R"(["1"])", R"({"omitQRCodeGen":"1"})"},
      {R"([null,true])", R"({"omitTextualRepresentation":"1"})"},
      {R"({"omitTextualRepresentation":0,"x":[{}]})", R"({"omitTextualRepresentation":"0"})"},
      {R"([1,2,3])", "trailing characters at line 1 column 6"},
      {R"({"omitQRCodeGen":{"a":1}})", R"(invalid option flag: {"a":1} at line 1 column 24)"},
  };
  // The options are read here as a document of their own, so columns count from the start of the
  // options text. In [1,2,3] the third element stands at column 6, which is where the reader finds
  // more than its two flags.
  for (const auto& c : options) {
    auto r = parse_invoice_options_json(c.input);
    EXPECT_EQ(r ? r->to_json() : r.error().display(), c.outcome) << c.input;
  }
  // The same three elements given as a value fail differently: the whole length is known at once,
  // so the message gives 3 and no position.
  auto long_value = InvoiceOptions::from_json_value(json::Value{json::Array{1, 2, 3}});
  ASSERT_FALSE(long_value.has_value());
  EXPECT_EQ(long_value.error().display(), "invalid length 3, expected fewer elements in array");
}

// Null options are dropped just like missing ones, but an empty object stays present and is
// written as {}. An unknown member is skipped whole, so the invalid "options":5 nested inside
// extra must neither raise an error nor be taken for the real options.
TEST(InvoiceDataText, AbsentNullAndEmptyOptions) {
  EXPECT_EQ(text_outcome(body(R"("options":null)")), kMinimal);
  EXPECT_EQ(text_outcome(body(R"("extra":[[{"options":5}],{"a":[[]]}])")), kMinimal);
  EXPECT_EQ(text_outcome(body(R"("options":{})")),
            R"({"dateAndTimeOfIssue":null,"options":{},"invoiceType":0,"transactionType":0,"payment":[],"items":[]})");
  // The Dt spelling is accepted on reading, but the output uses DT.
  EXPECT_EQ(text_outcome(body(R"("referentDocumentDt":"2024-01-01T00:00:00Z")")),
            R"({"dateAndTimeOfIssue":null,"referentDocumentDT":"2024-01-01T00:00:00Z","invoiceType":0,)"
            R"("transactionType":0,"payment":[],"items":[]})");
  // An empty buyerId is a present value and must be written, not dropped like an absent one.
  EXPECT_EQ(text_outcome(body(R"("buyerId":"")")),
            R"({"dateAndTimeOfIssue":null,"buyerId":"","invoiceType":0,"transactionType":0,"payment":[],"items":[]})");
}

// A json::Value hands out its members in sorted key order, so with two faults in one object the
// one reported can differ from the text route. Missing fields are looked for after the members
// have been read. The last row also shows names being turned into numbers: "Advance" becomes 4 and
// "mobilemoney" becomes 6, while an empty item is accepted with its gtin left out.
TEST(InvoiceDataValue, NoPositionsAndKeyOrder) {
  const Case cases[] = {
      // In the text cashier stands first; in the value buyerId sorts first.
      {R"({"cashier":true,"buyerId":[1],"invoiceType":0,"transactionType":0,"payment":[],"items":[]})",
       "expected text, got: [1]"},
      {R"({"transactionType":2,"payment":5,"invoiceType":0,"items":[]})",
       "invalid type: integer `5`, expected a sequence"},
      {body(R"("referentDocumentDT":"a","referentDocumentDt":"b")"), "duplicate field `referentDocumentDT`"},
      {R"({})", "missing field `invoiceType`"},
      {R"(5)", "invalid type: integer `5`, expected struct InvoiceData"},
      {R"(["d","c","b"])", "invalid length 6, expected struct InvoiceData with 12 elements"},
      {R"([null,null,null,null,null,null,null,null,0,0,[],[],1])",
       "invalid length 13, expected fewer elements in array"},
      {R"({"invoiceType":"Advance","transactionType":"1","payment":[[1,"mobilemoney"]],"items":[{}]})",
       R"({"dateAndTimeOfIssue":null,"invoiceType":4,"transactionType":1,"payment":[{"amount":1.0,"paymentType":6}],)"
       R"("items":[{"name":null,"quantity":null,"labels":[],"unitPrice":null,"totalAmount":null}]})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(value_outcome(c.input), c.outcome) << c.input;
  }
  // Reads the first two rows again as text, so those rows must stay at indexes 0 and 1. Now the
  // member written first is the one reported: cashier at column 15, and then transactionType at
  // column 20.
  EXPECT_EQ(text_outcome(cases[0].input), "expected text, got: true at line 1 column 15");
  EXPECT_EQ(
      text_outcome(cases[1].input),
      "invalid value: integer `2`, expected an integer or string representing transaction type at line 1 column 20");
}

// The argument reader returns plain strings as errors, and they name the command. An argument that
// is there but invalid and one that is not there at all have different wording, so both are
// pinned.
TEST(InvoiceDataValue, InterfaceArgument) {
  auto args = json::parse(R"({"invoiceData":{"invoiceType":0},"other":{"invoiceType":"copy","transactionType":0,)"
                          R"("payment":[],"items":[]}})");
  ASSERT_TRUE(args.has_value());
  auto refused = read_invoice_data_arg(*args, "sign_invoice");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "invalid args `invoiceData` for command `sign_invoice`: missing field `transactionType`");

  // Takes the valid record out of args, so that it can be moved under the key the reader looks
  // for.
  auto inner = args->remove("other");
  ASSERT_TRUE(inner.has_value());
  // A default-constructed value accepts insert and acts as an object from then on.
  json::Value good;
  good.insert("invoiceData", std::move(*inner));
  auto read = read_invoice_data_arg(good, "fiscalize_offline_sale");
  ASSERT_TRUE(read.has_value()) << read.error();
  // The invoice type was given as lower-case "copy", so this also covers reading it by name.
  EXPECT_EQ(read->invoice_type, InvoiceType::Copy);

  auto missing = read_invoice_data_arg(json::Value{json::Object{}}, "create_audit_package");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "command create_audit_package missing required key invoiceData");
}

// A default-constructed record must write the same text as a body with just the four required
// members, which ties the defaults of the struct to the reader. In the indented form an empty list
// stays on one line as [].
TEST(InvoiceDataWrite, MinimalRecord) {
  const InvoiceData d;
  EXPECT_EQ(d.to_json(), kMinimal);
  EXPECT_EQ(d.to_json_pretty(),
            "{\n"
            "  \"dateAndTimeOfIssue\": null,\n"
            "  \"invoiceType\": 0,\n"
            "  \"transactionType\": 0,\n"
            "  \"payment\": [],\n"
            "  \"items\": []\n"
            "}");
}

// A POS body in its own member order, with lenient forms, the second key of column 6, a positional
// item and payment, and an unknown member.
constexpr std::string_view kFullBody = R"json({"items":[{"name":"Hleb \"Sava\" \/ \u0402","gtin":8600000000017,
  "quantity":"2","labels":["Ђ","A"],"unitPrice":60.25,"totalAmount":"120.50"},[null,null,"2 kg",[],null,130]],
 "extra":{"deep":[[{"x":1}]]},
 "payment":[{"paymentType":"Card","amount":150.5},[100,"+1"]],
 "transactionType":"Refund","invoiceType":"normal",
 "options":{"omitTextualRepresentation":false,"omitQRCodeGen":true},
 "referentDocumentDt":"2024-02-28T09:00:00Z",
 "referentDocumentNumber":"AB12CD34-AB12CD34-7",
 "invoiceNumber":"POS-42","buyerCostCenterId":"CC-7","buyerId":"10:123456789","cashier":"Ana",
 "dateAndTimeOfIssue":"2024-03-01T10:15:00Z"}
)json";

// The expected output for kFullBody, in the record's own member order. Values are normalised on
// the way: the gtin number becomes text, "2" becomes 2.0 and "120.50" becomes 120.5, but "2 kg" is
// not a number and stays text. "Card" becomes 2 and "+1" becomes 1. The second item has no gtin
// key, because a null gtin is left out while a null name or price is written as null.
constexpr std::string_view kFullPretty = R"json({
  "dateAndTimeOfIssue": "2024-03-01T10:15:00Z",
  "cashier": "Ana",
  "buyerId": "10:123456789",
  "buyerCostCenterId": "CC-7",
  "invoiceNumber": "POS-42",
  "referentDocumentNumber": "AB12CD34-AB12CD34-7",
  "referentDocumentDT": "2024-02-28T09:00:00Z",
  "options": {
    "omitQRCodeGen": "1",
    "omitTextualRepresentation": "0"
  },
  "invoiceType": 0,
  "transactionType": 1,
  "payment": [
    {
      "amount": 150.5,
      "paymentType": 2
    },
    {
      "amount": 100.0,
      "paymentType": 1
    }
  ],
  "items": [
    {
      "gtin": "8600000000017",
      "name": "Hleb \"Sava\" / Ђ",
      "quantity": 2.0,
      "labels": [
        "Ђ",
        "A"
      ],
      "unitPrice": 60.25,
      "totalAmount": 120.5
    },
    {
      "name": null,
      "quantity": "2 kg",
      "labels": [],
      "unitPrice": null,
      "totalAmount": 130.0
    }
  ]
})json";

// The same record without whitespace. The adjacent literals join into one string, so no line break
// ends up in the expected text. Any change to kFullPretty has to be repeated here.
constexpr std::string_view kFullCompact =
    R"json({"dateAndTimeOfIssue":"2024-03-01T10:15:00Z","cashier":"Ana","buyerId":"10:123456789",)json"
    R"json("buyerCostCenterId":"CC-7","invoiceNumber":"POS-42","referentDocumentNumber":"AB12CD34-AB12CD34-7",)json"
    R"json("referentDocumentDT":"2024-02-28T09:00:00Z","options":{"omitQRCodeGen":"1","omitTextualRepresentation":"0"},)json"
    R"json("invoiceType":0,"transactionType":1,"payment":[{"amount":150.5,"paymentType":2},)json"
    R"json({"amount":100.0,"paymentType":1}],"items":[{"gtin":"8600000000017","name":"Hleb \"Sava\" / Ђ",)json"
    R"json("quantity":2.0,"labels":["Ђ","A"],"unitPrice":60.25,"totalAmount":120.5},)json"
    R"json({"name":null,"quantity":"2 kg","labels":[],"unitPrice":null,"totalAmount":130.0}]})json";

TEST(InvoiceDataWrite, FullRequestRoundTrip) {
  // kFullBody ends with a line break, so this also shows that whitespace after the closing brace
  // is not trailing text.
  auto from_text = parse_invoice_data_json(kFullBody);
  ASSERT_TRUE(from_text.has_value()) << from_text.error().display();
  EXPECT_EQ(from_text->to_json_pretty(), kFullPretty);
  EXPECT_EQ(from_text->to_json(), kFullCompact);
  EXPECT_TRUE(from_text->options->omits_qr_code());
  EXPECT_FALSE(from_text->options->omits_textual_representation());

  // text -> value -> record gives the same record.
  auto value = json::parse(kFullBody);
  ASSERT_TRUE(value.has_value());
  auto from_value = InvoiceData::from_json_value(*value);
  ASSERT_TRUE(from_value.has_value()) << from_value.error().display();
  EXPECT_EQ(from_value->to_json_pretty(), kFullPretty);

  // The written forms read back to themselves.
  auto again = parse_invoice_data_json(kFullPretty);
  ASSERT_TRUE(again.has_value()) << again.error().display();
  EXPECT_EQ(again->to_json_pretty(), kFullPretty);
  auto compact = parse_invoice_data_json(kFullCompact);
  ASSERT_TRUE(compact.has_value());
  // Compares the records themselves, so a difference that the writer does not show would still be
  // caught.
  EXPECT_EQ(*compact, *again);

  // The options nested in the record are the options' own indented form one level down.
  EXPECT_NE(kFullPretty.find("  \"options\": " + from_text->options->to_json_pretty(0) + ",\n"), std::string::npos);
  // Depth 0 already stands for options nested in a record: members are indented by four spaces and
  // the closing brace by two. The opening brace has no indent because it follows the key on the
  // same line.
  EXPECT_EQ(from_text->options->to_json_pretty(0),
            "{\n    \"omitQRCodeGen\": \"1\",\n    \"omitTextualRepresentation\": \"0\"\n  }");
  // With no flags set there are no lines to indent, so the depth makes no difference.
  EXPECT_EQ(InvoiceOptions{}.to_json_pretty(3), "{}");
}

// Each level may be an array: the record, the payment [1,0] and the item ["g"]. The item array may
// stop early, and its remaining members take their defaults, so "g" alone gives a gtin and nothing
// else. The number 42 becomes the text "42" for cashier, and "training" becomes 3.
TEST(InvoiceDataRead, PositionalFormReadsLikeTheObject) {
  auto r = parse_invoice_data_json(
      R"(["2024-03-01T10:15:00Z",42,null,null,null,null,null,{},"training",0,[[1,0]],[["g"]]])");
  ASSERT_TRUE(r.has_value()) << r.error().display();
  EXPECT_EQ(r->to_json(),
            R"({"dateAndTimeOfIssue":"2024-03-01T10:15:00Z","cashier":"42","options":{},"invoiceType":3,)"
            R"("transactionType":0,"payment":[{"amount":1.0,"paymentType":0}],)"
            R"("items":[{"gtin":"g","name":null,"quantity":null,"labels":[],"unitPrice":null,"totalAmount":null}]})");
}

}  // namespace
}  // namespace lpfr
