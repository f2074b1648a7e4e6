// The crash hook of the desktop program: from its installation on, a fatal error on any thread is
// recorded in the application log folder for the next start's diagnostics snapshot.
#pragma once

#include <filesystem>

namespace torvik::shell {

// Called once, by the set-up step, with the application log folder. Never fails.
void install_crash_hook(const std::filesystem::path& log_dir);

}  // namespace torvik::shell
