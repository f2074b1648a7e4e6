/*
 * Carries the plugin's commands from the app state to the card, the store and the token logic.
 * Each command first resolves the Smartcard through a weak handle to the app and ends with an
 * error when either is gone. Signing holds the card lock while its blocking work runs on a pool,
 * then starts a detached submission that the caller does not wait for. Token requests pass through
 * an adapter that lends the card, the clock and the OpenSSL folder to the refresh logic.
 */
#include "lib.hpp"

#include <array>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <charconv>
#include <string>

#include <fmt/format.h>

#include "audit_submission.hpp"
#include "connect.hpp"
#include "smartcard/mod.hpp"
#include "smartcard/signing.hpp"
#include "smartcard/token.hpp"
#include "taxcore_api.hpp"
#include "token_refresh.hpp"
#include "utils/blocking.hpp"
#include "utils/log.hpp"

namespace lpfr {
namespace {

// The logger is created on the first call, once even when threads race, and later calls return the
// same reference.
const std::shared_ptr<spdlog::logger>& flow_log() {
  static const auto log = named_logger("lpfr");
  return log;
}

// The shortest fixed-notation text that reads back as `v`: 100 for one hundred, never an exponent.
std::string plain_decimal(double v) {
  std::array<char, 400> buf{};
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::fixed);
  // Any finite double fits in 400 characters in fixed notation, so this branch is only a guard;
  // its text could carry an exponent.
  if (ec != std::errc{}) {
    return fmt::format("{}", v);
  }
  return std::string(buf.data(), end);
}

// The token refresh over the registered state.
class CardTokenSource final : public TokenSource {
 public:
  CardTokenSource(std::shared_ptr<Smartcard> sc, std::shared_ptr<AppHandle> app)
      : sc_(std::move(sc)), app_(std::move(app)) {}

  std::optional<TaxcoreToken> stored_token() override { return sc_->token(); }
  bool token_expired(const TaxcoreToken& token) override {
    // The lpfr:: prefix is needed: an unqualified name would find this member and not the free
    // function.
    return lpfr::token_expired(token, Timestamp::from_sys(std::chrono::system_clock::now()));
  }
  std::optional<std::string> api_url() override { return sc_->api_url(); }
  Result<std::string> openssl_folder() override {
    auto dir = app_->openssl_dir();
    if (!dir) {
      return tl::unexpected(std::move(dir.error()));
    }
    return dir->string();
  }
  // This is the same mutex that sign_invoice holds, so a refresh that takes it cannot use the card
  // in the middle of a signing.
  AsyncMutex& card_lock() override { return sc_->card_lock(); }
  Result<TaxcoreToken> get_token(const std::string& api_url, const std::string& openssl_folder) override {
    TokenRequestSettings settings;
    // The token request trusts the same roots as the TaxCore client.
    if (auto bundle = taxcore_api::client_settings().ca_bundle) {
      settings.ca_bundle = std::filesystem::path(*bundle);
    }
    return lpfr::get_token(*sc_, api_url, std::filesystem::path(openssl_folder), settings);
  }

 private:
  // Shared ownership keeps the card and the app alive while a refresh is suspended.
  std::shared_ptr<Smartcard> sc_;
  std::shared_ptr<AppHandle> app_;
};

LpfrError not_set_up() { return LpfrError::smartcard("The fiscal processor is not set up"); }

}  // namespace

// A missing total is printed as 0, and 1250.5 appears as "total: 1250.5".
std::string signed_invoice_line(const InvoiceResult& result) {
  return fmt::format("invoice signed: {} (counter: {}, total: {})", result.invoice_number,
                     result.invoice_counter, plain_decimal(result.total_amount.value_or(0.0)));
}

// An expired app and an app without a card give the same error. The result is a shared owner, so a
// command can suspend without the card disappearing under it.
Result<std::shared_ptr<Smartcard>> TaxcoreLpfr::smartcard() const {
  auto app = app_.lock();
  if (!app) {
    return tl::unexpected(not_set_up());
  }
  auto sc = app->smartcard();
  if (!sc) {
    return tl::unexpected(not_set_up());
  }
  return sc;
}

// The invoice is held by reference and the pool task reads it through that reference, so the
// caller must keep it alive until the coroutine completes. The card and the store handle are
// captured by value instead.
boost::asio::awaitable<Result<InvoiceResult>> TaxcoreLpfr::sign_invoice(const InvoiceData& invoice) {
  auto sc = smartcard();
  if (!sc) {
    flow_log()->error("invoice signing failed: {}", sc.error().display());
    co_return tl::unexpected(std::move(sc.error()));
  }
  std::shared_ptr<Smartcard> card = *sc;
  // This preset error is what the caller gets when the card has no database; a signing attempt
  // overwrites it with its own outcome.
  Result<InvoiceResult> signed_result = tl::unexpected(LpfrError::database("The store is not open"));
  {
    // The guard lives only in this inner block, so the lock is released before the logging and the
    // follow-up submission.
    auto guard = co_await card->card_lock().lock();
    if (const auto& db = card->database()) {
      // The card and the files block; they run on the blocking pool while the lock is held.
      auto body = [card, db, &invoice]() { return lpfr::sign_invoice(*card, *db, invoice, "sr-Cyrl-RS"); };
      signed_result = co_await run_blocking(std::move(body));
    }
  }
  if (!signed_result) {
    flow_log()->error("invoice signing failed: {}", signed_result.error().display());
    co_return signed_result;
  }
  flow_log()->info("{}", signed_invoice_line(*signed_result));
  // The app is looked up again because it may have gone while the signing was suspended; the
  // signed invoice is returned either way. shared_from_this keeps this object alive for the
  // detached coroutine, which can outlast the call.
  if (auto app = app_.lock()) {
    boost::asio::co_spawn(app->scheduler(), post_sign_submission(shared_from_this()), boost::asio::detached);
  }
  co_return signed_result;
}

// The PIN is taken by value so that the coroutine frame owns it until connect_flow has finished.
boost::asio::awaitable<Result<ConnectResult>> TaxcoreLpfr::connect(SecretText pin) {
  auto sc = smartcard();
  if (!sc) {
    co_return tl::unexpected(std::move(sc.error()));
  }
  std::shared_ptr<Smartcard> card = *sc;
  auto app = app_.lock();
  ConnectOptions options;
  if (app) {
    // Failing to find the OpenSSL folder does not end the connection: the option stays at its
    // default and the error is dropped.
    if (auto dir = app->openssl_dir()) {
      options.openssl_dir = *dir;
    }
  }
  auto result = co_await connect_flow(*card, pin.reveal(), std::move(options));
  co_return result;
}

// Answers from the store alone, without the card or its lock. The active taxpayer is read first
// because its uid selects the configuration.
boost::asio::awaitable<Result<Configuration>> TaxcoreLpfr::get_environment_parameters() {
  auto sc = smartcard();
  if (!sc) {
    co_return tl::unexpected(std::move(sc.error()));
  }
  const auto& db = (*sc)->database();
  if (!db) {
    co_return tl::unexpected(LpfrError::database("The store is not open"));
  }
  auto taxpayer = db->get_active_taxpayer();
  if (!taxpayer) {
    co_return tl::unexpected(std::move(taxpayer.error()));
  }
  // The lookup worked but found nobody, which gets its own message telling the user to connect
  // first.
  if (!*taxpayer) {
    co_return tl::unexpected(LpfrError::database("No taxpayer info found in database. Please connect first."));
  }
  auto config = db->get_configuration((*taxpayer)->uid);
  if (!config) {
    co_return tl::unexpected(std::move(config.error()));
  }
  if (!*config) {
    co_return tl::unexpected(LpfrError::database("No configuration found in database. Please connect first."));
  }
  co_return std::move(**config);
}

boost::asio::awaitable<Result<TaxcoreToken>> TaxcoreLpfr::get_valid_token() {
  auto sc = smartcard();
  auto app = app_.lock();
  if (!sc || !app) {
    co_return tl::unexpected(not_set_up());
  }
  // The source sits in the coroutine frame, so the reference passed on stays valid until the
  // awaited refresh ends.
  CardTokenSource source(*sc, app);
  auto token = co_await lpfr::get_valid_token(source);
  co_return token;
}

}  // namespace lpfr
