// The three invoice enumerations: the text form, the JSON kinds in request text (with positions)
// and in a parsed value (without), and the written digit.
#include "models/invoice_enums.hpp"

#include <gtest/gtest.h>

#include <string>

#include "json/record.hpp"

namespace lpfr {
namespace {

// "= N" for the member numbered N, else the refusal's display text.
template <class E>
std::string shown(const json::Result<E>& r) {
  return r ? "= " + std::to_string(static_cast<int>(*r)) : r.error().display();
}

// Reads straight from the text, as for a request, so a refusal ends with its line and column.
template <class E>
std::string from_text(std::string_view json_text) {
  return shown(json::read_text<EnumCodec<E>>(json_text));
}

// Parses first and converts the finished value. The place in the text is lost by then, so the same
// refusal comes without a position.
template <class E>
std::string from_value(std::string_view json_text) {
  auto v = json::parse(json_text);
  EXPECT_TRUE(v.has_value()) << json_text;
  return shown(from_json_value<E>(*v));
}

// The outcome has the form given by shown(): "= N" or the full refusal.
struct TextCase {
  const char* text;
  const char* outcome;
};

// The common end of every refusal of a payment type, whatever kind of input was refused.
constexpr const char* kPay = ", expected an integer or string representing payment type";

// Text is tried as a number and as a member name. A number may have one plus sign and leading
// zeros, but no minus, not even "-0". Names match whole and in either case, with no spaces or
// underscores. "256" matters because it would turn into 0, a valid member, if it were cut to eight
// bits before the range check.
TEST(PaymentTypeParse, TextForm) {
  const std::string p = kPay;
  const struct {
    std::string text;
    std::string outcome;
  } cases[] = {
      {"+6", "= 6"},
      {"006", "= 6"},
      {"0", "= 0"},
      {"5", "= 5"},
      {"7", "invalid value: string \"7\"" + p},
      {"256", "invalid value: string \"256\"" + p},
      {"+", "invalid value: string \"+\"" + p},
      {"-", "invalid value: string \"-\"" + p},
      {"-0", "invalid value: string \"-0\"" + p},
      {"-1", "invalid value: string \"-1\"" + p},
      {"+-1", "invalid value: string \"+-1\"" + p},
      {"++1", "invalid value: string \"++1\"" + p},
      {"", "invalid value: string \"\"" + p},
      {"cash", "= 1"},
      {"CASH", "= 1"},
      {"Cash", "= 1"},
      {" cash", "invalid value: string \" cash\"" + p},
      {"cash ", "invalid value: string \"cash \"" + p},
      {"WireTransfer", "= 4"},
      {"wire_transfer", "invalid value: string \"wire_transfer\"" + p},
      {"mobile_money", "invalid value: string \"mobile_money\"" + p},
      {"MOBILEMONEY", "= 6"},
      {"Wire Transfer", "invalid value: string \"Wire Transfer\"" + p},
      // KELVIN SIGN lower-cases to "k".
      {"CHEC\u212A", "= 3"},
      // The full mapping turns LATIN CAPITAL LETTER I WITH DOT ABOVE into "i" and a combining dot.
      {"W\u0130RETRANSFER", "invalid value: string \"W\u0130RETRANSFER\"" + p},
      {"a\"b\\", "invalid value: string \"a\\\"b\\\\\"" + p},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shown(parse<PaymentType>(c.text)), c.outcome) << c.text;
  }
}

// The rules are those of payment types, but each enumeration has its own bound and names: "5" is a
// payment type yet too large for an invoice type, and "cash" is no name here. "refunds" shows that
// a longer word with a valid beginning is refused.
TEST(InvoiceTypeAndTransactionTypeParse, BoundsAndNames) {
  const TextCase invoice[] = {
      {"0004", "= 4"},
      {"4", "= 4"},
      {"Advance", "= 4"},
      {"PROFORMA", "= 1"},
      {"5", "invalid value: string \"5\", expected an integer or string representing invoice type"},
      {"cash", "invalid value: string \"cash\", expected an integer or string representing invoice type"},
  };
  for (const auto& c : invoice) {
    EXPECT_EQ(shown(parse<InvoiceType>(c.text)), c.outcome) << c.text;
  }
  const TextCase transaction[] = {
      {"Refund", "= 1"},
      {"SALE", "= 0"},
      {"+1", "= 1"},
      {"2", "invalid value: string \"2\", expected an integer or string representing transaction type"},
      {"refunds", "invalid value: string \"refunds\", expected an integer or string representing transaction type"},
  };
  for (const auto& c : transaction) {
    EXPECT_EQ(shown(parse<TransactionType>(c.text)), c.outcome) << c.text;
  }
}

// One input with both outcomes, since the two ways of reading should differ only in the position
// at the end.
struct KindCase {
  std::string json;
  std::string in_text;   // read from request text
  std::string in_value;  // read from a parsed value
};

// For numbers, texts and literals the column is that of the last character: "Wire Transfer" has 13
// letters and spaces and two quotes, hence column 15. Arrays and objects are refused at their
// opening bracket, before their content is read, hence column 1.
TEST(PaymentTypeJson, EachKindInTextAndValue) {
  const std::string p = kPay;
  // The wording depends on how the number is held. 18446744073709551615 still fits an unsigned
  // 64-bit integer and is refused for its value; one more becomes a floating point number and is
  // refused for its type. So is -0, which is read as -0.0, and 1.0 is not taken for 1.
  const KindCase cases[] = {
      {"1", "= 1", "= 1"},
      {"\"1\"", "= 1", "= 1"},
      {"6", "= 6", "= 6"},
      {"\"\\u0063ash\"", "= 1", "= 1"},
      {" \t\r\n\"Voucher\"", "= 5", "= 5"},
      {"7", "invalid value: integer `7`" + p + " at line 1 column 1", "invalid value: integer `7`" + p},
      {"18446744073709551615", "invalid value: integer `18446744073709551615`" + p + " at line 1 column 20",
       "invalid value: integer `18446744073709551615`" + p},
      {"-1", "invalid value: integer `-1`" + p + " at line 1 column 2", "invalid value: integer `-1`" + p},
      {"-9223372036854775808", "invalid value: integer `-9223372036854775808`" + p + " at line 1 column 20",
       "invalid value: integer `-9223372036854775808`" + p},
      {"1.0", "invalid type: floating point `1.0`" + p + " at line 1 column 3",
       "invalid type: floating point `1.0`" + p},
      {"-0", "invalid type: floating point `-0.0`" + p + " at line 1 column 2",
       "invalid type: floating point `-0.0`" + p},
      {"1e20", "invalid type: floating point `1e20`" + p + " at line 1 column 4",
       "invalid type: floating point `1e20`" + p},
      {"18446744073709551616", "invalid type: floating point `1.8446744073709552e19`" + p + " at line 1 column 20",
       "invalid type: floating point `1.8446744073709552e19`" + p},
      {"-9223372036854775809", "invalid type: floating point `-9.223372036854776e18`" + p + " at line 1 column 20",
       "invalid type: floating point `-9.223372036854776e18`" + p},
      {"null", "invalid type: null" + p + " at line 1 column 4", "invalid type: null" + p},
      {"false", "invalid type: boolean `false`" + p + " at line 1 column 5", "invalid type: boolean `false`" + p},
      {"[1]", "invalid type: sequence" + p + " at line 1 column 1", "invalid type: sequence" + p},
      {"{}", "invalid type: map" + p + " at line 1 column 1", "invalid type: map" + p},
      {"\"Wire Transfer\"", "invalid value: string \"Wire Transfer\"" + p + " at line 1 column 15",
       "invalid value: string \"Wire Transfer\"" + p},
      {"\n  7", "invalid value: integer `7`" + p + " at line 2 column 3", "invalid value: integer `7`" + p},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(from_text<PaymentType>(c.json), c.in_text) << c.json;
    EXPECT_EQ(from_value<PaymentType>(c.json), c.in_value) << c.json;
  }
  // JSON itself forbids leading zeros: the reader's syntax failure, not a refusal of the value.
  EXPECT_EQ(from_text<PaymentType>("007"), "invalid number at line 1 column 2");
}

// The digit is held against each enumeration's own largest member: 4 passes as an invoice type and
// 5 does not, 1 passes as a transaction type and 2 does not.
TEST(InvoiceTypeAndTransactionTypeJson, BoundIsTheLargestMember) {
  EXPECT_EQ(from_text<InvoiceType>("4"), "= 4");
  EXPECT_EQ(from_value<InvoiceType>("5"),
            "invalid value: integer `5`, expected an integer or string representing invoice type");
  EXPECT_EQ(from_text<TransactionType>("1"), "= 1");
  EXPECT_EQ(
      from_text<TransactionType>("2"),
      "invalid value: integer `2`, expected an integer or string representing transaction type at line 1 column 1");
  EXPECT_EQ(from_value<TransactionType>("\"Refund\""), "= 1");
}

// Casts 0 to members - 1 to the enumeration, so the members must be numbered from 0 without gaps.
// Each is written and read again through the same codec, which catches a change made to only one
// of the two directions.
template <class E>
void expect_written_as_digit_and_read_back(int members) {
  for (int n = 0; n < members; ++n) {
    const auto e = static_cast<E>(n);
    json::TextSink k(json::Style::Compact);
    EnumCodec<E>::write(k, e);
    EXPECT_EQ(k.text(), std::to_string(n));
    EXPECT_EQ(shown(json::read_text<EnumCodec<E>>(k.text())), "= " + std::to_string(n));
  }
}

TEST(InvoiceEnumsWrite, EveryMemberIsItsDigitAndReadsBack) {
  // The counts are one above the largest member: 6, 4 and 1. When a member is added its count has
  // to be raised here, or the new member goes unchecked.
  expect_written_as_digit_and_read_back<PaymentType>(7);
  expect_written_as_digit_and_read_back<InvoiceType>(5);
  expect_written_as_digit_and_read_back<TransactionType>(2);
}

}  // namespace
}  // namespace lpfr
