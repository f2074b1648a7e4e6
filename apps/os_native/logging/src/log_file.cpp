/*
 * Keeps one log file open for appending and turns it into a stamped copy when it would grow past
 * its limit. Each write first joins the pending bytes, then opens or rotates the file if needed,
 * and clears those bytes only after a successful flush. A failure leaves file_ null or the bytes
 * pending, and the next write tries again. There is no lock in here, so calls on one LogFile must
 * not overlap.
 */
#include "torvik/logging/log_file.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <system_error>
#include <utility>

#include "utils/private_files.hpp"

namespace torvik::logging {
namespace fs = std::filesystem;
namespace {

// fopen with `mode`, a new file made for its owner only (0600) whatever the umask; `flag` is O_APPEND
// or O_TRUNC as `mode` says. An existing file keeps its mode.
std::FILE* open_private(const fs::path& path, int flag, const char* mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flag, 0600);
  if (fd < 0) {
    return nullptr;
  }
  std::FILE* f = ::fdopen(fd, mode);
  if (f == nullptr) {
    // close() may change errno, and open_current() and rotate() build their message from it.
    const int err = errno;
    ::close(fd);
    errno = err;
  }
  return f;
}

}  // namespace

WallTime local_wall_time(std::chrono::system_clock::time_point t) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  // Tries local time, then UTC; if both fail the result is the default, 1970-01-01 00:00:00.
  if (localtime_r(&secs, &tm) == nullptr && gmtime_r(&secs, &tm) == nullptr) {
    return {};
  }
  return WallTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

WallClock system_wall_clock() {
  return [] { return local_wall_time(std::chrono::system_clock::now()); };
}

std::string rotation_stamp(const WallTime& t) {
  return fmt::format("{:04}-{:02}-{:02}_{:02}-{:02}-{:02}", t.year, t.month, t.day, t.hour, t.minute, t.second);
}

std::vector<std::string> rotated_stamps(const fs::path& folder, std::string_view base) {
  std::vector<std::string> stamps;
  std::error_code ec;
  // An unreadable or missing folder ends the loop and gives the stamps found so far, perhaps none.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // "<base>_<stamp>.log"; "<base>.log" itself and ".bak" files are not copies.
    if (name.size() < base.size() + 5 || name.compare(0, base.size(), base) != 0 || name[base.size()] != '_' ||
        !name.ends_with(".log")) {
      continue;
    }
    // For base "torvik", "torvik_2025-03-14_09-05-31.log" has 30 characters, and 30 - 6 - 1 - 4
    // leaves the 19 of the stamp. "torvik-errors_..." was skipped above, as a '-' follows the
    // base.
    stamps.push_back(name.substr(base.size() + 1, name.size() - base.size() - 1 - 4));
  }
  // The stamps are zero-padded from year to second, so text order is also time order.
  std::sort(stamps.begin(), stamps.end());
  return stamps;
}

LogFile::LogFile(fs::path folder, std::string base, LogFileOptions options)
    : folder_(std::move(folder)), base_(std::move(base)), options_(std::move(options)) {
  if (!options_.clock) {
    options_.clock = system_wall_clock();
  }
}

LogFile::~LogFile() { close_current(); }

void LogFile::close_current() {
  if (file_ != nullptr) {
    std::fclose(file_);
    file_ = nullptr;
  }
}

void LogFile::report(std::string_view what) {
  if (options_.report_failure) {
    options_.report_failure(what);
    return;
  }
  std::fprintf(stderr, "%.*s\n", static_cast<int>(what.size()), what.data());
}

tl::expected<void, std::string> LogFile::open_current() {
  // The folder and the logs are the user's own: the lines name taxpayers, receipts and buyers.
  if (auto made = lpfr::ensure_private_dir(folder_); !made) {
    return tl::unexpected(fmt::format("cannot make the log folder {}: {}", folder_.string(), made.error().display()));
  }
  std::error_code ec;
  const fs::path path = current_path();
  std::FILE* f = open_private(path, O_APPEND, "ab");
  if (f == nullptr) {
    return tl::unexpected(fmt::format("cannot open {}: {}", path.string(), std::strerror(errno)));
  }
  // The old handle is closed only once the new one is open, so a failed open leaves it in place.
  close_current();
  file_ = f;
  const auto size = fs::file_size(path, ec);
  size_ = ec ? 0 : size;
  return {};
}

tl::expected<void, std::string> LogFile::open() {
  if (auto r = open_current(); !r) {
    return r;
  }
  if (size_ >= options_.max_bytes) {
    if (auto r = rotate(); !r) {
      return r;
    }
  }
  return prune(options_.keep);
}

tl::expected<void, std::string> LogFile::prune(std::size_t keep) {
  auto stamps = rotated_stamps(folder_, base_);
  if (stamps.size() <= keep) {
    return {};
  }
  // With 7 copies and keep = 5 this is 2, and the ascending order puts the two oldest first.
  const std::size_t drop = stamps.size() - keep;
  for (std::size_t i = 0; i < drop; ++i) {
    const fs::path old = folder_ / (base_ + "_" + stamps[i] + ".log");
    std::error_code ec;
    // A copy that is already gone returns false without an error and is no failure.
    if (!fs::remove(old, ec) && ec) {
      return tl::unexpected(fmt::format("cannot remove {}: {}", old.string(), ec.message()));
    }
  }
  return {};
}

tl::expected<void, std::string> LogFile::rotate() {
  // From here until the new file is open file_ is null, so after a failure the next write opens
  // the current file again.
  close_current();
  // Makes room for the copy about to be added: with keep = 5, four stay.
  if (auto r = prune(options_.keep > 0 ? options_.keep - 1 : 0); !r) {
    return r;
  }
  const fs::path rotated = folder_ / (base_ + "_" + rotation_stamp(options_.clock()) + ".log");
  std::error_code ec;
  if (fs::exists(rotated, ec)) {
    // A second rotation within the same second would get the same name. The earlier copy moves to
    // ".bak", which rotated_stamps() does not count, so pruning leaves it alone.
    fs::rename(rotated, fs::path(rotated.string() + ".bak"), ec);
    if (ec) {
      return tl::unexpected(fmt::format("cannot rename {}: {}", rotated.string(), ec.message()));
    }
  }
  fs::rename(current_path(), rotated, ec);
  if (ec) {
    return tl::unexpected(fmt::format("cannot rename {}: {}", current_path().string(), ec.message()));
  }
  std::FILE* f = open_private(current_path(), O_TRUNC, "wb");
  if (f == nullptr) {
    return tl::unexpected(fmt::format("cannot open {}: {}", current_path().string(), std::strerror(errno)));
  }
  file_ = f;
  size_ = 0;
  return {};
}

void LogFile::write(std::string_view line) {
  pending_.append(line);
  if (pending_.size() > kMaxPendingBytes) {
    // Keep the newest whole lines.
    std::size_t cut = pending_.size() - kMaxPendingBytes;
    if (auto nl = pending_.find('\n', cut); nl != std::string::npos) {
      cut = nl + 1;
    }
    pending_.erase(0, cut);
  }
  auto failed = [&](std::string_view why) {
    report(fmt::format("log file {}: {}; the line is kept for the next write: {}", current_path().string(), why,
                       line.substr(0, line.size() > 0 && line.back() == '\n' ? line.size() - 1 : line.size())));
  };
  if (file_ == nullptr) {
    if (auto r = open_current(); !r) {
      failed(r.error());
      return;
    }
  }
  // An empty file is not rotated, so a batch larger than the limit still gets written. Reaching
  // the limit exactly is allowed.
  if (size_ != 0 && size_ + pending_.size() > options_.max_bytes) {
    if (auto r = rotate(); !r) {
      failed(r.error());
      return;
    }
  }
  // The flush brings a full disk to light now, while the bytes are still pending.
  if (std::fwrite(pending_.data(), 1, pending_.size(), file_) != pending_.size() || std::fflush(file_) != 0) {
    const int err = errno;
    // What reached the file is unknown; start again from a fresh open next time.
    close_current();
    failed(std::strerror(err));
    return;
  }
  size_ += pending_.size();
  pending_.clear();
}

}  // namespace torvik::logging
