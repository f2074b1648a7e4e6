// The monitor against the real stack: pcscd with vsmartcard's vpcd reader and the card simulator, whose
// control channel takes the card out and puts it back. Skipped when the control channel is not given.
#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stop_token>
#include <thread>

#include "support/card_sim.hpp"
#include "support/log_capture.hpp"
#include "processor/card_monitor.hpp"
#include "monitor_fixture.hpp"
#include "state/processor_state.hpp"

namespace lpfr {
namespace {

using namespace std::chrono_literals;
using spdlog::level::info;
using testing::Emitted;
using testing::LogCapture;
using testing::status_json;
using testing::taxpayer;
using testing::taxpayer_marks;

// Bounded waits: a pass every 2 s, with room for sanitizer builds.
constexpr auto kBound = 6s;

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds bound = kBound) {
  const auto until = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) {
      return false;
    }
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

#if defined(__linux__)
// Whether a thread of this process carries `name` (as /proc shows it). The monitor names its thread on
// Linux alone.
bool thread_named(const std::string& name) {
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    if (std::getline(comm, line) && line == name) {
      return true;
    }
  }
  return false;
}
#endif

class MonitorSimTest : public testing::CardSimTest {
 protected:
  void SetUp() override {
    take_card();
    if (!ok()) {
      return;
    }

    auto db = Database::open(dir_.path());
    ASSERT_TRUE(db.has_value()) << db.error().display();
    db_ = std::make_shared<const Database>(std::move(*db));
    state_ = std::make_shared<ProcessorState>(ProcessorStateOptions{.data_dir = dir_.path(), .database = db_});
    SmartcardOptions options;
    options.selected_reader = reader_;
    card_ = std::make_shared<Smartcard>(pcsc::system_api(), std::move(options));
    // Bounded turns, so that the runner also sees its end when the scheduler has stopped but the wake-up
    // of a blocked turn never comes (seen under wine: a thread left in GetQueuedCompletionStatus).
    runner_ = std::thread([this] {
      while (!quit_ && !ioc_.stopped()) {
        ioc_.run_for(50ms);
      }
    });
  }

  void TearDown() override {
    monitor_thread_ = {};  // asks the loop to stop and joins it
    work_.reset();
    if (runner_.joinable()) {
      // The monitor's reactions have all ended once the scheduler has run out of work.
      EXPECT_TRUE(eventually([&] { return ioc_.stopped(); })) << "work was left on the scheduler";
      quit_ = true;
      runner_.join();
    }
    put_card_back();
  }

  std::shared_ptr<AppHandle> make_app(std::stop_token stop = {}) {
    AppOptions options;
    options.scheduler = ioc_.get_executor();
    options.events = sink_;
    options.stop = std::move(stop);
    auto app = AppHandle::create(std::move(options));
    EXPECT_TRUE(app->manage(state_));
    EXPECT_TRUE(app->manage(card_));
    return app;
  }

  void start_monitor(std::chrono::milliseconds interval) {
    app_ = make_app();
    monitor_thread_ = std::jthread([app = app_, interval](std::stop_token stop) {
      run_card_monitor(app, CardMonitorOptions{.interval = interval, .status_wait = 100ms, .stop = stop});
    });
  }

  void connected_identity(const std::string& uid) {
    card_->set_uid_for_testing(uid);
    card_->set_taxpayer_info(taxpayer(uid));
    ASSERT_TRUE(db_->store_taxpayer_info(taxpayer(uid)).has_value());
  }

  Emitted card_status(bool card, bool reader) const {
    return {"taxcore-lpfr:card-status", status_json(card, reader, reader_)};
  }

  testing::TempDir dir_;
  std::shared_ptr<const Database> db_;
  std::shared_ptr<ProcessorState> state_;
  std::shared_ptr<Smartcard> card_;
  std::shared_ptr<testing::RecordingSink> sink_ = std::make_shared<testing::RecordingSink>();
  boost::asio::io_context ioc_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_ = boost::asio::make_work_guard(ioc_);
  std::atomic<bool> quit_{false};
  std::thread runner_;
  std::shared_ptr<AppHandle> app_;
  std::jthread monitor_thread_;
  LogCapture log_;
};

TEST_F(MonitorSimTest, RemovingAndInsertingTheCardEachGiveOneEventOnTheRealPeriod) {
  connected_identity("AAAA1111");
  start_monitor(2000ms);
  ASSERT_TRUE(eventually([&] { return card_->is_card_present(); }));
  EXPECT_TRUE(sink_->events().empty());
  EXPECT_EQ(taxpayer_marks(*db_), (std::vector<std::string>{"AAAA1111=1"}));

  expect_ok("remove");
  ASSERT_TRUE(sink_->wait_for_count(1, kBound));
  EXPECT_EQ(sink_->events(), (std::vector<Emitted>{card_status(false, true)}));
  EXPECT_TRUE(eventually([&] { return taxpayer_marks(*db_) == std::vector<std::string>{"AAAA1111=0"}; }));
  EXPECT_FALSE(card_->current_uid());
  EXPECT_FALSE(card_->taxpayer_info());
  EXPECT_FALSE(card_->is_card_present());

  // Passes that find the same state send nothing more.
  std::this_thread::sleep_for(2500ms);
  EXPECT_EQ(sink_->events().size(), 1U);

  expect_ok("insert");
  ASSERT_TRUE(sink_->wait_for_count(2, kBound));
  EXPECT_EQ(sink_->events(), (std::vector<Emitted>{card_status(false, true), card_status(true, true)}));
  EXPECT_TRUE(card_->is_card_present());
  EXPECT_FALSE(card_->is_connected());
  EXPECT_EQ(sim_->status().at("selected"), "0");  // the monitor opened no session on the card
}

TEST_F(MonitorSimTest, NoCardAtStartPurgesTheStaleIdentityAndAnInsertionIsReported) {
  expect_ok("remove");
  expect_ok("await absent 10000");
  connected_identity("AAAA1111");
  start_monitor(200ms);
  ASSERT_TRUE(eventually([&] { return taxpayer_marks(*db_) == std::vector<std::string>{"AAAA1111=0"}; }));
  EXPECT_FALSE(card_->current_uid());
  EXPECT_FALSE(card_->is_card_present());
  EXPECT_TRUE(log_.contains(info, "cleared cached card identity for uid AAAA1111"));
  EXPECT_TRUE(sink_->events().empty());

  expect_ok("insert");
  ASSERT_TRUE(sink_->wait_for_count(1, kBound));
  EXPECT_EQ(sink_->events(), (std::vector<Emitted>{card_status(true, true)}));
}

TEST_F(MonitorSimTest, TheSpawnedThreadIsNamedAndEndsWithTheHandlesStopToken) {
  std::stop_source stop;
  auto app = make_app(stop.get_token());
  ASSERT_TRUE(spawn_card_monitor(app).has_value());
  EXPECT_TRUE(eventually([&] { return card_->is_card_present(); }));
#if defined(__linux__)
  // Linux keeps the first 15 characters of "lpfr-card-monitor".
  EXPECT_TRUE(thread_named("lpfr-card-monit"));
#endif
  EXPECT_TRUE(log_.contains(info, "card presence monitor started"));
  stop.request_stop();
#if defined(__linux__)
  EXPECT_TRUE(eventually([] { return !thread_named("lpfr-card-monit"); }));
#endif
}

}  // namespace
}  // namespace lpfr
