// The one way the fiscal processor's TaxCore work gets its authentication token: the cached token
// while it is valid, else a new one fetched under `card_lock`. Two callers that find the token
// expired at once cause one fetch: the second waits for the lock and is handed the first one's token.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>

#include "error.hpp"
#include "models/taxcore_records.hpp"
#include "utils/async_mutex.hpp"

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
  // The cached token when it is now valid, else a new one fetched, stored and followed by the card
  // connection set up again. Blocks its caller; called only under card_lock.
  [[nodiscard]] virtual Result<TaxcoreToken> get_token(const std::string& api_url,
                                                       const std::string& openssl_folder) = 0;
};

// A token valid at the moment of return, or the failure of the step that failed. The fetch runs on
// `blocking` (the blocking pool when empty) while this coroutine waits; the source must outlive it.
[[nodiscard]] boost::asio::awaitable<Result<TaxcoreToken>> get_valid_token(TokenSource& source,
                                                                          boost::asio::any_io_executor blocking = {});

}  // namespace lpfr
