/*
 * Answers two queries of the POS: whether the processor responds at all, and which environment the
 * card's taxpayer belongs to. The environment handler asks the backend for card, PIN and
 * configuration in turn and stops at the first that fails. A configuration that is found is moved
 * into a record, and a static field table turns that record into the JSON body.
 */
#include "server/environment.hpp"

namespace lpfr::pos_api {

// The table is a function-local static, so it is built once, on first use, even when several
// threads ask at the same time. A new field needs an entry here and a line in from_configuration,
// or it goes out empty or not at all.
const json::Record<EnvironmentParameters>& json_record(json::Tag<EnvironmentParameters>) {
  using R = EnvironmentParameters;
  static const json::Record<R> r{
      "EnvironmentParameters",
      {
          json::required<&R::organization_name>("organizationName"),
          json::required<&R::server_time_zone>("serverTimeZone"),
          json::required<&R::street>("street"),
          json::required<&R::city>("city"),
          json::required<&R::country>("country"),
          json::required<&R::environment_name>("environmentName"),
          json::required<&R::logo>("logo"),
          json::required<&R::ntp_server>("ntpServer"),
          json::required<&R::supported_languages>("supportedLanguages"),
          json::required<&R::endpoints>("endpoints"),
      },
  };
  return r;
}

// The configuration comes by value so that its strings can be moved out; a caller that passes its
// own object without std::move keeps it intact.
EnvironmentParameters EnvironmentParameters::from_configuration(Configuration config) {
  EnvironmentParameters p;
  p.organization_name = std::move(config.organization_name);
  p.server_time_zone = std::move(config.server_time_zone);
  p.street = std::move(config.street);
  p.city = std::move(config.city);
  p.country = std::move(config.country);
  p.environment_name = std::move(config.environment_name);
  p.logo = std::move(config.logo);
  p.ntp_server = std::move(config.ntp_server);
  p.supported_languages = std::move(config.supported_languages);
  // A value object: written, its members come out in byte order of their keys.
  p.endpoints = config.endpoints.to_json_value();
  return p;
}

std::string EnvironmentParameters::to_json() const { return json::to_text(*this); }

HttpResponse attention_handler() { return HttpResponse::empty(200); }

HandlerResult environment_parameters_handler(PosApiBackend& backend) {
  // The card is asked for before the PIN, so that a missing card is reported as such and not as a
  // PIN request.
  if (!backend.is_card_present()) {
    return tl::unexpected(ApiError::card_absent());
  }
  if (!backend.is_pin_verified()) {
    return tl::unexpected(ApiError::pin_required());
  }
  auto config = backend.get_environment_parameters();
  // The cause goes to the log only; the POS gets the same refusal for each kind of failure.
  if (!config) {
    api_logger()->warn("environment parameters unavailable: {}", config.error().display());
    return tl::unexpected(ApiError::not_configured());
  }
  return HttpResponse::json(200, EnvironmentParameters::from_configuration(std::move(*config)).to_json());
}

}  // namespace lpfr::pos_api
