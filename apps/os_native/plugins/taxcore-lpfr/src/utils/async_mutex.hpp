// A one-permit asynchronous mutex for coroutines on the shared scheduler (`card_lock`, `audit_lock`,
// the sweep guard). Waiters are served first come, first served; the permit passes straight to the
// next waiter on release, so no one can overtake it. Not re-entrant.
#pragma once

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace lpfr {

class AsyncMutex {
 public:
  // Holds the permit; releases it when destroyed or on release().
  class [[nodiscard]] Guard {
   public:
    Guard() = default;
    Guard(Guard&& other) noexcept : m_(std::exchange(other.m_, nullptr)) {}
    Guard& operator=(Guard&& other) noexcept {
      if (this != &other) {
        release();
        m_ = std::exchange(other.m_, nullptr);
      }
      return *this;
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { release(); }

    [[nodiscard]] bool owns_lock() const { return m_ != nullptr; }
    void release() {
      if (auto* m = std::exchange(m_, nullptr)) {
        m->unlock();
      }
    }

   private:
    friend class AsyncMutex;
    explicit Guard(AsyncMutex* m) : m_(m) {}
    AsyncMutex* m_ = nullptr;
  };

  AsyncMutex() = default;
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;
  // The mutex must outlive every guard and every waiter.
  ~AsyncMutex() = default;

  // Waits without bound for the permit. The waiter resumes on its own executor.
  boost::asio::awaitable<Guard> lock() {
    co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void()>(
        [this](auto handler) { enqueue(std::move(handler)); }, boost::asio::use_awaitable);
    co_return Guard(this);
  }

  // The permit at once, or nothing when it is held.
  std::optional<Guard> try_lock() {
    std::lock_guard l(m_);
    if (locked_) {
      return std::nullopt;
    }
    locked_ = true;
    return Guard(this);
  }

  [[nodiscard]] bool is_locked() const {
    std::lock_guard l(m_);
    return locked_;
  }
  // Coroutines parked in lock(); for tests that need to see a waiter arrive.
  [[nodiscard]] std::size_t waiters_for_testing() const {
    std::lock_guard l(m_);
    return waiters_.size();
  }

 private:
  struct Waiter {
    boost::asio::any_completion_handler<void()> handler;
    // Keeps the waiter's scheduler running while it is parked here.
    boost::asio::any_io_executor work;
  };

  template <class Handler>
  void enqueue(Handler handler) {
    std::unique_lock l(m_);
    if (!locked_) {
      locked_ = true;
      l.unlock();
      auto ex = boost::asio::get_associated_executor(handler);
      boost::asio::post(ex, std::move(handler));
      return;
    }
    auto ex = boost::asio::get_associated_executor(handler);
    boost::asio::any_io_executor work =
        boost::asio::prefer(boost::asio::any_io_executor(ex), boost::asio::execution::outstanding_work.tracked);
    waiters_.push_back(Waiter{boost::asio::any_completion_handler<void()>(std::move(handler)), std::move(work)});
  }

  // Hands the permit to the first waiter, or frees it.
  void unlock() {
    std::optional<Waiter> next;
    {
      std::lock_guard l(m_);
      if (waiters_.empty()) {
        locked_ = false;
        return;
      }
      next.emplace(std::move(waiters_.front()));
      waiters_.pop_front();
    }
    auto ex = next->work;
    boost::asio::post(ex, std::move(next->handler));
  }

  mutable std::mutex m_;
  bool locked_ = false;
  std::deque<Waiter> waiters_;
};

}  // namespace lpfr
