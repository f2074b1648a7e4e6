#include "log.hpp"

#include <spdlog/spdlog.h>

namespace torvik::app {

std::shared_ptr<spdlog::logger> framework_logger() {
  static const std::shared_ptr<spdlog::logger> logger = [] {
    constexpr const char* kName = "torvik::app";
    if (auto existing = spdlog::get(kName)) {
      return existing;
    }
    const auto base = spdlog::default_logger();
    auto created = base ? base->clone(kName) : std::make_shared<spdlog::logger>(kName);
    try {
      spdlog::register_logger(created);
    } catch (const spdlog::spdlog_ex&) {
      // Registered by another thread meanwhile: use that one.
      if (auto existing = spdlog::get(kName)) {
        return existing;
      }
    }
    return created;
  }();
  return logger;
}

spdlog::logger& log() { return *framework_logger(); }

}  // namespace torvik::app
