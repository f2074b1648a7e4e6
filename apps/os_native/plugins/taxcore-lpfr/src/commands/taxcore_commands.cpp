#include "commands/families.hpp"

namespace lpfr::commands {

Family taxcore_command_commands() { return {}; }

}  // namespace lpfr::commands
