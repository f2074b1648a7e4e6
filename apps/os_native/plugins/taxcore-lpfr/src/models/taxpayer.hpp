// The taxpayer identity behind the connected card, and the answer of a card connection. Plain owned
// values: copies are handed out of the card session, never references into it.
#pragma once

#include <optional>
#include <string>

#include "error.hpp"
#include "json/record.hpp"

namespace lpfr {

// Eleven texts, none optional; any of them may be empty.
struct TaxpayerInfo {
  std::string uid;
  std::string tin;
  std::string common_name;
  std::string given_name;
  std::string surname;
  std::string organizational_unit;
  std::string organization;
  std::string street;
  std::string locality;
  std::string state;
  std::string country;

  // The answer of `get_taxpayer_info`: always an object with the eleven keys.
  [[nodiscard]] std::string to_response_json() const;

  friend bool operator==(const TaxpayerInfo&, const TaxpayerInfo&) = default;
};

struct ConnectResult {
  bool card_inserted = false;
  std::optional<TaxpayerInfo> taxpayer_info;  // written as null when the session holds no identity

  // The answer of `connect`.
  [[nodiscard]] std::string to_response_json() const;

  friend bool operator==(const ConnectResult&, const ConnectResult&) = default;
};

const json::Record<TaxpayerInfo>& json_record(json::Tag<TaxpayerInfo>);
const json::Record<ConnectResult>& json_record(json::Tag<ConnectResult>);

// validate_tin on tin, validate_uid on uid, then "Organization name cannot be empty" for an empty
// organization (blanks are not empty); the first failure.
[[nodiscard]] Result<void> check_taxpayer_for_signing(const TaxpayerInfo& taxpayer);

}  // namespace lpfr
