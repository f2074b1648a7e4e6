// A retry back-off for a remote service: after a failure no try until an interval has passed; the
// interval doubles with each further failure up to a ceiling and starts again after a success. The
// caller passes the time, so tests move a clock instead of waiting. Thread-safe.
#pragma once

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>

#include "error.hpp"
#include "utils/async_mutex.hpp"

namespace lpfr {

// The audit package submission after TaxCore was unavailable: the sweep's own interval first.
inline constexpr std::chrono::milliseconds kSubmissionBackoffFirst{300'000};
inline constexpr std::chrono::milliseconds kSubmissionBackoffCeiling{3'600'000};
// After a failed token request no other starts for this long.
inline constexpr std::chrono::milliseconds kTokenBackoff{60'000};

class RetryBackoff {
 public:
  using Clock = std::chrono::steady_clock;

  RetryBackoff(std::chrono::milliseconds first, std::chrono::milliseconds ceiling) : first_(first), ceiling_(ceiling) {}

  // True when a try may start at `now`.
  [[nodiscard]] bool ready(Clock::time_point now) const {
    std::lock_guard l(m_);
    return !next_try_ || now >= *next_try_;
  }

  // Records a failure at `now`; true when it begins a run of failures (the first since a success).
  bool failed(Clock::time_point now) {
    std::lock_guard l(m_);
    const bool first = failures_ == 0;
    const auto wait = failures_ == 0 ? first_ : std::min(ceiling_, current_ * 2);
    current_ = wait;
    ++failures_;
    next_try_ = now + wait;
    return first;
  }

  // Records a success; true when it ends a run of failures.
  bool succeeded() {
    std::lock_guard l(m_);
    const bool ended = failures_ > 0;
    failures_ = 0;
    current_ = first_;
    next_try_.reset();
    return ended;
  }

  // A shorter first interval for a whole-program test that cycles outages within minutes.
  void set_first_for_testing(std::chrono::milliseconds first) {
    std::lock_guard l(m_);
    first_ = first;
    current_ = first;
  }

  // The wait set by the last failure (zero after a success).
  [[nodiscard]] std::chrono::milliseconds current_wait() const {
    std::lock_guard l(m_);
    return failures_ == 0 ? std::chrono::milliseconds(0) : current_;
  }

 private:
  mutable std::mutex m_;
  std::chrono::milliseconds first_;
  const std::chrono::milliseconds ceiling_;
  std::chrono::milliseconds current_{first_};
  int failures_ = 0;
  std::optional<Clock::time_point> next_try_;
};

// The token request of the process: at most one in flight (callers queue on `lock` and then find the
// token or the failure it left), and after a failure no other until kTokenBackoff has passed.
struct TokenFlight {
  AsyncMutex lock;
  std::mutex m;
  std::optional<LpfrError> last_failure;
  std::chrono::steady_clock::time_point failed_at{};
};

}  // namespace lpfr
