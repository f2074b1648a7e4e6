#include "commands/families.hpp"

namespace lpfr::commands {

Family reader_commands() { return {}; }

}  // namespace lpfr::commands
