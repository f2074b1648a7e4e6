// `UniqueFd`: the one owner of an open POSIX file descriptor. It closes the descriptor when it goes,
// unless the owner has closed it (to learn the result) or released it.
#pragma once

#include <unistd.h>

#include <utility>

namespace lpfr {

class UniqueFd {
 public:
  UniqueFd() = default;
  // Takes `fd`; a negative value owns nothing.
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] explicit operator bool() const { return fd_ >= 0; }
  // Hands the descriptor over; this owns nothing after it.
  [[nodiscard]] int release() { return std::exchange(fd_, -1); }
  // Closes it now (the result of close(2) ignored); owns nothing after it.
  void reset() {
    if (fd_ >= 0) {
      ::close(std::exchange(fd_, -1));
    }
  }
  // Closes it now and gives close(2)'s result (0, or -1 with errno set); owns nothing after it.
  [[nodiscard]] int close() { return fd_ >= 0 ? ::close(std::exchange(fd_, -1)) : 0; }

 private:
  int fd_ = -1;
};

}  // namespace lpfr
