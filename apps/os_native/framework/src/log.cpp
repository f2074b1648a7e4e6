/*
 * Keeps the framework's logger in a function-local static, which is initialised once even under
 * concurrent first calls.
 */
#include "log.hpp"

#include "utils/log.hpp"

namespace torvik::app {

std::shared_ptr<spdlog::logger> framework_logger() {
  static const std::shared_ptr<spdlog::logger> logger = lpfr::default_level_logger("torvik::app");
  return logger;
}

spdlog::logger& log() { return *framework_logger(); }

}  // namespace torvik::app
