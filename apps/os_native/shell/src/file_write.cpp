#include "torvik/shell/file_write.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <random>
#include <system_error>

namespace torvik::shell {
namespace {

constexpr std::string_view kParentFailed = "Failed creating parent directory: ";
constexpr std::string_view kWriteFailed = "Failed writing file: ";

tl::unexpected<std::string> fail(std::string_view prefix, std::string_view reason) {
  return tl::unexpected(std::string(prefix) + std::string(reason));
}

bool is_dir(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Makes `dir` and its missing parents; the errno of the first refusal, or 0. A name that exists but
// is no folder reports the refusal of mkdir (EEXIST, or ENOTDIR below a file).
int make_dirs(const std::string& dir) {
  if (dir.empty() || is_dir(dir)) {
    return 0;
  }
  if (::mkdir(dir.c_str(), 0777) == 0) {
    return 0;
  }
  int err = errno;
  if (err == ENOENT) {
    const auto cut = dir.find_last_of('/');
    if (cut != std::string::npos && cut != 0) {
      if (const int up = make_dirs(dir.substr(0, cut)); up != 0) {
        return up;
      }
      if (::mkdir(dir.c_str(), 0777) == 0) {
        return 0;
      }
      err = errno;
    }
  }
  // Made meanwhile by someone else: fine.
  return is_dir(dir) ? 0 : err;
}

std::string temp_name() {
  std::random_device rd;
  return fmt::format(".torvik-{:08x}{:08x}.tmp", rd(), rd());
}

int write_all(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return errno;
    }
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

}  // namespace

std::string os_error_text(int code) {
  return fmt::format("{} (os error {})", std::system_category().message(code), code);
}

tl::expected<void, std::string> write_file_bytes(std::string_view path, std::span<const std::uint8_t> contents) {
  // The path comes from the page; it is taken as a whole path the save dialog gave, nothing else.
  if (path.find('\0') != std::string_view::npos) {
    return fail(kWriteFailed, "path holds a NUL character");
  }
  if (!path.starts_with('/')) {
    return fail(kWriteFailed, "path is not absolute");
  }
  std::size_t start = 1;
  while (start <= path.size()) {
    auto end = path.find('/', start);
    if (end == std::string_view::npos) {
      end = path.size();
    }
    if (path.substr(start, end - start) == "..") {
      return fail(kWriteFailed, "path holds a \"..\" component");
    }
    start = end + 1;
  }
  const auto cut = path.find_last_of('/');
  const std::string_view name = path.substr(cut + 1);
  if (name.empty() || name == ".") {
    return fail(kWriteFailed, "path does not end in a file name");
  }

  const std::string dir(path.substr(0, cut));  // "" for a file in the root folder
  if (const int err = make_dirs(dir); err != 0) {
    return fail(kParentFailed, os_error_text(err));
  }

  const std::string target(path);
  const std::string temp = dir + "/" + temp_name();
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) {
    return fail(kWriteFailed, os_error_text(errno));
  }
  // A replaced file keeps its permission bits.
  int err = 0;
  struct stat old {};
  if (::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode) && ::fchmod(fd, old.st_mode & 07777) != 0) {
    err = errno;
  }
  if (err == 0) {
    err = write_all(fd, contents);
  }
  if (err == 0 && ::fsync(fd) != 0) {
    err = errno;
  }
  if (::close(fd) != 0 && err == 0) {
    err = errno;
  }
  // rename replaces a symbolic link at the target rather than writing through it.
  if (err == 0 && ::rename(temp.c_str(), target.c_str()) != 0) {
    err = errno;
  }
  if (err != 0) {
    ::unlink(temp.c_str());
    return fail(kWriteFailed, os_error_text(err));
  }
  return {};
}

}  // namespace torvik::shell
