// Where the desktop program keeps its files on this machine: the per-user application-data folder
// named by the application identifier, with the log folder "logs" inside it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

namespace torvik::shell {

struct AppFolders {
  std::filesystem::path data;  // the application's own data folder; the fiscal processor's "lpfr" lies inside
  std::filesystem::path logs;  // the application log folder
};

// Under XDG: $XDG_DATA_HOME (only an absolute one counts) or ~/.local/share, then the identifier.
// Failure: the text saying why no folder could be found. Nothing is created here.
[[nodiscard]] tl::expected<AppFolders, std::string> resolve_app_folders(std::string_view identifier);

// The folder of the openssl tool that the TaxCore token request runs: TORVIK_OPENSSL_DIR, else the
// first PATH entry holding an executable "openssl", else /usr/bin.
[[nodiscard]] std::filesystem::path resolve_openssl_dir();

}  // namespace torvik::shell
