#include "utils/log.hpp"

#include <mutex>

#include <spdlog/spdlog.h>

namespace lpfr {

std::shared_ptr<spdlog::logger> named_logger(const std::string& target) {
  static std::mutex mutex;
  const std::lock_guard lock(mutex);
  if (auto existing = spdlog::get(target)) {
    return existing;
  }
  const auto base = spdlog::default_logger();
  auto created = base ? base->clone(target) : std::make_shared<spdlog::logger>(target);
  // Targets under "lpfr" log from Debug up.
  created->set_level(spdlog::level::debug);
  try {
    spdlog::register_logger(created);
  } catch (const spdlog::spdlog_ex&) {
    // Registered outside this function in the meantime: use that one.
    if (auto existing = spdlog::get(target)) {
      return existing;
    }
  }
  return created;
}

}  // namespace lpfr
