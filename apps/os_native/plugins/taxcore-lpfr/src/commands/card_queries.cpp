#include "commands/families.hpp"

namespace lpfr::commands {

Family card_query_commands() { return {}; }

}  // namespace lpfr::commands
