#include "taxcore/token_refresh.hpp"

#include <spdlog/spdlog.h>

#include <exception>
#include <memory>
#include <mutex>
#include <utility>

#include "taxcore/taxcore_api.hpp"
#include "utils/blocking.hpp"

namespace lpfr {
namespace {

// The failure of the last request while it is younger than the back-off interval.
std::optional<LpfrError> recent_failure(TokenFlight& flight, std::chrono::steady_clock::time_point now) {
  std::lock_guard l(flight.m);
  if (flight.last_failure && now - flight.failed_at < kTokenBackoff) {
    return flight.last_failure;
  }
  return std::nullopt;
}

// Failures that no request to TaxCore caused (no PIN or certificate held yet) start no back-off: a
// connect a moment later must be able to fetch at once.
bool is_local(const LpfrError& e) {
  const std::string* m = e.message();
  return m != nullptr && (m->starts_with("No authentication credentials found") ||
                          m->starts_with("LPFR paths not initialized"));
}

std::optional<TaxcoreToken> valid_cached(TokenSource& source) {
  auto cached = source.stored_token();
  if (cached && !source.token_expired(*cached)) {
    return cached;
  }
  return std::nullopt;
}

}  // namespace

boost::asio::awaitable<Result<TaxcoreToken>> get_valid_token(TokenSource& source,
                                                             boost::asio::any_io_executor blocking) {
  const auto cached = source.stored_token();
  if (cached) {
    if (!source.token_expired(*cached)) {
      co_return *cached;
    }
    taxcore_api::logger()->info("Token expired, refreshing");
  }
  auto api_url = source.api_url();
  if (!api_url) {
    co_return tl::unexpected(LpfrError::smartcard("No API URL available. Please connect first."));
  }
  auto folder = source.openssl_folder();
  if (!folder) {
    co_return tl::unexpected(std::move(folder.error()));
  }
  TokenFlight& flight = source.flight();
  if (auto failed = recent_failure(flight, source.now())) {
    co_return tl::unexpected(std::move(*failed));
  }
  // One request in flight; who waited here is served by what it left.
  auto in_flight = co_await flight.lock.lock();
  if (auto fresh = valid_cached(source)) {
    co_return std::move(*fresh);
  }
  if (auto failed = recent_failure(flight, source.now())) {
    co_return tl::unexpected(std::move(*failed));
  }
  auto probe = [&source, url = *api_url]() -> Result<void> {
    try {
      return source.reachable(url);
    } catch (const std::exception& e) {
      return tl::unexpected(LpfrError(RuntimeFailure{e.what(), std::nullopt}));
    }
  };
  auto probing = run_blocking(std::move(probe), blocking);
  if (auto reached = co_await std::move(probing); !reached) {
    std::lock_guard l(flight.m);
    flight.last_failure = reached.error();
    flight.failed_at = source.now();
    co_return tl::unexpected(std::move(reached.error()));
  }
  auto card = std::make_shared<AsyncMutex::Guard>(co_await source.card_lock().lock());
  auto fetch = [&source, card, url = std::move(*api_url), dir = std::move(*folder)]() -> Result<TaxcoreToken> {
    try {
      return source.get_token(url, dir, [card] { card->release(); });
    } catch (const std::exception& e) {
      return tl::unexpected(LpfrError(RuntimeFailure{e.what(), std::nullopt}));
    }
  };
  auto task = run_blocking(std::move(fetch), std::move(blocking));
  auto token = co_await std::move(task);
  // Released on every path, errors included (a no-op when the fetch let it go already).
  card->release();
  {
    std::lock_guard l(flight.m);
    if (token) {
      flight.last_failure.reset();
    } else if (!is_local(token.error())) {
      flight.last_failure = token.error();
      flight.failed_at = source.now();
    }
  }
  co_return token;
}

}  // namespace lpfr
