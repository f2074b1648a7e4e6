// Captures the lines of the "lpfr" logger while it lives.
#pragma once

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "database/log.hpp"

namespace lpfr::testing {

class StoreLog {
 public:
  struct Line {
    spdlog::level::level_enum level;
    std::string text;
    friend bool operator==(const Line&, const Line&) = default;
  };

  StoreLog() : logger_(store_logger()), sink_(std::make_shared<Sink>()) { logger_->sinks().push_back(sink_); }
  ~StoreLog() {
    auto& sinks = logger_->sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
  }
  StoreLog(const StoreLog&) = delete;
  StoreLog& operator=(const StoreLog&) = delete;

  [[nodiscard]] std::vector<Line> lines() const { return sink_->lines(); }
  [[nodiscard]] std::size_t count(spdlog::level::level_enum level, const std::string& text) const {
    const auto all = lines();
    return static_cast<std::size_t>(std::count(all.begin(), all.end(), Line{level, text}));
  }

 private:
  class Sink final : public spdlog::sinks::base_sink<std::mutex> {
   public:
    std::vector<Line> lines() {
      const std::lock_guard l(mutex_);
      return lines_;
    }

   protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
      lines_.push_back({msg.level, std::string(msg.payload.data(), msg.payload.size())});
    }
    void flush_() override {}

   private:
    std::vector<Line> lines_;
  };

  std::shared_ptr<spdlog::logger> logger_;
  std::shared_ptr<Sink> sink_;
};

}  // namespace lpfr::testing
