// One piece of shared state behind its own mutex. Readers get a copy; the lock is held only for the
// copy, the store or the short critical section handed to `with`, never across a wait.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <utility>

namespace lpfr {

// A mutex that hands itself to waiters in the order they asked (a ticket lock). std::mutex lets the
// thread that just unlocked take it again at once, so a caller doing one exchange could wait behind
// every exchange of a long signing instead of behind the one in flight.
class FairMutex {
 public:
  void lock() {
    std::unique_lock l(m_);
    const std::uint64_t ticket = next_++;
    turn_.wait(l, [&] { return serving_ == ticket; });
  }
  void unlock() {
    {
      const std::lock_guard l(m_);
      ++serving_;
    }
    turn_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable turn_;
  std::uint64_t next_ = 0;
  std::uint64_t serving_ = 0;
};

template <class T, class Mutex = std::mutex>
class Cell {
 public:
  Cell() = default;
  explicit Cell(T initial) : value_(std::move(initial)) {}
  Cell(const Cell&) = delete;
  Cell& operator=(const Cell&) = delete;

  [[nodiscard]] T get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }

  // The previous content is destroyed after the lock is released.
  void set(T value) {
    {
      std::lock_guard lock(mutex_);
      std::swap(value_, value);
    }
  }

  // Runs f(T&) under the lock. f must not take another cell's lock.
  template <class F>
  decltype(auto) with(F&& f) {
    std::lock_guard lock(mutex_);
    return std::forward<F>(f)(value_);
  }

 private:
  mutable Mutex mutex_;
  T value_{};
};

}  // namespace lpfr
