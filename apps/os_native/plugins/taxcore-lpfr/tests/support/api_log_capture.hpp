// Captures the lines of the "lpfr::api" logger while it lives.
#pragma once

#include <vector>

#include "support/log_capture.hpp"

namespace lpfr::testing {

using ApiLogLine = LogLine;

struct ApiLogCapture : LogCapture {
  ApiLogCapture() : LogCapture("lpfr::api") {}

  // The captured lines of one level, in order.
  [[nodiscard]] std::vector<LogLine> at(spdlog::level::level_enum level) const {
    std::vector<LogLine> out;
    for (const auto& l : lines()) {
      if (l.level == level) {
        out.push_back(l);
      }
    }
    return out;
  }
};

}  // namespace lpfr::testing
