#include "torvik/shell/diagnostics.hpp"

#include <pthread.h>
#include <spdlog/spdlog.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iterator>
#include <mutex>
#include <system_error>

#include "codec/utf8.hpp"
#include "utils/log.hpp"
#include "utils/private_files.hpp"

namespace torvik::shell::diagnostics {
namespace {

namespace json = lpfr::json;

// A record is a few kilobytes at most; anything much larger is not one.
constexpr std::uintmax_t kMaxRecordBytes = 64 * 1024;
constexpr std::string_view kNoText = "unknown panic payload";
constexpr std::string_view kUnknownFile = "unknown";

// Written once, before the hooks are installed, and only read afterwards.
std::filesystem::path g_record_path;
std::string g_process_name;  // the name every thread starts with; a thread still holding it was never named
std::atomic<bool> g_installed{false};

void default_report(const FatalError& error);
std::atomic<FatalHook> g_fatal_hook{&default_report};
FatalHook g_previous_fatal_hook = nullptr;
std::terminate_handler g_previous_terminate = nullptr;

// Two threads failing at once each write a whole temporary file; the lock keeps the renames apart so
// the record is always one complete file.
std::mutex g_write_mutex;
thread_local bool t_in_hook = false;

std::string read_process_name() {
  std::ifstream in("/proc/self/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

// Length of the well-formed UTF-8 sequence at s[0], or 0 (no overlongs, surrogates or values past
// U+10FFFF).
std::size_t utf8_length(std::string_view s) { return lpfr::utf8::char_length(s); }

// Appends `text` with ill-formed bytes replaced, stopping once `out` holds `*budget` characters.
void append_chars(std::string& out, std::string_view text, std::size_t* budget) {
  std::size_t i = 0;
  while (i < text.size() && *budget > 0) {
    const std::size_t n = utf8_length(text.substr(i));
    if (n == 0) {
      out.append("\xEF\xBF\xBD");
      ++i;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
    --*budget;
  }
}

std::uint64_t now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

void write_record(const std::string& message) {
  if (g_record_path.empty()) {
    return;
  }
  const std::string text = json::to_text(LastCrash{now_ms(), message});
  std::lock_guard lock(g_write_mutex);
  std::filesystem::path temp = g_record_path;
  temp += ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.flush();
    if (!out) {
      std::error_code ignored;
      std::filesystem::remove(temp, ignored);
      return;
    }
  }
  std::error_code ec;
  std::filesystem::rename(temp, g_record_path, ec);
  if (ec) {
    std::filesystem::remove(temp, ec);
  }
}

// Steps 1 to 3 of the hook: the log record and the file. Nothing here may end the process early.
void record(const FatalError& error) noexcept {
  if (t_in_hook) {
    return;  // a failure inside the hook itself: the previous hook still reports it
  }
  t_in_hook = true;
  try {
    const std::string message = crash_message(error, current_thread_name());
    if (auto logger = lpfr::named_logger("crash")) {
      logger->error("panic: {}", message);
      logger->flush();
    }
    if (auto fallback = spdlog::default_logger()) {
      fallback->flush();
    }
    write_record(message);
  } catch (...) {
    // Out of memory or a failing sink: the previous hook runs all the same.
  }
  t_in_hook = false;
}

void crash_hook(const FatalError& error) {
  record(error);
  if (g_previous_fatal_hook != nullptr) {
    g_previous_fatal_hook(error);
  }
}

// An exception that left a thread's function, or std::terminate called directly. The place of the
// throw is not known here.
void on_terminate() {
  FatalError error;
  error.file = kUnknownFile;
  if (std::exception_ptr current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      error.message = e.what();
    } catch (const std::string& s) {
      error.message = s;
    } catch (const char* s) {
      error.message = s != nullptr ? std::optional<std::string>(s) : std::nullopt;
    } catch (...) {
    }
  }
  record(error);
  if (g_previous_terminate != nullptr) {
    g_previous_terminate();
  }
  std::abort();
}

void default_report(const FatalError& error) {
  std::string name;
  try {
    name = current_thread_name();
  } catch (...) {
  }
  std::fprintf(stderr, "thread '%s' panicked at %.*s:%u:\n%s\n", name.c_str(), static_cast<int>(error.file.size()),
               error.file.data(), error.line,
               error.message ? error.message->c_str() : std::string(kNoText).c_str());
  std::fflush(stderr);
}

}  // namespace

const json::Record<LastCrash>& json_record(json::Tag<LastCrash>) {
  static const json::Record<LastCrash> r{"LastCrash",
                                         {
                                             json::required<&LastCrash::at_ms>("atMs"),
                                             json::required<&LastCrash::message>("message"),
                                         }};
  return r;
}

const json::Record<CrashReport>& json_record(json::Tag<CrashReport>) {
  static const json::Record<CrashReport> r{"CrashReport",
                                           {
                                               json::required<&CrashReport::os>("os"),
                                               json::required<&CrashReport::arch>("arch"),
                                               json::optional<&CrashReport::last_crash>("lastCrash"),
                                           }};
  return r;
}

json::Result<LastCrash> parse_last_crash_json(std::string_view bytes) { return json::from_text<LastCrash>(bytes); }

std::string crash_message(const FatalError& error, std::string_view thread_name) {
  std::string out;
  std::size_t budget = kMaxMessageChars;
  append_chars(out, error.message ? std::string_view(*error.message) : kNoText, &budget);
  append_chars(out, " (thread '", &budget);
  append_chars(out, thread_name, &budget);
  append_chars(out, "' at ", &budget);
  append_chars(out, error.file, &budget);
  append_chars(out, ":", &budget);
  append_chars(out, std::to_string(error.line), &budget);
  append_chars(out, ")", &budget);
  return out;
}

std::string current_thread_name() {
  if (gettid() == getpid()) {
    return "main";
  }
  char buf[64] = {};
  if (pthread_getname_np(pthread_self(), buf, sizeof buf) != 0 || buf[0] == '\0') {
    return "unnamed";
  }
  std::string name(buf);
  const std::string& process = g_installed.load() ? g_process_name : read_process_name();
  return name == process ? "unnamed" : name;
}

void install_crash_hook(const std::filesystem::path& log_dir) {
  (void)lpfr::ensure_private_dir(log_dir);
  static std::once_flag once;
  std::call_once(once, [&log_dir] {
    g_record_path = log_dir / kCrashFileName;
    g_process_name = read_process_name();
    g_installed.store(true);
    g_previous_fatal_hook = set_fatal_hook(&crash_hook);
    g_previous_terminate = std::set_terminate(&on_terminate);
  });
}

const std::filesystem::path& crash_record_path() {
  static const std::filesystem::path kEmpty;
  return g_installed.load() ? g_record_path : kEmpty;
}

FatalHook set_fatal_hook(FatalHook hook) { return g_fatal_hook.exchange(hook != nullptr ? hook : &default_report); }

void fatal_error(std::string_view message, SourcePlace where) {
  FatalError error;
  try {
    error.message = std::string(message);
  } catch (...) {
  }
  error.file = where.file != nullptr ? where.file : "";
  error.line = where.line;
  g_fatal_hook.load()(error);
  std::abort();
}

CrashReport crash_report_from(const std::optional<std::filesystem::path>& record_path) {
  CrashReport report;
  if (!record_path || record_path->empty()) {
    return report;
  }
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(*record_path, ec);
  if (ec || size > kMaxRecordBytes) {
    return report;
  }
  std::ifstream in(*record_path, std::ios::binary);
  if (!in) {
    return report;
  }
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) {
    return report;
  }
  if (auto crash = parse_last_crash_json(bytes)) {
    report.last_crash = std::move(*crash);
  }
  return report;
}

CrashReport diagnostics_snapshot() {
  const std::filesystem::path& path = crash_record_path();
  return crash_report_from(path.empty() ? std::nullopt : std::optional<std::filesystem::path>(path));
}

}  // namespace torvik::shell::diagnostics
