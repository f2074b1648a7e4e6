#include "commands/families.hpp"

namespace lpfr::commands {

Family audit_package_commands() { return {}; }

}  // namespace lpfr::commands
