// The one way the fiscal processor's TaxCore work gets its authentication token: the cached token
// while it is valid, else a new one. At most one token request is in flight: callers that find the
// token missing at once queue behind it and are handed its token or its failure. After a failure no
// other request starts for kTokenBackoff; every caller in that time gets the last failure at once.
// The request holds `card_lock` only while the card is used (the TLS client signature and the card
// connection set up again), never while it waits for TaxCore's answer.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "error.hpp"
#include "models/taxcore_records.hpp"
#include "utils/async_mutex.hpp"
#include "utils/backoff.hpp"

namespace lpfr {

// What the refresh needs of the card state and the application; `Smartcard` and the application's
// path resolver provide it in production, tests a fake.
class TokenSource {
 public:
  virtual ~TokenSource() = default;

  [[nodiscard]] virtual std::optional<TaxcoreToken> stored_token() = 0;
  // True when the token must not be used any more (within 300 s of its expiry, or unreadable).
  [[nodiscard]] virtual bool token_expired(const TaxcoreToken& token) = 0;
  [[nodiscard]] virtual std::optional<std::string> api_url() = 0;
  // The "openssl" resource folder; LpfrError::Runtime when it cannot be resolved.
  [[nodiscard]] virtual Result<std::string> openssl_folder() = 0;
  [[nodiscard]] virtual AsyncMutex& card_lock() = 0;
  // The process's one token request and its last failure.
  [[nodiscard]] virtual TokenFlight& flight() = 0;
  [[nodiscard]] virtual std::chrono::steady_clock::time_point now() { return std::chrono::steady_clock::now(); }
  // The cached token when it is now valid, else a new one fetched, stored and followed by the card
  // connection set up again. Blocks its caller; called under card_lock. `card_done` is called at most
  // once, from the calling thread, as soon as the card is no longer used: card_lock may go then.
  [[nodiscard]] virtual Result<TaxcoreToken> get_token(const std::string& api_url, const std::string& openssl_folder,
                                                       const std::function<void()>& card_done) = 0;
  // Forgets the cached token when it is still `token` (TaxCore refused it).
  virtual void drop_token(const std::string& token) = 0;
  // Whether TaxCore's host answers at all, asked before the card is taken: a silent host then costs
  // the card nothing. Blocks its caller.
  [[nodiscard]] virtual Result<void> reachable(const std::string& /*api_url*/) { return {}; }
};

// A token valid at the moment of return, or the failure of the step that failed. The fetch runs on
// `blocking` (the blocking pool when empty) while this coroutine waits; the source must outlive it.
[[nodiscard]] boost::asio::awaitable<Result<TaxcoreToken>> get_valid_token(TokenSource& source,
                                                                          boost::asio::any_io_executor blocking = {});

}  // namespace lpfr
