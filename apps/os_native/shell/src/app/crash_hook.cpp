/*
 * Passes the log folder on to the diagnostics code's crash hook.
 */
#include "crash_hook.hpp"

#include "torvik/shell/diagnostics.hpp"

namespace torvik::shell {

void install_crash_hook(const std::filesystem::path& log_dir) { diagnostics::install_crash_hook(log_dir); }

}  // namespace torvik::shell
