// The folder of TSPL debug dumps, "torvik-tspl-debug" in the user's own temporary folder: made
// when missing, then written one whole file at a time. dump_folder.cpp is the POSIX side,
// dump_folder_win.cpp the Windows one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include <tl/expected.hpp>

namespace torvik::shell {

class DumpFolder {
 public:
  virtual ~DumpFolder() = default;
  // Creates or replaces `name` (a bare file name) with exactly `bytes`, never a part of them.
  // Failure: the system's text.
  virtual tl::expected<void, std::string> write(const std::string& name, std::span<const std::uint8_t> bytes) = 0;
};

// Makes `dir` with any missing parents and opens it; failure: the system's text.
[[nodiscard]] tl::expected<std::unique_ptr<DumpFolder>, std::string> open_dump_folder(const std::filesystem::path& dir);

// The temporary folder the system gives this user: on POSIX $TMPDIR, else $XDG_RUNTIME_DIR (absolute
// ones only), else /tmp; on Windows GetTempPath2W, or GetTempPathW where that call is missing.
[[nodiscard]] std::filesystem::path user_temp_dir();

}  // namespace torvik::shell
