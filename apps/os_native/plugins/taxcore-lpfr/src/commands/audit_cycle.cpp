#include "commands/families.hpp"

namespace lpfr::commands {

Family audit_cycle_commands() { return {}; }

}  // namespace lpfr::commands
