/*
 * Returns the stored token without waiting while it is still usable. Otherwise it settles the URL
 * and the resource folder, queues on the card lock and runs the fetch on the blocking executor,
 * keeping the lock until the result is back. The token is not checked again here after the wait: a
 * queued caller relies on get_token to look at the cache first.
 */
#include "token_refresh.hpp"

#include <spdlog/spdlog.h>

#include <exception>
#include <utility>

#include "taxcore_api.hpp"
#include "utils/blocking.hpp"

namespace lpfr {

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
  auto guard = co_await source.card_lock().lock();
  // Released by the guard on every path, errors included.
  auto fetch = [&source, url = std::move(*api_url), dir = std::move(*folder)]() -> Result<TaxcoreToken> {
    // run_blocking needs a callable that does not throw, so an exception becomes a failed result
    // here.
    try {
      return source.get_token(url, dir);
    } catch (const std::exception& e) {
      return tl::unexpected(LpfrError(RuntimeFailure{e.what(), std::nullopt}));
    }
  };
  auto task = run_blocking(std::move(fetch), std::move(blocking));
  co_return co_await std::move(task);
}

}  // namespace lpfr
