// The logger of target "lpfr", which the store writes to (registered on first use, shared with any
// other module that asks the registry for that target).
#pragma once

#include <memory>

namespace spdlog {
class logger;
}

namespace lpfr {

[[nodiscard]] std::shared_ptr<spdlog::logger> store_logger();

}  // namespace lpfr
