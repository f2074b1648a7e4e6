// Windows side: no core file is written by the process itself; the crash dumps of Windows Error
// Reporting follow the machine's own policy (LocalDumps), which the program leaves to its owner.
#include "utils/process_guard.hpp"

namespace lpfr {

Result<void> refuse_core_dumps() { return {}; }

}  // namespace lpfr
