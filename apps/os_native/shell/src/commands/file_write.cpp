#include "torvik/shell/file_write.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <random>
#include <system_error>
#include <vector>

#include "build_config.hpp"
#include "torvik/shell/folders.hpp"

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

struct PathParts {
  std::string dir;  // without empty and "." components; "" is the root folder
  std::string name;
};

// `path` split, checked for form: absolute, no NUL, no "..", ending in a file name.
tl::expected<PathParts, std::string> split_path(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) {
    return fail(kWriteFailed, "path holds a NUL character");
  }
  if (!path.starts_with('/')) {
    return fail(kWriteFailed, "path is not absolute");
  }
  std::vector<std::string_view> parts;
  std::size_t start = 1;
  while (start <= path.size()) {
    auto end = path.find('/', start);
    if (end == std::string_view::npos) {
      end = path.size();
    }
    const std::string_view part = path.substr(start, end - start);
    if (part == "..") {
      return fail(kWriteFailed, "path holds a \"..\" component");
    }
    parts.push_back(part);
    start = end + 1;
  }
  const auto cut = path.find_last_of('/');
  const std::string_view name = path.substr(cut + 1);
  if (name.empty() || name == ".") {
    return fail(kWriteFailed, "path does not end in a file name");
  }
  PathParts out;
  out.name = std::string(name);
  parts.pop_back();
  for (const std::string_view part : parts) {
    if (!part.empty() && part != ".") {
      out.dir += "/";
      out.dir += part;
    }
  }
  return out;
}

// `dir` (absolute, without "..") with every symbolic link resolved; the folders that do not exist
// yet are appended as written. "" is the root folder. A dangling link in the folder part is refused
// (its destination could be made anywhere); other refusals of the system are its errno.
tl::expected<std::string, std::string> resolve_folder(const std::string& dir) {
  std::string head = dir.empty() ? std::string("/") : dir;
  std::string tail;  // the missing folders, each as "/name"
  for (;;) {
    char* real = ::realpath(head.c_str(), nullptr);
    if (real != nullptr) {
      std::string out(real);
      std::free(real);
      if (out == "/") {
        out.clear();
      }
      return out + tail;
    }
    const int err = errno;
    struct stat st {};
    if (err == ENOENT && ::lstat(head.c_str(), &st) == 0) {
      return tl::unexpected(std::string(kPathNotAdmitted));
    }
    if ((err != ENOENT && err != ENOTDIR) || head == "/") {
      return fail(kWriteFailed, os_error_text(err));
    }
    const auto cut = head.find_last_of('/');
    tail = head.substr(cut) + tail;
    head = cut == 0 ? std::string("/") : head.substr(0, cut);
  }
}

// `path` lies inside `folder` (both canonical, "" the root), or is it when `or_equal`.
bool inside(const std::string& path, const std::string& folder, bool or_equal) {
  if (or_equal && path == folder) {
    return true;
  }
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

// The resolved folder part, "/", then the file name as given.
tl::expected<std::string, std::string> canonical(std::string_view path) {
  auto parts = split_path(path);
  if (!parts) {
    return tl::unexpected(std::move(parts.error()));
  }
  auto dir = resolve_folder(parts->dir);
  if (!dir) {
    return tl::unexpected(std::move(dir.error()));
  }
  return *dir + "/" + parts->name;
}

tl::expected<void, std::string> write_whole(const std::string& dir, const std::string& target,
                                            std::span<const std::uint8_t> contents) {
  if (const int err = make_dirs(dir); err != 0) {
    return fail(kParentFailed, os_error_text(err));
  }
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

}  // namespace

std::string os_error_text(int code) {
  return fmt::format("{} (os error {})", std::system_category().message(code), code);
}

WriteScope::WriteScope(std::vector<std::filesystem::path> own, std::vector<std::filesystem::path> closed)
    : own_(std::move(own)), closed_(std::move(closed)) {}

void WriteScope::note_saved(std::string_view path) {
  auto c = canonical(path);
  if (!c) {
    return;  // a path of a form that admit refuses anyway
  }
  std::lock_guard lock(mutex_);
  saved_.insert(std::move(*c));
}

tl::expected<std::string, std::string> WriteScope::admit(std::string_view path) const {
  auto c = canonical(path);
  if (!c) {
    return tl::unexpected(std::move(c.error()));
  }
  {
    std::lock_guard lock(mutex_);
    if (saved_.contains(*c)) {
      return std::move(*c);
    }
  }
  // The folders are resolved at each call: they may be made, or be links, after the scope was.
  const auto resolved = [](const std::filesystem::path& folder) -> std::optional<std::string> {
    if (!folder.is_absolute()) {
      return std::nullopt;
    }
    std::string text = folder.lexically_normal().string();
    while (!text.empty() && text.back() == '/') {
      text.pop_back();
    }
    auto dir = resolve_folder(text);
    return dir ? std::optional<std::string>(std::move(*dir)) : std::nullopt;
  };
  for (const auto& folder : closed_) {
    // A closed folder that cannot be resolved closes everything.
    const auto closed = resolved(folder);
    if (!closed || inside(*c, *closed, true)) {
      return tl::unexpected(std::string(kPathNotAdmitted));
    }
  }
  for (const auto& folder : own_) {
    if (const auto own = resolved(folder); own && inside(*c, *own, false)) {
      return std::move(*c);
    }
  }
  return tl::unexpected(std::string(kPathNotAdmitted));
}

std::shared_ptr<WriteScope> program_write_scope() {
  auto folders = resolve_app_folders(build::kIdentifier);
  if (!folders) {
    return std::make_shared<WriteScope>(std::vector<std::filesystem::path>{}, std::vector<std::filesystem::path>{});
  }
  return std::make_shared<WriteScope>(std::vector<std::filesystem::path>{folders->data},
                                      std::vector<std::filesystem::path>{folders->data / "lpfr", folders->logs});
}

tl::expected<void, std::string> write_file_bytes(const WriteScope& scope, std::string_view path,
                                                 std::span<const std::uint8_t> contents) {
  auto target = scope.admit(path);
  if (!target) {
    return tl::unexpected(std::move(target.error()));
  }
  const auto cut = target->find_last_of('/');
  return write_whole(target->substr(0, cut), *target, contents);
}

}  // namespace torvik::shell
