// The framework's logger, target "torvik::app". Command arguments never go into it.
#pragma once

#include <memory>

namespace spdlog {
class logger;
}

namespace torvik::app {

// Registered on first use with the default logger's sinks, or shared with a logger of that name that
// is registered already.
[[nodiscard]] std::shared_ptr<spdlog::logger> framework_logger();
[[nodiscard]] spdlog::logger& log();

}  // namespace torvik::app
