// The local audit through the real stack: the plugin's own set-up on a temporary folder, the card
// simulator behind pcscd, the real store, and the TaxCore double listening with a valid token and
// address so that any report to TaxCore would be seen. A second temporary folder stands for the
// medium. The background loops sleep until the test ends. Skipped without the simulator.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/log_capture.hpp"
#include "support/lpfr_bench.hpp"
#include "utils/paths.hpp"

namespace lpfr::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline constexpr const char* kToken = "tok-h13";

inline void write_bytes(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  ASSERT_TRUE(out.good()) << path;
}

inline std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What reached the interface, with whether both locks were held when it was sent.
struct SeenEvent {
  std::string name;
  std::string payload;
  bool locks_held = false;
};

class EventRecorder final : public EventSink {
 public:
  void emit(std::string_view event, std::string payload_json) override {
    std::lock_guard l(m_);
    bool held = false;
    if (auto card = card_.lock()) {
      held = card->audit_lock().is_locked() && card->card_lock().is_locked();
    }
    events_.push_back(SeenEvent{std::string(event), std::move(payload_json), held});
  }
  void watch(const std::shared_ptr<Smartcard>& card) {
    std::lock_guard l(m_);
    card_ = card;
  }
  // The local-audit events only (the card monitor sends its own).
  std::vector<SeenEvent> local_audit() const {
    std::lock_guard l(m_);
    std::vector<SeenEvent> out;
    for (const auto& e : events_) {
      if (e.name == "taxcore-lpfr:local-audit") {
        out.push_back(e);
      }
    }
    return out;
  }

 private:
  mutable std::mutex m_;
  std::weak_ptr<Smartcard> card_;
  std::vector<SeenEvent> events_;
};

class LocalAuditBench : public LpfrBench {
 protected:
  void SetUp() override {
    prepare_card({std::string("set uid ") + kUid, "set tin 123456789", "set counters 4 1 5", "set sum 1234567",
                  "set limit 50000000", "set last-answer none", "await present 10000"});
    start_double(kToken);
    make_dir("h13-local-audit");
    if (!ok()) {
      return;
    }
    media_ = dir_ / "usb";
    fs::create_directories(media_);
    start_app();
  }

  void start_app() {
    LpfrBench::start_app([stop = stop_.get_token()](std::chrono::milliseconds d) { return stoppable_sleep(stop, d); },
                         [events = events_](AppOptions& o) { o.events = events; });
    if (!ok()) {
      return;
    }
    events_->watch(card_);
    store_identity(false);
    connect_to_double(kToken);
  }

  commands::Answer run_audit(const std::string& media) {
    json::Object args;
    args.emplace("mediaPath", json::Value(media));
    auto a = commands::call_command(app_, "run_local_audit", commands::CommandArgs(json::Value(std::move(args))));
    EXPECT_TRUE(a.has_value());
    return a ? *a : commands::Answer(tl::unexpected(std::string("<not a command>")));
  }
  commands::Answer run_audit() { return run_audit(media_.string()); }

  fs::path packages_dir() const { return lpfr_data_dir(dir_) / "data" / kUid / "audit" / "packages"; }
  fs::path target() const { return media_ / kUid; }

  void package(std::uint64_t n, const std::string& content) {
    write_bytes(packages_dir() / (std::string(kUid) + "-" + kUid + "-" + std::to_string(n) + ".json"), content);
  }

  fs::path media_;
  std::shared_ptr<EventRecorder> events_ = std::make_shared<EventRecorder>();
};

}  // namespace lpfr::testing
