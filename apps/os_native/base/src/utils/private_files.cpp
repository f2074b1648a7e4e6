/*
 * Creates folders and files for their owner alone and strips wider access from existing ones.
 * Modes are set again after creation, because mkdir and open filter the requested mode through the
 * umask. ensure_private_dir collects the missing folders on the way up, then make_one creates them
 * on the way down.
 */
#include "utils/private_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "utils/unique_fd.hpp"

namespace lpfr {
namespace {

constexpr mode_t kOwnerFolder = 0700;
constexpr mode_t kOwnerFile = 0600;
constexpr mode_t kGroupAndOther = 077;

IoFailure io_failure(int err, std::string context) {
  return IoFailure{std::error_code(err, std::generic_category()), std::move(context)};
}

// mkdir applies the umask; a umask that takes owner bits (0277 ...) must not leave an unusable folder.
Result<void> make_one(const std::filesystem::path& dir) {
  if (::mkdir(dir.c_str(), kOwnerFolder) != 0) {
    const int err = errno;
    struct stat st {};
    // A folder that appeared since the caller's check is accepted with the mode it has. stat
    // follows links, so a link to a folder counts too.
    if (err == EEXIST && ::stat(dir.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) {
        return {};
      }
      return tl::unexpected(io_failure(ENOTDIR, fmt::format("creating folder {}", dir.string())));
    }
    return tl::unexpected(io_failure(err, fmt::format("creating folder {}", dir.string())));
  }
  if (::chmod(dir.c_str(), kOwnerFolder) != 0) {
    return tl::unexpected(io_failure(errno, fmt::format("setting the mode of folder {}", dir.string())));
  }
  return {};
}

}  // namespace

Result<void> ensure_private_dir(const std::filesystem::path& dir) {
  // The missing folders, innermost first; the first one that exists ends the walk.
  std::vector<std::filesystem::path> missing;
  for (std::filesystem::path p = dir; !p.empty(); p = p.parent_path()) {
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) {
        return tl::unexpected(io_failure(ENOTDIR, fmt::format("creating folder {}", dir.string())));
      }
      break;
    }
    missing.push_back(p);
    // The root is its own parent and would loop forever; a relative path ends at the empty path
    // instead.
    if (p == p.parent_path()) {
      break;
    }
  }
  // Parents come first: for a/b/c with only a present, the list is a/b/c, a/b, and walking it
  // backwards makes a/b before a/b/c.
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (auto made = make_one(*it); !made) {
      return made;
    }
  }
  return {};
}

Result<void> create_private_file(const std::filesystem::path& file) {
  // O_EXCL makes the existence check and the creation one step, so a file that is already there
  // gives EEXIST and is never opened or truncated.
  UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kOwnerFile));
  if (!fd) {
    if (errno == EEXIST) {
      return {};
    }
    return tl::unexpected(io_failure(errno, fmt::format("creating {}", file.string())));
  }
  const int rc = ::fchmod(fd.get(), kOwnerFile);
  // Saved before reset, because closing the descriptor can overwrite errno.
  const int err = errno;
  fd.reset();
  if (rc != 0) {
    return tl::unexpected(io_failure(err, fmt::format("setting the mode of {}", file.string())));
  }
  return {};
}

Result<bool> narrow_to_owner(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) {
      return false;
    }
    return tl::unexpected(io_failure(errno, fmt::format("reading the mode of {}", path.string())));
  }
  // chmod would act on a link's target, so links are left alone.
  if (S_ISLNK(st.st_mode) || (st.st_mode & kGroupAndOther) == 0) {
    return false;
  }
  // Keeps the owner, set-id and sticky bits: 0644 becomes 0600 and 02750 becomes 02700.
  if (::chmod(path.c_str(), st.st_mode & 07700) != 0) {
    return tl::unexpected(io_failure(errno, fmt::format("narrowing the mode of {}", path.string())));
  }
  return true;
}

}  // namespace lpfr
