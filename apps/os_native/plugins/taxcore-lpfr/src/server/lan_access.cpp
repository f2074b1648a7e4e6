/*
 * Implements a change channel on one state object that the sender and its receivers own together,
 * so a receiver may outlive the sender. A send raises the version under the mutex, and a wait
 * compares it with the version its receiver last saw; several sends between two looks therefore
 * count as one change, and the latest value is read. Threads wait on the condition variable, while
 * coroutines park their handlers in a list. Both are woken after the lock is released.
 */
#include "server/lan_access.hpp"

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

#include "server/pos_api.hpp"

namespace lpfr {
namespace detail {

struct LanAccessState {
  struct Waiter {
    // The receiver's seen version at the moment of parking; the waiter is ready once the channel's
    // version is above it.
    std::uint64_t seen;
    boost::asio::any_completion_handler<void()> handler;
    boost::asio::any_io_executor work;  // keeps the waiter's scheduler running while it is parked
  };

  mutable std::mutex m;
  // The _any variant is needed for the wait that takes a stop_token; std::condition_variable has
  // none.
  std::condition_variable_any cv;
  bool value = false;
  // Only grows, so comparing it with a seen version is enough to detect a change.
  std::uint64_t version = 1;
  bool closed = false;
  std::vector<Waiter> waiters;

  // Runs under `m`: the parked coroutines that may go on now.
  std::vector<Waiter> take_ready() {
    // Each waiter goes into exactly one of the two lists, so a handler is taken out, and posted,
    // once. Both lists keep the parking order.
    std::vector<Waiter> ready;
    std::vector<Waiter> rest;
    for (auto& w : waiters) {
      if (closed || version > w.seen) {
        ready.push_back(std::move(w));
      } else {
        rest.push_back(std::move(w));
      }
    }
    waiters = std::move(rest);
    return ready;
  }

  // Call it without holding `m`. post never runs the handler inside this call, so a coroutine does
  // not resume on top of the sender's stack.
  static void resume(std::vector<Waiter> ready) {
    for (auto& w : ready) {
      auto ex = w.work;
      boost::asio::post(ex, std::move(w.handler));
    }
  }

  // Closing ignores `v` and leaves value and version alone: the last value stays readable, and
  // receivers see an end rather than a change.
  void publish(bool close, bool v) {
    std::vector<Waiter> ready;
    {
      std::lock_guard l(m);
      if (close) {
        closed = true;
      } else {
        value = v;
        ++version;
      }
      // Ready waiters are taken out under the lock but resumed after it, so a woken coroutine does
      // not run into a mutex still held here.
      ready = take_ready();
    }
    cv.notify_all();
    resume(std::move(ready));
  }
};

}  // namespace detail

LanAccess::LanAccess(bool initial) : state_(std::make_shared<detail::LanAccessState>()) { state_->value = initial; }

LanAccess::~LanAccess() { state_->publish(true, false); }

bool LanAccess::from_setting(const std::optional<std::string>& setting) { return setting && *setting == "1"; }

void LanAccess::send(bool on) { state_->publish(false, on); }

bool LanAccess::current() const {
  std::lock_guard l(state_->m);
  return state_->value;
}

LanAccessReceiver LanAccess::subscribe() const {
  std::lock_guard l(state_->m);
  return LanAccessReceiver(state_, state_->version);
}

bool LanAccessReceiver::borrow_and_update() {
  std::lock_guard l(state_->m);
  // Version and value are read under one lock; otherwise a send in between could be marked as seen
  // without its value being returned.
  seen_ = state_->version;
  return state_->value;
}

bool LanAccessReceiver::current() const {
  std::lock_guard l(state_->m);
  return state_->value;
}

bool LanAccessReceiver::has_changed() const {
  std::lock_guard l(state_->m);
  return state_->version > seen_;
}

bool LanAccessReceiver::is_closed() const {
  std::lock_guard l(state_->m);
  return state_->closed;
}

LanAccessReceiver::WaitEnd LanAccessReceiver::wait_for_change(std::stop_token stop) {
  std::unique_lock l(state_->m);
  state_->cv.wait(l, stop, [&] { return state_->version > seen_ || state_->closed; });
  // A change is tested before the close and the stop, so the last send is not lost. With version 1
  // seen, a send followed by the sender's end gives Changed first and Closed on the next call.
  if (state_->version > seen_) {
    seen_ = state_->version;
    return WaitEnd::Changed;
  }
  return state_->closed ? WaitEnd::Closed : WaitEnd::Stopped;
}

// Each wake-up leads back to the check at the top, which alone decides the result. The coroutine
// works through `this`, so the receiver must stay alive and in place until it finishes.
boost::asio::awaitable<bool> LanAccessReceiver::changed() {
  while (true) {
    {
      std::lock_guard l(state_->m);
      if (state_->version > seen_) {
        seen_ = state_->version;
        co_return true;
      }
      if (state_->closed) {
        co_return false;
      }
    }
    // The receiver keeps the state alive across the wait; the initiation captures only plain values,
    // as g++ 12 may destroy a temporary of a co_await expression twice.
    detail::LanAccessState* state = state_.get();
    const std::uint64_t seen = seen_;
    co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void()>(
        [state, seen](auto handler) {
          auto ex = boost::asio::get_associated_executor(handler);
          boost::asio::any_io_executor work =
              boost::asio::prefer(boost::asio::any_io_executor(ex), boost::asio::execution::outstanding_work.tracked);
          std::vector<detail::LanAccessState::Waiter> ready;
          {
            // A send may have slipped in since the check above, when there was no waiter to wake.
            // Parking and looking again under one lock closes that gap: with seen 1 and version
            // already 2, the handler is taken out and posted at once.
            std::lock_guard l(state->m);
            state->waiters.push_back({seen, boost::asio::any_completion_handler<void()>(std::move(handler)), work});
            ready = state->take_ready();  // a change that came before parking
          }
          detail::LanAccessState::resume(std::move(ready));
        },
        boost::asio::use_awaitable);
  }
}

LanAccessStatus lan_access_status(bool enabled) {
  return lan_access_status(enabled, [] { return pos_api::local_ipv4_address(); });
}

}  // namespace lpfr
