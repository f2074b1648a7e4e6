/*
 * Holds the services and registered state that commands and background tasks share, and counts the
 * background work still running. Set-up fills each slot through manage, and readers get a
 * shared_ptr copy under the same mutex. Tasks started by spawn_background carry a token;
 * wait_background_ended blocks until the last token is gone. To shut down, request the stop first,
 * then wait, then tear down the scheduler, since a sleep on the built-in timer ends early only on
 * that stop.
 */
#include "processor/app_handle.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <condition_variable>

#include "processor/fiscal_processor.hpp"
#include "processor/pos_requests.hpp"
#include "smartcard/smartcard.hpp"
#include "state/processor_state.hpp"
#include "smartcard/pcsc.hpp"

namespace lpfr {

std::shared_ptr<AppHandle> AppHandle::create(AppOptions options) {
  return std::shared_ptr<AppHandle>(new AppHandle(std::move(options)));
}

// Owned jointly by the handle and each token, so a token released after the handle's end still
// finds its mutex and counter.
struct AppHandle::Background {
  std::mutex m;
  std::condition_variable ended;
  std::size_t running = 0;
};

AppHandle::AppHandle(AppOptions options)
    : options_(std::move(options)),
      pos_requests_(std::make_unique<PosRequestLedger>()),
      background_(std::make_shared<Background>()) {}

// Counts up before the token exists. The token points to nothing and serves only for its deleter,
// so it tests false as a pointer; copies count as one holder, and the last copy to go counts down.
std::shared_ptr<void> AppHandle::background_token() {
  {
    std::lock_guard l(background_->m);
    ++background_->running;
  }
  // The token keeps the counter alive by itself: it may outlive the handle.
  return std::shared_ptr<void>(nullptr, [b = background_](void*) {
    std::lock_guard l(b->m);
    if (--b->running == 0) {
      b->ended.notify_all();
    }
  });
}

// Returns true at once when nothing is running.
bool AppHandle::wait_background_ended(std::chrono::milliseconds timeout) {
  std::unique_lock l(background_->m);
  return background_->ended.wait_for(l, timeout, [this] { return background_->running == 0; });
}

namespace {

// If the task throws, the reset is skipped and the token goes with the coroutine's frame instead.
boost::asio::awaitable<void> holding(std::shared_ptr<void> token, boost::asio::awaitable<void> task) {
  co_await std::move(task);
  token.reset();
}

}  // namespace

// The token is taken in the caller, before the task is queued, so a wait begun right after this
// call already counts it.
void AppHandle::spawn_background(boost::asio::awaitable<void> task) {
  boost::asio::co_spawn(scheduler(), holding(background_token(), std::move(task)), boost::asio::detached);
}
AppHandle::~AppHandle() = default;

void AppHandle::emit(std::string_view event, std::string payload_json) const {
  if (options_.events) {
    options_.events->emit(event, std::move(payload_json));
  }
}

Result<std::filesystem::path> AppHandle::app_data_dir() const {
  if (!options_.app_data_dir) {
    return tl::unexpected(LpfrError(RuntimeFailure{"the application data folder is unknown", std::nullopt}));
  }
  return options_.app_data_dir();
}

Result<std::filesystem::path> AppHandle::openssl_dir() const {
  if (!options_.openssl_dir) {
    return tl::unexpected(LpfrError(RuntimeFailure{"the openssl resource folder is unknown", std::nullopt}));
  }
  return options_.openssl_dir();
}

pcsc::Api& AppHandle::pcsc() const { return options_.pcsc != nullptr ? *options_.pcsc : pcsc::system_api(); }

namespace {

// A timer that a stop request cuts short. The wait is started and cancelled under one lock, so a stop
// that comes just before the wait still ends it.
struct StoppableWait {
  StoppableWait(const boost::asio::any_io_executor& ex, std::chrono::milliseconds d) : timer(ex, d) {}
  std::mutex m;
  bool stopped = false;
  boost::asio::steady_timer timer;
};

}  // namespace

boost::asio::awaitable<void> AppHandle::sleep(std::chrono::milliseconds d) const {
  if (options_.sleep) {
    co_await options_.sleep(d);
    co_return;
  }
  auto wait = std::make_shared<StoppableWait>(co_await boost::asio::this_coro::executor, d);
  // With a stop already requested, this callback runs inside the constructor, before the wait
  // begins; the stopped flag then tells the start step not to arm the timer.
  std::stop_callback on_stop(options_.stop, [wait] {
    std::lock_guard l(wait->m);
    wait->stopped = true;
    wait->timer.cancel();
  });
  auto start = [wait](auto handler) {
    std::lock_guard l(wait->m);
    if (wait->stopped) {
      // Posted, not called directly, so the waiting coroutine does not resume inside its own start
      // step with the mutex held.
      boost::asio::post(wait->timer.get_executor(), [h = std::move(handler)]() mutable {
        std::move(h)(boost::system::error_code(boost::asio::error::operation_aborted));
      });
      return;
    }
    wait->timer.async_wait(std::move(handler));
  };
  // Delivers the error code as a value; without as_tuple a cancelled timer would throw out of the
  // sleep.
  constexpr auto token = boost::asio::as_tuple(boost::asio::use_awaitable);
  auto [ended] = co_await boost::asio::async_initiate<decltype(token), void(boost::system::error_code)>(std::move(start),
                                                                                                        token);
  (void)ended;  // expired or cut short: either way the wait is over
}

namespace {
// The test and the store share one lock, so of two racing registrations exactly one wins. A null
// value is refused and leaves the slot open for a later one.
template <class T>
bool put_once(std::mutex& m, std::shared_ptr<T>& slot, std::shared_ptr<T> value) {
  std::lock_guard l(m);
  if (slot || !value) {
    return false;
  }
  slot = std::move(value);
  return true;
}
}  // namespace

bool AppHandle::manage(std::shared_ptr<Smartcard> card) { return put_once(m_, smartcard_, std::move(card)); }
bool AppHandle::manage(std::shared_ptr<ProcessorState> state) { return put_once(m_, state_, std::move(state)); }
bool AppHandle::manage(std::shared_ptr<TaxcoreLpfr> lpfr) { return put_once(m_, taxcore_, std::move(lpfr)); }
bool AppHandle::manage(std::shared_ptr<LanAccess> lan) { return put_once(m_, lan_access_, std::move(lan)); }

std::shared_ptr<Smartcard> AppHandle::smartcard() const {
  std::lock_guard l(m_);
  return smartcard_;
}
std::shared_ptr<ProcessorState> AppHandle::processor_state() const {
  std::lock_guard l(m_);
  return state_;
}
std::shared_ptr<TaxcoreLpfr> AppHandle::taxcore() const {
  std::lock_guard l(m_);
  return taxcore_;
}
std::shared_ptr<LanAccess> AppHandle::lan_access() const {
  std::lock_guard l(m_);
  return lan_access_;
}

}  // namespace lpfr
