// Captures the lines written to one named logger while it lives. The logger is looked up in the
// registry, or registered here, so the module under test and the capture share it.
#pragma once

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

inline std::shared_ptr<spdlog::logger> shared_logger(const std::string& name) {
  if (auto existing = spdlog::get(name)) {
    return existing;
  }
  auto created = std::make_shared<spdlog::logger>(name);
  created->set_level(spdlog::level::debug);
  try {
    spdlog::register_logger(created);
  } catch (const spdlog::spdlog_ex&) {
    return spdlog::get(name);
  }
  return created;
}

class LogCapture {
 public:
  explicit LogCapture(const std::string& name) : logger_(shared_logger(name)), sink_(std::make_shared<Sink>()) {
    logger_->sinks().push_back(sink_);
  }
  ~LogCapture() {
    auto& sinks = logger_->sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  [[nodiscard]] std::vector<LogLine> lines() const { return sink_->lines(); }

 private:
  class Sink final : public spdlog::sinks::base_sink<std::mutex> {
   public:
    std::vector<LogLine> lines() {
      std::lock_guard l(mutex_);
      return lines_;
    }

   protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
      lines_.push_back({msg.level, std::string(msg.payload.data(), msg.payload.size())});
    }
    void flush_() override {}

   private:
    std::vector<LogLine> lines_;
  };

  std::shared_ptr<spdlog::logger> logger_;
  std::shared_ptr<Sink> sink_;
};

}  // namespace lpfr::testing
