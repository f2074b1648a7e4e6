// The entry functions of the fuzz targets, shared with the regression tests that replay saved inputs.
// Each takes one outside input as it arrives, runs it through the processor's readers and checks, and
// aborts on a broken promise; a crash, a hang or a leak inside them is a finding.
#pragma once

#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "database/json_column.hpp"
#include "database/rows.hpp"
#include "json/record.hpp"
#include "json/text_source.hpp"
#include "audit/local_audit.hpp"
#include "models/invoice_request.hpp"
#include "models/local_audit_results.hpp"
#include "models/tax_rates.hpp"
#include "models/taxcore_commands.hpp"
#include "models/taxcore_records.hpp"
#include "smartcard/proof_of_audit.hpp"
#include "sync/remote_commands.hpp"
#include "server/api_error.hpp"
#include "server/pin.hpp"
#include "codec/unicode_text.hpp"
#include "server/validation.hpp"
#include "codec/base64.hpp"
#include "utils/sdc_time.hpp"
#include "codec/time_text.hpp"

namespace lpfr::fuzz {

inline void require(bool holds, const char* what) {
  if (!holds) {
    std::fprintf(stderr, "fuzz: broken promise: %s\n", what);
    std::abort();
  }
}

inline bool is_json(std::string_view text) { return json::parse(text).has_value(); }

// A POS request body, as POST /api/v3/invoices reads it: the body reader, the refusal text it gives,
// then the field checks against a fixed clock. An invoice the checks let through is archived and
// packaged in its compact form, so that form must read back as the same request shape.
inline void invoice_body(std::string_view body) {
  auto parsed = parse_invoice_data_json(body);
  if (!parsed) {
    require(parsed.error().line != 0, "a body refusal carries its position");
    (void)ApiError::from_parse_error(parsed.error().display());
    return;
  }
  // 2026-01-01 00:00:00 UTC: inputs replay the same way on any day.
  const Timestamp now = Timestamp::from_unix_millis(1767225600000);
  const auto refused = pos_api::validate_invoice_request(*parsed, now);
  const std::string compact = parsed->to_json();
  require(is_json(compact), "the compact form is JSON");
  require(is_json(parsed->to_json_pretty()), "the archived form is JSON");
  if (!refused) {
    auto again = parse_invoice_data_json(compact);
    require(again.has_value(), "an accepted invoice reads back from its compact form");
    require(again->payment == parsed->payment, "payments read back unchanged");
    require(again->items.size() == parsed->items.size(), "items read back, one for one");
  }
  auto value = json::parse(body);
  if (value) {
    (void)InvoiceData::from_json_value(*value);
  }
}

// A PIN body, as POST /api/v3/pin reads it.
inline void pin_body(std::string_view body) {
  const auto pin = pos_api::read_pin_from_body(body);
  if (!pos_api::is_valid_utf8(body)) {
    require(!pin.has_value(), "no PIN from a body that is not UTF-8");
  }
  const std::string code = pos_api::pin_error_code(body);
  require(code == "1300" || code == "2110" || code == "2100", "a failure maps to one of three codes");
  const auto response = pos_api::pin_response(code);
  require(response.status == (code == "1300" ? 200 : 423), "the code's status");
}

// The answers of TaxCore's API: every reader on the same bytes. What the processor stores is read
// back later, so the tax rates and the endpoints must survive their own writers.
inline void taxcore_answers(std::string_view body) {
  if (auto rates = parse_tax_rates_json(body)) {
    (void)rates->to_response_json();
  }
  if (auto group = parse_tax_rate_group_json(body)) {
    require(is_json(group->to_json()), "a group's stored form is JSON");
  }
  if (auto groups = parse_tax_rate_groups_json(body)) {
    auto again = parse_tax_rate_groups_json(tax_rate_groups_to_json(*groups));
    require(again.has_value() && *again == *groups, "stored tax rates read back unchanged");
    (void)select_tax_rate_group_at(*groups, Timestamp::from_unix_millis(1767225600000));
  }
  if (auto config = parse_configuration_json(body)) {
    require(is_json(config->to_response_json()), "the configuration answer is JSON");
  }
  if (auto endpoints = parse_configuration_endpoints_json(body)) {
    auto again = parse_configuration_endpoints_json(endpoints->to_json());
    require(again.has_value() && *again == *endpoints, "stored endpoints read back unchanged");
  }
  if (auto environments = parse_environments_json(body)) {
    require(is_json(environments_to_json(*environments)), "the environments answer is JSON");
  }
  if (auto commands = parse_commands_json(body)) {
    auto again = parse_commands_json(commands_to_json(*commands));
    require(again.has_value() && *again == *commands, "commands read back unchanged");
  }
  if (auto command = parse_command_json(body)) {
    require(is_json(command->to_json()), "a command's form is JSON");
  }
  if (auto status = parse_audit_data_status_json(body)) {
    require(is_json(status->to_json()), "an audit answer's form is JSON");
  }
  if (auto package = parse_audit_package_json(body)) {
    require(is_json(package->to_json()), "a package's form is JSON");
  }
  if (auto token = parse_taxcore_token_json(body)) {
    require(is_json(TaxcoreToken::to_response_json(*token)), "the cached-token answer is JSON");
  }
}

// The payload of a remote command, through the pure reader of every command type: tax rates (0), the
// time server (1), the verification URL (2), the proof of audit (5, Base64 for the card), the
// configuration (7) and the directive (8, Base64 for the card).
inline void command_payloads(std::string_view payload) {
  (void)parse_tax_rate_groups_json(payload);
  {
    // One clock for the whole run, on an executor that never runs: only the address is set here.
    static boost::asio::io_context idle;
    static SdcTime clock(SdcTimeOptions{{}, {}, idle.get_executor()});
    const std::string before = clock.server();
    auto set = clock.set_server(payload);
    require(set ? clock.server() == *set : clock.server() == before, "a refused server leaves the old one");
  }
  (void)is_acceptable_verification_url(payload);
  (void)parse_configuration_json(payload);
  auto bytes = decode_base64(payload);
  if (bytes) {
    require(encode_base64(*bytes) == payload, "strict Base64 has one spelling");
    const std::span<const std::uint8_t> data(*bytes);
    if (data.size() == 256 || data.size() == 260) {
      require(end_audit_apdu(data).size() == 2 * (data.size() + 7), "End Audit APDU length");
    }
    if (data.size() == 512 || data.size() == 516) {
      require(directive_apdu(data).size() == 2 * (data.size() + 7), "directive APDU length");
    }
  } else {
    (void)bytes.error().display();
  }
}

// A "{UID}.commands" file of a local audit, as read from the medium: its three forms, and the
// commands kept for the card's UID.
inline void command_file(std::string_view text) {
  auto file = parse_command_file_json(text);
  auto kept = local_audit::load_media_commands(text, "AAAA0000");
  require(file.has_value() == kept.has_value(), "the UID filter reads the same file");
  if (!file) {
    return;
  }
  require(kept->size() <= file->commands.size(), "the filter only drops");
  for (const auto& c : *kept) {
    std::string uid = c.uid;
    for (char& ch : uid) {
      ch = (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 'a' + 'A') : ch;
    }
    require(uid == "AAAA0000", "only the card's own commands are kept");
  }
}

// A stored JSON column, read from a row as the store hands it out: the configuration's endpoints and
// supported languages, and the invoice's options, payment and items.
inline void json_columns(std::string_view text) {
  const std::string column(text);
  const auto config_row = [](std::string endpoints, std::string languages) {
    auto names = std::make_shared<const std::vector<std::string>>(std::vector<std::string>{
        "uid", "organization_name", "server_time_zone", "street", "city", "country", "endpoints",
        "environment_name", "logo", "ntp_server", "supported_languages"});
    std::vector<sql::Value> values{std::string("AAAA0000"), std::string("o"), std::string("z"), std::string("s"),
                                   std::string("c"),        std::string("RS"), std::move(endpoints),
                                   std::string("e"),        std::string(""),   std::string("n"),
                                   std::move(languages)};
    return sql::Row(std::move(names), std::move(values));
  };
  const std::string endpoints_ok = R"({"taxpayerAdminPortal":"a","taxCoreApi":"b","vsdc":"c","root":"d"})";
  if (auto c = configuration_from_row(config_row(column, "[]"))) {
    auto again = parse_configuration_endpoints_json(c->endpoints.to_json());
    require(again.has_value() && *again == c->endpoints, "stored endpoints read back unchanged");
  }
  if (auto c = configuration_from_row(config_row(endpoints_ok, column))) {
    auto again = json::read_text<json::codec_t<std::vector<std::string>>>(json::to_text(c->supported_languages));
    require(again.has_value() && *again == c->supported_languages, "stored languages read back unchanged");
  }

  const sql::Row row(std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"v"}),
                     std::vector<sql::Value>{column});
  if (auto options = sql::read_json_column<json::codec_t<InvoiceOptions>>(row, "v")) {
    require(is_json(options->to_json()), "options are written as JSON");
  }
  if (auto payment = sql::read_json_column<json::codec_t<std::vector<Payment>>>(row, "v")) {
    auto again = json::read_text<json::codec_t<std::vector<Payment>>>(json::to_text(*payment));
    require(again.has_value() && *again == *payment, "a stored payment reads back unchanged");
  }
  if (auto items = sql::read_json_column<json::codec_t<std::vector<InvoiceItem>>>(row, "v")) {
    auto again = json::read_text<json::codec_t<std::vector<InvoiceItem>>>(json::to_text(*items));
    require(again.has_value() && again->size() == items->size(), "stored items read back, one for one");
  }
}

}  // namespace lpfr::fuzz
