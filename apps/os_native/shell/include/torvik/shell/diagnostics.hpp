// Crash diagnostics: the process-wide fatal-error hook that keeps the last fatal error in
// "last-crash.json" of the application log folder, and the snapshot the page's health report reads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "json/error.hpp"
#include "json/record.hpp"

namespace torvik::shell::diagnostics {

// The platform the program is built for; constants of the build, never read at run time.
#if defined(_WIN32)
inline constexpr std::string_view kOs = "windows";
#elif defined(__linux__)
inline constexpr std::string_view kOs = "linux";
#else
#error "no diagnostics os name for this target"
#endif
#if defined(__x86_64__) || defined(_M_X64)
inline constexpr std::string_view kArch = "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
inline constexpr std::string_view kArch = "aarch64";
#else
#error "no diagnostics arch name for this target"
#endif

inline constexpr std::string_view kCrashFileName = "last-crash.json";
inline constexpr std::size_t kMaxMessageChars = 2000;

struct LastCrash {
  std::uint64_t at_ms = 0;  // milliseconds since the Unix epoch; 0 for a clock set before it
  std::string message;
};
const lpfr::json::Record<LastCrash>& json_record(lpfr::json::Tag<LastCrash>);

struct CrashReport {
  std::string os{kOs};
  std::string arch{kArch};
  std::optional<LastCrash> last_crash;  // written as null when absent
};
const lpfr::json::Record<CrashReport>& json_record(lpfr::json::Tag<CrashReport>);

// Strict reader of the file's bytes: one object {atMs, message} or the array [atMs, message], blanks
// around it, nothing after it.
[[nodiscard]] lpfr::json::Result<LastCrash> parse_last_crash_json(std::string_view bytes);

// One fatal error as the hook sees it. `message` is absent when the error carried no text.
struct FatalError {
  std::optional<std::string> message;
  std::string_view file;
  std::uint32_t line = 0;
};

// "<message> (thread '<name>' at <file>:<line>)", cut to its first 2,000 characters; the message
// is "unknown panic payload" when absent. Bytes that are not UTF-8 become U+FFFD.
[[nodiscard]] std::string crash_message(const FatalError& error, std::string_view thread_name);

// The name the record gives the calling thread: "main" on the main thread, "unnamed" for a thread
// that was never named, else its name.
[[nodiscard]] std::string current_thread_name();

// Makes the folder, then, once per process, sets the record path to folder/"last-crash.json" and
// puts the crash hook in front of the fatal-error hook and of the uncaught-exception handler that
// are in place. Later calls do nothing. Never fails.
void install_crash_hook(const std::filesystem::path& log_dir);

// The record path, empty until install_crash_hook has run.
[[nodiscard]] const std::filesystem::path& crash_record_path();

// The place in the source of a call: std::source_location, which clang 14 cannot build against
// libstdc++ 12.
struct SourcePlace {
  const char* file = "";
  std::uint32_t line = 0;
  static constexpr SourcePlace current(const char* file = __builtin_FILE(), std::uint32_t line = __builtin_LINE()) {
    return SourcePlace{file, line};
  }
};

// Raises a fatal error: the fatal-error hook runs on this thread, then the process aborts.
[[noreturn]] void fatal_error(std::string_view message, SourcePlace where = SourcePlace::current());

// The fatal-error hook chain: a hook gets the error on the failing thread before the process ends.
// The initial hook writes the default report to standard error.
using FatalHook = void (*)(const FatalError& error);
FatalHook set_fatal_hook(FatalHook hook);

// The body of diagnostics_snapshot: the build's os and arch and the record of the last fatal error,
// or no record whenever it cannot be read. Never fails, logs nothing.
[[nodiscard]] CrashReport diagnostics_snapshot();

// The same over a given record path (none: the path is not set).
[[nodiscard]] CrashReport crash_report_from(const std::optional<std::filesystem::path>& record_path);

}  // namespace torvik::shell::diagnostics
