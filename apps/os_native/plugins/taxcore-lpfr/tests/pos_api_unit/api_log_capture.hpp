// Captures the lines of the "lpfr::api" logger while it lives.
#pragma once

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "server/api_error.hpp"

namespace lpfr::testing {

// Records what api_logger() writes during a test. ApiLogCapture adds its own sink to that logger
// when constructed and takes it off when destroyed, so its lifetime bounds the capture. The sink
// turns each message into an ApiLogLine of level and unformatted text, and lines() and at() hand
// out copies that tests can compare.
struct ApiLogLine {
  spdlog::level::level_enum level;
  std::string text;
  friend bool operator==(const ApiLogLine&, const ApiLogLine&) = default;
};

inline std::ostream& operator<<(std::ostream& os, const ApiLogLine& l) {
  const auto name = spdlog::level::to_string_view(l.level);
  return os << std::string_view(name.data(), name.size()) << " \"" << l.text << '"';
}

class ApiLogCapture {
 public:
  ApiLogCapture() : logger_(api_logger()), sink_(std::make_shared<Sink>()) { logger_->sinks().push_back(sink_); }
  ~ApiLogCapture() {
    auto& sinks = logger_->sinks();
    // Compares by pointer, so the logger's other sinks stay in place.
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
  }
  ApiLogCapture(const ApiLogCapture&) = delete;
  ApiLogCapture& operator=(const ApiLogCapture&) = delete;

  [[nodiscard]] std::vector<ApiLogLine> lines() const { return sink_->lines(); }
  [[nodiscard]] std::vector<ApiLogLine> at(spdlog::level::level_enum level) const {
    std::vector<ApiLogLine> out;
    for (const auto& l : lines()) {
      if (l.level == level) {
        out.push_back(l);
      }
    }
    return out;
  }
  void clear() { sink_->clear(); }

 private:
  class Sink final : public spdlog::sinks::base_sink<std::mutex> {
   public:
    std::vector<ApiLogLine> lines() {
      // The same mutex that base_sink holds while it calls sink_it_, so reading can't overlap with
      // a thread that is logging.
      std::lock_guard l(mutex_);
      return lines_;
    }
    void clear() {
      std::lock_guard l(mutex_);
      lines_.clear();
    }

   protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
      // Runs with mutex_ already held, so it must not lock again. The payload is only a view into
      // the message, hence the copy.
      lines_.push_back({msg.level, std::string(msg.payload.data(), msg.payload.size())});
    }
    void flush_() override {}

   private:
    std::vector<ApiLogLine> lines_;
  };

  std::shared_ptr<spdlog::logger> logger_;
  std::shared_ptr<Sink> sink_;
};

}  // namespace lpfr::testing
