// The card session cells: presence, reader choice, the UID with the processor state's folder set, the
// state's proof-of-audit cool-down on an injected clock and SDC clock refresh, and what a reset keeps.
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <fstream>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "support/card_state.hpp"
#include "support/fake_pcsc.hpp"
#include "support/log_capture.hpp"
#include "support/silent_sntp.hpp"
#include "smartcard/smartcard.hpp"

namespace lpfr {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using testing::FakeApi;
using testing::LogCapture;
using testing::LogLine;
using Call = FakeApi::Call;
using spdlog::level::debug;
using spdlog::level::warn;

// Gives the error text of a result of any type. A success becomes "(success)", so a comparison
// with an expected error fails with a readable message.
template <class T>
std::string error_text_of(const Result<T>& r) {
  return r ? std::string("(success)") : r.error().display();
}

// Parses the time literals of the tests. The check is an EXPECT because ASSERT needs a function
// returning void; a bad literal is reported and the test goes on with a default Timestamp.
Timestamp at(std::string_view rfc3339) {
  const auto t = parse_rfc3339(rfc3339);
  EXPECT_TRUE(t) << rfc3339;
  return t.value_or(Timestamp{});
}

// ---- Presence

TEST(CardPresence, ConnectedOrElseTheMonitorsFlag) {
  FakeApi fake;
  fake.set_readers({{"Reader A", true}});
  Smartcard sc{fake};
  EXPECT_FALSE(sc.is_card_present());
  sc.set_card_present(true);
  EXPECT_TRUE(sc.is_card_present());
  sc.set_card_present(false);
  ASSERT_TRUE(sc.connect("1234"));
  EXPECT_TRUE(sc.is_card_present());  // a handle counts whatever the flag says
  sc.reset_card_state();
  // The flag was lowered before the connect and the reset drops the handle, so neither source
  // reports a card.
  EXPECT_FALSE(sc.is_card_present());
}

TEST(CardPresence, CheckProbesTheChosenReaderAndRemembersACard) {
  FakeApi fake;
  fake.set_readers({{"Reader A", true}});
  Smartcard sc{fake};
  EXPECT_TRUE(sc.check_card_present());
  EXPECT_TRUE(sc.is_card_present());  // the flag was set: no handle is held
  EXPECT_FALSE(sc.is_connected());

  // Taken after the first check, so the test does not depend on how many status calls one probe
  // makes.
  const int probes = fake.calls(Call::StatusChange);
  EXPECT_TRUE(sc.check_card_present());  // known present: no second probe
  EXPECT_EQ(fake.calls(Call::StatusChange), probes);
}

TEST(CardPresence, CheckWithoutACardOrReaderIsFalseAndLeavesTheFlag) {
  struct Row {
    const char* what;
    std::vector<FakeApi::Reader> readers;
    bool list_fails;
  };
  const Row rows[] = {
      {"reader without card", {{"Reader A", false}}, false},
      {"no reader", {}, false},
      {"listing fails", {{"Reader A", true}}, true},
      {"no reader holds a card", {{"Reader A", false}, {"Reader B", false}}, false},
  };
  // The fake and the Smartcard are new for each row, so a presence flag set in one row could not
  // leak into the next.
  for (const Row& row : rows) {
    FakeApi fake;
    fake.set_readers(row.readers);
    if (row.list_fails) {
      fake.fail_next(Call::ListReaders, pcsc::kNoService, 2);  // both tries of the listing
    }
    Smartcard sc{fake};
    EXPECT_FALSE(sc.check_card_present()) << row.what;
    EXPECT_FALSE(sc.is_card_present()) << row.what;
  }
}

TEST(ReaderChoice, ClearingTheSelectionMakesTheChoiceProbe) {
  FakeApi fake;
  fake.set_readers({{"Reader A", false}, {"Reader B", true}});
  Smartcard sc(fake, std::string("Reader A"));
  EXPECT_EQ(sc.selected_reader(), "Reader A");
  const std::vector<std::string> readers{"Reader A", "Reader B"};
  // A selected reader that is in the list is taken by name without a probe, even though it is the
  // one without a card.
  EXPECT_EQ(sc.choose_reader(readers), "Reader A");
  EXPECT_EQ(fake.calls(Call::StatusChange), 0);
  sc.set_selected_reader(std::nullopt);
  EXPECT_EQ(sc.selected_reader(), std::nullopt);
  EXPECT_EQ(sc.choose_reader(readers), "Reader B");
  // One status call per reader: Reader A is found empty, then Reader B has the card.
  EXPECT_EQ(fake.calls(Call::StatusChange), 2);
}

// ---- Folder set

class FolderSet : public ::testing::Test {
 protected:
  // The folder name holds the process id and the test's name, so tests running in parallel do not
  // share a tree. Anything left under the same name is removed first, because a leftover folder or
  // blocking file would change what the tests find.
  FolderSet()
      : base_(fs::temp_directory_path() / ("lpfr-session-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name())),
        state_(ProcessorStateOptions{.data_dir = base_}),
        sc_(fake_, SmartcardOptions{.mrc = std::string("01-0001-TVKSIM01")}) {
    fs::remove_all(base_);
    fs::create_directories(base_);
  }
  ~FolderSet() override { fs::remove_all(base_); }

  // Members are initialised in this order, and it matters: state_ takes its data folder from
  // base_, and sc_ is built on fake_. The log capture comes last, so it does not see lines logged
  // while the others are constructed.
  fs::path base_;
  FakeApi fake_;
  ProcessorState state_;
  Smartcard sc_;
  LogCapture log_;
};

TEST_F(FolderSet, PathsFailUntilInitialised) {
  // No card has been identified, so the UID passed in is empty and the lookup has no folder set to
  // return.
  const auto r = state_.paths(sc_.current_uid());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), LpfrError::Kind::SmartcardError);
  EXPECT_EQ(r.error().display(), "Smartcard error: LPFR paths not initialized. Please connect smartcard first.");
}

TEST_F(FolderSet, InitialisingBuildsTheUidsTreeAndHoldsItWithTheUid) {
  EXPECT_EQ(state_.data_dir(), base_);
  EXPECT_EQ(sc_.mrc(), "01-0001-TVKSIM01");
  ASSERT_TRUE(testing::identify_card(state_, sc_, "TVK00001"));
  const auto p = state_.paths(sc_.current_uid());
  ASSERT_TRUE(p) << p.error().display();
  EXPECT_EQ(p->uid_dir, base_ / "data" / "TVK00001");
  EXPECT_EQ(p->cert_path, base_ / "data" / "TVK00001" / "cert.pem");
  for (const char* leaf :
       {"audit/data", "audit/packages", "audit/arp", "pos/request", "pos/response", "se/request", "se/response"}) {
    EXPECT_TRUE(fs::is_directory(base_ / "data" / "TVK00001" / leaf)) << leaf;
  }
  EXPECT_EQ(sc_.current_uid(), "TVK00001");
  // The exact list also shows that building the tree logs nothing between its first and last line.
  EXPECT_EQ(log_.lines(), (std::vector<LogLine>{{debug, "Initializing storage paths for UID TVK00001"},
                                                {debug, "Storage paths ready for UID TVK00001"}}));
}

TEST_F(FolderSet, AFailureKeepsTheFolderSetAndUidHeldBefore) {
  ASSERT_TRUE(testing::identify_card(state_, sc_, "TVK00001"));
  const auto before = state_.paths(sc_.current_uid());
  ASSERT_TRUE(before);
  // A file where the second UID's folder must go: it cannot be created, whoever runs the test.
  std::ofstream(base_ / "data" / "TVK00002") << "in the way";
  log_.clear();
  const auto r = testing::identify_card(state_, sc_, "TVK00002");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), LpfrError::Kind::Io) << r.error().debug();
  // The whole result is compared with the copy taken before the failure. The UID is passed in
  // again, so this would also fail if the UID had moved on without its folders.
  EXPECT_EQ(state_.paths(sc_.current_uid()), before);
  EXPECT_EQ(sc_.current_uid(), "TVK00001");
  // The line about starting without the one about being ready is the trace a failed attempt
  // leaves.
  EXPECT_EQ(log_.lines(), (std::vector<LogLine>{{debug, "Initializing storage paths for UID TVK00002"}}));
}

TEST_F(FolderSet, AUidThatWouldLeaveTheTreeIsRefused) {
  // A UID must name one folder directly under "data". Joined to that path, ".." would be the base
  // folder itself, and "a/b" would be a folder nested one level too deep.
  for (const char* uid : {"..", "../x", "a/b", ""}) {
    const auto r = testing::identify_card(state_, sc_, uid);
    ASSERT_FALSE(r) << uid;
    EXPECT_EQ(r.error().kind(), LpfrError::Kind::Io) << uid;
  }
  EXPECT_FALSE(state_.paths(sc_.current_uid()));
  EXPECT_FALSE(sc_.current_uid());
  // This is where "../x" would have ended up, counted from the "data" folder.
  EXPECT_FALSE(fs::exists(base_ / "x"));
}

// The reset forgets the identity cells, the folder set and the stored PIN included, and keeps the rest.
TEST_F(FolderSet, AResetForgetsTheFolderSetAndKeepsTheOtherCells) {
  fake_.set_readers({{"Reader A", true}});
  ASSERT_TRUE(sc_.connect("1234"));
  ASSERT_TRUE(testing::identify_card(state_, sc_, "TVK00001"));
  TaxpayerInfo identity;
  identity.uid = "TVK00001";
  sc_.set_taxpayer_info(identity);
  sc_.set_api_url("https://api.example.test/");
  sc_.set_client_cert_file("cert.pem");
  // Set by hand so that presence has a source besides the handle. After the reset the handle is
  // gone, and the flag is what still reports the card.
  sc_.set_card_present(true);
  sc_.set_selected_reader("Reader A");
  // The audit start is held by the processor state and not by the Smartcard, so the card's reset
  // does not reach it.
  state_.mark_audit_started();

  sc_.reset_card_state();
  EXPECT_FALSE(sc_.is_connected());
  EXPECT_FALSE(sc_.is_pin_verified());
  EXPECT_FALSE(sc_.taxpayer_info());
  EXPECT_FALSE(sc_.api_url());
  EXPECT_FALSE(sc_.current_uid());
  // The folder set is looked up by the UID, so once the reset has cleared the UID the lookup fails
  // as it did before the first card.
  EXPECT_EQ(error_text_of(state_.paths(sc_.current_uid())),
            "Smartcard error: LPFR paths not initialized. Please connect smartcard first.");
  EXPECT_EQ(sc_.client_cert_file(), "cert.pem");
  EXPECT_FALSE(sc_.stored_pin());
  EXPECT_TRUE(sc_.is_card_present());
  EXPECT_EQ(sc_.selected_reader(), "Reader A");
  EXPECT_TRUE(state_.last_audit_start());
  EXPECT_EQ(sc_.mrc(), "01-0001-TVKSIM01");
}

// ---- Proof-of-audit cool-down

class ManualClock {
 public:
  // A clock that stands still until set is called, which lets the cool-down tests hit a boundary
  // exactly without waiting.
  explicit ManualClock(Timestamp t) : now_(t) {}
  void set(Timestamp t) {
    std::lock_guard l(m_);
    now_ = t;
  }
  Timestamp now() const {
    std::lock_guard l(m_);
    return now_;
  }
  // The returned function refers to this object and does not copy the time, so later calls to set
  // show through it. The clock must therefore outlive the state that uses the function, which is
  // why the tests declare it first.
  std::function<Timestamp()> fn() {
    return [this] { return now(); };
  }

 private:
  // Mutable because now is const and still has to lock.
  mutable std::mutex m_;
  Timestamp now_;
};

TEST(AuditCooldown, BlocksForThreeHundredSecondsAfterAStart) {
  ManualClock clock(at("2024-05-01T10:00:00Z"));
  ProcessorState state(ProcessorStateOptions{.utc_clock = clock.fn()});
  EXPECT_EQ(state.next_audit_start(), std::nullopt);  // no start recorded
  state.mark_audit_started();
  EXPECT_EQ(state.last_audit_start(), at("2024-05-01T10:00:00Z"));

  struct Row {
    const char* now;
    std::optional<Timestamp> next;
  };
  // A blocked row expects the moment the block ends, not the time left. 10:00:00 plus 300 s is
  // 10:05:00, so one nanosecond before that is still blocked.
  const Row rows[] = {
      {"2024-05-01T10:00:00Z", at("2024-05-01T10:05:00Z")},
      {"2024-05-01T10:04:59Z", at("2024-05-01T10:05:00Z")},
      {"2024-05-01T10:04:59.999999999Z", at("2024-05-01T10:05:00Z")},
      {"2024-05-01T10:05:00Z", std::nullopt},  // exactly 300 s later: free again
      {"2024-05-01T11:00:00Z", std::nullopt},
  };
  for (const Row& row : rows) {
    clock.set(at(row.now));
    EXPECT_EQ(state.next_audit_start(), row.next) << row.now;
  }

  clock.set(at("2024-05-01T10:30:15.250Z"));  // a later start moves the cool-down along
  state.mark_audit_started();
  // 10:30:15.250 plus 300 s; the fraction of a second is kept.
  EXPECT_EQ(state.next_audit_start(), at("2024-05-01T10:35:15.250Z"));
}

TEST(AuditCooldown, AStartLoadedFromTheStoreCounts) {
  ManualClock clock(at("2024-05-01T10:02:00Z"));
  // The start comes in through the options without a call to mark_audit_started. At 10:02:00, 120
  // of the 300 s have passed, so the state is blocked from its construction on.
  ProcessorState state(ProcessorStateOptions{.last_audit_start = at("2024-05-01T10:00:00Z"), .utc_clock = clock.fn()});
  EXPECT_EQ(state.next_audit_start(), at("2024-05-01T10:05:00Z"));
  clock.set(at("2024-05-01T10:05:00Z"));
  EXPECT_EQ(state.next_audit_start(), std::nullopt);
}

// ---- SDC clock refresh

TEST(SdcClockRefresh, StartsWithTheStateSyncsAtOnceAndWaitsTwelveHours) {
  asio::io_context io;
  auto sntp = std::make_shared<testing::SilentSntp>();
  // The blocking work is given the same io_context as the refresh, so all of it runs inside io.run
  // on this thread and the vector of events needs no lock.
  auto clock = std::make_shared<SdcTime>(SdcTimeOptions{.sntp = sntp, .blocking_executor = io.get_executor()});
  std::vector<std::string> events;
  // Stands in for the real wait. It notes the length asked for and how many SNTP queries came
  // before it, then returns at once, so the next round follows without twelve hours passing.
  RefreshSleep sleep = [&](std::chrono::seconds d) -> asio::awaitable<void> {
    events.push_back("sleep " + std::to_string(d.count()) + " after " + std::to_string(sntp->asked().size()));
    // Two rounds are enough. Stopping the io_context does not interrupt the coroutine that is
    // running, so it also waits on a timer that does not expire; otherwise it would return and
    // start a third round.
    if (events.size() == 2) {
      io.stop();
      asio::steady_timer never(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
      co_await never.async_wait(asio::use_awaitable);
    }
  };
  LogCapture log;
  ProcessorState state(ProcessorStateOptions{
      .sdc_time = clock, .clock_refresh_executor = io.get_executor(), .clock_refresh_sleep = sleep});
  EXPECT_EQ(state.sdc_time(), clock);
  EXPECT_FALSE(state.start_sdc_clock_refresh(io.get_executor(), sleep));  // started once, by the construction
  io.run();

  // Twelve hours are 43200 s. The first sleep comes after one query, so the sync runs before the
  // wait and not after it.
  EXPECT_EQ(events, (std::vector<std::string>{"sleep 43200 after 1", "sleep 43200 after 2"}));
  EXPECT_EQ(sntp->asked(), (std::vector<std::string>{"pool.ntp.org:123", "pool.ntp.org:123"}));
  const std::vector<LogLine> warnings = log.lines_at(warn);
  const LogLine failed{
      warn, "NTP sync failed, continuing on the last known offset: NTP synchronization failed: Connection timed out"};
  // One warning for each of the two rounds: a failed sync does not end the loop, and the next wait
  // is as long as after any other round.
  EXPECT_EQ(warnings, (std::vector<LogLine>{failed, failed}));
  EXPECT_TRUE(clock->offset().is_zero());  // the previous offset stays
}

TEST(SdcClockRefresh, NothingRunsUntilStartedAndOnlyOnce) {
  asio::io_context io;
  auto sntp = std::make_shared<testing::SilentSntp>();
  auto clock = std::make_shared<SdcTime>(SdcTimeOptions{.sntp = sntp, .blocking_executor = io.get_executor()});
  int sleeps = 0;
  RefreshSleep sleep = [&](std::chrono::seconds) -> asio::awaitable<void> {
    ++sleeps;
    // One round is enough here, so the first sleep already ends the run.
    io.stop();
    asio::steady_timer never(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
    co_await never.async_wait(asio::use_awaitable);
  };
  // No executor is given, so the construction starts no refresh. The io_context then has no work,
  // and the first run returns without a query.
  ProcessorState state(ProcessorStateOptions{.sdc_time = clock});
  io.run();
  EXPECT_TRUE(sntp->asked().empty());
  // A run that ends for lack of work leaves the io_context stopped, and a further run would return
  // at once without this.
  io.restart();
  EXPECT_TRUE(state.start_sdc_clock_refresh(io.get_executor(), sleep));
  // The second call is refused while the first refresh is waiting to run, so "started" is recorded
  // by the call itself and not by the first sync.
  EXPECT_FALSE(state.start_sdc_clock_refresh(io.get_executor(), sleep));
  io.run();
  EXPECT_EQ(sntp->asked().size(), 1U);
  EXPECT_EQ(sleeps, 1);
}

// ---- Whole-operation locks

TEST(OperationLocks, ThreeSeparateOnePermitMutexes) {
  FakeApi fake;
  Smartcard sc{fake};
  // The permit is kept in a variable because it holds the lock for as long as it lives. With the
  // card permit still held, the audit and sweep locks can be taken, which shows that the three do
  // not share a mutex.
  auto card = sc.card_lock().try_lock();
  ASSERT_TRUE(card);
  // A second try fails even on the thread that holds the permit, so the lock is not recursive.
  EXPECT_FALSE(sc.card_lock().try_lock());
  auto audit = sc.audit_lock().try_lock();
  ASSERT_TRUE(audit);
  EXPECT_FALSE(sc.audit_lock().try_lock());
  auto sweep = sc.sweep_guard().try_lock();
  ASSERT_TRUE(sweep);
  EXPECT_FALSE(sc.sweep_guard().try_lock());
  // Gives the permit back early, while the variable that held it is still in scope.
  card->release();
  EXPECT_TRUE(sc.card_lock().try_lock());
}

}  // namespace
}  // namespace lpfr

namespace lpfr {
namespace {

// Waiters get the lock in the order they asked, even against a thread that takes it again at once.
TEST(FairMutex, HandsTheLockToWaitersInTheOrderTheyAsked) {
  // This thread holds the lock while the other two queue up, which fixes the order they ask in:
  // the hog, then the waiter. Both write to order under the lock, so the vector needs no other
  // protection.
  FairMutex m;
  std::vector<int> order;
  std::atomic<bool> stop{false};
  m.lock();
  std::thread hog([&] {
    // The hog asks again as soon as it lets go, so an unfair lock could give it many turns in a
    // row. It ends when the waiter, still holding the lock, sets stop.
    while (!stop.load()) {
      const std::lock_guard l(m);
      order.push_back(0);
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the hog is queued behind us
  std::thread waiter([&] {
    const std::lock_guard l(m);
    order.push_back(1);
    stop.store(true);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the waiter is queued behind the hog
  // The hog gets its turn and writes 0, then asks again and stands behind the waiter, which writes
  // 1. The hog may write one more 0 after that, for a request made before stop was set.
  m.unlock();
  // Both threads are joined before order is read, so the checks need no lock.
  waiter.join();
  hog.join();
  // The hog had at most the one turn it asked for before the waiter; an unfair lock lets it run on.
  const auto first_waiter = std::find(order.begin(), order.end(), 1);
  ASSERT_NE(first_waiter, order.end());
  // With the queue as planned the waiter is at index 1, after a single 0. Index 0 passes too, in
  // case the scheduler let the waiter ask first.
  EXPECT_LE(first_waiter - order.begin(), 1);
}

}  // namespace
}  // namespace lpfr
