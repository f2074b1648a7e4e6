/*
 * Ties the two card amounts to their JSON keys and writes them as text; the order in the table is
 * the order in the output.
 */
#include "models/card_results.hpp"

namespace lpfr {

const json::Record<AmountStatusResult>& json_record(json::Tag<AmountStatusResult>) {
  using R = AmountStatusResult;
  static const json::Record<R> r{
      "AmountStatusResult",
      {
          json::required<&R::sale_refund_total>("saleRefundTotal"),
          json::required<&R::limit_amount>("limitAmount"),
      },
  };
  return r;
}

std::string AmountStatusResult::to_response_json() const { return json::to_text(*this); }

}  // namespace lpfr
