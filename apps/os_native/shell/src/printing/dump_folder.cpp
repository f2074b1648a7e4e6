// The dump folder on POSIX. A shared temporary folder such as /tmp lets anyone create names in it,
// so the folder is opened without following a link and must belong to this user alone; files are
// then made relative to that open folder.
#include "torvik/shell/dump_folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "os_error_text.hpp"

namespace torvik::shell {
namespace {

namespace fs = std::filesystem;

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  [[nodiscard]] int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

tl::expected<void, std::string> write_all(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return tl::unexpected(detail::system_text(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

class PosixDumpFolder final : public DumpFolder {
 public:
  explicit PosixDumpFolder(int fd) : fd_(fd) {}

  // Written to a temporary name and renamed, so the file holds the old payload or the new one whole.
  tl::expected<void, std::string> write(const std::string& name, std::span<const std::uint8_t> bytes) override {
    static std::atomic<unsigned> counter{0};
    const std::string temp = fmt::format(".tspl-{}-{}.tmp", ::getpid(), counter.fetch_add(1));
    Fd fd(::openat(fd_.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0) {
      return tl::unexpected(detail::system_text(errno));
    }
    auto written = write_all(fd.get(), bytes);
    if (written && ::close(fd.release()) != 0) {
      written = tl::unexpected(detail::system_text(errno));
    }
    if (written && ::renameat(fd_.get(), temp.c_str(), fd_.get(), name.c_str()) != 0) {
      written = tl::unexpected(detail::system_text(errno));
    }
    if (!written) {
      ::unlinkat(fd_.get(), temp.c_str(), 0);
    }
    return written;
  }

 private:
  Fd fd_;
};

}  // namespace

tl::expected<std::unique_ptr<DumpFolder>, std::string> open_dump_folder(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir.parent_path(), ec);
  if (ec) {
    return tl::unexpected(detail::system_text(ec.value()));
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return tl::unexpected(detail::system_text(errno));
  }
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) {
    return tl::unexpected(detail::system_text(errno));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    return tl::unexpected(detail::system_text(errno));
  }
  if (st.st_uid != ::geteuid()) {
    return tl::unexpected(fmt::format("{} belongs to another user", dir.string()));
  }
  if ((st.st_mode & 077) != 0 && ::fchmod(fd.get(), 0700) != 0) {
    return tl::unexpected(detail::system_text(errno));
  }
  return std::make_unique<PosixDumpFolder>(fd.release());
}

fs::path user_temp_dir() {
  for (const char* name : {"TMPDIR", "XDG_RUNTIME_DIR"}) {
    const char* v = std::getenv(name);
    if (v != nullptr && v[0] == '/') {
      return fs::path(v);
    }
  }
  return fs::path("/tmp");
}

}  // namespace torvik::shell
