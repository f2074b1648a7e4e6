// Captures the lines of the "lpfr::taxcore" logger while it lives.
#pragma once

#include "support/log_capture.hpp"

namespace lpfr::testing {

struct TaxcoreLogCapture : LogCapture {
  TaxcoreLogCapture() : LogCapture("lpfr::taxcore") {}
};

}  // namespace lpfr::testing
