#include "models/taxpayer.hpp"

#include <string_view>
#include <utility>

#include "database/sqlite.hpp"

namespace lpfr {

const json::Record<TaxpayerInfo>& json_record(json::Tag<TaxpayerInfo>) {
  static const json::Record<TaxpayerInfo> r{
      "TaxpayerInfo",
      {
          json::required<&TaxpayerInfo::uid>("uid"),
          json::required<&TaxpayerInfo::tin>("tin"),
          json::required<&TaxpayerInfo::common_name>("commonName"),
          json::required<&TaxpayerInfo::given_name>("givenName"),
          json::required<&TaxpayerInfo::surname>("surname"),
          json::required<&TaxpayerInfo::organizational_unit>("organizationalUnit"),
          json::required<&TaxpayerInfo::organization>("organization"),
          json::required<&TaxpayerInfo::street>("street"),
          json::required<&TaxpayerInfo::locality>("locality"),
          json::required<&TaxpayerInfo::state>("state"),
          json::required<&TaxpayerInfo::country>("country"),
      }};
  return r;
}

const json::Record<ConnectResult>& json_record(json::Tag<ConnectResult>) {
  static const json::Record<ConnectResult> r{"ConnectResult",
                                             {
                                                 json::required<&ConnectResult::card_inserted>("cardInserted"),
                                                 json::optional<&ConnectResult::taxpayer_info>("taxpayerInfo"),
                                             }};
  return r;
}

tl::expected<TaxpayerInfo, SqlFailure> TaxpayerInfo::from_row(const sql::Row& row) {
  TaxpayerInfo t;
  const std::pair<std::string_view, std::string TaxpayerInfo::*> columns[] = {
      {"uid", &TaxpayerInfo::uid},
      {"tin", &TaxpayerInfo::tin},
      {"common_name", &TaxpayerInfo::common_name},
      {"given_name", &TaxpayerInfo::given_name},
      {"surname", &TaxpayerInfo::surname},
      {"organizational_unit", &TaxpayerInfo::organizational_unit},
      {"organization", &TaxpayerInfo::organization},
      {"street", &TaxpayerInfo::street},
      {"locality", &TaxpayerInfo::locality},
      {"state", &TaxpayerInfo::state},
      {"country", &TaxpayerInfo::country},
  };
  for (const auto& [column, member] : columns) {
    auto v = row.non_null_text(column);
    if (!v) {
      return tl::unexpected(std::move(v.error()));
    }
    t.*member = std::move(*v);
  }
  return t;
}

std::string TaxpayerInfo::to_response_json() const { return json::to_text(*this); }

std::string ConnectResult::to_response_json() const { return json::to_text(*this); }

}  // namespace lpfr
