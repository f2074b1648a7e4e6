// Windows side: the per-user application-data folder is already closed to other users by its
// inherited access list, so folders and files are made with the defaults and nothing is narrowed.
#include "utils/private_files.hpp"

#include <fmt/format.h>

#include <fstream>
#include <system_error>

namespace lpfr {

Result<void> ensure_private_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    return tl::unexpected(IoFailure{ec, fmt::format("creating folder {}", dir.string())});
  }
  return {};
}

Result<void> create_private_file(const std::filesystem::path& file) {
  std::error_code ec;
  if (std::filesystem::exists(file, ec)) {
    return {};
  }
  std::ofstream out(file, std::ios::binary | std::ios::app);
  if (!out) {
    return tl::unexpected(IoFailure{std::make_error_code(std::errc::io_error), fmt::format("creating {}", file.string())});
  }
  return {};
}

Result<bool> narrow_to_owner(const std::filesystem::path&) { return false; }

}  // namespace lpfr
