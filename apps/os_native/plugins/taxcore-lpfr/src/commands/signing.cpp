#include "commands/families.hpp"

namespace lpfr::commands {

Family signing_commands() { return {}; }

}  // namespace lpfr::commands
