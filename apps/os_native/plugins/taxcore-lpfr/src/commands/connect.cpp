#include "commands/families.hpp"

namespace lpfr::commands {

Family connect_commands() { return {}; }

}  // namespace lpfr::commands
