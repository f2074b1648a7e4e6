// The logger of one target ("lpfr::card", "lpfr::taxcore", "torvik::app", …): made once from the
// default logger's sinks and registered, so the application's logging set-up reaches every target.
#pragma once

#include <memory>
#include <string>

#include <spdlog/logger.h>

namespace lpfr {

// Gets or registers the logger named `target`, logging from Debug up; thread-safe, never null.
[[nodiscard]] std::shared_ptr<spdlog::logger> named_logger(const std::string& target);

// The same at the default logger's own level (the desktop program's targets).
[[nodiscard]] std::shared_ptr<spdlog::logger> default_level_logger(const std::string& target);

}  // namespace lpfr
