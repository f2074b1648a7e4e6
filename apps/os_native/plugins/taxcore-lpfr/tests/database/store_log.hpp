// Captures the lines of the "lpfr" logger, the store's, while it lives.
#pragma once

#include "support/log_capture.hpp"

namespace lpfr::testing {

struct StoreLog : LogCapture {
  using Line = LogLine;
  StoreLog() : LogCapture("lpfr") {}
};

}  // namespace lpfr::testing
