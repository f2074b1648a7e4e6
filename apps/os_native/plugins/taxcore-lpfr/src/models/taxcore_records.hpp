// Records received from the TaxCore service: the taxpayer's configuration with its endpoint
// addresses, the list of environments, and the authentication token. None of the readers is lenient.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "json/record.hpp"
#include "json/value.hpp"

namespace lpfr {

struct ConfigurationEndpoints {
  std::string taxpayer_admin_portal;
  std::string tax_core_api;
  std::string vsdc;
  std::string root;

  // The four keys in declaration order.
  [[nodiscard]] std::string to_json() const;
  // The value object; written, its keys come out as root, taxCoreApi, taxpayerAdminPortal, vsdc.
  [[nodiscard]] json::Value to_json_value() const;

  friend bool operator==(const ConfigurationEndpoints&, const ConfigurationEndpoints&) = default;
};

struct Configuration {
  std::optional<std::string> uid;  // may be left out of the keyed form, not of the positional one
  std::string organization_name;
  std::string server_time_zone;
  std::string street;
  std::string city;
  std::string country;
  ConfigurationEndpoints endpoints;
  std::string environment_name;
  std::string logo;
  std::string ntp_server;
  std::vector<std::string> supported_languages;

  // The result of the interface command that hands out the configuration; `uid` null when none.
  [[nodiscard]] std::string to_response_json() const;

  friend bool operator==(const Configuration&, const Configuration&) = default;
};

struct Environment {
  std::string name;
  std::string url;
  std::string description;
  std::string environment_name;

  [[nodiscard]] std::string to_json() const;

  friend bool operator==(const Environment&, const Environment&) = default;
};

// A credential of the taxpayer: kept in memory and written only into the cached-token answer.
struct TaxcoreToken {
  std::string token;
  std::string expires_at;  // as TaxCore gave it; read as RFC 3339 where validity is decided

  [[nodiscard]] std::string to_json() const;
  // The cached-token answer: the token's compact text, or the JSON literal null when none is cached.
  [[nodiscard]] static std::string to_response_json(const std::optional<TaxcoreToken>& cached);

  friend bool operator==(const TaxcoreToken&, const TaxcoreToken&) = default;
};

const json::Record<ConfigurationEndpoints>& json_record(json::Tag<ConfigurationEndpoints>);
const json::Record<Configuration>& json_record(json::Tag<Configuration>);
const json::Record<Environment>& json_record(json::Tag<Environment>);
const json::Record<TaxcoreToken>& json_record(json::Tag<TaxcoreToken>);

// Readers of whole JSON texts; a refusal is the JSON reader's failure (LpfrError::Json) with its position.
[[nodiscard]] Result<Configuration> parse_configuration_json(std::string_view text);
// The stored `endpoints` column.
[[nodiscard]] Result<ConfigurationEndpoints> parse_configuration_endpoints_json(std::string_view text);
[[nodiscard]] Result<std::vector<Environment>> parse_environments_json(std::string_view text);
// `bytes` is the raw answer; every string in it must be valid UTF-8.
[[nodiscard]] Result<TaxcoreToken> parse_taxcore_token_json(std::string_view bytes);

// A list of environments as one compact JSON array, in list order.
[[nodiscard]] std::string environments_to_json(const std::vector<Environment>& environments);

}  // namespace lpfr
