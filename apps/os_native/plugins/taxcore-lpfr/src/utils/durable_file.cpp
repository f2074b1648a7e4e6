#include "utils/durable_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <random>
#include <system_error>

#include <fmt/format.h>

#include "utils/unique_fd.hpp"

namespace lpfr {

namespace {

std::atomic<std::uint64_t> g_syncs{0};

IoFailure io_failure(int err, std::string context) {
  return IoFailure{std::error_code(err, std::generic_category()), std::move(context)};
}

// A name no other writer of the same target picks at the same time.
std::filesystem::path temporary_name(const std::filesystem::path& path) {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  auto name = path;
  name += fmt::format(".{:016x}{}", rng(), kTemporaryFileSuffix);
  return name;
}

Result<void> sync_dir(const std::filesystem::path& dir) {
  UniqueFd fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) {
    return tl::unexpected(io_failure(errno, fmt::format("opening folder {}", dir.string())));
  }
  const int rc = ::fsync(fd.get());
  const int err = errno;
  g_syncs.fetch_add(1, std::memory_order_relaxed);
  fd.reset();
  if (rc != 0) {
    return tl::unexpected(io_failure(err, fmt::format("flushing folder {}", dir.string())));
  }
  return {};
}

Result<void> write_with_rename(const std::filesystem::path& path, std::string_view bytes, bool durable) {
  const auto tmp = temporary_name(path);
  UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd) {
    return tl::unexpected(io_failure(errno, fmt::format("creating {}", tmp.string())));
  }
  auto fail = [&](int err, std::string_view what) -> Result<void> {
    fd.reset();
    ::unlink(tmp.c_str());
    return tl::unexpected(io_failure(err, fmt::format("{} {}", what, tmp.string())));
  };
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return fail(errno, "writing");
    }
    done += static_cast<std::size_t>(n);
  }
  if (durable) {
    g_syncs.fetch_add(1, std::memory_order_relaxed);
    if (::fsync(fd.get()) != 0) {
      return fail(errno, "flushing");
    }
  }
  if (fd.close() != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return tl::unexpected(io_failure(err, fmt::format("closing {}", tmp.string())));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return tl::unexpected(io_failure(err, fmt::format("renaming {} to {}", tmp.string(), path.string())));
  }
  if (durable) {
    return sync_dir(path.parent_path());
  }
  return {};
}

}  // namespace

Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view bytes) {
  return write_with_rename(path, bytes, false);
}

Result<void> write_file_durable(const std::filesystem::path& path, std::string_view bytes) {
  return write_with_rename(path, bytes, true);
}

Result<void> remove_file_durable(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0) {
    if (errno == ENOENT) {
      return {};
    }
    return tl::unexpected(io_failure(errno, fmt::format("removing {}", path.string())));
  }
  return sync_dir(path.parent_path());
}

Result<std::string> read_whole_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return tl::unexpected(io_failure(errno != 0 ? errno : ENOENT, fmt::format("opening {}", path.string())));
  }
  std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    return tl::unexpected(io_failure(EIO, fmt::format("reading {}", path.string())));
  }
  return out;
}

std::uint64_t durable_sync_count() { return g_syncs.load(std::memory_order_relaxed); }

}  // namespace lpfr
