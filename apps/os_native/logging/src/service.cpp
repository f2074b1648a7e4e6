/*
 * Log records come in by two roads, spdlog loggers and the page's log command, and meet in one
 * write path. There a threshold found by target decides whether a record is kept; a kept one is
 * formatted once and goes to the console if that is on, to the main file and, for warnings and
 * errors, to the errors file. start() hands out a service once both files are open, and install()
 * then points spdlog's loggers at it. The sink holds the service weakly, so a logger may outlive
 * it.
 */
#include "torvik/logging/service.hpp"

#include <cstdio>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <spdlog/details/log_msg.h>
#include <spdlog/sinks/sink.h>
#include <spdlog/spdlog.h>

#include "json/args.hpp"
#include "json/codec.hpp"

namespace torvik::logging {
namespace {

// spdlog's critical has no level of its own here: it falls to the default, is written as ERROR and
// so reaches the errors file too.
Level from_spdlog(spdlog::level::level_enum l) {
  switch (l) {
    case spdlog::level::trace: return Level::Trace;
    case spdlog::level::debug: return Level::Debug;
    case spdlog::level::info: return Level::Info;
    case spdlog::level::warn: return Level::Warn;
    default: return Level::Error;
  }
}

spdlog::level::level_enum to_spdlog(Level l) {
  switch (l) {
    case Level::Trace: return spdlog::level::trace;
    case Level::Debug: return spdlog::level::debug;
    case Level::Info: return spdlog::level::info;
    case Level::Warn: return spdlog::level::warn;
    case Level::Error: return spdlog::level::err;
  }
  // Reached by a value outside the named levels, which a cast can produce.
  return spdlog::level::info;
}

// Every logger's one sink: the record's threshold is checked again here, since a logger may have been
// made with a lower level than its target's.
class ServiceSink final : public spdlog::sinks::sink {
 public:
  explicit ServiceSink(std::weak_ptr<LogService> service) : service_(std::move(service)) {}
  void log(const spdlog::details::log_msg& msg) override {
    // The lock keeps the service alive for the length of this write. Once the service is gone the
    // record is dropped without a word.
    if (auto s = service_.lock()) {
      // The payload is the bare message, before any spdlog pattern; format_line adds the time,
      // level and target.
      s->write(from_spdlog(msg.level), std::string_view(msg.logger_name.data(), msg.logger_name.size()),
               std::string_view(msg.payload.data(), msg.payload.size()));
    }
  }
  void flush() override {}
  // Patterns and formatters are ignored, so a spdlog::set_pattern call elsewhere cannot change the
  // layout of the log files.
  void set_pattern(const std::string&) override {}
  void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

 private:
  std::weak_ptr<LogService> service_;
};

struct Threshold {
  std::string_view target;
  Level level;
};
// An entry also covers its "::" children. A target with no entry, and no listed parent, gets Info.
constexpr Threshold kThresholds[] = {{"lpfr", Level::Debug}, {kCredentialStoreTarget, Level::Warn}};

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Trace: return "TRACE";
    case Level::Debug: return "DEBUG";
    case Level::Info: return "INFO";
    case Level::Warn: return "WARN";
    case Level::Error: return "ERROR";
  }
  return "INFO";
}

// Tries the whole target, then each parent made by cutting at the last "::", so the longest listed
// name wins. "lpfr::card::deep" becomes "lpfr::card", then "lpfr", which gives Debug; "lpfrx" has
// nothing to cut and gets Info.
Level threshold_for(std::string_view target) {
  while (true) {
    for (const auto& t : kThresholds) {
      if (t.target == target) {
        return t.level;
      }
    }
    const auto cut = target.rfind("::");
    if (cut == std::string_view::npos) {
      return Level::Info;
    }
    target = target.substr(0, cut);
  }
}

// The message goes in as it is: a line break inside it starts a new line in the file, so text from
// the page is passed through neutralise_line_breaks first.
std::string format_line(const WallTime& t, Level level, std::string_view target, std::string_view message) {
  return fmt::format("[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}][{}][{}] {}\n", t.year, t.month, t.day, t.hour, t.minute,
                     t.second, level_name(level), target, message);
}

// Each break becomes a newline and four spaces, so what follows cannot begin at the left edge as a
// record does. "\r\n" counts as one break: "a\r\nb" gives "a\n    b".
std::string neutralise_line_breaks(std::string_view message) {
  std::string out;
  out.reserve(message.size());
  for (std::size_t i = 0; i < message.size(); ++i) {
    const char c = message[i];
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < message.size() && message[i + 1] == '\n') {
        ++i;
      }
      out += "\n    ";
      continue;
    }
    out += c;
  }
  return out;
}

// Both files are built from options_, so it must be initialised before them; C++ takes that order
// from the class's declarations, not from this list.
LogService::LogService(ServiceOptions options)
    : options_(std::move(options)),
      main_(options_.log_dir, "torvik", options_.files),
      errors_(options_.log_dir, "torvik-errors", options_.files) {
  if (!options_.clock) {
    options_.clock = system_wall_clock();
  }
}

tl::expected<std::shared_ptr<LogService>, std::string> LogService::start(ServiceOptions options) {
  auto service = std::shared_ptr<LogService>(new LogService(std::move(options)));
  if (auto r = service->main_.open(); !r) {
    return tl::unexpected(r.error());
  }
  // If this open fails, the shared pointer is the only owner, so the service and its opened main
  // file are destroyed on return.
  if (auto r = service->errors_.open(); !r) {
    return tl::unexpected(r.error());
  }
  return service;
}

// weak_from_this needs a shared_ptr owner, which start() provides. Each registered logger loses
// its earlier sinks. spdlog does not guard the sinks vector, so call this while no other thread is
// logging.
void LogService::install() {
  auto sink = std::make_shared<ServiceSink>(weak_from_this());
  spdlog::apply_all([&](const std::shared_ptr<spdlog::logger>& l) {
    l->sinks().assign(1, sink);
    l->set_level(to_spdlog(threshold_for(l->name())));
  });
  // Made after apply_all, so it needs its own sink and level. Loggers cloned from it later copy
  // both.
  auto base = std::make_shared<spdlog::logger>("torvik", sink);
  base->set_level(to_spdlog(threshold_for("torvik")));
  spdlog::set_default_logger(std::move(base));
}

void LogService::write(Level level, std::string_view target, std::string_view message) {
  // Compares the enum's numbers, so Level must keep rising from Trace to Error. For records from
  // the page this is the only level check, and a dropped record costs no clock call or formatting.
  if (static_cast<int>(level) < static_cast<int>(threshold_for(target))) {
    return;
  }
  write_line(level, format_line(options_.clock(), level, target, message));
}

// The locks are taken one after the other, never nested, so they cannot deadlock. Each line stays
// whole, but two threads' lines may land in a different order in each destination.
void LogService::write_line(Level level, const std::string& line) {
  if (options_.console) {
    std::lock_guard l(console_m_);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  }
  {
    std::lock_guard l(main_m_);
    main_.write(line);
  }
  if (level == Level::Warn || level == Level::Error) {
    std::lock_guard l(errors_m_);
    errors_.write(line);
  }
}

torvik::app::Plugin log_plugin(std::shared_ptr<LogService> service) {
  torvik::app::Plugin plugin;
  plugin.name = "log";
  // The command keeps its own shared_ptr, so the service lives as long as the command does. The
  // first argument that fails to read ends the call with nothing written.
  plugin.commands.add("log", torvik::app::immediate([service](const torvik::app::Json& args) -> torvik::app::CommandResult {
    using lpfr::json::read_arg;
    using lpfr::json::read_optional_arg;
    auto level = read_arg<lpfr::json::Int<std::uint8_t>>(args, "log", "level");
    if (!level) {
      return tl::unexpected(level.error());
    }
    // The number is cast straight to Level below, so this check keeps out values with no name: 4
    // becomes Warn, while 0 and 6 are refused.
    if (*level < 1 || *level > 5) {
      return tl::unexpected(lpfr::json::invalid_arg("log", "level", fmt::format("unknown level {}", *level)));
    }
    auto message = read_arg<lpfr::json::Str>(args, "log", "message");
    if (!message) {
      return tl::unexpected(message.error());
    }
    auto location = read_optional_arg<lpfr::json::Str>(args, "log", "location");
    if (!location) {
      return tl::unexpected(location.error());
    }
    const std::string target = *location ? "webview:" + **location : std::string("webview");
    // The target is treated like the message because location also comes from the page, and a
    // break in it could start a false record.
    service->write(static_cast<Level>(*level), neutralise_line_breaks(target),
                   neutralise_line_breaks(*message));
    return std::string("null");
  }));
  return plugin;
}

}  // namespace torvik::logging
