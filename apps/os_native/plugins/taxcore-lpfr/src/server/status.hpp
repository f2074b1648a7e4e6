// GET /api/v3/status: the device status record of the E-SDC protocol. It never refuses: whatever it
// cannot read gets a fixed empty value and the answer is always 200 with the whole record. It never
// waits behind a signing: the card is read only when the card lock is free (PosApiBackend::card_readings),
// else the readings of the last signing answer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.hpp"
#include "models/tax_rates.hpp"
#include "server/backend.hpp"
#include "server/http.hpp"

namespace lpfr::pos_api {

// The secure element's spending against its limit.
enum class SeLimitState : std::uint8_t {
  Normal,         // limit unknown or 0, or the sum below 75 % of it
  AuditRequired,  // 75 % of the limit reached, the limit not
  Locked,         // the limit reached: nothing more can be signed before an audit
};

// The state for one AmountStatus answer (sum and limit in ten-thousandths).
[[nodiscard]] SeLimitState se_limit_state_of(const AmountStatus& amounts);
// The state of the amounts known without waiting for the card (PosApiBackend::known_amounts); unknown
// counts as Normal.
[[nodiscard]] SeLimitState se_limit_state(PosApiBackend& backend);

struct StatusResponse {
  bool card_connected = false;
  bool is_pin_required = true;
  bool audit_required = false;
  std::string sdc_date_time;
  std::string last_invoice_number;
  std::string protocol_version = "1.0.0.0";
  std::string secure_element_version;
  std::string hardware_version = "1.0.0";
  std::string software_version = "1.0.0";
  std::vector<std::string> mssc;
  std::vector<std::string> gsc;
  std::string device_serial_number;
  std::string make = "QORM media";
  std::string model = "Torvik";
  std::vector<std::string> supported_languages;
  std::string uid;
  std::string tax_core_api;
  std::optional<TaxRateGroup> current_tax_rates;         // left out when absent
  std::optional<std::vector<TaxRateGroup>> all_tax_rates;  // present exactly when current_tax_rates is

  // Compact, keys in declaration order.
  [[nodiscard]] std::string to_json() const;
};

const json::Record<StatusResponse>& json_record(json::Tag<StatusResponse>);

// Reads the card and the store afresh; advances the SDC clock's last issued time.
[[nodiscard]] StatusResponse build_status(PosApiBackend& backend);
// 200, application/json, the record.
[[nodiscard]] HttpResponse status_handler(PosApiBackend& backend);

}  // namespace lpfr::pos_api
