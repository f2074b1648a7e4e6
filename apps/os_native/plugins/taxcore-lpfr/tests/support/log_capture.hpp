// Captures the lines of one target's logger ("lpfr::card" unless named) while it lives; the logger is the
// one the module under test writes to (utils/log.hpp).
//
// A logger's own sink list is not guarded: changing it while a background task logs is a data race. So
// each logger gets one fan-out sink (spdlog's dist_sink_mt, whose list is guarded) the first time it is
// captured, and captures come and go on that fan-out while the logger's list stays as it is.
#pragma once

#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utils/log.hpp"

namespace lpfr::testing {

struct LogLine {
  spdlog::level::level_enum level;
  std::string text;
  friend bool operator==(const LogLine&, const LogLine&) = default;
};

inline std::ostream& operator<<(std::ostream& os, const LogLine& l) {
  const auto name = spdlog::level::to_string_view(l.level);
  return os << std::string_view(name.data(), name.size()) << " \"" << l.text << '"';
}

class LogCapture {
 public:
  explicit LogCapture(const std::string& target = "lpfr::card")
      : tap_(tap_of(named_logger(target))), sink_(std::make_shared<Sink>()) {
    tap_->add_sink(sink_);
  }
  ~LogCapture() { tap_->remove_sink(sink_); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LogLine> lines() const { return sink_->lines(); }
  // The captured lines of one level.
  std::vector<LogLine> lines_at(spdlog::level::level_enum level) const {
    std::vector<LogLine> out;
    for (auto& l : lines()) {
      if (l.level == level) {
        out.push_back(std::move(l));
      }
    }
    return out;
  }
  bool contains(spdlog::level::level_enum level, const std::string& text) const {
    const auto all = lines();
    return std::find(all.begin(), all.end(), LogLine{level, text}) != all.end();
  }
  std::size_t count(spdlog::level::level_enum level, const std::string& text) const {
    const auto all = lines();
    return static_cast<std::size_t>(std::count(all.begin(), all.end(), LogLine{level, text}));
  }
  // Every captured text, one a line, for searching.
  std::string joined() const {
    std::string out;
    for (const auto& l : lines()) {
      out += l.text;
      out += '\n';
    }
    return out;
  }
  void clear() { sink_->clear(); }

 private:
  class Sink final : public spdlog::sinks::base_sink<std::mutex> {
   public:
    std::vector<LogLine> lines() {
      std::lock_guard l(mutex_);
      return lines_;
    }
    void clear() {
      std::lock_guard l(mutex_);
      lines_.clear();
    }

   protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
      lines_.push_back({msg.level, std::string(msg.payload.data(), msg.payload.size())});
    }
    void flush_() override {}

   private:
    std::vector<LogLine> lines_;
  };

  // The logger's fan-out, added to its sinks once (the only change ever made to that list).
  static std::shared_ptr<spdlog::sinks::dist_sink_mt> tap_of(const std::shared_ptr<spdlog::logger>& logger) {
    static std::mutex mutex;
    static std::map<spdlog::logger*, std::shared_ptr<spdlog::sinks::dist_sink_mt>> taps;
    const std::lock_guard lock(mutex);
    auto& tap = taps[logger.get()];
    if (!tap) {
      tap = std::make_shared<spdlog::sinks::dist_sink_mt>();
      logger->sinks().push_back(tap);
    }
    return tap;
  }

  std::shared_ptr<spdlog::sinks::dist_sink_mt> tap_;
  std::shared_ptr<Sink> sink_;
};

}  // namespace lpfr::testing
