// The body of write_file_bytes: a file at the path the user chose in the save dialog, written whole.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

namespace torvik::shell {

// Makes the missing folders of `path`, then writes `contents` to a temporary file beside it and
// renames that over `path`, so a reader sees the old file or the new one, never a part. Refused
// before anything is touched: a path with a NUL, a relative path, a ".." component, or one that does
// not end in a file name. Failures: "Failed creating parent directory: " or "Failed writing file: "
// followed by the reason ("<system message> (os error N)" for the system's refusals).
[[nodiscard]] tl::expected<void, std::string> write_file_bytes(std::string_view path,
                                                               std::span<const std::uint8_t> contents);

// "<system message> (os error N)" for an errno value.
[[nodiscard]] std::string os_error_text(int code);

}  // namespace torvik::shell
