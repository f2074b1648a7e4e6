// Audit packages on their way to TaxCore through the real stack: an application set up by the plugin's
// own sequence over a temporary data folder, the card simulator behind the real pcscd for signing, the
// TaxCore double on loopback (which opens every package with TaxCore's key taken from the simulator),
// and a sleep the test opens pass by pass. Skipped without the simulator's control channel.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "support/audit_sweep_bench.hpp"
#include "support/log_capture.hpp"
#include "utils/log.hpp"

namespace lpfr::testing {

class SweepBench : public AuditSweepBench {
 protected:
  void SetUp() override { set_up_signing("h9-audit-submission"); }
};

}  // namespace lpfr::testing
