/*
 * Replaces whole files by writing a uniquely named sibling and renaming it over the target. Both
 * public writers go through write_with_rename, which has one body per platform and a flag that
 * adds the flushes. The order is write, flush, close, rename: a rename that reached the disk
 * before the bytes could leave a damaged file after a power loss. The target is untouched until
 * the rename, and a failure up to that point deletes the temporary file. The threads share only a
 * counter of flushes.
 */
#include "utils/durable_file.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include <algorithm>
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

// Counts flushes attempted, including those that then fail. It guards no other data, so relaxed
// ordering is enough.
std::atomic<std::uint64_t> g_syncs{0};

// For errno values, which belong to generic_category; Win32 codes go through windows_failure
// instead.
IoFailure io_failure(int err, std::string context) {
  return IoFailure{std::error_code(err, std::generic_category()), std::move(context)};
}

// A name no other writer of the same target picks at the same time.
std::filesystem::path temporary_name(const std::filesystem::path& path) {
  // One generator per thread, each seeded on first use, so no lock is needed.
  thread_local std::mt19937_64 rng{std::random_device{}()};
  auto name = path;
  // Appending to the full path keeps the file in the target's folder, and so on the same file
  // system, which the rename needs. For a.json and a random value of 255 the name is
  // a.json.00000000000000ff.tmp.
  name += fmt::format(".{:016x}{}", rng(), kTemporaryFileSuffix);
  return name;
}

#ifdef _WIN32
// Windows flushes the file itself (FlushFileBuffers) and writes the replace through to the disk
// (MOVEFILE_WRITE_THROUGH): a folder cannot be flushed there.
IoFailure windows_failure(DWORD err, std::string context) {
  return IoFailure{std::error_code(static_cast<int>(err), std::system_category()), std::move(context)};
}

Result<void> write_with_rename(const std::filesystem::path& path, std::string_view bytes, bool durable) {
  const auto tmp = temporary_name(path);
  // CREATE_NEW refuses an existing name, so a collision fails instead of overwriting another
  // writer's file. A share mode of 0 keeps others from opening it while it is written.
  HANDLE h = CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    return tl::unexpected(windows_failure(GetLastError(), fmt::format("creating {}", tmp.string())));
  }
  // The handle is closed first because Windows will not delete a file held open without delete
  // sharing. The error code comes in as an argument, read before these calls can change it.
  auto fail = [&](DWORD err, std::string_view what) -> Result<void> {
    CloseHandle(h);
    DeleteFileW(tmp.c_str());
    return tl::unexpected(windows_failure(err, fmt::format("{} {}", what, tmp.string())));
  };
  std::size_t done = 0;
  while (done < bytes.size()) {
    // WriteFile takes a 32-bit count, so 3 GiB are written in pieces of 1 GiB.
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, std::size_t{1} << 30));
    DWORD n = 0;
    if (!WriteFile(h, bytes.data() + done, chunk, &n, nullptr)) {
      return fail(GetLastError(), "writing");
    }
    done += n;
  }
  if (durable) {
    g_syncs.fetch_add(1, std::memory_order_relaxed);
    if (!FlushFileBuffers(h)) {
      return fail(GetLastError(), "flushing");
    }
  }
  // The handle is spent after this call, so failures from here on clean up by hand; fail would
  // close it a second time.
  if (!CloseHandle(h)) {
    const DWORD err = GetLastError();
    DeleteFileW(tmp.c_str());
    return tl::unexpected(windows_failure(err, fmt::format("closing {}", tmp.string())));
  }
  DWORD flags = MOVEFILE_REPLACE_EXISTING;
  if (durable) {
    flags |= MOVEFILE_WRITE_THROUGH;
    // The write-through replace counts as a flush, so a successful durable write adds 2.
    g_syncs.fetch_add(1, std::memory_order_relaxed);
  }
  if (!MoveFileExW(tmp.c_str(), path.c_str(), flags)) {
    const DWORD err = GetLastError();
    DeleteFileW(tmp.c_str());
    return tl::unexpected(
        windows_failure(err, fmt::format("renaming {} to {}", tmp.string(), path.string())));
  }
  return {};
}

#else
Result<void> sync_dir(const std::filesystem::path& dir) {
  // A bare file name such as a.json has an empty parent path, which stands for the current folder.
  UniqueFd fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) {
    return tl::unexpected(io_failure(errno, fmt::format("opening folder {}", dir.string())));
  }
  const int rc = ::fsync(fd.get());
  // Saved at once, because closing the descriptor may change errno.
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
  // O_EXCL makes a name collision fail. The mode 0600 goes with the file through the rename, so
  // the target ends up with the temporary file's permissions, not those of the file it replaces.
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
    // write may take fewer bytes than asked, so the loop continues from what was accepted. An
    // interruption by a signal before any byte was written is retried.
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
  // Some file systems report a failed write only on close, so the result is checked before the old
  // content is replaced.
  if (fd.close() != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return tl::unexpected(io_failure(err, fmt::format("closing {}", tmp.string())));
  }
  // rename replaces the target in one step: a reader that opens the path gets the old file or the
  // new one, complete.
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return tl::unexpected(io_failure(err, fmt::format("renaming {} to {}", tmp.string(), path.string())));
  }
  if (durable) {
    // The rename is an entry in the folder and needs its own flush to survive a power loss. If
    // this fails, an error is returned although the new content is already in place.
    return sync_dir(path.parent_path());
  }
  return {};
}

#endif

}  // namespace

Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view bytes) {
  return write_with_rename(path, bytes, false);
}

Result<void> write_file_durable(const std::filesystem::path& path, std::string_view bytes) {
  return write_with_rename(path, bytes, true);
}

Result<void> remove_file_durable(const std::filesystem::path& path) {
#ifdef _WIN32
  if (!DeleteFileW(path.c_str())) {
    const DWORD err = GetLastError();
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) {
      return {};
    }
    return tl::unexpected(windows_failure(err, fmt::format("removing {}", path.string())));
  }
  return {};
#else
  if (::unlink(path.c_str()) != 0) {
    // Returns without flushing the folder, as this call has changed nothing in it.
    if (errno == ENOENT) {
      return {};
    }
    return tl::unexpected(io_failure(errno, fmt::format("removing {}", path.string())));
  }
  return sync_dir(path.parent_path());
#endif
}

Result<std::string> read_whole_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // The standard library need not set errno when an open fails, so ENOENT stands in when it is
    // 0.
    return tl::unexpected(io_failure(errno != 0 ? errno : ENOENT, fmt::format("opening {}", path.string())));
  }
  // The extra parentheses keep this from being parsed as a function declaration. An empty file
  // gives an empty string, which is a success.
  std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    return tl::unexpected(io_failure(EIO, fmt::format("reading {}", path.string())));
  }
  return out;
}

std::uint64_t durable_sync_count() { return g_syncs.load(std::memory_order_relaxed); }

}  // namespace lpfr
