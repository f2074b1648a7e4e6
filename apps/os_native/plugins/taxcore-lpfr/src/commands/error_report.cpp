#include "commands/families.hpp"

namespace lpfr::commands {

Family error_report_commands() { return {}; }

}  // namespace lpfr::commands
