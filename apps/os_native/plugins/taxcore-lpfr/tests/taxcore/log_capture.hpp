// Captures the lines of the "lpfr::taxcore" logger while it lives.
#pragma once

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "taxcore_api.hpp"

namespace lpfr::testing {

// Records messages of the shared taxcore logger as level and text pairs that tests can compare.
// The capture adds its own sink to that logger, spdlog hands the sink each message that passes the
// level filters, and the query methods work on copies of the collected lines. Destroying the
// capture detaches the sink again.
struct LogLine {
  spdlog::level::level_enum level;
  std::string text;
  friend bool operator==(const LogLine&, const LogLine&) = default;
};

// GoogleTest finds this by argument-dependent lookup, so a failed comparison prints the level and
// the quoted text instead of raw bytes.
inline void PrintTo(const LogLine& l, std::ostream* os) {
  const auto name = spdlog::level::to_string_view(l.level);
  *os << std::string(name.data(), name.size()) << " \"" << l.text << '"';
}

class TaxcoreLogCapture {
 public:
  TaxcoreLogCapture() : logger_(taxcore_api::logger()), sink_(std::make_shared<Sink>()) {
    // spdlog does not lock this vector, so no other thread may log while a capture is created or
    // destroyed.
    logger_->sinks().push_back(sink_);
  }
  ~TaxcoreLogCapture() {
    auto& sinks = logger_->sinks();
    // Compares pointers, so other sinks, including those of a second capture, stay attached.
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
  }
  TaxcoreLogCapture(const TaxcoreLogCapture&) = delete;
  TaxcoreLogCapture& operator=(const TaxcoreLogCapture&) = delete;

  [[nodiscard]] std::vector<LogLine> lines() const { return sink_->lines(); }
  [[nodiscard]] std::size_t count(spdlog::level::level_enum level, const std::string& text) const {
    const auto all = lines();
    // Level and whole text must both match; a line that merely contains the text is not counted.
    return static_cast<std::size_t>(std::count(all.begin(), all.end(), LogLine{level, text}));
  }
  [[nodiscard]] std::string joined() const {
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
      // This is base_sink's mutex, which log() already holds when it calls sink_it_; locking it
      // there again would deadlock.
      std::lock_guard l(mutex_);
      return lines_;
    }
    void clear() {
      std::lock_guard l(mutex_);
      lines_.clear();
    }

   protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
      // The payload is a view that is valid only during this call, hence the copy. It is the bare
      // message, without the pattern's time or logger name.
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
