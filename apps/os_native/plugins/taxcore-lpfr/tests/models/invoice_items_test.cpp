// Items and payments of an invoice request: the lenient item fields, the labels, the strict payment,
// each read from text and written back compact.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "json/record.hpp"
#include "models/invoice_request.hpp"

namespace lpfr {
namespace {

// The record written compact, or the refusal's display text.
template <class T>
std::string from_text(std::string_view text) {
  // Comparing the record as written again covers reading and writing in one string, and a refusal
  // can stand in the same table as a success.
  auto r = json::from_text<T>(text);
  return r ? json::to_text(*r) : r.error().display();
}

// Takes the second way in, from a value that is already parsed. Its refusals carry no position,
// and some are worded differently because the whole value is known beforehand.
template <class T>
std::string from_value(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  auto r = json::from_value<T>(*v);
  return r ? json::to_text(*r) : r.error().display();
}

// The outcome is either the compact record or the display text of the refusal.
struct Case {
  std::string input;
  std::string outcome;
};

// An item written with only the given middle part; the keys that are always written stay.
std::string item(std::string_view quantity, std::string_view unit_price = "null") {
  // The gtin key is missing because an absent gtin is left out of the record, while the other
  // absent fields are written as null and absent labels as an empty list.
  return std::string(R"({"name":null,"quantity":)") + std::string(quantity) + R"(,"labels":[],"unitPrice":)" +
         std::string(unit_price) + R"(,"totalAmount":null})";
}

// A text becomes a number only if all of it, less the white space around it, reads as a decimal
// number. Otherwise it is kept exactly as sent, spaces included, so " 3 " gives 3.0 but " " stays
// " ". No input in this table is refused.
TEST(InvoiceItemRead, NumbersAreNumbersOrTheTextAsSent) {
  // 9007199254740993 is 2^53 + 1, which a double cannot hold, so it becomes 9007199254740992.0.
  // "0x10" and "nan(1)" stay text although the C library's strtod would take them as numbers.
  // Booleans, arrays and objects are kept as their compact JSON text, with object keys in sorted
  // order. The nan(1) case needs the j delimiter, because its bracket and quote would otherwise
  // end the raw string.
  const Case cases[] = {
      {R"({})", item("null")},
      {R"({"quantity":null})", item("null")},
      {R"({"quantity":7})", item("7.0")},
      {R"({"quantity":12.50})", item("12.5")},
      {R"({"quantity":9007199254740993})", item("9007199254740992.0")},
      {R"({"quantity":"2"})", item("2.0")},
      {R"({"quantity":" 3 "})", item("3.0")},
      // NO-BREAK SPACE and EM SPACE are Unicode white space; ZERO WIDTH SPACE is not.
      {R"({"quantity":"\u00a03\u2003"})", item("3.0")},
      {R"({"quantity":"3\u200b"})", item("\"3\u200b\"")},
      {R"({"quantity":"2 kg"})", item(R"("2 kg")")},
      {R"({"quantity":"12,5"})", item(R"("12,5")")},
      {R"({"quantity":""})", item(R"("")")},
      {R"({"quantity":" "})", item(R"(" ")")},
      {R"({"quantity":"."})", item(R"(".")")},
      {R"({"quantity":"1e"})", item(R"("1e")")},
      {R"({"quantity":"e5"})", item(R"("e5")")},
      {R"({"quantity":"0x10"})", item(R"("0x10")")},
      {R"j({"quantity":"nan(1)"})j", item(R"j("nan(1)")j")},
      {R"({"quantity":"1.2.3"})", item(R"("1.2.3")")},
      {R"({"quantity":".5"})", item("0.5")},
      {R"({"quantity":"5."})", item("5.0")},
      {R"({"quantity":"+1.5E+2"})", item("150.0")},
      {R"({"quantity":"-0"})", item("-0.0")},
      {R"({"quantity":"0012"})", item("12.0")},
      {R"({"quantity":"1e-310"})", item("1e-310")},
      {R"({"quantity":"-1e-400"})", item("-0.0")},
      // Not finite: a number all the same, written as null.
      {R"({"quantity":"1e400"})", item("null")},
      {R"({"quantity":"Infinity"})", item("null")},
      {R"({"quantity":"-inf"})", item("null")},
      {R"({"unitPrice":"NaN"})", item("null", "null")},
      {R"({"quantity":true})", item(R"("true")")},
      {R"({"quantity":[1,2]})", item(R"("[1,2]")")},
      {R"({"quantity":{"b":[],"a":null}})", item(R"("{\"a\":null,\"b\":[]}")")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(from_text<InvoiceItem>(c.input), c.outcome) << c.input;
  }
}

// The written form cannot show this: a NaN and an absent field both come out as null. So the test
// looks into the record itself.
TEST(InvoiceItemRead, NotANumberIsKeptAsANumber) {
  auto r = json::from_text<InvoiceItem>(R"({"unitPrice":"NaN","quantity":"2 kg"})");
  ASSERT_TRUE(r.has_value());
  ASSERT_TRUE(r->unit_price.has_value());
  ASSERT_TRUE(r->unit_price->is_number());
  EXPECT_TRUE(std::isnan(r->unit_price->as_number()));
  ASSERT_TRUE(r->quantity->is_text());
  EXPECT_EQ(r->quantity->as_text(), "2 kg");
}

// Name and gtin take a text or a number and treat null as absent, but refuse other kinds. Labels
// take anything: a single value becomes a list of one, and what is not text turns into its JSON
// text.
TEST(InvoiceItemRead, TextsAndLabels) {
  const std::string tail = R"("quantity":null,"labels":[],"unitPrice":null,"totalAmount":null})";
  auto labels = [](std::string_view l) {
    return std::string(R"({"name":null,"quantity":null,"labels":)") + std::string(l) +
           R"(,"unitPrice":null,"totalAmount":null})";
  };
  // A null for the labels gives the label "null", while labels that are not sent give an empty
  // list; the array form keeps that difference, as [null,null,null,null] and [] show. Unknown keys
  // are skipped even when repeated. A repeated known key is refused as soon as its name is read:
  // the second "name" ends at column 18, before its value.
  const Case cases[] = {
      {R"({"gtin":42})", R"({"gtin":"42","name":null,)" + tail},
      {R"({"gtin":12.50})", R"({"gtin":"12.5","name":null,)" + tail},
      {R"({"gtin":null,"name":-7})", R"({"name":"-7",)" + tail},
      {R"({"name":""})", R"({"name":"",)" + tail},
      {R"({"x":[{"a":[1,{"b":null}]}],"name":"n","x":0})", R"({"name":"n",)" + tail},
      {R"({"labels":["A","Ђ"]})", labels(R"(["A","Ђ"])")},
      {R"({"labels":"A"})", labels(R"(["A"])")},
      {R"({"labels":["A",1]})", labels(R"(["A","1"])")},
      {R"({"labels":[null,{"b":1,"a":2.0}]})", labels(R"(["null","{\"a\":2.0,\"b\":1}"])")},
      {R"({"labels":null})", labels(R"(["null"])")},
      {R"({"labels":7})", labels(R"(["7"])")},
      {R"({"labels":false})", labels(R"(["false"])")},
      {R"({"labels":[]})", labels("[]")},
      // The array form: up to six values, the missing ones absent.
      {R"(["g","n",1,["A"],2,"3"])",
       R"({"gtin":"g","name":"n","quantity":1.0,"labels":["A"],"unitPrice":2.0,"totalAmount":3.0})"},
      {R"(["g"])", R"({"gtin":"g","name":null,)" + tail},
      {R"([])", R"({"name":null,)" + tail},
      {R"([null,null,null,null])", labels(R"(["null"])")},
      // Refusals.
      {R"({"gtin":false})", "expected text, got: false at line 1 column 13"},
      {R"({"name":[1,{"a":true}]})", R"(expected text, got: [1,{"a":true}] at line 1 column 22)"},
      {R"({"name":"x","name":"y"})", "duplicate field `name` at line 1 column 18"},
      {R"([1,2,3,4,5,6,7])", "trailing characters at line 1 column 14"},
      {R"(5)", "invalid type: integer `5`, expected struct InvoiceItem at line 1 column 1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(from_text<InvoiceItem>(c.input), c.outcome) << c.input;
  }
  // Reading from text stops at the seventh value and calls it trailing characters. A parsed array
  // has a known length, so there the length is named instead.
  EXPECT_EQ(from_value<InvoiceItem>(R"([1,2,3,4,5,6,7])"), "invalid length 7, expected fewer elements in array");
  EXPECT_EQ(from_value<InvoiceItem>(R"({"name":{"z":1,"a":[]}})"), R"(expected text, got: {"a":[],"z":1})");
}

// Unlike the item fields, both payment fields are required and the amount must be a JSON number,
// so "100" is refused. The type still takes a digit or a name.
TEST(PaymentRead, StrictAmountAndType) {
  const std::string pay = ", expected an integer or string representing payment type";
  // A missing field is noticed only at the end of the object, so the column is that of the closing
  // brace: 17 for {"paymentType":1}. With both missing, amount is the one named. The array form
  // needs exactly two values: a short one is refused at its closing bracket, a long one at the
  // third value.
  const Case cases[] = {
      {R"({"amount":100,"paymentType":"cash"})", R"({"amount":100.0,"paymentType":1})"},
      {R"({"paymentType":6,"amount":-0.5,"x":[]})", R"({"amount":-0.5,"paymentType":6})"},
      {R"([100,1])", R"({"amount":100.0,"paymentType":1})"},
      {R"({"amount":"100","paymentType":1})",
       "invalid type: string \"100\", expected a 64-bit floating-point number at line 1 column 15"},
      {R"({"amount":null,"paymentType":1})",
       "invalid type: null, expected a 64-bit floating-point number at line 1 column 14"},
      {R"({"paymentType":1})", "missing field `amount` at line 1 column 17"},
      {R"({})", "missing field `amount` at line 1 column 2"},
      {R"({"amount":100})", "missing field `paymentType` at line 1 column 14"},
      {R"([100])", "invalid length 1, expected struct Payment with 2 elements at line 1 column 5"},
      {R"([])", "invalid length 0, expected struct Payment with 2 elements at line 1 column 2"},
      {R"([100,1,2])", "trailing characters at line 1 column 8"},
      {R"({"amount":1,"paymentType":7})", "invalid value: integer `7`" + pay + " at line 1 column 27"},
      {R"({"amount":1,"paymentType":"Wire Transfer"})",
       "invalid value: string \"Wire Transfer\"" + pay + " at line 1 column 41"},
      {R"({"amount":1,"amount":2,"paymentType":1})", "duplicate field `amount` at line 1 column 20"},
      {R"("cash")", "invalid type: string \"cash\", expected struct Payment at line 1 column 6"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(from_text<Payment>(c.input), c.outcome) << c.input;
  }
  EXPECT_EQ(from_value<Payment>(R"([100,1,2])"), "invalid length 3, expected fewer elements in array");
  EXPECT_EQ(from_value<Payment>(R"({"paymentType":"Check"})"), "missing field `amount`");
}

// JSON has no infinity, so the amount is written as null. Writing the record directly and writing
// it by way of a value tree must give the same text.
TEST(PaymentWrite, NonFiniteAmountIsNull) {
  const Payment p{std::numeric_limits<double>::infinity(), PaymentType::MobileMoney};
  EXPECT_EQ(json::to_text(p), R"({"amount":null,"paymentType":6})");
  EXPECT_EQ(json::write(json::to_value(p)), R"({"amount":null,"paymentType":6})");
}

}  // namespace
}  // namespace lpfr
