// One piece of shared state behind its own mutex. Readers get a copy; the lock is held only for the
// copy, the store or the short critical section handed to `with`, never across a wait.
#pragma once

#include <mutex>
#include <utility>

namespace lpfr {

template <class T>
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
  mutable std::mutex mutex_;
  T value_{};
};

}  // namespace lpfr
