#include "commands/families.hpp"

namespace lpfr::commands {

Family taxcore_data_commands() { return {}; }

}  // namespace lpfr::commands
