/*
 * Pins the byte layout of the command that asks the card to sign an invoice, and the cases in
 * which building it is refused. Seven leading bytes, the last three of them a big-endian length,
 * are followed by 58 fixed data bytes (time 8, seller TIN 20, buyer 20, two type bytes, total 7,
 * category count 1) and then eight bytes per tax category. Money is carried as whole
 * ten-thousandths. The builder takes the tax items from its caller, finds the category of a label
 * in the rate group and sums per orderId, so a test can hand it a list directly or run
 * compute_tax_items first.
 */
#include <gtest/gtest.h>

#include "support/signing_fixtures.hpp"
#include "smartcard/invoice.hpp"
#include "codec/hex.hpp"

namespace lpfr {
namespace {

using testing::ascii;
using testing::Bytes;
using testing::cat;
using testing::category;
using testing::group;
using testing::item;
using testing::request_with;
using testing::zeros;

// Label A belongs to orderId 6; the refusal rows rely on Q, W and lower-case a having no category
// here.
TaxRateGroup vat_group() { return group({category("VAT", 0, {{20.0, "A"}}, 6)}); }

// 2024-03-05T13:30:05.123Z is 1 709 645 405 123 ms = 0x0000018E0ECE9BC3.
constexpr std::int64_t kTime = 1'709'645'405'123;

TEST(SignInvoiceRequest, OneCategoryInvoiceByteForByte) {
  const InvoiceData request = request_with({item({"A"}, 12.34)});
  // The builder writes this amount as given and does not derive it from the total. It is what the
  // calculation would yield: 12.34 * 20 / 120 is 2.0567 to four decimals.
  const std::vector<TaxItem> taxes{
      {.category_type = 0, .label = "A", .amount = 2.0567, .rate = 20, .category_name = "VAT"}};
  const auto apdu = build_sign_invoice_apdu(kTime, "123456789", request, vat_group(), taxes);
  ASSERT_TRUE(apdu) << apdu.error().display();
  const Bytes expected = cat({
      {0x88, 0x13, 0x04, 0x00},                          // header
      {0x00, 0x00, 0x42},                                // 66 data bytes
      {0x00, 0x00, 0x01, 0x8E, 0x0E, 0xCE, 0x9B, 0xC3},  // SDC time
      zeros(11),
      {0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39},  // seller TIN, right-aligned
      zeros(20),                                               // no buyer
      {0x00, 0x00},                                            // normal sale
      {0x00, 0x00, 0x00, 0x00, 0x01, 0xE2, 0x08},              // 12.34 = 123 400
      {0x01},                                                  // one category
      {0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x50, 0x57},        // orderId 6, 2.0567 = 20 567
  });
  EXPECT_EQ(*apdu, expected);
  // Seven leading bytes, 58 fixed data bytes and one eight-byte category entry.
  EXPECT_EQ(apdu->size(), 73u);
}

TEST(SignInvoiceRequest, NoTaxItemsCopyRefundWithABuyerOfExactlyTwentyBytes) {
  // No items are added, so the total field is zero, and the empty tax list leaves a category count
  // of zero with nothing after it.
  InvoiceData request;
  request.invoice_type = InvoiceType::Copy;
  request.transaction_type = TransactionType::Refund;
  // Three bytes for "10:", ten digits and seven letters fill the field, so no zero padding goes in
  // front. The 13-digit TIN still gets seven zeros.
  request.buyer_id = "10:1234567890abcdefg";
  const auto apdu = build_sign_invoice_apdu(0, "1234567890123", request, vat_group(), {});
  ASSERT_TRUE(apdu) << apdu.error().display();
  const Bytes expected = cat({
      {0x88, 0x13, 0x04, 0x00, 0x00, 0x00, 0x3A},
      zeros(8),
      zeros(7),
      {0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x30, 0x31, 0x32, 0x33},
      {0x31, 0x30, 0x3A, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37,
       0x38, 0x39, 0x30, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67},
      {0x02, 0x01},
      zeros(7),
      {0x00},
  });
  EXPECT_EQ(*apdu, expected);
  EXPECT_EQ(apdu->size(), 65u);
}

// Categories listed as orderId 3 then 1; the invoice's two per-unit labels (1.5 and 2.25) share
// orderId 1 and the on-net label takes 10 % of what remains (113.75 - 3.75 = 110, so 10).
TEST(SignInvoiceRequest, CategoriesSummedPerOrderIdInAscendingOrder) {
  // With orderId 3 listed first, entries written in list order would fail the comparison below.
  const TaxRateGroup g = group({
      category("VAT", 0, {{10.0, "A"}}, 3),
      category("Eco", 2, {{1.5, "B"}, {2.25, "C"}}, 1),
  });
  InvoiceData request = request_with({item({"A", "B", "C"}, 113.75)});
  request.invoice_type = InvoiceType::Advance;
  request.buyer_id = "ИД";
  // The calculation yields B 1.5, C 2.25 and A 10. B and C fall into the same category and are
  // merged, so three tax items give a category count of two.
  const auto taxes = compute_tax_items(g, request);
  const auto apdu = build_sign_invoice_apdu(1, "RS12345", request, g, taxes);
  ASSERT_TRUE(apdu) << apdu.error().display();
  const Bytes expected = cat({
      {0x88, 0x13, 0x04, 0x00, 0x00, 0x00, 0x4A},  // 74 data bytes
      {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01},
      zeros(13),
      {0x52, 0x53, 0x31, 0x32, 0x33, 0x34, 0x35},
      zeros(16),
      {0xD0, 0x98, 0xD0, 0x94},  // two Cyrillic letters, four bytes
      {0x04, 0x00},
      {0x00, 0x00, 0x00, 0x00, 0x11, 0x5B, 0x5C},  // 1 137 500
      {0x02},
      {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x92, 0x7C},  // 1.5 + 2.25 = 37 500
      {0x03, 0x00, 0x00, 0x00, 0x00, 0x01, 0x86, 0xA0},  // 10 = 100 000
  });
  EXPECT_EQ(*apdu, expected);
}

TEST(SignInvoiceRequest, HexFormIsLowerCase) {
  // Without items or taxes the data part is the bare 58 bytes, which is the 3a in the length.
  const auto hex = build_sign_invoice_apdu_hex(kTime, "123456789", request_with({}), vat_group(), {});
  ASSERT_TRUE(hex);
  // 30 digits cover 15 bytes: four of header, three of length and eight of time. The length and
  // the time contain digits above 9, which makes the letter case visible.
  EXPECT_EQ(hex->substr(0, 30),
            "881304000000"
            "3a"
            "0000018e0ece9bc3");
  EXPECT_EQ(hex->size(), 2u * 65u);
}

struct TotalCase {
  // One entry per invoice item; an empty optional is an item without a numeric total.
  std::vector<std::optional<double>> totals;
  Bytes field;
};

class InvoiceTotal : public ::testing::TestWithParam<TotalCase> {};

TEST_P(InvoiceTotal, IsTheSumOfNumericTotalsInTenThousandths) {
  std::vector<InvoiceItem> items;
  for (const auto& t : GetParam().totals) {
    // The items carry no labels, so the label check has nothing to refuse and the row depends on
    // its totals alone.
    items.push_back(item({}, t));
  }
  // Added to every row: a total held as text counts for nothing in the sum. If "12,50" were read
  // as 12.5, the first row would give 248 400 instead of 123 400.
  InvoiceItem text_total = item({}, std::nullopt);
  text_total.total_amount = ItemNumber::from_text("12,50");
  items.push_back(text_total);
  const auto apdu = build_sign_invoice_apdu(0, "123456789", request_with(items), vat_group(), {});
  ASSERT_TRUE(apdu) << apdu.error().display();
  // The total follows 7 leading bytes, 8 of time, 20 of TIN, 20 of buyer and 2 type bytes, so it
  // starts at 57 and is 7 bytes long.
  EXPECT_EQ(Bytes(apdu->begin() + 57, apdu->begin() + 64), GetParam().field);
}

// Half a unit rounds up, so 0.00005 becomes 1, while -0.00004 rounds to zero and is accepted
// although it is negative. An entry without a number is skipped: 10 + 2.34 gives 123 400.
INSTANTIATE_TEST_SUITE_P(Table, InvoiceTotal,
                         ::testing::Values(TotalCase{{12.34}, {0x00, 0x00, 0x00, 0x00, 0x01, 0xE2, 0x08}},
                                           TotalCase{{0.00005}, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}},
                                           TotalCase{{-0.00004}, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
                                           TotalCase{{10.0, std::nullopt, 2.34},
                                                     {0x00, 0x00, 0x00, 0x00, 0x01, 0xE2, 0x08}},
                                           TotalCase{{}, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
                                           // 72 057 594 037 920 000 ten-thousandths, 7 936 below 2^56.
                                           TotalCase{{7205759403792.0}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xE1, 0x00}}));

struct RefusalCase {
  // Becomes part of the test name, so it must be unique in the table and use characters GoogleTest
  // accepts in a name.
  std::string name;
  std::string tin;
  InvoiceData request;
  TaxRateGroup group;
  std::vector<TaxItem> taxes;
  std::string message;
};

// GoogleTest finds this by argument-dependent lookup and shows the name of a failing row;
// otherwise it would dump the raw bytes of the struct.
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

std::vector<RefusalCase> refusals() {
  InvoiceData long_buyer;
  long_buyer.buyer_id = "123456789012345678901";
  InvoiceData cyrillic_buyer;  // 11 characters, 22 bytes
  cyrillic_buyer.buyer_id = "ИДИДИДИДИДИ";
  // Breaks two rules at once: it is paired below with a 21-digit TIN, and the row expects the
  // message about the TIN.
  InvoiceData negative_and_long_tin = request_with({item({}, -5.0)});
  std::vector<TaxCategoryInfo> all_ids;
  std::vector<TaxItem> all_taxes;
  // 256 distinct categories with ids 0 to 255. No id is out of range by itself, so the row fails
  // on the count, which has a single byte in the command.
  for (std::uint32_t id = 0; id < 256; ++id) {
    all_ids.push_back(category("C" + std::to_string(id), 0, {{1.0, "L" + std::to_string(id)}}, id));
    all_taxes.push_back({.category_type = 0,
                         .label = "L" + std::to_string(id),
                         .amount = 1.0,
                         .rate = 1.0,
                         .category_name = "C" + std::to_string(id)});
  }
  // In its row label A belongs to a category with orderId 256, so the lookup succeeds and the
  // range of the id is what gets refused.
  const TaxItem big_id_tax{.category_type = 0, .label = "A", .amount = 1.0, .rate = 20.0, .category_name = "VAT"};
  // Labels are checked on the invoice items and on the tax items: the Q row passes no taxes, the W
  // row no items. An amount of 1e13 is 1e17 ten-thousandths, beyond the 2^56 (about 7.2e16) values
  // that seven bytes can hold; the limit applies to the invoice total and to a category's tax
  // alike.
  return {
      {"SellerTinOverTwentyBytes", "123456789012345678901", request_with({}), vat_group(), {}, "Field too long"},
      {"BuyerOverTwentyBytes", "123456789", long_buyer, vat_group(), {}, "Field too long"},
      {"BuyerWidthIsCountedInBytes", "123456789", cyrillic_buyer, vat_group(), {}, "Field too long"},
      {"TinIsCheckedBeforeTheAmount",
       "123456789012345678901",
       negative_and_long_tin,
       vat_group(),
       {},
       "Field too long"},
      {"NegativeTotal", "123456789", request_with({item({}, -5.0)}), vat_group(), {}, "Amount -5 cannot be negative"},
      {"TotalOfTwoToTheFiftySixth", "123456789", request_with({item({}, 1e13)}), vat_group(), {}, "Amount too large"},
      {"LabelInNoCategory",
       "123456789",
       request_with({item({"A"}, 1.0), item({"Q"}, 1.0)}),
       vat_group(),
       {},
       "Tax label Q is not defined in the current tax rates group"},
      {"LabelComparedWithCase",
       "123456789",
       request_with({item({"a"}, 1.0)}),
       vat_group(),
       {},
       "Tax label a is not defined in the current tax rates group"},
      {"TaxItemLabelInNoCategory",
       "123456789",
       request_with({}),
       vat_group(),
       {{.category_type = 0, .label = "W", .amount = 1.0, .rate = 20.0, .category_name = "VAT"}},
       "Tax label W is not defined in the current tax rates group"},
      {"OrderIdBeyondOneByte",
       "123456789",
       request_with({item({"A"}, 6.0)}),
       group({category("VAT", 0, {{20.0, "A"}}, 256)}),
       {big_id_tax},
       "Tax category order id 256 is out of range (expected 0-255)"},
      {"MoreThan255Categories", "123456789", request_with({}), group(all_ids), all_taxes,
       "Too many tax categories: 256 (at most 255 per invoice)"},
      {"NegativeCategoryTax",
       "123456789",
       request_with({}),
       vat_group(),
       {{.category_type = 0, .label = "A", .amount = -1.0, .rate = 20.0, .category_name = "VAT"}},
       "Amount -1 cannot be negative"},
      {"CategoryTaxTooLarge",
       "123456789",
       request_with({}),
       vat_group(),
       {{.category_type = 0, .label = "A", .amount = 1e13, .rate = 20.0, .category_name = "VAT"}},
       "Amount too large"},
  };
}

class SignInvoiceRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(SignInvoiceRefusal, IsASmartcardErrorWithTheText) {
  const RefusalCase& c = GetParam();
  const auto apdu = build_sign_invoice_apdu(kTime, c.tin, c.request, c.group, c.taxes);
  EXPECT_EQ(testing::smartcard_message(apdu), c.message);
}

INSTANTIATE_TEST_SUITE_P(Table, SignInvoiceRefusal, ::testing::ValuesIn(refusals()),
                         [](const auto& info) { return info.param.name; });

TEST(SignInvoiceRequest, TwoHundredFiftyFiveCategoriesStillFit) {
  std::vector<TaxCategoryInfo> cats;
  std::vector<TaxItem> taxes;
  // The ids run from 0 to 254. The categories share the name C, yet 255 entries come out, so
  // entries are not merged by name.
  for (std::uint32_t id = 0; id < 255; ++id) {
    cats.push_back(category("C", 0, {{1.0, "L" + std::to_string(id)}}, id));
    taxes.push_back(
        {.category_type = 0, .label = "L" + std::to_string(id), .amount = 0.0001, .rate = 1.0, .category_name = "C"});
  }
  const auto apdu = build_sign_invoice_apdu(0, "123456789", request_with({}), group(cats), taxes);
  ASSERT_TRUE(apdu) << apdu.error().display();
  // An ASSERT, because the reads below index into the buffer and need this size.
  ASSERT_EQ(apdu->size(), 7u + 58u + 8u * 255u);
  // Lc 0x000832 = 2098; N = 0xFF; the last entry is orderId 254 with 1 ten-thousandth.
  EXPECT_EQ(Bytes(apdu->begin() + 4, apdu->begin() + 7), (Bytes{0x00, 0x08, 0x32}));
  // The count is the last of the 58 fixed data bytes, at data offset 57.
  EXPECT_EQ((*apdu)[7 + 57], 0xFF);
  EXPECT_EQ(Bytes(apdu->end() - 8, apdu->end()), (Bytes{0xFE, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}));
}

}  // namespace
}  // namespace lpfr
