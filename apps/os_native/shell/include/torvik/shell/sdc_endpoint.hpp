// The shared state of the SDC proxy: the one E-SDC endpoint the interface configured, if any. It
// lives for the whole process and starts empty; nothing of it is stored on disk.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace torvik::shell {

// Thread-safe; the lock is held only to copy or replace the value.
class SdcEndpoint {
 public:
  [[nodiscard]] std::optional<std::string> get() const {
    std::lock_guard lock(mutex_);
    return url_;
  }
  void set(std::optional<std::string> url) {
    std::lock_guard lock(mutex_);
    url_ = std::move(url);
  }

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> url_;
};

}  // namespace torvik::shell
