#include "commands/families.hpp"

namespace lpfr::commands {

Family local_audit_commands() { return {}; }

}  // namespace lpfr::commands
