#include "commands/families.hpp"

namespace lpfr::commands {

Family store_stats_commands() { return {}; }

}  // namespace lpfr::commands
