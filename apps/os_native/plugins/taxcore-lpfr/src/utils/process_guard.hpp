// Keeps what the process holds in memory (the PIN, the TaxCore token, request bodies) out of crash
// dumps. Called first thing at start-up by each program, before any secret is read.
#pragma once

#include "error.hpp"

namespace lpfr {

// Linux: no core file (RLIMIT_CORE 0, soft and hard, so that an unprivileged library or child cannot
// raise it again) and not dumpable, which also keeps other processes of the same user from reading the
// memory through ptrace or /proc. Windows: nothing to do (see the _win file). Failure: LpfrError::Io
// naming the step; the steps before it stay in effect.
[[nodiscard]] Result<void> refuse_core_dumps();

}  // namespace lpfr
