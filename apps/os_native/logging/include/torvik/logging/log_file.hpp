// One log file of the application log folder, rotated by size: "<base>.log" is the current file,
// "<base>_<stamp>.log" its rotated copies (the five newest kept), where the stamp is the local time
// of the rotation as YYYY-MM-DD_HH-MM-SS. A line that cannot be written stays pending and goes out,
// ahead of the next line, at the next write that succeeds.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

namespace torvik::logging {

inline constexpr std::uint64_t kMaxLogFileBytes = 5'242'880;
inline constexpr std::size_t kRotatedCopies = 5;
// Pending bytes kept while a file cannot be written; beyond it the oldest lines are dropped.
inline constexpr std::size_t kMaxPendingBytes = 1'048'576;

// The local wall-clock time of a record or a rotation (UTC when the local offset is unknown).
struct WallTime {
  int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};
using WallClock = std::function<WallTime()>;
[[nodiscard]] WallTime local_wall_time(std::chrono::system_clock::time_point t);
[[nodiscard]] WallClock system_wall_clock();

// "2025-03-14_09-05-31"
[[nodiscard]] std::string rotation_stamp(const WallTime& t);

// The stamps of the rotated copies of `base` in `folder`, in the order pruning uses (text ascending).
[[nodiscard]] std::vector<std::string> rotated_stamps(const std::filesystem::path& folder, std::string_view base);

struct LogFileOptions {
  std::uint64_t max_bytes = kMaxLogFileBytes;
  std::size_t keep = kRotatedCopies;
  WallClock clock{};  // the system's local time when empty
  // Where failures of a running file are told (standard error when empty).
  std::function<void(std::string_view)> report_failure{};
};

class LogFile {
 public:
  LogFile(std::filesystem::path folder, std::string base, LogFileOptions options = {});
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;
  ~LogFile();

  // At start: the folder made, the current file opened for appending (rotated when it is already at
  // the limit) and the copies beyond the newest five removed. Failure: the reason.
  [[nodiscard]] tl::expected<void, std::string> open();

  // Appends one whole line (with its line feed). Never fails: a failure is reported and the bytes stay
  // pending for the next write.
  void write(std::string_view line);

  [[nodiscard]] std::filesystem::path current_path() const { return folder_ / (base_ + ".log"); }
  [[nodiscard]] std::uint64_t current_size() const { return size_; }
  [[nodiscard]] std::size_t pending_bytes() const { return pending_.size(); }

 private:
  tl::expected<void, std::string> open_current();
  tl::expected<void, std::string> rotate();
  tl::expected<void, std::string> prune(std::size_t keep);
  void close_current();
  void report(std::string_view what);

  std::filesystem::path folder_;
  std::string base_;
  LogFileOptions options_;
  std::FILE* file_ = nullptr;
  std::uint64_t size_ = 0;
  std::string pending_;
};

}  // namespace torvik::logging
