/*
 * Checks the tax calculation for an invoice and the conversion of amounts to whole
 * ten-thousandths. For an item, compute_tax_items first takes the per-unit taxes (rate times
 * quantity) out of the total, then divides the rest by one plus the on-total rates, and splits off
 * the on-net taxes by their share of 100 plus the summed on-net rates. Amounts are summed per
 * label over the items and taken to four decimals. Per-unit labels come first in the result, the
 * others in order of first appearance.
 */
#include <gtest/gtest.h>

#include "support/signing_fixtures.hpp"
#include "smartcard/invoice.hpp"

namespace lpfr {
namespace {

using testing::category;
using testing::group;
using testing::item;
using testing::request_with;

struct Expected {
  std::string label;
  // Compared exactly, so the result must be the same double as this literal.
  double amount;
  std::uint32_t category_type;
};

struct TaxCase {
  std::string name;
  TaxRateGroup group;
  InvoiceData request;
  std::vector<Expected> expected;
};

void PrintTo(const TaxCase& c, std::ostream* os) { *os << c.name; }

// Categories used by most rows: A 20 % on net, B 10 % on net, C 8 % on net, Z 0 % on net,
// T 10 % on total, F 1 per unit.
TaxRateGroup standard_group() {
  // The second argument is the category type: 0 on net, 1 on total, 2 per unit. Type 7 is none of
  // these, so label X must give no tax and must not count in the base of other labels.
  return group({
      category("VAT", 0, {{20.0, "A"}, {10.0, "B"}}, 6),
      category("Reduced", 0, {{8.0, "C"}, {0.0, "Z"}}, 2),
      category("Sales tax", 1, {{10.0, "T"}}, 3),
      category("Per unit", 2, {{1.0, "F"}}, 4),
      category("Unknown kind", 7, {{50.0, "X"}}, 5),
  });
}

std::vector<TaxCase> cases() {
  InvoiceItem text_quantity = item({"F", "A"}, 120.0);
  // Text has no numeric value, so F gives 0, nothing is taken out of the total, and A is 120 * 20
  // / 120 = 20.
  text_quantity.quantity = ItemNumber::from_text("three");
  InvoiceItem text_total = item({"A"}, std::nullopt);
  text_total.total_amount = ItemNumber::from_text("lots");
  // Two rows traced: with A and F at quantity 3, F takes 3 from 103 and A is 100 * 20 / 120 =
  // 16.6667. With B and A on 13, B is 13 * 10 / 130 = 1 and A is 2; the second item adds 12 * 20 /
  // 120 = 2, so A ends at 4.
  return {
      {"OneItemTwentyPercent", standard_group(), request_with({item({"A"}, 120.0)}), {{"A", 20.0, 0}}},
      {"TwoOnNetCategoriesShareTheBase",
       standard_group(),
       request_with({item({"B", "C"}, 118.0)}),
       {{"B", 10.0, 0}, {"C", 8.0, 0}}},
      {"PerQuantityFirstAndTakenOutOfTheTotal",
       standard_group(),
       request_with({item({"A", "F"}, 103.0, 3.0)}),
       {{"F", 3.0, 2}, {"A", 16.6667, 0}}},
      {"SameLabelOverTwoItemsIsSummed",
       standard_group(),
       request_with({item({"A"}, 10.0), item({"A"}, 20.0)}),
       {{"A", 5.0, 0}}},
      {"ZeroRateOnNetGivesAZeroItem", standard_group(), request_with({item({"Z"}, 50.0)}), {{"Z", 0.0, 0}}},
      {"ZeroRateBesideAnOnTotalLabelGivesNoItem",
       standard_group(),
       request_with({item({"Z", "T"}, 110.0)}),
       {{"T", 10.0, 1}}},
      // A = 132 / 1.1 = 120; on net 20 / 120 * 120, on total 10 / 100 * 120.
      {"OnNetBesideOnTotal",
       standard_group(),
       request_with({item({"A", "T"}, 132.0)}),
       {{"A", 20.0, 0}, {"T", 12.0, 1}}},
      {"TextQuantityGivesZeroPerUnitTax",
       standard_group(),
       request_with({text_quantity}),
       {{"F", 0.0, 2}, {"A", 20.0, 0}}},
      {"TextTotalGivesZeroTax", standard_group(), request_with({text_total}), {{"A", 0.0, 0}}},
      {"OrderOfFirstAppearance",
       standard_group(),
       request_with({item({"B", "A"}, 13.0), item({"A"}, 12.0)}),
       {{"B", 1.0, 0}, {"A", 4.0, 0}}},
      {"PerQuantityLabelMovesAhead",
       standard_group(),
       request_with({item({"B", "F"}, 12.0), item({"F"}, 5.0, 2.0)}),
       {{"F", 3.0, 2}, {"B", 1.0, 0}}},
      // Listed twice, the label counts twice in R0 (140 * 20 / 140) and its amount is replaced, not added.
      {"LabelTwiceOnOneItem", standard_group(), request_with({item({"A", "A"}, 140.0)}), {{"A", 20.0, 0}}},
      {"LabelsOfNoCategoryAndOtherKindsGiveNothing",
       standard_group(),
       request_with({item({"Q", "X", "A"}, 12.0), item({}, 99.0)}),
       {{"A", 2.0, 0}}},
      {"LabelsAreCaseSensitive", standard_group(), request_with({item({"a"}, 12.0)}), {}},
      {"EmptyGroup", group({}), request_with({item({"A"}, 12.0)}), {}},
      // The first category listing a label wins, and within it the first rate.
      {"FirstCategoryAndFirstRateWin",
       group({category("First", 0, {{10.0, "D"}, {50.0, "D"}}, 1), category("Second", 0, {{20.0, "D"}}, 2)}),
       request_with({item({"D"}, 110.0)}),
       {{"D", 10.0, 0}}},
      // 0.1 + 0.2 per unit: the sum is taken to four decimals, without floating-point residue.
      {"SumIsTakenToFourDecimals",
       group({category("Per unit", 2, {{0.1, "P"}}, 1)}),
       request_with({item({"P"}, 1.0), item({"P"}, 1.0, 2.0)}),
       {{"P", 0.3, 2}}},
  };
}

class ComputeTaxItems : public ::testing::TestWithParam<TaxCase> {};

TEST_P(ComputeTaxItems, GivesTheTaxOfEveryLabel) {
  const TaxCase& c = GetParam();
  const std::vector<TaxItem> items = compute_tax_items(c.group, c.request);
  // Stops on a size mismatch, since the loop indexes both vectors. Comparing by index also fixes
  // the order of the items.
  ASSERT_EQ(items.size(), c.expected.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(items[i].label, c.expected[i].label) << i;
    EXPECT_EQ(items[i].amount, c.expected[i].amount) << i;
    EXPECT_EQ(items[i].category_type, c.expected[i].category_type) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, ComputeTaxItems, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.name; });

TEST(ComputeTaxItems, CarriesTheRateAndCategoryNameOfTheLabel) {
  // F takes 1 * 2 = 2 from 10, and C is 8 * 8 / 108 = 0.5926 of the rest. F comes first although
  // it is listed second.
  const auto items = compute_tax_items(standard_group(), request_with({item({"C", "F"}, 10.0, 2.0)}));
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0],
            (TaxItem{.category_type = 2, .label = "F", .amount = 2.0, .rate = 1.0, .category_name = "Per unit"}));
  EXPECT_EQ(items[1],
            (TaxItem{.category_type = 0, .label = "C", .amount = 0.5926, .rate = 8.0, .category_name = "Reduced"}));
}

TEST(ComputeTaxItems, NegativePerUnitAmountsAreKept) {
  // -0.5 * 3 = -1.5 passes through the calculation unchanged; negative tax amounts are refused
  // later, when the signing request is built.
  const auto items =
      compute_tax_items(group({category("Deposit", 2, {{-0.5, "R"}}, 1)}), request_with({item({"R"}, 0.0, 3.0)}));
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].amount, -1.5);
}

struct UnitsCase {
  double amount;
  std::uint64_t units;
};

class AmountToUnits : public ::testing::TestWithParam<UnitsCase> {};

TEST_P(AmountToUnits, RoundsHalfAwayFromZeroAtTheFifthDecimal) {
  // 0.00005 is half a unit and becomes 1, while 0.00004 drops to 0. -0.00004 also rounds to zero,
  // so it is no error.
  const auto r = amount_to_units(GetParam().amount);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(*r, GetParam().units);
}

INSTANTIATE_TEST_SUITE_P(Table, AmountToUnits,
                         ::testing::Values(UnitsCase{1.23456, 12346}, UnitsCase{0.00004, 0}, UnitsCase{-0.00004, 0},
                                           UnitsCase{0.00005, 1}, UnitsCase{12.34, 123400}, UnitsCase{0.0, 0}));

TEST(AmountToUnits, RefusesWhatRoundsBelowZeroNamingTheAmount) {
  // Minus half a unit rounds away from zero to -1 and is refused. The message gives the amount as
  // plain decimal text, without an exponent or a trailing ".0".
  EXPECT_EQ(testing::smartcard_message(amount_to_units(-0.00005)), "Amount -0.00005 cannot be negative");
  EXPECT_EQ(testing::smartcard_message(amount_to_units(-5.0)), "Amount -5 cannot be negative");
  // display() puts the kind of error in front of the bare message compared above.
  EXPECT_EQ(amount_to_units(-12.5).error().display(), "Smartcard error: Amount -12.5 cannot be negative");
}

}  // namespace
}  // namespace lpfr
