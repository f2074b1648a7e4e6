/*
 * Finds or creates spdlog loggers by name, holding one mutex across lookup, creation and
 * registration so that concurrent callers share one logger. An existing logger is returned with
 * its level untouched, so whichever call creates it decides the level.
 */
#include "utils/log.hpp"

#include <mutex>
#include <optional>

#include <spdlog/spdlog.h>

namespace lpfr {

namespace {

std::shared_ptr<spdlog::logger> registered_logger(const std::string& target,
                                                  std::optional<spdlog::level::level_enum> level) {
  static std::mutex mutex;
  const std::lock_guard lock(mutex);
  if (auto existing = spdlog::get(target)) {
    return existing;
  }
  const auto base = spdlog::default_logger();
  // A clone shares the default logger's sinks; without a default logger, the new one has no sinks
  // and writes nothing.
  auto created = base ? base->clone(target) : std::make_shared<spdlog::logger>(target);
  if (level) {
    created->set_level(*level);
  }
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

}  // namespace

std::shared_ptr<spdlog::logger> named_logger(const std::string& target) {
  // Targets under "lpfr" log from Debug up.
  return registered_logger(target, spdlog::level::debug);
}

std::shared_ptr<spdlog::logger> default_level_logger(const std::string& target) {
  return registered_logger(target, std::nullopt);
}

}  // namespace lpfr
