// The process's one logging service: which records pass (a threshold per target, looked up through
// the target's "::" parents), the one line format "[YYYY-MM-DD][HH:MM:SS][LEVEL][target] message" in
// local time, and the three outputs: standard output, "torvik.log" and "torvik-errors.log" (Warn and
// Error only) in the application log folder, both rotated at 5 MiB. Every spdlog logger of the process
// writes through it once it is installed; the page's records arrive through the "log" plugin.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "torvik/app/plugin.hpp"
#include "torvik/logging/log_file.hpp"

namespace torvik::logging {

enum class Level : std::uint8_t { Trace = 1, Debug = 2, Info = 3, Warn = 4, Error = 5 };

[[nodiscard]] std::string_view level_name(Level level);  // "TRACE" ... "ERROR"

// The target of the component behind the secure storage; it logs from Warn up.
inline constexpr std::string_view kCredentialStoreTarget = "secret_service";

// Info by default; "lpfr" and the targets below it Debug; the credential store and below it Warn.
// "lpfrx" is not below "lpfr": only a cut at "::" makes a parent.
[[nodiscard]] Level threshold_for(std::string_view target);

// One record as its line, with the final line feed.
[[nodiscard]] std::string format_line(const WallTime& t, Level level, std::string_view target,
                                      std::string_view message);

// A message from the page as one record: line breaks (CR, LF, CR LF) become a line feed followed by
// four blanks, so no continuation line can pass for a record line of its own.
[[nodiscard]] std::string neutralise_line_breaks(std::string_view message);

struct ServiceOptions {
  std::filesystem::path log_dir;  // the application log folder
  bool console = true;            // write to standard output
  WallClock clock{};              // local time of the records and rotations; the system's when empty
  LogFileOptions files{};         // size limit, copies kept, failure reports
};

class LogService : public std::enable_shared_from_this<LogService> {
 public:
  // Opens both files (folder made, rotated and pruned as needed). Failure: the reason; the
  // application must not start without its log.
  [[nodiscard]] static tl::expected<std::shared_ptr<LogService>, std::string> start(ServiceOptions options);

  // Makes this service the output of every spdlog logger, those registered already and those made
  // later from the default logger, each at its target's threshold.
  void install();

  // One record from anywhere; dropped unless it passes its target's threshold.
  void write(Level level, std::string_view target, std::string_view message);

  [[nodiscard]] const std::filesystem::path& log_dir() const { return options_.log_dir; }

 private:
  explicit LogService(ServiceOptions options);
  void write_line(Level level, const std::string& line);

  ServiceOptions options_;
  std::mutex console_m_;
  std::mutex main_m_;
  std::mutex errors_m_;
  LogFile main_;
  LogFile errors_;
};

// The plugin "log": its command "log" {level 1-5, message, location?, file?, line?, keyValues?} writes
// one record with target "webview" or "webview:" + location and answers null.
[[nodiscard]] torvik::app::Plugin log_plugin(std::shared_ptr<LogService> service);

}  // namespace torvik::logging
