// TaxCore's tax rates: groups of tax categories, each group applying from its `validFrom` on, and the
// choice of the group in effect at a moment. Every field is required and null is refused everywhere.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.hpp"
#include "codec/time_text.hpp"

namespace lpfr {

struct TaxRateInfo {
  double rate = 0.0;  // a percentage, or the amount per quantity for category type 2
  std::string label;

  friend bool operator==(const TaxRateInfo&, const TaxRateInfo&) = default;
};

struct TaxCategoryInfo {
  std::string name;
  std::uint32_t category_type = 0;  // 0 tax on the net amount, 1 on the total amount, 2 per quantity
  std::vector<TaxRateInfo> tax_rates;
  std::uint32_t order_id = 0;

  friend bool operator==(const TaxCategoryInfo&, const TaxCategoryInfo&) = default;
};

struct TaxRateGroup {
  // Held as received; read as an RFC 3339 instant only when a group is chosen.
  std::string valid_from;
  std::uint32_t group_id = 0;
  std::vector<TaxCategoryInfo> tax_categories;

  // Compact text, as stored.
  [[nodiscard]] std::string to_json() const;

  friend bool operator==(const TaxRateGroup&, const TaxRateGroup&) = default;
};

struct TaxRates {
  TaxRateGroup current_tax_rates;
  std::vector<TaxRateGroup> all_tax_rates;

  // The compact result of the interface command that hands out the tax rates.
  [[nodiscard]] std::string to_response_json() const;

  friend bool operator==(const TaxRates&, const TaxRates&) = default;
};

const json::Record<TaxRateInfo>& json_record(json::Tag<TaxRateInfo>);
const json::Record<TaxCategoryInfo>& json_record(json::Tag<TaxCategoryInfo>);
const json::Record<TaxRateGroup>& json_record(json::Tag<TaxRateGroup>);
const json::Record<TaxRates>& json_record(json::Tag<TaxRates>);

// Readers of whole JSON texts; the error is the JSON reader's, with its position.
[[nodiscard]] json::Result<TaxRates> parse_tax_rates_json(std::string_view text);
[[nodiscard]] json::Result<TaxRateGroup> parse_tax_rate_group_json(std::string_view text);
[[nodiscard]] json::Result<std::vector<TaxRateGroup>> parse_tax_rate_groups_json(std::string_view text);

// A list of groups as one compact JSON array, as stored.
[[nodiscard]] std::string tax_rate_groups_to_json(const std::vector<TaxRateGroup>& groups);

// The group in effect at `moment`: of the groups whose validFrom reads as RFC 3339 (offset required)
// and is not after `moment`, the latest; on a tie the one that stands last. Null when there is none.
// The result points into `groups`.
[[nodiscard]] const TaxRateGroup* select_tax_rate_group_at(const std::vector<TaxRateGroup>& groups, Timestamp moment);
const TaxRateGroup* select_tax_rate_group_at(const std::vector<TaxRateGroup>&&, Timestamp) = delete;

// The same at the present UTC time.
[[nodiscard]] const TaxRateGroup* select_current_tax_rate_group(const std::vector<TaxRateGroup>& groups);
const TaxRateGroup* select_current_tax_rate_group(const std::vector<TaxRateGroup>&&) = delete;

}  // namespace lpfr
