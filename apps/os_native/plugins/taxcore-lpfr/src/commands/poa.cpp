#include "commands/families.hpp"

namespace lpfr::commands {

Family poa_commands() { return {}; }

}  // namespace lpfr::commands
