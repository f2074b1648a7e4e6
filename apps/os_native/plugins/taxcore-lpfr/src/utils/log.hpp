// The logger of one target ("lpfr::card", "lpfr::taxcore", …): made once from the default logger's
// sinks and registered, so the application's logging set-up reaches every target.
#pragma once

#include <memory>
#include <string>

#include <spdlog/logger.h>

namespace lpfr {

// Gets or registers the logger named `target`; thread-safe, never null.
[[nodiscard]] std::shared_ptr<spdlog::logger> named_logger(const std::string& target);

}  // namespace lpfr
