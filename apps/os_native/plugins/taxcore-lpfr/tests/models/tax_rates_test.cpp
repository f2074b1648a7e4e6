/*
 * Checks that tax rate JSON survives reading and writing, that faulty text is refused with an
 * exact message, and that the right group is picked for a moment. Text goes through a parse
 * function into structs, which are compared by value and then written back and compared as text,
 * so member order and number format count too. The group list fixture is the expected output of
 * the first test and the input of the second. The selection tests skip JSON: they build groups
 * from validity texts and check which element of the list the returned pointer names.
 */
#include "models/tax_rates.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "test_data.hpp"

namespace lpfr {
namespace {

using testing::read_test_data;

// Two comparisons pin both ends: the text written back, and single fields of the structs in
// between. The field checks would catch a reader and a writer that make the same mistake and so
// cancel out in the text.
TEST(TaxRatesJson, TaxCoreAnswerIsWrittenBackInDeclarationOrder) {
  auto rates = parse_tax_rates_json(read_test_data("tax_rates/taxcore_answer.json"));
  // ASSERT leaves the test here on a refusal, because the lines below dereference the result. The
  // parser's message is shown with the failure.
  ASSERT_TRUE(rates.has_value()) << rates.error().display();
  EXPECT_EQ(rates->to_response_json(), read_test_data("tax_rates/response.json"));

  // The size must be settled before element 1 is taken, since operator[] on a vector does no range
  // check.
  ASSERT_EQ(rates->current_tax_rates.tax_categories.size(), 2u);
  const TaxCategoryInfo& per_quantity = rates->current_tax_rates.tax_categories[1];
  EXPECT_EQ(per_quantity.name, "Per quantity");
  EXPECT_EQ(per_quantity.category_type, 2u);
  EXPECT_EQ(per_quantity.order_id, 7u);
  // An integer rate reads as a double.
  EXPECT_EQ(rates->all_tax_rates[0].tax_categories[0].tax_rates[0], (TaxRateInfo{20.0, "Ђ"}));

  // The group is also written on its own. The text fixes the number format: a whole rate keeps its
  // fraction as 20.0, and 0.00001 comes out in plain digits, not as an exponent. Within a category
  // orderId follows taxRates, whatever its size.
  EXPECT_EQ(rates->current_tax_rates.to_json(),
            R"({"validFrom":"2023-01-01T00:00:00Z","groupId":3,"taxCategories":[{"name":"ECAL","categoryType":0,)"
            R"("taxRates":[{"rate":20.0,"label":"Ђ"},{"rate":10.5,"label":"Е"}],"orderId":1},)"
            R"({"name":"Per quantity","categoryType":2,"taxRates":[{"rate":0.00001,"label":"P"}],"orderId":7}]})");
  EXPECT_EQ(tax_rate_groups_to_json(rates->all_tax_rates), read_test_data("tax_rates/groups.json"));
}

// Reads the list form and the single-group form that the writers produce. The validity time stays
// the text it was: "+02:00" is kept and not turned into UTC, so writing it back loses nothing.
TEST(TaxRatesJson, StoredColumnsReadBack) {
  auto groups = parse_tax_rate_groups_json(read_test_data("tax_rates/groups.json"));
  ASSERT_TRUE(groups.has_value()) << groups.error().display();
  ASSERT_EQ(groups->size(), 2u);
  EXPECT_EQ((*groups)[1].valid_from, "2024-07-01T00:00:00+02:00");
  EXPECT_EQ((*groups)[1].group_id, 4u);
  EXPECT_TRUE((*groups)[1].tax_categories.empty());

  // Round trip of one group: the first entry is written alone, read by the single-group parser and
  // must equal its source.
  auto group = parse_tax_rate_group_json((*groups)[0].to_json());
  ASSERT_TRUE(group.has_value()) << group.error().display();
  EXPECT_EQ(*group, (*groups)[0]);

  EXPECT_EQ(tax_rate_groups_to_json({}), "[]");
  // Blanks, carriage returns, newlines and tabs are allowed around and inside the brackets, and
  // the result is an empty list, not an error.
  auto empty = parse_tax_rate_groups_json(" [ ]\r\n\t");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
}

// A struct may also arrive as an array whose entries follow the declaration order, nested at each
// level. Here 5 is the group id, 1 the category type and the 2 after the rates the order id, so
// reordering the struct members would change what such text means.
TEST(TaxRatesJson, PositionalForm) {
  auto g = parse_tax_rate_group_json(R"(["2024-01-01T00:00:00Z",5,[["VAT",1,[[20,"A"],[0,"B"]],2]]])");
  ASSERT_TRUE(g.has_value()) << g.error().display();
  EXPECT_EQ(*g, (TaxRateGroup{"2024-01-01T00:00:00Z",
                              5,
                              {TaxCategoryInfo{"VAT", 1, {TaxRateInfo{20.0, "A"}, TaxRateInfo{0.0, "B"}}, 2}}}));
}

// JSON has no notation for NaN, so the writer puts null in its place and the text stays valid
// JSON. The check is on text because NaN does not equal itself, which rules out comparing structs.
TEST(TaxRatesJson, NonFiniteRateIsWrittenAsNull) {
  const TaxRateGroup g{"x", 1, {TaxCategoryInfo{"N", 0, {TaxRateInfo{std::nan(""), "A"}}, 1}}};
  EXPECT_EQ(g.to_json(), R"({"validFrom":"x","groupId":1,"taxCategories":[{"name":"N","categoryType":0,)"
                         R"("taxRates":[{"rate":null,"label":"A"}],"orderId":1}]})");
}

// The whole message is compared, position included. A wrong scalar is reported at its last byte:
// in {"groupId":1.0} the value fills columns 12 to 14, so the column is 14. A missing field is
// reported at the closing brace, a repeated key at the end of its second occurrence, and extra
// text at its first character.
TEST(TaxRatesJson, Refusals) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Group-level texts, read with parse_tax_rate_group_json.
  const Case group_cases[] = {
      {R"({"groupId":1.0})",
       "invalid type: floating point `1.0`, expected an unsigned 32-bit integer at line 1 column 14"},
      {R"({"groupId":-1})", "invalid value: integer `-1`, expected an unsigned 32-bit integer at line 1 column 13"},
      {R"({"groupId":4294967296})",
       "invalid value: integer `4294967296`, expected an unsigned 32-bit integer at line 1 column 21"},
      {R"({"groupId":1e0})",
       "invalid type: floating point `1.0`, expected an unsigned 32-bit integer at line 1 column 14"},
      {R"({"groupId":"1"})", "invalid type: string \"1\", expected an unsigned 32-bit integer at line 1 column 14"},
      {R"({"groupId":null})", "invalid type: null, expected an unsigned 32-bit integer at line 1 column 15"},
      {R"({"validFrom":5})", "invalid type: integer `5`, expected a string at line 1 column 14"},
      {R"({"taxCategories":null})", "invalid type: null, expected a sequence at line 1 column 21"},
      {R"({"taxCategories":[],"groupId":1})", "missing field `validFrom` at line 1 column 32"},
      {R"({"groupId":1,"groupId":2})", "duplicate field `groupId` at line 1 column 22"},
      {R"({"taxCategories":[{"taxRates":[{"rate":"20"}]}]})",
       "invalid type: string \"20\", expected a 64-bit floating-point number at line 1 column 43"},
      {R"({"taxCategories":[{"name":"VAT","categoryType":0,"taxRates":[]}]})",
       "missing field `orderId` at line 1 column 63"},
      {R"({"taxCategories":[{"categoryType":0,"taxRates":[]}]})", "missing field `name` at line 1 column 50"},
      {R"({"taxCategories":[["VAT",0,[[20]],1]]})",
       "invalid length 1, expected struct TaxRateInfo with 2 elements at line 1 column 32"},
      {R"({"validFrom":"a","groupId":1,"taxCategories":[]} {})", "trailing characters at line 1 column 50"},
      {R"(["2024-01-01T00:00:00Z",1])",
       "invalid length 2, expected struct TaxRateGroup with 3 elements at line 1 column 26"},
      {R"(["a",1,[],5])", "trailing characters at line 1 column 11"},
      {R"("group")", "invalid type: string \"group\", expected struct TaxRateGroup at line 1 column 7"},
  };
  // Several texts have more than one fault, and the first one met in reading order wins. When an
  // object ends with several fields missing, the first in declaration order is named: a category
  // without name and orderId is refused for name. 1e0 is shown as 1.0 because the message prints
  // the parsed number, not the source text.
  for (const auto& c : group_cases) {
    auto r = parse_tax_rate_group_json(c.text);
    // Calling error() needs a refused result, so an accepted text ends the test here, while a
    // wrong message lets the remaining texts run.
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error().display(), c.error) << c.text;
  }

  // The outer struct follows the same rules. In the third text the short category array is refused
  // at its closing bracket, column 49, before the absence of validFrom, groupId or allTaxRates can
  // be noticed. Empty input has no first character, hence column 0.
  const Case rates_cases[] = {
      {R"({"allTaxRates":[]})", "missing field `currentTaxRates` at line 1 column 18"},
      {"[]", "invalid length 0, expected struct TaxRates with 2 elements at line 1 column 2"},
      {R"({"currentTaxRates":{"taxCategories":[["VAT",0,[]]]}})",
       "invalid length 3, expected struct TaxCategoryInfo with 4 elements at line 1 column 49"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& c : rates_cases) {
    auto r = parse_tax_rates_json(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error().display(), c.error) << c.text;
  }

  // An object given where a list is wanted is refused at its opening brace, column 1, without its
  // members being looked at.
  auto list = parse_tax_rate_groups_json(R"({"validFrom":"a"})");
  ASSERT_FALSE(list.has_value());
  EXPECT_EQ(list.error().display(), "invalid type: map, expected a sequence at line 1 column 1");
}

// 4294967295 is the largest unsigned 32-bit value. The refusal table holds the next number up, so
// the two together fix the limit from both sides.
TEST(TaxRatesJson, LargestGroupIdIsAccepted) {
  auto g = parse_tax_rate_group_json(R"({"groupId":4294967295,"validFrom":"x","taxCategories":[]})");
  ASSERT_TRUE(g.has_value()) << g.error().display();
  EXPECT_EQ(g->group_id, 4294967295u);
}

// Turns a moment of the table into a Timestamp. ASSERT cannot be used in a function that returns a
// value, so an unreadable moment is recorded as a failure and a default Timestamp is returned
// instead of dereferencing an empty result.
Timestamp at(const char* text) {
  auto t = parse_rfc3339(text);
  EXPECT_TRUE(t.has_value()) << text;
  return t ? *t : Timestamp{};
}

// The rule under test: among groups whose time can be read and is not later than the moment, the
// one with the latest instant wins, and on a tie the one further down the list. List order decides
// nothing else, so newest-first lists give the same choice.
TEST(TaxRateGroupInEffect, SelectionTable) {
  struct Case {
    const char* what;
    std::vector<const char*> valid_from;  // one group per entry, in list order
    const char* moment;
    int expected;  // index of the group in effect, -1 for none
  };
  // Instants are compared, not texts: 2024-07-01T01:00:00+02:00 is 23:00 UTC on 30 June, so at
  // 23:30 UTC it is in effect while 2024-07-01T00:00:00Z is not. Fractions count by value: at .4
  // the group from .25 applies and the one from .5 does not, although 25 is the larger digit
  // string. Second 60 falls between 59.999999999 and the next minute. A text without an offset
  // names no instant and is passed over.
  const Case cases[] = {
      {"before the second", {"2024-01-01T00:00:00Z", "2024-07-01T00:00:00Z"}, "2024-06-30T23:59:59Z", 0},
      {"exactly at the second", {"2024-01-01T00:00:00Z", "2024-07-01T00:00:00Z"}, "2024-07-01T00:00:00Z", 1},
      {"one nanosecond before the first",
       {"2024-01-01T00:00:00Z", "2024-07-01T00:00:00Z"},
       "2023-12-31T23:59:59.999999999Z",
       -1},
      {"newest first", {"2024-07-01T00:00:00Z", "2024-01-01T00:00:00Z"}, "2024-08-01T00:00:00Z", 0},
      {"newest first, between", {"2024-07-01T00:00:00Z", "2024-01-01T00:00:00Z"}, "2024-03-01T00:00:00Z", 1},
      {"equal times: the later in the list",
       {"2024-01-01T00:00:00Z", "2024-01-01T00:00:00Z"},
       "2024-02-01T00:00:00Z",
       1},
      {"equal instants written with different offsets",
       {"2024-01-01T01:00:00+01:00", "2024-01-01T00:00:00Z", "2023-01-01T00:00:00Z"},
       "2024-02-01T00:00:00Z",
       1},
      {"equal instants, reversed",
       {"2024-01-01T00:00:00Z", "2024-01-01T01:00:00+01:00", "2023-01-01T00:00:00Z"},
       "2024-02-01T00:00:00Z",
       1},
      {"an offset moves the instant", {"2024-07-01T00:00:00Z", "2024-07-01T01:00:00+02:00"}, "2024-06-30T23:30:00Z", 1},
      {"an offset moves the instant, not yet", {"2024-07-01T01:00:00+02:00"}, "2024-06-30T22:59:59Z", -1},
      {"negative offset", {"2024-06-30T20:00:00-04:00"}, "2024-07-01T00:00:00Z", 0},
      {"no offset is never in effect", {"2024-01-01T00:00:00"}, "2025-01-01T00:00:00Z", -1},
      {"no offset is skipped, an older readable group wins",
       {"2023-01-01T00:00:00Z", "2024-01-01T00:00:00"},
       "2025-01-01T00:00:00Z",
       0},
      {"unreadable texts are skipped",
       {"2024-02-30T00:00:00Z", "2024-01-01", "", "2024-01-01T00:00:00Z junk", "2023-05-05T00:00:00Z"},
       "2025-01-01T00:00:00Z",
       4},
      {"lower-case separators and a blank read",
       {"2024-01-01t00:00:00z", "2024-02-01 00:00:00Z"},
       "2024-03-01T00:00:00Z",
       1},
      {"all in the future", {"2024-01-01T00:00:00Z", "2024-07-01T00:00:00Z"}, "2023-06-01T00:00:00Z", -1},
      {"empty list", {}, "2024-01-01T00:00:00Z", -1},
      {"a leap second is after second 59", {"2016-12-31T23:59:60Z"}, "2016-12-31T23:59:59.999999999Z", -1},
      {"a leap second is before the next minute", {"2016-12-31T23:59:60Z"}, "2017-01-01T00:00:00Z", 0},
      {"a leap second is after second 59 of its minute",
       {"2016-12-31T23:59:59.5Z", "2016-12-31T23:59:60Z"},
       "2016-12-31T23:59:60.5Z",
       1},
      {"fractions are compared", {"2024-01-01T00:00:00.25Z", "2024-01-01T00:00:00.5Z"}, "2024-01-01T00:00:00.4Z", 0},
  };
  for (const auto& c : cases) {
    std::vector<TaxRateGroup> groups;
    for (std::size_t i = 0; i < c.valid_from.size(); ++i) {
      // Ids start at 10 and differ, so groups with equal times are still distinct values and an id
      // cannot be taken for a list index.
      groups.push_back(TaxRateGroup{c.valid_from[i], static_cast<std::uint32_t>(i + 10), {}});
    }
    // The result points into groups, so the vector must be complete before this call: a later
    // push_back could move the elements and leave the pointer dangling.
    const TaxRateGroup* chosen = select_tax_rate_group_at(groups, at(c.moment));
    if (c.expected < 0) {
      EXPECT_EQ(chosen, nullptr) << c.what;
    } else {
      // Comparing addresses tells apart groups with the same time and shows that an element of the
      // list is returned, not a copy.
      EXPECT_EQ(chosen, &groups[static_cast<std::size_t>(c.expected)]) << c.what;
    }
  }
}

TEST(TaxRateGroupInEffect, PresentTimeIsUsed) {
  // One start lies long past and the other far ahead, so the answer does not depend on the day the
  // test runs.
  const std::vector<TaxRateGroup> groups{
      TaxRateGroup{"2000-01-01T00:00:00Z", 1, {}},
      TaxRateGroup{"9999-12-31T23:59:59Z", 2, {}},
  };
  EXPECT_EQ(select_current_tax_rate_group(groups), &groups[0]);
}

}  // namespace
}  // namespace lpfr
