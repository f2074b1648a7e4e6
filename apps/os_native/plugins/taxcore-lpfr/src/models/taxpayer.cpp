/*
 * Maps the two identity structs to their JSON keys and vets an identity before signing. Each
 * struct has one field table, and to_response_json hands the whole object to json::to_text. The
 * signing check stands apart from the JSON side and passes the validators' own errors on
 * unchanged.
 */
#include "models/taxpayer.hpp"

#include <string_view>
#include <utility>

#include "utils/identity.hpp"

namespace lpfr {

const json::Record<TaxpayerInfo>& json_record(json::Tag<TaxpayerInfo>) {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid; the language makes that first build thread-safe.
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

std::string TaxpayerInfo::to_response_json() const { return json::to_text(*this); }

std::string ConnectResult::to_response_json() const { return json::to_text(*this); }

// The order decides which error the caller sees: with a bad tin and an empty organization, only
// the tin error comes back.
Result<void> check_taxpayer_for_signing(const TaxpayerInfo& taxpayer) {
  if (auto tin = validate_tin(taxpayer.tin); !tin) {
    return tin;
  }
  if (auto uid = validate_uid(taxpayer.uid); !uid) {
    return uid;
  }
  if (taxpayer.organization.empty()) {
    return tl::unexpected(LpfrError::smartcard("Organization name cannot be empty"));
  }
  return {};
}

}  // namespace lpfr
