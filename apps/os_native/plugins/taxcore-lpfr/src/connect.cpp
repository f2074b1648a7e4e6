/*
 * Turns a PIN and a smartcard into a connected state. connect_flow first exports the card's
 * certificate through PKCS#11, which yields the taxpayer's identity and the certificate file, then
 * connects the card itself, then tries to fetch and store the tax rates, and last starts the
 * optional follow-up. An error in the export or the connect ends the flow, while a failure to
 * store the taxpayer or to get the rates is only logged.
 */
#include "connect.hpp"

#include <spdlog/spdlog.h>

#include <utility>
#include <vector>

#include "smartcard/certificate.hpp"
#include "smartcard/mod.hpp"
#include "taxcore_api.hpp"
#include "utils/base64.hpp"
#include "utils/durable_file.hpp"
#include "utils/log.hpp"
#include "utils/paths.hpp"

namespace lpfr {

namespace {

const std::shared_ptr<spdlog::logger>& flow_logger() {
  static const std::shared_ptr<spdlog::logger> instance = named_logger("lpfr");
  return instance;
}

}  // namespace

std::string certificate_pem(std::span<const std::uint8_t> der) {
  std::string out = "-----BEGIN CERTIFICATE-----\n";
  out += encode_base64(der);
  out += "\n-----END CERTIFICATE-----\n";
  return out;
}

Result<TaxpayerInfo> export_certificate_pkcs11(Smartcard& sc, const SecretText& pin,
                                               const std::optional<std::filesystem::path>& openssl_dir) {
  // Declared before the session so that the session closes first and the module goes after it.
  auto module = find_pkcs11_module(openssl_dir);
  if (!module) {
    return tl::unexpected(std::move(module.error()));
  }
  auto session = module->open_session();
  if (!session) {
    return tl::unexpected(std::move(session.error()));
  }
  if (auto in = session->login(pin); !in) {
    return tl::unexpected(std::move(in.error()));
  }
  auto objects = session->find_certificates();
  if (!objects) {
    return tl::unexpected(std::move(objects.error()));
  }
  if (objects->empty()) {
    return tl::unexpected(LpfrError::smartcard("No certificate objects found on smartcard"));
  }
  // Only the first certificate object is read; further ones on the card are ignored.
  auto value = map_certificate_attributes_error(session->read_value(objects->front()));
  if (!value) {
    return tl::unexpected(std::move(value.error()));
  }
  auto der = require_certificate_data(std::move(*value));
  if (!der) {
    return tl::unexpected(std::move(der.error()));
  }
  auto info = parse_certificate(sc, *der);
  if (!info) {
    return tl::unexpected(std::move(info.error()));
  }
  // The paths are built from the uid in the certificate, so parsing has to come before this call
  // and paths() after it.
  if (auto made = sc.init_paths(info->uid); !made) {
    return tl::unexpected(std::move(made.error()));
  }
  auto paths = sc.paths();
  if (!paths) {
    return tl::unexpected(std::move(paths.error()));
  }
  if (auto written = write_file_atomic(paths->cert_path, certificate_pem(*der)); !written) {
    return tl::unexpected(std::move(written.error()));
  }
  // The card state takes the identity only once the certificate file is written, so an earlier
  // failure leaves both values as they were.
  sc.set_taxpayer_info(*info);
  sc.set_client_cert_file(std::string(kCertFileName));
  // A state built without a store (card session tests) has no row to keep.
  if (const auto& db = sc.database()) {
    // A failed row write does not undo the export: the identity is already in the card state and
    // the file is on disk.
    if (auto stored = db->store_taxpayer_info(*info); !stored) {
      card_logger()->warn("Failed to store taxpayer info: {}", stored.error().display());
    }
  }
  return std::move(*info);
}

// An asio awaitable does not start until it is awaited, so the text behind pin must live until
// then. sc must live until the body ends, as its store is used after the rates request has
// suspended.
boost::asio::awaitable<Result<ConnectResult>> connect_flow(Smartcard& sc, std::string_view pin,
                                                         ConnectOptions options) {
  const auto& log = flow_logger();
  log->info("connect started");
  {
    // This copy is the one the module sees; it is wiped when the export is done.
    const SecretText login_pin(pin);
    auto exported = export_certificate_pkcs11(sc, login_pin, options.openssl_dir);
    if (!exported) {
      log->error("certificate export failed: {}", exported.error().display());
      co_return tl::unexpected(std::move(exported.error()));
    }
  }
  log->info("certificate exported, taxpayer info extracted");

  auto connected = sc.connect(pin);
  if (!connected) {
    log->error("smartcard connect failed: {}", connected.error().display());
    co_return tl::unexpected(std::move(connected.error()));
  }
  log->info("smartcard connected and unlocked (uid: {})",
            connected->taxpayer_info ? std::string_view(connected->taxpayer_info->uid) : std::string_view("unknown"));

  const auto api_url = sc.api_url();
  const auto identity = sc.taxpayer_info();
  // A state built without a store (card session tests) has nowhere to keep the rates.
  const auto& db = sc.database();
  // The URL says whom to ask, the uid keys the row and the store holds it; when one is absent the
  // step is skipped and the connect still succeeds.
  if (api_url && identity && db) {
    auto rates = co_await taxcore_api::get_tax_rates(*api_url);
    if (!rates) {
      log->warn("failed to fetch tax rates on connect: {}", rates.error().display());
    } else if (auto stored = db->store_tax_rates(identity->uid, *rates); !stored) {
      log->warn("failed to store tax rates: {}", stored.error().display());
    } else {
      log->info("tax rates fetched and stored (uid: {})", identity->uid);
    }
  }

  // Runs only after both card steps succeeded and the rates attempt is over; an empty function is
  // skipped.
  if (options.start_follow_up) {
    options.start_follow_up();
  }
  co_return std::move(*connected);
}

}  // namespace lpfr
