// The body of write_file_bytes: a file at the path the user chose in the save dialog, written whole.
// Which paths the page may name is a WriteScope: those the save dialog handed back in this run, and
// those inside the program's own folders; any other path is refused before anything is touched.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

namespace torvik::shell {

inline constexpr std::string_view kPathNotAdmitted =
    "Failed writing file: the path was not chosen in a save dialog and is not in the application's own folders";

// The paths write_file_bytes may write. Paths are compared in their canonical form: the folder part
// with every symbolic link resolved (the folders still missing taken as written), then the file
// name as given, so a link at the file name itself is replaced, never written through. Thread-safe.
class WriteScope {
 public:
  // `own`: folders whose contents the page may write; `closed`: folders inside them it may not.
  WriteScope(std::vector<std::filesystem::path> own, std::vector<std::filesystem::path> closed);

  // A path the save dialog answered; kept for the rest of the run.
  void note_saved(std::string_view path);

  // The canonical path to write, or the failure text (kPathNotAdmitted, or what is wrong with the
  // path's form or its folders).
  [[nodiscard]] tl::expected<std::string, std::string> admit(std::string_view path) const;

 private:
  std::vector<std::filesystem::path> own_;
  std::vector<std::filesystem::path> closed_;
  mutable std::mutex mutex_;
  std::set<std::string> saved_;
};

// The program's own: the application-data folder, without the fiscal processor's folder "lpfr"
// and the log folder, which hold the fiscal records and the program's own records.
[[nodiscard]] std::shared_ptr<WriteScope> program_write_scope();

// Admits `path` by `scope`, makes its missing folders, then writes `contents` to a temporary file
// beside it and renames that over it, so a reader sees the old file or the new one, never a part.
// Refused before anything is touched: a path with a NUL, a relative path, a ".." component, one that
// does not end in a file name, or one the scope does not admit. Failures: "Failed creating parent
// directory: " or "Failed writing file: " followed by the reason ("<system message> (os error N)"
// for the system's refusals).
[[nodiscard]] tl::expected<void, std::string> write_file_bytes(const WriteScope& scope, std::string_view path,
                                                               std::span<const std::uint8_t> contents);

// "<system message> (os error N)" for an errno value.
[[nodiscard]] std::string os_error_text(int code);

}  // namespace torvik::shell
