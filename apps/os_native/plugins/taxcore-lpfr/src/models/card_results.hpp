// The result records of the secure element's query commands. Plain owned values, built and written
// inside one command's task.
#pragma once

#include <cstdint>
#include <string>

#include "json/record.hpp"

namespace lpfr {

// The answer of `get_amount_status`: the card's signed total and its limit, both counts of
// ten-thousandths of the currency unit exactly as the card gives them (never scaled).
struct AmountStatusResult {
  std::uint64_t sale_refund_total = 0;
  std::uint64_t limit_amount = 0;

  // {"saleRefundTotal":N,"limitAmount":N}, compact.
  [[nodiscard]] std::string to_response_json() const;

  friend bool operator==(const AmountStatusResult&, const AmountStatusResult&) = default;
};

const json::Record<AmountStatusResult>& json_record(json::Tag<AmountStatusResult>);

}  // namespace lpfr
