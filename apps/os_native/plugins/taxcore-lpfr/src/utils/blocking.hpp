// Running a blocking call (an HTTP exchange, a child process) from a coroutine without blocking the
// coroutine's own scheduler thread: the call runs on a separate executor and the coroutine resumes on
// its own executor with the result.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <type_traits>
#include <utility>

namespace lpfr {

// A process-wide pool for blocking calls (eight threads). Every call on it must be time-bounded.
[[nodiscard]] boost::asio::any_io_executor blocking_pool_executor();

// f() runs on `on` (the blocking pool when empty). f must not throw; its result type must be
// default-constructible and movable.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> run_blocking(F f, boost::asio::any_io_executor on = {}) {
  using R = std::invoke_result_t<F&>;
  if (!on) {
    on = blocking_pool_executor();
  }
  // Named, not a temporary of the co_await: g++ 12 destroys such temporaries twice.
  auto body = [f = std::move(f)]() mutable -> boost::asio::awaitable<R> { co_return f(); };
  auto task = boost::asio::co_spawn(on, std::move(body), boost::asio::use_awaitable);
  co_return co_await std::move(task);
}

}  // namespace lpfr
