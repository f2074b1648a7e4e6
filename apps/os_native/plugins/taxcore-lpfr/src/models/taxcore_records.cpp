/*
 * Reads the configuration, the environment list and the token that TaxCore sends, and writes them
 * back as JSON text. The parse functions go through read_json, so a failure arrives as an
 * LpfrError and no half-filled record is returned. ConfigurationEndpoints is used both inside
 * Configuration and as a text of its own, with the same table behind both.
 */
#include "models/taxcore_records.hpp"

#include "models/read_json.hpp"

namespace lpfr {

const json::Record<ConfigurationEndpoints>& json_record(json::Tag<ConfigurationEndpoints>) {
  using R = ConfigurationEndpoints;
  // A key renamed here changes the received configuration and the stored endpoints text together,
  // so texts stored earlier under the old key would no longer read.
  static const json::Record<R> r{
      "ConfigurationEndpoints",
      {
          json::required<&R::taxpayer_admin_portal>("taxpayerAdminPortal"),
          json::required<&R::tax_core_api>("taxCoreApi"),
          json::required<&R::vsdc>("vsdc"),
          json::required<&R::root>("root"),
      },
  };
  return r;
}

const json::Record<Configuration>& json_record(json::Tag<Configuration>) {
  using R = Configuration;
  // Only uid may be missing or null. In an array it still takes the first place, as null; leaving
  // it out would move organizationName into its slot.
  static const json::Record<R> r{
      "Configuration",
      {
          json::optional<&R::uid>("uid"),
          json::required<&R::organization_name>("organizationName"),
          json::required<&R::server_time_zone>("serverTimeZone"),
          json::required<&R::street>("street"),
          json::required<&R::city>("city"),
          json::required<&R::country>("country"),
          json::required<&R::endpoints>("endpoints"),
          json::required<&R::environment_name>("environmentName"),
          json::required<&R::logo>("logo"),
          json::required<&R::ntp_server>("ntpServer"),
          json::required<&R::supported_languages>("supportedLanguages"),
      },
      // Optional fields too must be given in the positional form.
      json::ArrayForm::EveryField,
  };
  return r;
}

const json::Record<Environment>& json_record(json::Tag<Environment>) {
  using R = Environment;
  // name and environmentName are separate keys and both must be given; neither is filled from the
  // other.
  static const json::Record<R> r{
      "Environment",
      {
          json::required<&R::name>("name"),
          json::required<&R::url>("url"),
          json::required<&R::description>("description"),
          json::required<&R::environment_name>("environmentName"),
      },
  };
  return r;
}

const json::Record<TaxcoreToken>& json_record(json::Tag<TaxcoreToken>) {
  using R = TaxcoreToken;
  // expiresAt is read as plain text, so an expired token or an unreadable date is not refused
  // here.
  static const json::Record<R> r{
      "TaxcoreToken",
      {
          json::required<&R::token>("token"),
          json::required<&R::expires_at>("expiresAt"),
      },
  };
  return r;
}

std::string ConfigurationEndpoints::to_json() const { return json::to_text(*this); }

json::Value ConfigurationEndpoints::to_json_value() const { return json::to_value(*this); }

std::string Configuration::to_response_json() const { return json::to_text(*this); }

std::string Environment::to_json() const { return json::to_text(*this); }

// The text holds the credential itself, so it must not be put into logs or messages.
std::string TaxcoreToken::to_json() const { return json::to_text(*this); }

// Static and taking the optional, because there is no token object to call when none is cached;
// the caller gets valid JSON either way.
std::string TaxcoreToken::to_response_json(const std::optional<TaxcoreToken>& cached) {
  return cached ? cached->to_json() : std::string("null");
}

Result<Configuration> parse_configuration_json(std::string_view text) { return read_json<Configuration>(text); }

Result<ConfigurationEndpoints> parse_configuration_endpoints_json(std::string_view text) {
  // Expects the bare endpoints object, as ConfigurationEndpoints::to_json writes it. A whole
  // configuration text would be refused, since its four addresses lie one level deeper.
  return read_json<ConfigurationEndpoints>(text);
}

Result<std::vector<Environment>> parse_environments_json(std::string_view text) {
  // One faulty entry refuses the whole list, while an empty array is a valid, empty result.
  return read_json<std::vector<Environment>>(text);
}

Result<TaxcoreToken> parse_taxcore_token_json(std::string_view bytes) { return read_json<TaxcoreToken>(bytes); }

std::string environments_to_json(const std::vector<Environment>& environments) { return json::to_text(environments); }

}  // namespace lpfr
