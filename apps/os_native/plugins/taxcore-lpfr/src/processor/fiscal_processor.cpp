/*
 * Implements the facade that signs invoices, connects the card and obtains TaxCore tokens. Each
 * operation first turns the weak application handle into shared pointers to the card session and
 * the state, and fails with one common error when either is absent. Those pointers are kept across
 * suspensions, so the objects outlive the work done on them. Signing takes the card lock and runs
 * on the blocking pool; token requests go through an adapter that exposes the same session to the
 * refresh logic. Follow-up flows are spawned on the application and not awaited.
 */
#include "processor/fiscal_processor.hpp"

#include <array>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <charconv>
#include <string>

#include <fmt/format.h>

#include "processor/connect.hpp"
#include "smartcard/smartcard.hpp"
#include "state/processor_state.hpp"
#include "signing/signing.hpp"
#include "smartcard/token.hpp"
#include "taxcore/taxcore_api.hpp"
#include "taxcore/token_refresh.hpp"
#include "utils/blocking.hpp"
#include "utils/log.hpp"

namespace lpfr {
namespace {

const std::shared_ptr<spdlog::logger>& flow_log() {
  static const auto log = named_logger("lpfr");
  return log;
}

// The shortest fixed-notation text that reads back as `v`: 100 for one hundred, never an exponent.
std::string plain_decimal(double v) {
  // Ample for a double: the longest shortest-form fixed text, a tiny negative number with its
  // leading zeros, stays under 330 characters.
  std::array<char, 400> buf{};
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::fixed);
  if (ec != std::errc{}) {
    return fmt::format("{}", v);
  }
  return std::string(buf.data(), end);
}

// The token refresh over the registered state.
class CardTokenSource final : public TokenSource {
 public:
  // Takes shared ownership of all three, so a request that is suspended for long cannot lose them.
  CardTokenSource(std::shared_ptr<ProcessorState> state, std::shared_ptr<Smartcard> sc, std::shared_ptr<AppHandle> app)
      : state_(std::move(state)), sc_(std::move(sc)), app_(std::move(app)) {}

  std::optional<TaxcoreToken> stored_token() override { return sc_->token(); }
  bool token_expired(const TaxcoreToken& token) override {
    // Expiry is judged by the wall clock, while `now()` below gives the application's steady
    // clock. The `lpfr::` is needed because the member of the same name hides the free function.
    return lpfr::token_expired(token, Timestamp::from_sys(std::chrono::system_clock::now()));
  }
  std::optional<std::string> api_url() override { return sc_->api_url(); }
  // A missing folder is an error here, unlike in `connect`, where the flow goes on without it.
  Result<std::string> openssl_folder() override {
    auto dir = app_->openssl_dir();
    if (!dir) {
      return tl::unexpected(std::move(dir.error()));
    }
    return dir->string();
  }
  AsyncMutex& card_lock() override { return sc_->card_lock(); }
  // A new source is made for every `get_valid_token` call, so what concurrent calls must share,
  // the lock and this flight, comes from the card session.
  TokenFlight& flight() override { return sc_->token_flight(); }
  std::chrono::steady_clock::time_point now() override { return app_->now(); }
  Result<TaxcoreToken> get_token(const std::string& api_url, const std::string& openssl_folder,
                                 const std::function<void()>& card_done) override {
    // The token request trusts the same roots as the TaxCore client and keeps to its bounds: its
    // connect bound for the connection and the handshake, its whole bound for the run.
    const auto client = taxcore_api::client_settings();
    TokenRequestSettings settings;
    // Without a configured bundle the setting keeps its default.
    if (client.ca_bundle) {
      settings.ca_bundle = std::filesystem::path(*client.ca_bundle);
    }
    settings.handshake_bound = client.connect_timeout;
    settings.time_bound = client.total_timeout;
    return lpfr::get_token(*state_, *sc_, api_url, std::filesystem::path(openssl_folder), settings, card_done);
  }
  void drop_token(const std::string& token) override { sc_->drop_token(token); }
  Result<void> reachable(const std::string& api_url) override {
    // Only the network's question: what the fetch refuses before it (no credentials, a host it does
    // not take) is the fetch's to report, as always.
    if (!SmartcardTokenSession(*state_, *sc_).credentials()) {
      // Success here means only that there is no objection to going on; the network was not asked.
      return {};
    }
    auto host = check_token_host(token_host(api_url));
    if (!host) {
      return {};
    }
    // Uses the host name as the check returned it, not the raw address.
    return taxcore_api::reach_host(host->name);
  }

 private:
  std::shared_ptr<ProcessorState> state_;
  std::shared_ptr<Smartcard> sc_;
  std::shared_ptr<AppHandle> app_;
};

// One error for a vanished application, a missing card session and a missing state, so callers see
// the same text whichever is absent.
LpfrError not_set_up() { return LpfrError::smartcard("The fiscal processor is not set up"); }

}  // namespace

// A missing total is shown as 0, and a total of 100.0 reads "total: 100".
std::string signed_invoice_line(const InvoiceResult& result) {
  return fmt::format("invoice signed: {} (counter: {}, total: {})", result.invoice_number,
                     result.invoice_counter, plain_decimal(result.total_amount.value_or(0.0)));
}

// Looked up afresh on each call, so a session registered later is found. The returned pointer
// keeps the session alive even if the application goes away meanwhile.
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

Result<std::shared_ptr<ProcessorState>> TaxcoreLpfr::state() const {
  auto app = app_.lock();
  if (!app) {
    return tl::unexpected(not_set_up());
  }
  // The same two-step lookup as for the card: a live application first, then something registered
  // in it.
  auto state = app->processor_state();
  if (!state) {
    return tl::unexpected(not_set_up());
  }
  return state;
}

namespace {

// Shares ownership of the facade, the state and the card, but only points at the invoice, which
// the caller must keep until signing has ended.
struct SignArgs {
  std::shared_ptr<TaxcoreLpfr> lpfr;
  std::shared_ptr<ProcessorState> state;
  std::shared_ptr<Smartcard> card;
  const InvoiceData* invoice = nullptr;
  std::optional<std::string> request_id;
  FollowUpFlows::Flow after_sign;
};

// The arguments travel as one pointer: with them as by-value parameters, g++ 12 reports a false
// mismatched delete (-Wmismatched-new-delete) in the coroutine's frame allocation.
boost::asio::awaitable<Result<InvoiceResult>> sign_under_card_lock(std::unique_ptr<SignArgs> args) {
  std::shared_ptr<ProcessorState> state = args->state;
  std::shared_ptr<Smartcard> card = args->card;
  const InvoiceData& invoice = *args->invoice;
  // Preset to the failure that applies when there is no store, so the locked block only has to
  // overwrite it once signing has run.
  Result<InvoiceResult> signed_result = tl::unexpected(LpfrError::database("The store is not open"));
  {
    // The guard lives in this inner block, so the lock is released before the logging and before
    // the follow-up is spawned. Widening the block would make other card users wait for those
    // steps too.
    auto guard = co_await card->card_lock().lock();
    if (const auto& db = state->database()) {
      // The card and the files block; they run on the blocking pool while the lock is held.
      auto body = [state, card, db, &invoice, request_id = args->request_id]() {
        // The state, card and store are captured by value and the invoice by reference; the latter
        // holds because the coroutine stays suspended until this returns.
        return lpfr::sign_invoice(*state, *card, *db, invoice, "sr-Cyrl-RS", request_id);
      };
      auto signing = run_blocking(std::move(body));
      signed_result = co_await std::move(signing);
    }
  }
  if (!signed_result) {
    // Failures met while signing are logged here; those met before the lock are logged by
    // `TaxcoreLpfr::sign_invoice`, so each failed call leaves one error line.
    flow_log()->error("invoice signing failed: {}", signed_result.error().display());
    co_return signed_result;
  }
  flow_log()->info("{}", signed_invoice_line(*signed_result));
  // The application may have gone away during signing. The follow-up is then left out, but the
  // signed invoice is still returned.
  if (auto app = args->lpfr->app(); app && args->after_sign) {
    app->spawn_background(args->after_sign(args->lpfr));
  }
  co_return signed_result;
}

}  // namespace

// `invoice` is held by reference across suspensions, so it must live until the awaited result is
// there, not just until this call returns.
boost::asio::awaitable<Result<InvoiceResult>> TaxcoreLpfr::sign_invoice(const InvoiceData& invoice,
                                                                        std::optional<std::string> request_id) {
  auto sc = smartcard();
  if (!sc) {
    flow_log()->error("invoice signing failed: {}", sc.error().display());
    co_return tl::unexpected(std::move(sc.error()));
  }
  auto held = state();
  if (!held) {
    flow_log()->error("invoice signing failed: {}", held.error().display());
    co_return tl::unexpected(std::move(held.error()));
  }
  // `shared_from_this()` keeps the facade alive through signing and the follow-up; it throws
  // unless a `shared_ptr` owns the facade.
  auto signing = sign_under_card_lock(std::make_unique<SignArgs>(
      SignArgs{shared_from_this(), *held, *sc, &invoice, std::move(request_id), flows_.after_sign}));
  co_return co_await std::move(signing);
}

// The PIN is taken by value so that it sits in this coroutine's frame. `connect_flow` gets only a
// view of it and needs the characters until it has finished.
boost::asio::awaitable<Result<ConnectResult>> TaxcoreLpfr::connect(SecretText pin) {
  auto sc = smartcard();
  if (!sc) {
    co_return tl::unexpected(std::move(sc.error()));
  }
  auto held = state();
  if (!held) {
    co_return tl::unexpected(std::move(held.error()));
  }
  // Local owners for the references passed to `connect_flow`, which does not share ownership
  // itself.
  std::shared_ptr<ProcessorState> processor = *held;
  std::shared_ptr<Smartcard> card = *sc;
  ConnectOptions options;
  // Locked again because the member is weak. If the application is gone by now, the flow runs with
  // neither a folder nor a follow-up.
  if (auto app = app_.lock()) {
    // An unresolved folder is no error here: the module search goes on without it.
    if (auto dir = app->openssl_dir()) {
      options.openssl_dir = *dir;
    }
    if (flows_.after_connect) {
      // Captures owning pointers and a copy of the flow, so the callback does not depend on this
      // frame. The flow's awaitable is made only when the callback runs.
      options.start_follow_up = [app, self = shared_from_this(), flow = flows_.after_connect] {
        app->spawn_background(flow(self));
      };
    }
  }
  auto flow = connect_flow(*processor, *card, pin.reveal(), std::move(options));
  auto result = co_await std::move(flow);
  co_return result;
}

// Each lookup has three outcomes, tested in this order: a store error, passed on unchanged; an
// empty optional, meaning no row, answered with its own text; and a value. The UID from the first
// lookup is the key of the second.
Result<Configuration> read_environment_parameters(const Database& db) {
  auto taxpayer = db.get_active_taxpayer();
  if (!taxpayer) {
    return tl::unexpected(std::move(taxpayer.error()));
  }
  if (!*taxpayer) {
    return tl::unexpected(LpfrError::smartcard("No taxpayer info found in database. Please connect first."));
  }
  auto config = db.get_configuration((*taxpayer)->uid);
  if (!config) {
    return tl::unexpected(std::move(config.error()));
  }
  // Reached when a taxpayer is active but has no configuration row.
  if (!*config) {
    return tl::unexpected(LpfrError::smartcard("No configuration found in database. Please connect first."));
  }
  return std::move(**config);
}

boost::asio::awaitable<Result<Configuration>> TaxcoreLpfr::get_environment_parameters() {
  auto held = state();
  if (!held) {
    co_return tl::unexpected(std::move(held.error()));
  }
  // The store blocks; the read runs on the blocking pool.
  auto read = [db = (*held)->database()]() -> Result<Configuration> {
    if (!db) {
      return tl::unexpected(LpfrError::database("The store is not open"));
    }
    return read_environment_parameters(*db);
  };
  auto task = run_blocking(std::move(read));
  auto result = co_await std::move(task);
  co_return result;
}

boost::asio::awaitable<Result<TaxcoreToken>> TaxcoreLpfr::get_valid_token() {
  auto sc = smartcard();
  auto held = state();
  auto app = app_.lock();
  // All three are looked up before the test, and whichever is missing, the answer is the same
  // set-up error.
  if (!sc || !held || !app) {
    co_return tl::unexpected(not_set_up());
  }
  // Lives in this coroutine's frame, so the reference given to the refresh stays valid while it is
  // suspended.
  CardTokenSource source(*held, *sc, app);
  auto token = co_await lpfr::get_valid_token(source);
  co_return token;
}

void TaxcoreLpfr::drop_token(const std::string& token) {
  // With no card session registered there is no cached token to forget, so the lookup error is
  // ignored.
  if (auto sc = smartcard()) {
    (*sc)->drop_token(token);
  }
}

// The two lambdas are placed around one token fetch according to `order`. CardTokenAddress runs
// card, token, address; CardAddressToken runs card, address, token; TokenCardAddress runs token,
// card, address. Each run passes every step exactly once unless one fails.
boost::asio::awaitable<Result<TaxcoreAccess>> TaxcoreLpfr::taxcore_access(AccessSteps steps) {
  using Order = AccessSteps::Order;
  TaxcoreAccess out;
  const auto take_card = [&]() -> Result<void> {
    auto held = state();
    if (!held) {
      return tl::unexpected(std::move(held.error()));
    }
    out.state = std::move(*held);
    // A card handed in replaces the registered one, but the state is still looked up first, so a
    // missing set-up fails in both cases.
    if (steps.card) {
      out.card = std::move(steps.card);
      return {};
    }
    auto sc = smartcard();
    if (!sc) {
      return tl::unexpected(std::move(sc.error()));
    }
    out.card = std::move(*sc);
    return {};
  };
  // Reads `out.card`, so it may run only after `take_card`; all three orders keep to that.
  const auto take_address = [&]() -> Result<void> {
    auto url = out.card->api_url();
    // An empty address passes unless `empty_is_none` is set; an absent one is always refused, with
    // the flow's own text.
    if (!url || (steps.empty_is_none && url->empty())) {
      return tl::unexpected(LpfrError::smartcard(std::string(steps.no_api_url)));
    }
    out.api_url = std::move(*url);
    return {};
  };
  if (steps.order != Order::TokenCardAddress) {
    if (auto card = take_card(); !card) {
      co_return tl::unexpected(std::move(card.error()));
    }
  }
  // The address is tested before the fetch, so a refused one ends the flow without a token
  // request.
  if (steps.order == Order::CardAddressToken) {
    if (auto address = take_address(); !address) {
      co_return tl::unexpected(std::move(address.error()));
    }
  }
  auto fetch = get_valid_token();
  auto token = co_await std::move(fetch);
  if (!token) {
    co_return tl::unexpected(std::move(token.error()));
  }
  out.token = std::move(*token);
  // The lookup left out above: here the card and the state are taken only once a token is there.
  if (steps.order == Order::TokenCardAddress) {
    if (auto card = take_card(); !card) {
      co_return tl::unexpected(std::move(card.error()));
    }
  }
  // Covers the two orders that have not read the address yet; they see the value the session holds
  // after the wait for the token.
  if (steps.order != Order::CardAddressToken) {
    if (auto address = take_address(); !address) {
      co_return tl::unexpected(std::move(address.error()));
    }
  }
  co_return out;
}

}  // namespace lpfr
