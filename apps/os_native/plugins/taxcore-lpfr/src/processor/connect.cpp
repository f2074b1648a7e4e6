/*
 * Runs the card connection as one coroutine whose stages hand results on through the shared
 * `ProcessorState` and `Smartcard`. The certificate export comes first, because the UID read from
 * the certificate names the folder and binds the session that the later stages use. A failure in
 * the export or the card connection ends the flow, while a failure around the tax rates is only
 * logged. Blocking stages go to the pool and the coroutine waits for each before starting the
 * next, so their closures may refer to its locals.
 */
#include "processor/connect.hpp"

#include <spdlog/spdlog.h>

#include <memory>
#include <utility>
#include <vector>

#include "smartcard/certificate.hpp"
#include "smartcard/pkcs11.hpp"
#include "smartcard/smartcard.hpp"
#include "state/processor_state.hpp"
#include "taxcore/taxcore_api.hpp"
#include "codec/base64.hpp"
#include "utils/blocking.hpp"
#include "utils/durable_file.hpp"
#include "utils/log.hpp"
#include "utils/paths.hpp"

namespace lpfr {

namespace {

// The logger is looked up on the first call, not during static initialization, and then reused.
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

// The order matters: the UID is known only after parsing, the paths exist only for a known UID,
// and the cells are filled only after the file is written. An early return therefore leaves the
// later steps undone.
Result<TaxpayerInfo> export_certificate_pkcs11(ProcessorState& state, Smartcard& sc, const SecretText& pin,
                                               const std::optional<std::filesystem::path>& openssl_dir) {
  auto der = read_card_certificate(openssl_dir, pin);
  if (!der) {
    return tl::unexpected(std::move(der.error()));
  }
  auto info = parse_certificate(sc, *der);
  if (!info) {
    return tl::unexpected(std::move(info.error()));
  }
  if (auto made = state.init_paths(info->uid); !made) {
    return tl::unexpected(std::move(made.error()));
  }
  // Bound before `current_uid()` is asked on the next line, which selects the folder that receives
  // the certificate.
  sc.bind_uid(info->uid);
  auto paths = state.paths(sc.current_uid());
  if (!paths) {
    return tl::unexpected(std::move(paths.error()));
  }
  // Written before the identity and file name cells are set, so a failed write returns without
  // this function having named a file that was not written.
  if (auto written = write_file_atomic(paths->cert_path, certificate_pem(*der)); !written) {
    return tl::unexpected(std::move(written.error()));
  }
  sc.set_taxpayer_info(*info);
  // Only the file name goes into the cell; the folder comes from the paths of the UID.
  sc.set_client_cert_file(std::string(kCertFileName));
  // A state built without a store (card session tests) has no row to keep.
  if (const auto& db = state.database()) {
    if (auto stored = db->store_taxpayer_info(*info); !stored) {
      card_logger()->warn("Failed to store taxpayer info: {}", stored.error().display());
    }
  }
  // Moved out last, since the cells and the store above still read `*info`.
  return std::move(*info);
}

namespace {

// Owns only the options. The state, the card and the characters behind `pin` belong to the caller
// and must stay alive until the coroutine has ended.
struct FlowArgs {
  ProcessorState* state = nullptr;
  Smartcard* sc = nullptr;
  std::string_view pin;
  ConnectOptions options;
};

// The arguments travel as one pointer: with them as by-value parameters, g++ 12 reports a false
// mismatched delete (-Wmismatched-new-delete) in the coroutine's frame allocation.
boost::asio::awaitable<Result<ConnectResult>> run_connect_flow(std::unique_ptr<FlowArgs> args) {
  // These references stay valid across every suspension because `args` lives in the coroutine
  // frame.
  ProcessorState& state = *args->state;
  Smartcard& sc = *args->sc;
  const std::string_view pin = args->pin;
  ConnectOptions& options = args->options;
  const auto& log = flow_logger();
  log->info("connect started");
  {
    // The module and the card block: this stage and the card connection run on the blocking pool.
    // The copy the module sees is wiped when the export is done.
    auto export_stage = [&state, &sc, login_pin = SecretText(pin), &dir = options.openssl_dir]() {
      // `dir` refers into `args`, which outlives the task as the coroutine waits for it below;
      // only the PIN is copied, into a `SecretText`.
      return export_certificate_pkcs11(state, sc, login_pin, dir);
    };
    auto export_task = run_blocking(std::move(export_stage));
    auto exported = co_await std::move(export_task);
    if (!exported) {
      log->error("certificate export failed: {}", exported.error().display());
      co_return tl::unexpected(std::move(exported.error()));
    }
  }
  log->info("certificate exported, taxpayer info extracted");

  // Started only after the export has finished, so the two stages never use the card at the same
  // time within this flow.
  auto connect_stage = [&sc, pin]() { return sc.connect(pin); };
  auto connect_task = run_blocking(std::move(connect_stage));
  auto connected = co_await std::move(connect_task);
  if (!connected) {
    log->error("smartcard connect failed: {}", connected.error().display());
    co_return tl::unexpected(std::move(connected.error()));
  }
  // The identity is optional in the result. Both branches are made string views so that the
  // conditional has one type and the UID is not copied.
  log->info("smartcard connected and unlocked (uid: {})",
            connected->taxpayer_info ? std::string_view(connected->taxpayer_info->uid) : std::string_view("unknown"));

  // Read after the connection, so both show what the session holds once that stage is done.
  const auto api_url = sc.api_url();
  const auto identity = sc.taxpayer_info();
  // A state built without a store (card session tests) has nowhere to keep the rates.
  const auto& db = state.database();
  // When one of the three is absent, the rates are skipped without a log line and the flow still
  // succeeds.
  if (api_url && identity && db) {
    // The fetch is awaited directly; only the store write that follows needs the blocking pool.
    auto request = taxcore_api::get_tax_rates(*api_url);
    auto rates = co_await std::move(request);
    if (!rates) {
      log->warn("failed to fetch tax rates on connect: {}", rates.error().display());
    } else {
      // The references point at locals of the suspended coroutine, which stay in place until the
      // write has ended.
      auto store_stage = [&db, &uid = identity->uid, &fetched = *rates]() { return db->store_tax_rates(uid, fetched); };
      auto store_task = run_blocking(std::move(store_stage));
      auto stored = co_await std::move(store_task);
      if (!stored) {
        log->warn("failed to store tax rates: {}", stored.error().display());
      } else {
        log->info("tax rates fetched and stored (uid: {})", identity->uid);
      }
    }
  }

  // Placed outside the rates block, so a failed fetch or write does not keep the follow-up from
  // starting.
  if (options.start_follow_up) {
    options.start_follow_up();
  }
  co_return std::move(*connected);
}

}  // namespace

// Not a coroutine itself: it packs the arguments and returns the awaitable. The flow starts only
// when that is awaited, so `state`, `sc` and the text behind `pin` must live until it completes,
// not just until this call returns.
boost::asio::awaitable<Result<ConnectResult>> connect_flow(ProcessorState& state, Smartcard& sc, std::string_view pin,
                                                           ConnectOptions options) {
  return run_connect_flow(
      std::make_unique<FlowArgs>(FlowArgs{.state = &state, .sc = &sc, .pin = pin, .options = std::move(options)}));
}

}  // namespace lpfr
