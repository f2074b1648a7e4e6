/*
 * Looks up the "lpfr" logger on the first call and keeps that pointer.
 */
#include "database/log.hpp"
#include "utils/log.hpp"

#include <spdlog/spdlog.h>

namespace lpfr {

std::shared_ptr<spdlog::logger> store_logger() {
  static const std::shared_ptr<spdlog::logger> logger = named_logger("lpfr");
  return logger;
}

}  // namespace lpfr
