// GET /api/v3/attention (is the processor answering at all) and GET /api/v3/environment-parameters
// (the TaxCore environment of the taxpayer whose card is in use, from the stored configuration).
#pragma once

#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "json/record.hpp"
#include "json/value.hpp"
#include "models/taxcore_records.hpp"
#include "server/api_error.hpp"
#include "server/backend.hpp"
#include "server/http.hpp"

namespace lpfr::pos_api {

struct EnvironmentParameters {
  std::string organization_name;
  std::string server_time_zone;
  std::string street;
  std::string city;
  std::string country;
  std::string environment_name;
  std::string logo;
  std::string ntp_server;
  std::vector<std::string> supported_languages;
  json::Value endpoints;  // root, taxCoreApi, taxpayerAdminPortal, vsdc

  // The configuration's fields without its uid.
  [[nodiscard]] static EnvironmentParameters from_configuration(Configuration config);
  // Compact, keys in declaration order.
  [[nodiscard]] std::string to_json() const;
};

const json::Record<EnvironmentParameters>& json_record(json::Tag<EnvironmentParameters>);

using HandlerResult = tl::expected<HttpResponse, ApiError>;

// 200 with an empty body, whatever the state of the card and the store.
[[nodiscard]] HttpResponse attention_handler();

// No card (connection or monitor flag, nothing probed): 1300; PIN not verified: 1500; no active
// taxpayer, no configuration or a store error: Warn "environment parameters unavailable: {}" and 2400;
// else 200 with the record.
[[nodiscard]] HandlerResult environment_parameters_handler(PosApiBackend& backend);

}  // namespace lpfr::pos_api
