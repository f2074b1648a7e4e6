// Folders and files that only their owner may use, whatever the umask: the fiscal processor's tree
// (the store holds every receipt and buyer id) and the desktop program's own data folder.
#pragma once

#include <filesystem>

#include "error.hpp"

namespace lpfr {

// Creates the folder with all missing parents, each new one with access for its owner only (0700);
// an existing folder is success and keeps its mode. Failure: LpfrError::Io with the system error (a
// file where a folder should be is "Not a directory").
[[nodiscard]] Result<void> ensure_private_dir(const std::filesystem::path& dir);

// Creates the file empty with access for its owner only (0600) when it is missing; an existing file
// is left as it is. A symbolic link in its place is not followed. Failure: LpfrError::Io.
[[nodiscard]] Result<void> create_private_file(const std::filesystem::path& file);

// Takes every group and other permission from an existing folder or file, without following a
// symbolic link: true when it had any, false when it had none or does not exist. Failure: LpfrError::Io.
[[nodiscard]] Result<bool> narrow_to_owner(const std::filesystem::path& path);

}  // namespace lpfr
