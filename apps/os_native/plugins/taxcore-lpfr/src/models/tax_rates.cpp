/*
 * Reads and writes tax rate groups as JSON and picks the group in effect at a moment. The tables
 * nest from TaxRates down to TaxRateInfo, so one call on the outer type handles the whole tree.
 * validFrom stays text while read and written and is parsed only during selection, so an
 * unreadable date passes the reader and merely rules its group out later.
 */
#include "models/tax_rates.hpp"

#include <chrono>

namespace lpfr {

const json::Record<TaxRateInfo>& json_record(json::Tag<TaxRateInfo>) {
  static const json::Record<TaxRateInfo> r{
      "TaxRateInfo",
      {
          json::required<&TaxRateInfo::rate>("rate"),
          json::required<&TaxRateInfo::label>("label"),
      },
  };
  return r;
}

const json::Record<TaxCategoryInfo>& json_record(json::Tag<TaxCategoryInfo>) {
  static const json::Record<TaxCategoryInfo> r{
      "TaxCategoryInfo",
      {
          json::required<&TaxCategoryInfo::name>("name"),
          json::required<&TaxCategoryInfo::category_type>("categoryType"),
          json::required<&TaxCategoryInfo::tax_rates>("taxRates"),
          json::required<&TaxCategoryInfo::order_id>("orderId"),
      },
  };
  return r;
}

const json::Record<TaxRateGroup>& json_record(json::Tag<TaxRateGroup>) {
  static const json::Record<TaxRateGroup> r{
      "TaxRateGroup",
      {
          json::required<&TaxRateGroup::valid_from>("validFrom"),
          json::required<&TaxRateGroup::group_id>("groupId"),
          json::required<&TaxRateGroup::tax_categories>("taxCategories"),
      },
  };
  return r;
}

const json::Record<TaxRates>& json_record(json::Tag<TaxRates>) {
  static const json::Record<TaxRates> r{
      "TaxRates",
      {
          json::required<&TaxRates::current_tax_rates>("currentTaxRates"),
          json::required<&TaxRates::all_tax_rates>("allTaxRates"),
      },
  };
  return r;
}

std::string TaxRateGroup::to_json() const { return json::to_text(*this); }

std::string TaxRates::to_response_json() const { return json::to_text(*this); }

json::Result<TaxRates> parse_tax_rates_json(std::string_view text) { return json::from_text<TaxRates>(text); }

json::Result<TaxRateGroup> parse_tax_rate_group_json(std::string_view text) {
  return json::from_text<TaxRateGroup>(text);
}

json::Result<std::vector<TaxRateGroup>> parse_tax_rate_groups_json(std::string_view text) {
  return json::from_text<std::vector<TaxRateGroup>>(text);
}

std::string tax_rate_groups_to_json(const std::vector<TaxRateGroup>& groups) { return json::to_text(groups); }

const TaxRateGroup* select_tax_rate_group_at(const std::vector<TaxRateGroup>& groups, Timestamp moment) {
  const TaxRateGroup* chosen = nullptr;
  // Read only after a group has been chosen; the null test in the loop comes first.
  Timestamp chosen_from;
  // One pass with no order assumed. With starts on 1 May, 1 January and 1 March and a moment of 15
  // April, May is skipped, January is taken, and March then replaces it.
  for (const TaxRateGroup& g : groups) {
    const auto from = parse_rfc3339(g.valid_from);
    // A group starting exactly at `moment` counts as in effect. The test for an unreadable date
    // must come first, as `*from` has no value then.
    if (!from || *from > moment) {
      continue;
    }
    // ">=" lets a later group with the same instant win the tie.
    if (chosen == nullptr || *from >= chosen_from) {
      chosen = &g;
      chosen_from = *from;
    }
  }
  // The pointer is good only while the vector lives and is not reallocated, which is why the
  // header deletes the overloads for temporaries.
  return chosen;
}

const TaxRateGroup* select_current_tax_rate_group(const std::vector<TaxRateGroup>& groups) {
  // The clock is read on each call, so two calls around a validFrom can give different groups.
  return select_tax_rate_group_at(groups, Timestamp::from_sys(std::chrono::system_clock::now()));
}

}  // namespace lpfr
