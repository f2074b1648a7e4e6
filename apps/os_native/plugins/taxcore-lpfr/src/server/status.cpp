/*
 * Builds the status answer from whatever the backend can tell at the moment. build_status samples
 * the connection first, reads card and store only if there is one, then derives the PIN flag and
 * the gsc list, and takes the clock last. The record table turns the result into JSON, and
 * status_handler wraps that in a 200. Failed reads are not reported: they leave the field at its
 * default or lead to a fallback.
 */
#include "server/status.hpp"

#include <fmt/format.h>

#include "json/record.hpp"
#include "codec/time_text.hpp"

namespace lpfr::pos_api {

const json::Record<StatusResponse>& json_record(json::Tag<StatusResponse>) {
  using R = StatusResponse;
  // Built on the first call and shared afterwards, so the returned reference stays valid. The two
  // tax rate members are the optional ones and vanish from the text when absent.
  static const json::Record<R> r{
      "StatusResponse",
      {
          json::required<&R::card_connected>("cardConnected"),
          json::required<&R::is_pin_required>("isPinRequired"),
          json::required<&R::audit_required>("auditRequired"),
          json::required<&R::sdc_date_time>("sdcDateTime"),
          json::required<&R::last_invoice_number>("lastInvoiceNumber"),
          json::required<&R::protocol_version>("protocolVersion"),
          json::required<&R::secure_element_version>("secureElementVersion"),
          json::required<&R::hardware_version>("hardwareVersion"),
          json::required<&R::software_version>("softwareVersion"),
          json::required<&R::mssc>("mssc"),
          json::required<&R::gsc>("gsc"),
          json::required<&R::device_serial_number>("deviceSerialNumber"),
          json::required<&R::make>("make"),
          json::required<&R::model>("model"),
          json::required<&R::supported_languages>("supportedLanguages"),
          json::required<&R::uid>("uid"),
          json::required<&R::tax_core_api>("taxCoreApi"),
          json::optional<&R::current_tax_rates>("currentTaxRates", {.write = json::Write::OmitWhenAbsent}),
          json::optional<&R::all_tax_rates>("allTaxRates", {.write = json::Write::OmitWhenAbsent}),
      },
  };
  return r;
}

std::string StatusResponse::to_json() const { return json::to_text(*this); }

SeLimitState se_limit_state_of(const AmountStatus& amounts) {
  // A zero limit must leave first: with limit 0 and sum 0 the 75 % comparison below would hold and
  // ask for an audit.
  if (amounts.limit == 0) {
    return SeLimitState::Normal;
  }
  if (signing_limit_spent(amounts)) {
    return SeLimitState::Locked;
  }
  // Tested after Locked, since a spent limit passes this comparison too. With a limit of 1000000,
  // a sum of 749999 is Normal and 750000 is AuditRequired.
  if (static_cast<double>(amounts.limit) * 0.75 <= static_cast<double>(amounts.sum)) {
    return SeLimitState::AuditRequired;
  }
  return SeLimitState::Normal;
}

SeLimitState se_limit_state(PosApiBackend& backend) {
  const auto amounts = backend.known_amounts();
  return amounts ? se_limit_state_of(*amounts) : SeLimitState::Normal;
}

StatusResponse build_status(PosApiBackend& backend) {
  StatusResponse s;
  // Sampled once: the answer describes these even if the card goes meanwhile.
  const bool connected = backend.is_connected();
  const bool present = backend.check_card_present();

  SeLimitState limit = SeLimitState::Normal;
  std::optional<Configuration> config;
  if (connected) {
    const CardReadings card = backend.card_readings();
    limit = card.amounts ? se_limit_state_of(*card.amounts) : SeLimitState::Normal;
    // Locked sets this flag as well, so a locked element later reports both "1400" and "2210".
    s.audit_required = limit != SeLimitState::Normal;
    if (const auto& v = card.version) {
      s.secure_element_version = fmt::format("{}.{}.{}", (*v)[0], (*v)[1], (*v)[2]);
    }
    if (card.last_invoice_number) {
      s.last_invoice_number = *card.last_invoice_number;
    }
    if (auto c = backend.get_environment_parameters()) {
      config = std::move(*c);
    }
    if (const auto active = backend.get_active_taxpayer(); active && *active) {
      s.uid = (*active)->uid;
    }
  }

  if (config && !config->supported_languages.empty()) {
    s.supported_languages = config->supported_languages;
  } else {
    s.supported_languages = {"sr-Cyrl-RS", "en-US"};
  }
  if (connected) {
    // The configuration's address wins; the backend's own api_url() is asked only when no
    // configuration was read.
    if (config) {
      s.tax_core_api = config->endpoints.tax_core_api;
    } else if (auto url = backend.api_url()) {
      s.tax_core_api = std::move(*url);
    }
    // Rates are looked up by the taxpayer's uid, so without one both groups stay absent and are
    // left out of the JSON.
    if (!s.uid.empty()) {
      if (auto rates = backend.get_tax_rates(s.uid); rates && *rates) {
        s.current_tax_rates = std::move((*rates)->current_tax_rates);
        s.all_tax_rates = std::move((*rates)->all_tax_rates);
      }
    }
  }
  s.device_serial_number = backend.mrc().value_or("");

  // Read after the card commands: a session reset by a failing command shows as a required PIN.
  const bool pin_verified = backend.is_pin_verified();
  s.is_pin_required = !pin_verified;
  s.card_connected = present;

  // Presence and connection are separate samples: a card that is present but not connected yields
  // "1500" without "1300". A connected, present card with a verified PIN and 80 % of its limit
  // used yields "0100", "1400", "0210", in that order.
  if (!present) {
    s.gsc.emplace_back("1300");
  }
  s.gsc.emplace_back(connected && pin_verified ? "0100" : "1500");
  if (s.audit_required) {
    s.gsc.emplace_back("1400");
  }
  if (limit == SeLimitState::Locked) {
    s.gsc.emplace_back("2210");
  }
  s.gsc.emplace_back("0210");

  s.sdc_date_time = format_store_utc(backend.sdc_now());
  return s;
}

HttpResponse status_handler(PosApiBackend& backend) { return HttpResponse::json(200, build_status(backend).to_json()); }

}  // namespace lpfr::pos_api
