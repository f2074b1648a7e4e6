// Records of the framework's logger (target "torvik::app") while a LogCapture lives.
#pragma once

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "log.hpp"

namespace torvik::app::testing {

// Adds a ring buffer sink of 1000 records to the framework's logger and lowers or raises that
// logger's level for as long as the object lives. The old level is read in the initialiser list,
// before the body changes it, and the destructor puts it back after removing the sink. When more
// than 1000 records arrive, the oldest fall out and contains() no longer finds them.
class LogCapture {
 public:
  explicit LogCapture(spdlog::level::level_enum level = spdlog::level::debug)
      : logger_(framework_logger()),
        sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(1000)),
        level_(logger_->level()) {
    // The empty end-of-line keeps a line feed out of each formatted record.
    sink_->set_formatter(std::make_unique<spdlog::pattern_formatter>("%l %v", spdlog::pattern_time_type::local, ""));
    logger_->sinks().push_back(sink_);
    logger_->set_level(level);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  ~LogCapture() {
    auto& sinks = logger_->sinks();
    // Compares pointers, so sinks added by others stay attached.
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
    logger_->set_level(level_);
  }

  // "LEVEL message", e.g. "warning navigation refused: ...".
  [[nodiscard]] std::vector<std::string> lines() const { return sink_->last_formatted(); }
  [[nodiscard]] bool contains(std::string_view text) const {
    const auto all = lines();
    return std::any_of(all.begin(), all.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
  }

 private:
  std::shared_ptr<spdlog::logger> logger_;
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
  spdlog::level::level_enum level_;
};

}  // namespace torvik::app::testing
