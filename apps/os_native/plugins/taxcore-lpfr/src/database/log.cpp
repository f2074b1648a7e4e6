#include "database/log.hpp"

#include <spdlog/spdlog.h>

namespace lpfr {

std::shared_ptr<spdlog::logger> store_logger() {
  static const std::shared_ptr<spdlog::logger> logger = [] {
    constexpr const char* kName = "lpfr";
    if (auto existing = spdlog::get(kName)) {
      return existing;
    }
    const auto base = spdlog::default_logger();
    auto created = base ? base->clone(kName) : std::make_shared<spdlog::logger>(kName);
    created->set_level(spdlog::level::debug);
    try {
      spdlog::register_logger(created);
    } catch (const spdlog::spdlog_ex&) {
      // Registered elsewhere in the meantime: use that one.
      if (auto existing = spdlog::get(kName)) {
        return existing;
      }
    }
    return created;
  }();
  return logger;
}

}  // namespace lpfr
