// Whole-file writes that a reader never sees half done: the bytes go to a temporary name in the same
// folder, which is then renamed over the target. The durable form also flushes the file and the
// folder to the disk, so the content survives a power loss once the call has returned.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "error.hpp"

namespace lpfr {

// Suffix of the temporary files; listings of folders written this way skip names ending in it.
inline constexpr std::string_view kTemporaryFileSuffix = ".tmp";

// Creates or replaces `path` with `bytes`. Failure: LpfrError::Io (the temporary file is removed).
[[nodiscard]] Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view bytes);
// The same, with the file and its folder flushed (fsync) before and after the rename; on Windows the
// file is flushed (FlushFileBuffers) and the replace written through (MOVEFILE_WRITE_THROUGH).
[[nodiscard]] Result<void> write_file_durable(const std::filesystem::path& path, std::string_view bytes);
// Removes the file (a missing file is success) and flushes its folder.
[[nodiscard]] Result<void> remove_file_durable(const std::filesystem::path& path);
// The whole file. Failure: LpfrError::Io.
[[nodiscard]] Result<std::string> read_whole_file(const std::filesystem::path& path);

// fsync and fdatasync calls made by this process through the functions above (for benchmarks).
[[nodiscard]] std::uint64_t durable_sync_count();

}  // namespace lpfr
