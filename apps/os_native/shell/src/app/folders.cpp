/*
 * Works out the user's data and log folders from the environment and the application identifier,
 * without creating them.
 */
#include "torvik/shell/folders.hpp"

#include <cstdlib>
#include <optional>
#include <system_error>

#include "utils/openssl_dir.hpp"

namespace torvik::shell {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  // A variable set to nothing counts as unset.
  if (v == nullptr || *v == '\0') {
    return std::nullopt;
  }
  return std::string(v);
}

}  // namespace

tl::expected<AppFolders, std::string> resolve_app_folders(std::string_view identifier) {
  // The identifier becomes a single path component; a slash or ".." could lead outside the data
  // folder.
  if (identifier.empty() || identifier.find('/') != std::string_view::npos || identifier == "." ||
      identifier == "..") {
    return tl::unexpected("the application identifier \"" + std::string(identifier) + "\" is not a folder name");
  }
  fs::path base;
  // A relative XDG_DATA_HOME is passed over in favour of HOME: with HOME=/home/user the base is
  // /home/user/.local/share.
  if (auto xdg = env_text("XDG_DATA_HOME"); xdg && fs::path(*xdg).is_absolute()) {
    base = fs::path(*xdg);
  } else if (auto home = env_text("HOME"); home && fs::path(*home).is_absolute()) {
    base = fs::path(*home) / ".local" / "share";
  } else {
    return tl::unexpected(std::string("the user's data folder is unknown: neither XDG_DATA_HOME nor HOME is an absolute path"));
  }
  AppFolders folders;
  folders.data = base / std::string(identifier);
  folders.logs = folders.data / "logs";
  return folders;
}

fs::path resolve_openssl_dir() { return lpfr::openssl_dir_from_environment(); }

}  // namespace torvik::shell
