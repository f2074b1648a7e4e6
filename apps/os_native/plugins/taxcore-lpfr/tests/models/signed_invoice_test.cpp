/*
 * Checks that an InvoiceResult is written to exact text in each of its forms and read back to an
 * equal record. Two fixtures drive the writers, one with all fields set and one with just the
 * required ones, and their output is compared with stored text files. The reader tests feed most
 * of those same files back in, so a fixture and its files have to change together. Inputs go
 * through a json::Value first, which is why the expected errors name a fault but no line or
 * column. The last tests cover the error prefix for command arguments and the removal of a member
 * from an object.
 */
#include "models/signed_invoice.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "json/args.hpp"
#include "json/text_source.hpp"
#include "json/writer.hpp"
#include "test_data.hpp"

namespace lpfr {
namespace {

using testing::read_test_data;

// Sets all 23 fields, so a field lost by a writer or the reader shows up as a difference. The
// values mix Cyrillic text, characters that JSON must escape and a number at the edge of its
// range.
InvoiceResult full_result() {
  InvoiceResult r;
  r.requested_by = "AB12CD34";
  r.signed_by = "AB12CD34";
  r.sdc_date_time = "2024-03-05T14:30:05.123+01:00";
  r.invoice_counter = "41/57ПП";
  r.invoice_counter_extension = "ПП";
  r.invoice_number = "AB12CD34-AB12CD34-57";
  r.verification_url = "https://tap.example/v/?vl=A1B2%2BC%3D";
  r.verification_qr_code = "R0lGODlhAQABAAAAACw=";
  // Puts line break, tab, quotes, backslash, slash and control characters into one string to
  // exercise escaping. The order matters in C++ as well: a hex escape takes in all hex digits that
  // follow it, so \x1f must not be followed directly by a digit or a letter from a to f.
  r.journal = "ФИСКАЛНИ РАЧУН\nПИБ:\t100000001\n\"A\\B\"\x01\x1f\b\f\r/";
  r.total_counter = 57;
  r.transaction_type_counter = 41;
  r.total_amount = 1843.13;
  r.encrypted_internal_data = "AAEC/w==";
  r.signature = "c2ln+/8=";
  // The first item has category type 0 and the second has none, so a writer that confused zero
  // with absent would fail.
  r.tax_items = std::vector<TaxItem>{
      TaxItem{0u, "Ђ", 307.1883, 20.0, "ECAL"},
      TaxItem{std::nullopt, "A", 0.0, 0.0, "N-TAX"},
  };
  r.business_name = "Продавница д.о.о.";
  r.location_name = "Shop 1";
  r.address = "Main Street 1";
  r.tin = "100000001";
  r.district = "Beograd";
  // 2^32 - 1, the largest value the field can hold. One more is refused by the reader, as the
  // Refusals test shows.
  r.tax_group_revision = 4294967295u;
  r.mrc = "00-0001-AB12CD34";
  r.messages = "Success";
  return r;
}

// Sets just the five fields the reader insists on and leaves the optional ones absent.
InvoiceResult absent_result() {
  InvoiceResult r;
  r.signed_by = "X";
  r.sdc_date_time = "2024-01-01T00:00:00+00:00";
  r.invoice_counter = "1/1";
  r.invoice_number = "X-X-1";
  r.encrypted_internal_data = "";
  return r;
}

// Gives back a default value after a failed parse, so the calling test records the failure and
// goes on without dereferencing an empty result.
json::Value parsed(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : json::Value{};
}

// Returns a fixed marker when the text is accepted, so a case that should have been refused fails
// its comparison with a readable message.
std::string read_error(std::string_view text) {
  auto r = InvoiceResult::from_json_value(parsed(text));
  return r ? std::string("(accepted)") : r.error().display();
}

// The pretty and response forms are written straight from the record, the other two by way of a
// json::Value. All are compared as whole strings, so member order, spacing and number format
// count.
TEST(InvoiceResultForms, FullRecordMatchesEachGoldenForm) {
  const InvoiceResult r = full_result();
  EXPECT_EQ(r.to_json_pretty(), read_test_data("signed_invoice/full.pretty.json"));
  EXPECT_EQ(r.to_response_json(), read_test_data("signed_invoice/full.compact.json"));
  EXPECT_EQ(json::write(r.to_json_value()), read_test_data("signed_invoice/full.value.json"));
  EXPECT_EQ(json::write(invoice_result_to_pos_json(r)), read_test_data("signed_invoice/full.pos.json"));
}

TEST(InvoiceResultForms, AbsentValuesAreNullAndTheQrCodeKeyIsLeftOut) {
  const InvoiceResult r = absent_result();
  EXPECT_EQ(r.to_json_pretty(), read_test_data("signed_invoice/absent.pretty.json"));
  EXPECT_EQ(r.to_response_json(), read_test_data("signed_invoice/absent.compact.json"));
  EXPECT_EQ(json::write(r.to_json_value()), read_test_data("signed_invoice/absent.value.json"));
  // Without a QR code the point-of-sale form is the same text as the plain value form, so both are
  // compared with the same file. Both spellings of the key are looked up, since neither may
  // appear, not even with null.
  const json::Value pos = invoice_result_to_pos_json(r);
  EXPECT_EQ(pos.find("verificationQrCode"), nullptr);
  EXPECT_EQ(pos.find("verificationQRCode"), nullptr);
  EXPECT_EQ(json::write(pos), read_test_data("signed_invoice/absent.value.json"));
}

// The writer must append to the string it is given, without clearing it and without adding
// separators. The caller supplies the text around it, which is why the tax item below ends without
// a closing bracket.
TEST(InvoiceResultForms, EmbeddedTextIsAppendedToTheEnclosingOutput) {
  std::string out = R"({"invoice":{},"result":)";
  absent_result().to_json(out);
  out += "}";
  EXPECT_EQ(out, R"({"invoice":{},"result":)" + read_test_data("signed_invoice/absent.compact.json") + "}");

  std::string item_out = "[";
  TaxItem{7u, "Ж", 1.5, 2.0, "VAT"}.to_json(item_out);
  EXPECT_EQ(item_out, R"([{"categoryType":7,"label":"Ж","amount":1.5,"rate":2.0,"categoryName":"VAT"})");
}

// An empty list is a present value and must not turn into null. The commas in the searched text
// show that the member is still separated properly from its neighbours, and the indented form must
// keep [] on one line.
TEST(InvoiceResultForms, EmptyTaxItemListIsWrittenAsEmptyArrayInEveryForm) {
  InvoiceResult r = absent_result();
  r.tax_items = std::vector<TaxItem>{};
  EXPECT_NE(r.to_json_pretty().find("\n  \"taxItems\": [],\n"), std::string::npos);
  EXPECT_NE(r.to_response_json().find(R"(,"taxItems":[],)"), std::string::npos);
  EXPECT_NE(json::write(r.to_json_value()).find(R"(,"taxItems":[],)"), std::string::npos);
}

// Whole amounts keep a decimal part, so 100 is written as 100.0. JSON has no notation for NaN or
// infinity, so both become null.
TEST(InvoiceResultForms, TotalAmountNumberForms) {
  struct Case {
    double amount;
    const char* text;
  };
  const Case cases[] = {
      {100.0, "100.0"}, {12.3456, "12.3456"},   {0.0, "0.0"},
      {-2.5, "-2.5"},   {std::nan(""), "null"}, {std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    InvoiceResult r = absent_result();
    r.total_amount = c.amount;
    // The closing comma makes the search match the whole number. Without it, 100.0 would also be
    // found in 100.01.
    const std::string member = std::string(R"("totalAmount":)") + c.text + ",";
    EXPECT_NE(r.to_response_json().find(member), std::string::npos) << c.text;
    EXPECT_NE(json::write(r.to_json_value()).find(member), std::string::npos) << c.text;
    EXPECT_NE(r.to_json_pretty().find(std::string("\"totalAmount\": ") + c.text + ",\n"), std::string::npos) << c.text;
  }
  // A value object holds null for a total that is not finite, not a NaN.
  InvoiceResult r = absent_result();
  r.total_amount = std::nan("");
  const json::Value v = r.to_json_value();
  // find gives a null pointer for a missing key, so this has to hold before the pointer is used on
  // the next line.
  ASSERT_NE(v.find("totalAmount"), nullptr);
  EXPECT_TRUE(v.find("totalAmount")->is_null());
}

TEST(TaxItemForms, OwnWriters) {
  const TaxItem item{std::nullopt, "Ђ", 307.1883, 20.0, "ECAL"};
  std::string compact;
  item.to_json(compact);
  EXPECT_EQ(compact, R"({"categoryType":null,"label":"Ђ","amount":307.1883,"rate":20.0,"categoryName":"ECAL"})");
  EXPECT_EQ(item.to_json_pretty(),
            "{\n"
            "  \"categoryType\": null,\n"
            "  \"label\": \"Ђ\",\n"
            "  \"amount\": 307.1883,\n"
            "  \"rate\": 20.0,\n"
            "  \"categoryName\": \"ECAL\"\n"
            "}");
  // Going through a value sorts the keys, so amount comes first here, while the two direct writers
  // above keep the order of the struct.
  EXPECT_EQ(json::write(item.to_json_value()),
            R"({"amount":307.1883,"categoryName":"ECAL","categoryType":null,"label":"Ђ","rate":20.0})");
}

// The three files differ in member order and spacing, yet must give the same record. The
// comparison uses ==, so amounts such as 307.1883 have to survive writing and reading without any
// change.
TEST(InvoiceResultReader, ReadsEveryWrittenFormBack) {
  const InvoiceResult r = full_result();
  for (const char* file :
       {"signed_invoice/full.compact.json", "signed_invoice/full.pretty.json", "signed_invoice/full.value.json"}) {
    auto back = InvoiceResult::from_json_value(parsed(read_test_data(file)));
    ASSERT_TRUE(back.has_value()) << file << ": " << back.error().display();
    EXPECT_EQ(*back, r) << file;
  }
  auto absent = InvoiceResult::from_json_value(parsed(read_test_data("signed_invoice/absent.compact.json")));
  ASSERT_TRUE(absent.has_value());
  EXPECT_EQ(*absent, absent_result());
  // An empty text is a present value.
  ASSERT_TRUE(absent->encrypted_internal_data.empty());
}

// The point-of-sale form stores the QR code under a key the reader does not know. Reading it back
// therefore succeeds but loses that one field, and the rest must still match.
TEST(InvoiceResultReader, PosKeyOfTheQrCodeIsAnUnknownMember) {
  auto r = InvoiceResult::from_json_value(parsed(read_test_data("signed_invoice/full.pos.json")));
  ASSERT_TRUE(r.has_value()) << r.error().display();
  EXPECT_FALSE(r->verification_qr_code.has_value());
  InvoiceResult expected = full_result();
  expected.verification_qr_code.reset();
  EXPECT_EQ(*r, expected);
}

TEST(InvoiceResultReader, ValuesAndConversions) {
  // The five required members without braces, so each case can add its own members and close the
  // object.
  const std::string base =
      R"("signedBy":"S","sdcDateTime":"T","invoiceCounter":"1/1","invoiceNumber":"N","encryptedInternalData":"E")";
  // A total written as the integer 250 is accepted and becomes 250.0. The reverse does not hold: a
  // counter written as 12.0 is refused.
  auto twelve = InvoiceResult::from_json_value(parsed("{" + base + R"(,"totalCounter":12,"totalAmount":250})"));
  ASSERT_TRUE(twelve.has_value()) << twelve.error().display();
  EXPECT_EQ(twelve->total_counter, 12u);
  ASSERT_TRUE(twelve->total_amount.has_value());
  EXPECT_EQ(*twelve->total_amount, 250.0);
  auto max =
      InvoiceResult::from_json_value(parsed("{" + base + R"(,"taxGroupRevision":4294967295,"requestedBy":null})"));
  ASSERT_TRUE(max.has_value()) << max.error().display();
  EXPECT_EQ(max->tax_group_revision, 4294967295u);
  // An explicit null reads the same as a missing member for an optional field. Missing tax items
  // also stay absent and do not become an empty list.
  EXPECT_FALSE(max->requested_by.has_value());
  EXPECT_FALSE(max->tax_items.has_value());
}

// Pins the wording of each refusal. A number of the right kind but out of range, such as -1 or
// 4294967296, is an invalid value, while 12.0 or 1e2 is an invalid type even though it is whole. A
// required field set to null is a type error, not a missing field.
TEST(InvoiceResultReader, Refusals) {
  const std::string base =
      R"("signedBy":"S","sdcDateTime":"T","invoiceCounter":"1/1","invoiceNumber":"N","encryptedInternalData":"E")";
  struct Case {
    std::string text;
    const char* error;
  };
  // When several required fields are missing, the first in declaration order is named: the case
  // without signedBy and invoiceNumber reports signedBy. Faults inside a tax item are passed up as
  // they are, with no mention of the list or the index.
  const Case cases[] = {
      {R"({"signedBy":null,"sdcDateTime":"T","invoiceCounter":"1","invoiceNumber":"N","encryptedInternalData":"E"})",
       "invalid type: null, expected a string"},
      {"{" + base + R"(,"totalCounter":"12"})", "invalid type: string \"12\", expected an unsigned 32-bit integer"},
      {"{" + base + R"(,"totalCounter":-1})", "invalid value: integer `-1`, expected an unsigned 32-bit integer"},
      {"{" + base + R"(,"totalCounter":12.0})",
       "invalid type: floating point `12.0`, expected an unsigned 32-bit integer"},
      {"{" + base + R"(,"transactionTypeCounter":1e2})",
       "invalid type: floating point `100.0`, expected an unsigned 32-bit integer"},
      {"{" + base + R"(,"taxGroupRevision":4294967296})",
       "invalid value: integer `4294967296`, expected an unsigned 32-bit integer"},
      {"{" + base + R"(,"totalAmount":"1.5"})",
       "invalid type: string \"1.5\", expected a 64-bit floating-point number"},
      {"{" + base + R"(,"journal":false})", "invalid type: boolean `false`, expected a string"},
      {"{" + base + R"(,"taxItems":{}})", "invalid type: map, expected a sequence"},
      {"{" + base + R"(,"taxItems":[5]})", "invalid type: integer `5`, expected struct TaxItem"},
      // address sorts before tin, so its fault is the one reported.
      {"{" + base + R"(,"tin":true,"address":5})", "invalid type: integer `5`, expected a string"},
      {R"({"sdcDateTime":"T","invoiceCounter":"1","encryptedInternalData":"E"})", "missing field `signedBy`"},
      {R"({"signedBy":"S","invoiceCounter":"1","encryptedInternalData":"E","invoiceNumber":"N"})",
       "missing field `sdcDateTime`"},
      {R"({"signedBy":"S","sdcDateTime":"T","invoiceCounter":"1","invoiceNumber":"N"})",
       "missing field `encryptedInternalData`"},
      {R"("signed")", "invalid type: string \"signed\", expected struct InvoiceResult"},
      {"null", "invalid type: null, expected struct InvoiceResult"},
      {"{" + base + R"(,"taxItems":[{"label":"A","amount":1,"categoryName":"C"}]})", "missing field `rate`"},
      {"{" + base + R"(,"taxItems":[{"label":"A","amount":1,"rate":null,"categoryName":"C"}]})",
       "invalid type: null, expected a 64-bit floating-point number"},
      {"{" + base + R"(,"taxItems":[{"label":"A","amount":"1","rate":2,"categoryName":"C"}]})",
       "invalid type: string \"1\", expected a 64-bit floating-point number"},
      {"{" + base + R"(,"taxItems":[[0,"A",10.0,20.0]]})", "invalid length 4, expected struct TaxItem with 5 elements"},
      {"{" + base + R"(,"taxItems":[[0,"A",10.0,20.0,"VAT",1]]})",
       "invalid length 6, expected fewer elements in array"},
      {"{" + base + R"(,"taxItems":["A"]})", "invalid type: string \"A\", expected struct TaxItem"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_error(c.text), c.error) << c.text;
  }
}

// Reads the record from an array, where position alone decides the field, so reordering the fields
// changes what such an array means.
TEST(InvoiceResultReader, PositionalForm) {
  // 23 values in declaration order; optional ones must be given too (as null).
  const std::string values23 =
      R"(["R","S","T","1/1","E1","N","U",null,"J",5,4,10,"EID","SIG",[[0,"A",10.0,20.0,"VAT"]],)"
      R"("B","L","A1","T1","D",3,"M","Success"])";
  auto r = InvoiceResult::from_json_value(parsed(values23));
  ASSERT_TRUE(r.has_value()) << r.error().display();
  EXPECT_EQ(r->requested_by, "R");
  EXPECT_EQ(r->verification_url, "U");
  EXPECT_FALSE(r->verification_qr_code.has_value());
  EXPECT_EQ(r->journal, "J");
  EXPECT_EQ(r->total_counter, 5u);
  EXPECT_EQ(r->transaction_type_counter, 4u);
  EXPECT_EQ(r->total_amount, 10.0);
  EXPECT_EQ(r->encrypted_internal_data, "EID");
  ASSERT_TRUE(r->tax_items.has_value());
  ASSERT_EQ(r->tax_items->size(), 1u);
  // The extra parentheses are needed because the macro would otherwise split the braced list at
  // its commas.
  EXPECT_EQ((*r->tax_items)[0], (TaxItem{0u, "A", 10.0, 20.0, "VAT"}));
  EXPECT_EQ(r->tax_group_revision, 3u);
  EXPECT_EQ(r->messages, "Success");

  // The same record as an object.
  auto keyed = InvoiceResult::from_json_value(parsed(
      R"({"requestedBy":"R","signedBy":"S","sdcDateTime":"T","invoiceCounter":"1/1","invoiceCounterExtension":"E1",)"
      R"("invoiceNumber":"N","verificationUrl":"U","journal":"J","totalCounter":5,"transactionTypeCounter":4,)"
      R"("totalAmount":10,"encryptedInternalData":"EID","signature":"SIG",)"
      R"("taxItems":[{"categoryType":0,"label":"A","amount":10.0,"rate":20.0,"categoryName":"VAT"}],)"
      R"("businessName":"B","locationName":"L","address":"A1","tin":"T1","district":"D","taxGroupRevision":3,)"
      R"("mrc":"M","messages":"Success"})"));
  ASSERT_TRUE(keyed.has_value()) << keyed.error().display();
  // The object leaves out the QR code while the array gives it as null, so equality here also
  // shows that both mean absent.
  EXPECT_EQ(*keyed, *r);

  // Cuts at the last comma, which removes "Success" and the closing bracket, and then closes the
  // array again with 22 elements.
  const std::string values22 = values23.substr(0, values23.rfind(',')) + "]";
  EXPECT_EQ(read_error(values22), "invalid length 22, expected struct InvoiceResult with 23 elements");
  // Replaces the closing bracket with one more element. Even a null beyond the 23rd is refused,
  // with different wording from an array that is too short.
  const std::string values24 = values23.substr(0, values23.size() - 1) + ",null]";
  EXPECT_EQ(read_error(values24), "invalid length 24, expected fewer elements in array");
  EXPECT_EQ(read_error("[]"), "invalid length 0, expected struct InvoiceResult with 23 elements");
  // A required field given as null in the array is of the wrong kind.
  EXPECT_EQ(read_error(R"([null,null])"), "invalid type: null, expected a string");
}

// The object lists its keys in another order and carries an unknown member x, and must still equal
// the item read by position.
TEST(InvoiceResultReader, TaxItemPositionalFormReadsLikeTheObject) {
  auto a = TaxItem::from_json_value(parsed(R"([0,"A",10.0,20.0,"VAT"])"));
  auto o = TaxItem::from_json_value(
      parsed(R"({"rate":20.0,"label":"A","categoryName":"VAT","amount":10.0,"categoryType":0,"x":[1]})"));
  ASSERT_TRUE(a.has_value()) << a.error().display();
  ASSERT_TRUE(o.has_value()) << o.error().display();
  EXPECT_EQ(*a, *o);
  EXPECT_EQ(*a, (TaxItem{0u, "A", 10.0, 20.0, "VAT"}));
  // The first element is null, which is allowed for the category type, so the missing fifth
  // element is the sole fault.
  auto short_item = TaxItem::from_json_value(parsed(R"([null,"A",10.0,20.0])"));
  ASSERT_FALSE(short_item.has_value());
  EXPECT_EQ(short_item.error().display(), "invalid length 4, expected struct TaxItem with 5 elements");
  // categoryType may be left out of the object, not out of the array.
  auto empty = TaxItem::from_json_value(parsed("[]"));
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().display(), "invalid length 0, expected struct TaxItem with 5 elements");
  auto not_record = TaxItem::from_json_value(parsed("true"));
  ASSERT_FALSE(not_record.has_value());
  EXPECT_EQ(not_record.error().display(), "invalid type: boolean `true`, expected struct TaxItem");
}

TEST(InvoiceResultReader, RefusedArgumentCarriesTheFrameworkPrefix) {
  const json::Value args = parsed(R"({"invoiceResult":{"sdcDateTime":"T"},"invoice":{}})");
  // The command name comes before the argument key in the call, but the message prints them the
  // other way round. Both are strings, so swapping them would still compile. The other member of
  // args plays no part in the result.
  auto r = json::read_arg<json::codec_t<InvoiceResult>>(args, "create_audit_package", "invoiceResult");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "invalid args `invoiceResult` for command `create_audit_package`: missing field `signedBy`");
}

// Removal changes the object in place and hands the value back. A second removal of the same key
// gives nothing, and so does a value that is not an object, so a caller can test the result
// without checking the kind first.
TEST(JsonObjectRemove, GivesBackTheValueOrNothing) {
  json::Value v = parsed(R"({"a":1,"b":[true]})");
  auto b = json_object_remove(v, "b");
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(json::write(*b), "[true]");
  EXPECT_EQ(json::write(v), R"({"a":1})");
  EXPECT_FALSE(json_object_remove(v, "b").has_value());
  json::Value not_object = parsed("[1]");
  EXPECT_FALSE(json_object_remove(not_object, "a").has_value());
}

}  // namespace
}  // namespace lpfr
