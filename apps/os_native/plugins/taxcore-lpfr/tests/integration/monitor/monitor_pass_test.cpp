// The monitor's passes over an in-memory PC/SC layer, for what the real stack cannot produce on demand:
// listing and query failures, an invalid context, a vanished reader, a reaction waiting for card_lock.
// The store is a real SQLite file; the reactions run on the test's scheduler after each pass.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "support/fake_pcsc.hpp"
#include "support/log_capture.hpp"
#include "processor/card_monitor.hpp"
#include "monitor_fixture.hpp"
#include "state/processor_state.hpp"

namespace lpfr {
namespace {

using spdlog::level::info;
using spdlog::level::warn;
using testing::Emitted;
using testing::FakeApi;
using testing::LogCapture;
using testing::status_json;
using testing::taxpayer;
using testing::taxpayer_marks;

// The tests hand this name to the fake and expect it back in the payloads. `status_json` inserts
// it without escaping, so it must hold no quote or backslash.
constexpr const char* kReader = "Fake Reader 0";
constexpr pcsc::Code kCommError = 0x80100013;
// The log assertions compare whole messages, so this has to be exactly the text that the monitor
// prints for `kCommError`; change the two together.
const std::string kCommErrorText = "An internal communications error has been detected";

// Runs the monitor by hand on the test's own thread, so no result depends on timing: a test sets
// the readers or a failure on `api_`, calls `pass()`, then looks at the recorded events, the
// session in `card_`, the marks in the store and the log. Reactions queue on `ioc_` and move only
// when a test runs it, which lets a test also look at the moment between an event and its cleanup.
class MonitorPassTest : public ::testing::Test {
 protected:
  // The card object and the handle get the same fake, so one `set_readers` changes what both see.
  // State and card must be managed before the first pass, because the monitor finds them through
  // the handle.
  void SetUp() override {
    auto db = Database::open(dir_.path());
    ASSERT_TRUE(db.has_value()) << db.error().display();
    db_ = std::make_shared<const Database>(std::move(*db));
    state_ = std::make_shared<ProcessorState>(ProcessorStateOptions{.data_dir = dir_.path(), .database = db_});
    card_ = std::make_shared<Smartcard>(api_);
    AppOptions app_options;
    app_options.scheduler = ioc_.get_executor();
    app_options.events = sink_;
    app_options.pcsc = &api_;
    app_ = AppHandle::create(std::move(app_options));
    ASSERT_TRUE(app_->manage(state_));
    ASSERT_TRUE(app_->manage(card_));
    // The default start is a card in the reader. A test that needs another start calls
    // `set_readers` again before its first pass, since that pass already fixes the monitor's
    // starting state.
    api_.set_readers({{kReader, true}});
  }

  // One pass, then whatever reaction it started, to the end.
  void pass() {
    monitor_.pass(app_);
    run_reactions();
  }
  void run_reactions() {
    // An `io_context` that has run out of work counts as stopped, and `run()` then returns at
    // once. Without the restart, only the first call in a test would execute any reaction.
    ioc_.restart();
    ioc_.run();
  }

  // The session and the store as the connect flow leaves them for `uid`.
  void connected_identity(const std::string& uid) {
    card_->set_uid_for_testing(uid);
    card_->set_taxpayer_info(taxpayer(uid));
    card_->set_api_url("https://api.monitor.test/");
    // The row is active after this call, which the tests rely on as "=1". A failed ASSERT in a
    // helper leaves only the helper, not the test that called it.
    ASSERT_TRUE(db_->store_taxpayer_info(taxpayer(uid)).has_value());
  }

  // True only when all four parts are gone, so a partial reset fails the check. False does not
  // prove an untouched session; tests that expect one compare `current_uid` instead.
  bool session_cleared() const {
    return !card_->current_uid() && !card_->taxpayer_info() && !card_->api_url() && !card_->token();
  }

  // Gives the complete list in order, to be compared with everything the sink has recorded since
  // the test began. A missing, extra or swapped event therefore fails the comparison.
  std::vector<Emitted> expected(std::initializer_list<std::string> payloads) const {
    std::vector<Emitted> out;
    for (const auto& p : payloads) {
      out.push_back({"taxcore-lpfr:card-status", p});
    }
    return out;
  }

  // Counts lines at exactly the warn level, whatever their text, so that a test can also rule out
  // warnings it did not name.
  std::size_t warnings() const {
    std::size_t n = 0;
    for (const auto& l : log_.lines()) {
      n += l.level == warn ? 1 : 0;
    }
    return n;
  }

  boost::asio::io_context ioc_;
  // The handle keeps the address of this object, so it is declared before `app_` and destroyed
  // after it.
  FakeApi api_;
  testing::TempDir dir_;
  std::shared_ptr<const Database> db_;
  std::shared_ptr<ProcessorState> state_;
  std::shared_ptr<Smartcard> card_;
  std::shared_ptr<testing::RecordingSink> sink_ = std::make_shared<testing::RecordingSink>();
  std::shared_ptr<AppHandle> app_;
  // gtest builds a new fixture for each test, so each test's first deciding pass is also this
  // monitor's first decision, the one that may purge but sends no event.
  CardMonitor monitor_;
  LogCapture log_;
};

// The payloads are compared as text, so the key order is part of what is checked, not just the
// values.
TEST(CardStatusEventJson, KeysInOrderAndAnUnknownReaderAsNull) {
  EXPECT_EQ(CardStatusEvent{}.to_json(),
            R"({"cardPresent":false,"readerPresent":false,"readerName":null,"reconnected":false})");
  const CardStatusEvent named{
      .card_present = true, .reader_present = true, .reader_name = "Reader \"A\" \\ 1", .reconnected = false};
  EXPECT_EQ(named.to_json(),
            R"({"cardPresent":true,"readerPresent":true,"readerName":"Reader \"A\" \\ 1","reconnected":false})");
}

// The first decision has no earlier state to differ from, so it only records the card. A purge
// here would wipe the identity of a card that is still in the reader.
TEST_F(MonitorPassTest, ACardAtStartIsSeenWithoutAnEventOrAPurge) {
  connected_identity("AAAA1111");
  pass();
  EXPECT_TRUE(card_->is_card_present());
  EXPECT_TRUE(sink_->events().empty());
  EXPECT_EQ(card_->current_uid(), "AAAA1111");
  EXPECT_EQ(taxpayer_marks(*db_), (std::vector<std::string>{"AAAA1111=1"}));
  // A default-constructed monitor bounds its status query, so a pass cannot sit on an unchanged
  // reader for long.
  EXPECT_EQ(api_.last_status_timeout(), 100U);
  EXPECT_TRUE(api_.connects().empty());
}

TEST_F(MonitorPassTest, RemovalAndInsertionEachSendOneEventAndTheRemovalClearsTheSession) {
  connected_identity("AAAA1111");
  pass();
  // The reader stays listed and only its card goes, hence cardPresent false with readerPresent
  // true in the event.
  api_.set_readers({{kReader, false}});
  pass();
  EXPECT_EQ(sink_->events(), expected({status_json(false, true, kReader)}));
  EXPECT_FALSE(card_->is_card_present());
  EXPECT_TRUE(session_cleared());
  EXPECT_EQ(taxpayer_marks(*db_), (std::vector<std::string>{"AAAA1111=0"}));
  EXPECT_TRUE(log_.contains(info, "card status: present=false, reader=\"Fake Reader 0\", reconnected=false"));
  // This message belongs to the removal path. The test for a start without a card asserts its
  // absence, which tells the two cleanups apart.
  EXPECT_TRUE(log_.contains(warn, "card connection reset (card removed or reader disconnected)"));
  EXPECT_TRUE(log_.contains(info, "cleared card identity cache for uid AAAA1111"));

  pass();
  pass();
  // Events follow changes, not passes: two more passes over the same empty reader add nothing.
  EXPECT_EQ(sink_->events().size(), 1U);

  api_.set_readers({{kReader, true}});
  pass();
  pass();
  // The sink is not emptied between steps, so the removal is still first in the list.
  EXPECT_EQ(sink_->events(), expected({status_json(false, true, kReader), status_json(true, true, kReader)}));
  EXPECT_TRUE(card_->is_card_present());
  // Presence and connection are separate facts: the insertion sets the flag, but a session on the
  // card has to be opened by someone else.
  EXPECT_FALSE(card_->is_connected());
  EXPECT_TRUE(api_.connects().empty());  // the monitor never connects
}

TEST_F(MonitorPassTest, NoCardAtStartPurgesOnceAndOnlyTheSessionsRow) {
  api_.set_readers({{kReader, false}});
  ASSERT_TRUE(db_->store_taxpayer_info(taxpayer("BBBB2222")).has_value());
  connected_identity("AAAA1111");
  // Both rows are made active so that the purge's choice is visible: it may turn off the row of
  // the session's uid and no other.
  testing::run_sql(*db_, "UPDATE taxpayer_info SET active = 1");
  pass();
  EXPECT_TRUE(sink_->events().empty());
  EXPECT_FALSE(card_->is_card_present());
  EXPECT_TRUE(session_cleared());
  EXPECT_EQ(taxpayer_marks(*db_), (std::vector<std::string>{"AAAA1111=0", "BBBB2222=1"}));
  EXPECT_TRUE(log_.contains(info, "cleared cached card identity for uid AAAA1111"));
  // Nothing was removed while the monitor watched, so the stale identity goes through the purge
  // and not through the removal reaction.
  EXPECT_FALSE(log_.contains(warn, "card connection reset (card removed or reader disconnected)"));

  // Only the first decision purges.
  testing::run_sql(*db_, "UPDATE taxpayer_info SET active = 1");
  // The marks were put back to 1 by hand, so a second purge would show up here as a 0.
  pass();
  EXPECT_EQ(taxpayer_marks(*db_), (std::vector<std::string>{"AAAA1111=1", "BBBB2222=1"}));
  EXPECT_TRUE(sink_->events().empty());
}

TEST_F(MonitorPassTest, WithNoUidKnownAnywhereEveryRowLosesItsMark) {
  ASSERT_TRUE(db_->store_taxpayer_info(taxpayer("AAAA1111")).has_value());
  ASSERT_TRUE(db_->store_taxpayer_info(taxpayer("BBBB2222")).has_value());
  // With no active row and no uid in the session there is nothing to pick a single row by, so the
  // purge takes its branch for all rows. The log line below identifies that branch.
  testing::run_sql(*db_, "UPDATE taxpayer_info SET active = 0");
  api_.set_readers({});
  pass();
  EXPECT_EQ(taxpayer_marks(*db_), (std::vector<std::string>{"AAAA1111=0", "BBBB2222=0"}));
  EXPECT_TRUE(log_.contains(info, "cleared all cached card identity rows"));
  EXPECT_TRUE(sink_->events().empty());
}

// The session never gets a uid here, so the removal has to fall back on the store. Of two active
// rows it takes the most recently updated one: BBBB2222 is dated back to 2000, so AAAA1111 is
// cleared and BBBB2222 keeps its mark.
TEST_F(MonitorPassTest, WithoutASessionUidTheRemovalTakesTheActiveRowsUid) {
  ASSERT_TRUE(db_->store_taxpayer_info(taxpayer("BBBB2222")).has_value());
  ASSERT_TRUE(db_->store_taxpayer_info(taxpayer("AAAA1111")).has_value());
  // Both active; A was updated last, so it is the active row.
  testing::run_sql(*db_,
                   "UPDATE taxpayer_info SET active = 1;"
                   "UPDATE taxpayer_info SET updated_at = '2000-01-01T00:00:00+00:00' WHERE uid = 'BBBB2222';");
  pass();
  api_.set_readers({{kReader, false}});
  pass();
  EXPECT_EQ(taxpayer_marks(*db_), (std::vector<std::string>{"AAAA1111=0", "BBBB2222=1"}));
  EXPECT_TRUE(log_.contains(info, "cleared card identity cache for uid AAAA1111"));
}

TEST_F(MonitorPassTest, AReaderListingFailureKeepsTheStateAndWarnsOnce) {
  connected_identity("AAAA1111");
  pass();
  // A failed listing says nothing about the card. Treating it as "no reader" would send a false
  // removal and wipe the session of a card that is still in place.
  api_.fail_next(FakeApi::Call::ListReaders, kCommError, 3);
  pass();
  pass();
  pass();
  EXPECT_TRUE(sink_->events().empty());
  EXPECT_TRUE(card_->is_card_present());
  EXPECT_EQ(card_->current_uid(), "AAAA1111");
  EXPECT_EQ(taxpayer_marks(*db_), (std::vector<std::string>{"AAAA1111=1"}));
  EXPECT_EQ(
      log_.count(warn, "card monitor: reader listing failed: " + kCommErrorText + "; keeping the last card state"), 1U);
  // The total over all texts rules out a repeat of the warning in other words.
  EXPECT_EQ(warnings(), 1U);

  // The state stayed "present": the next pass that finds no card reports the removal.
  api_.set_readers({{kReader, false}});
  pass();
  EXPECT_EQ(sink_->events(), expected({status_json(false, true, kReader)}));
  EXPECT_TRUE(session_cleared());

  // A later run of failures is reported again, once.
  api_.fail_next(FakeApi::Call::ListReaders, kCommError, 2);
  // The successful pass above ended the first run of failures, so the warning is due again: two
  // failing passes add one line and the count goes from 1 to 2.
  pass();
  pass();
  EXPECT_EQ(
      log_.count(warn, "card monitor: reader listing failed: " + kCommErrorText + "; keeping the last card state"), 2U);
}

TEST_F(MonitorPassTest, AListingFailureAtStartDecidesNothing) {
  api_.set_readers({{kReader, false}});
  connected_identity("AAAA1111");
  api_.fail_next(FakeApi::Call::ListReaders, pcsc::kNoService, 2);  // both tries of the listing
  // A pass that could not list the readers leaves the first decision open. If it counted as one,
  // the purge would be skipped for good and the old identity would stay.
  pass();
  EXPECT_EQ(card_->current_uid(), "AAAA1111");
  EXPECT_EQ(taxpayer_marks(*db_), (std::vector<std::string>{"AAAA1111=1"}));
  pass();  // the first decision: no card, so the purge runs now
  EXPECT_TRUE(session_cleared());
  EXPECT_EQ(taxpayer_marks(*db_), (std::vector<std::string>{"AAAA1111=0"}));
}

TEST_F(MonitorPassTest, PcscsNoReadersReportIsALostReader) {
  connected_identity("AAAA1111");
  pass();
  api_.set_readers({});  // answered with SCARD_E_NO_READERS_AVAILABLE
  pass();
  // No reader is listed any more, yet the event still names the last one used, so the receiver
  // learns which reader was lost.
  EXPECT_EQ(sink_->events(), expected({status_json(false, false, kReader)}));
  EXPECT_FALSE(card_->is_card_present());
  EXPECT_TRUE(session_cleared());
  EXPECT_EQ(taxpayer_marks(*db_), (std::vector<std::string>{"AAAA1111=0"}));
  pass();
  EXPECT_EQ(sink_->events().size(), 1U);

  api_.set_readers({{kReader, true}});
  pass();
  // The reader and its card come back together and give one event, not one for each.
  EXPECT_EQ(sink_->events(), expected({status_json(false, false, kReader), status_json(true, true, kReader)}));
}

// Events report changes of card presence. Going from an empty reader to no reader leaves that at
// "no card", so nothing is sent.
TEST_F(MonitorPassTest, AReaderLostWithoutACardSendsNothing) {
  api_.set_readers({{kReader, false}});
  pass();
  api_.set_readers({});
  pass();
  EXPECT_TRUE(sink_->events().empty());
}

TEST_F(MonitorPassTest, StatusQueryTimeoutsChangeNothingAndLogNothingOtherFailuresWarn) {
  connected_identity("AAAA1111");
  api_.fail_always(FakeApi::Call::StatusChange, pcsc::kTimeout);
  pass();
  pass();
  EXPECT_EQ(warnings(), 0U) << log_.joined();
  EXPECT_FALSE(card_->is_card_present());
  // The presence flag is false only because nothing has been decided yet. Had a timeout been read
  // as "no card", the purge would have set this mark to 0.
  EXPECT_EQ(taxpayer_marks(*db_), (std::vector<std::string>{"AAAA1111=1"}));

  api_.fail_always(FakeApi::Call::StatusChange, kCommError);
  pass();
  pass();
  // Unlike listing failures, which are reported once per run, each failed status query is logged:
  // two passes, two warnings.
  EXPECT_EQ(log_.count(warn, "card monitor: status query failed: " + kCommErrorText), 2U);
  EXPECT_EQ(card_->current_uid(), "AAAA1111");

  // Forcing the success code ends the injected failure, and the query answers from the reader list
  // again.
  api_.fail_always(FakeApi::Call::StatusChange, pcsc::kSuccess);
  pass();
  EXPECT_TRUE(card_->is_card_present());
  EXPECT_TRUE(sink_->events().empty());  // still the first decision
}

TEST_F(MonitorPassTest, AnInvalidContextIsReplaced) {
  pass();
  // Taken after the first pass, when the contexts in use already exist, so the difference below
  // counts replacements only.
  const int established = api_.calls(FakeApi::Call::Establish);
  api_.invalidate_contexts();
  pass();
  EXPECT_EQ(log_.count(info, "card monitor: PCSC context invalid; re-establishing"), 1U);
  EXPECT_EQ(api_.calls(FakeApi::Call::Establish), established + 2);  // the monitor's and the shared one
  api_.set_readers({{kReader, false}});
  pass();
  // The monitor's memory of the card outlives its context: the removal is measured against the
  // "present" seen before the replacement.
  EXPECT_EQ(sink_->events(), expected({status_json(false, true, kReader)}));
}

TEST_F(MonitorPassTest, WithoutAContextNoQueryIsMade) {
  connected_identity("AAAA1111");
  pass();
  api_.invalidate_contexts();
  // The monitor's new context cannot be made; the shared one takes the second attempt.
  api_.fail_next(FakeApi::Call::Establish, pcsc::kNoService);
  // The card goes at the same moment, so a pass that queried anyway would betray itself with a
  // removal event.
  api_.set_readers({{kReader, false}});
  const int queries = api_.calls(FakeApi::Call::StatusChange);
  pass();
  EXPECT_TRUE(sink_->events().empty());
  EXPECT_EQ(card_->current_uid(), "AAAA1111");
  // choose_reader probed with the shared context; the monitor made no query of its own.
  EXPECT_EQ(api_.calls(FakeApi::Call::StatusChange), queries + 1);
  pass();
  // The removal is delayed, not lost: the next pass gets its context and compares with the last
  // known state.
  EXPECT_EQ(sink_->events(), expected({status_json(false, true, kReader)}));
}

TEST_F(MonitorPassTest, TheRemovalCleanupWaitsForCardLock) {
  connected_identity("AAAA1111");
  pass();
  // Holding the guard plays a signing in progress. The cleanup must not reset the session under a
  // running card operation.
  auto signing = card_->card_lock().try_lock();
  ASSERT_TRUE(signing.has_value());
  api_.set_readers({{kReader, false}});
  // The monitor is called directly here because the fixture's `pass()` would run the reactions to
  // their end, which cannot come while this test holds the lock.
  monitor_.pass(app_);
  ioc_.restart();
  ioc_.poll();  // the cleanup starts and waits: run() would wait with it
  // The event is out at once; the session is untouched while the card operation runs.
  EXPECT_EQ(sink_->events(), expected({status_json(false, true, kReader)}));
  EXPECT_EQ(card_->current_uid(), "AAAA1111");
  EXPECT_EQ(taxpayer_marks(*db_), (std::vector<std::string>{"AAAA1111=1"}));
  signing->release();
  run_reactions();
  EXPECT_TRUE(session_cleared());
  EXPECT_EQ(taxpayer_marks(*db_), (std::vector<std::string>{"AAAA1111=0"}));
}

TEST_F(MonitorPassTest, ThePurgeWithAConnectedCardDoesNothing) {
  // An open connection means the identity belongs to a card in use, so the purge has to check for
  // it before clearing anything.
  ASSERT_TRUE(card_->connect("1234").has_value());
  connected_identity("AAAA1111");
  // Spawned directly, since a pass that finds a card present would not start the purge.
  boost::asio::co_spawn(ioc_, stale_identity_purge(app_), boost::asio::detached);
  run_reactions();
  EXPECT_TRUE(card_->is_connected());
  EXPECT_EQ(card_->current_uid(), "AAAA1111");
  EXPECT_EQ(taxpayer_marks(*db_), (std::vector<std::string>{"AAAA1111=1"}));
  EXPECT_EQ(log_.joined().find("cleared"), std::string::npos) << log_.joined();
}

TEST_F(MonitorPassTest, AStoreThatRefusesTheUpdateIsReportedAfterTheSessionIsReset) {
  connected_identity("AAAA1111");
  pass();
  // The trigger aborts updates on the table from here on. It is created after the identity is
  // stored, so the cleanup's update is what runs into it.
  testing::run_sql(*db_,
                   "CREATE TRIGGER keep_marks BEFORE UPDATE ON taxpayer_info BEGIN SELECT RAISE(ABORT, 'kept'); END;");
  api_.set_readers({{kReader, false}});
  pass();
  EXPECT_TRUE(log_.contains(warn, "card removal cleanup failed: error returned from database: (code: 1811) kept"));
  // Memory is cleared even though the store refuses, so a failing database cannot keep a removed
  // card's identity in the session. Only the row keeps its old mark.
  EXPECT_TRUE(session_cleared());
  EXPECT_EQ(taxpayer_marks(*db_), (std::vector<std::string>{"AAAA1111=1"}));
}

TEST_F(MonitorPassTest, AStoreThatRefusesThePurgeIsReported) {
  api_.set_readers({{kReader, false}});
  connected_identity("AAAA1111");
  testing::run_sql(*db_,
                   "CREATE TRIGGER keep_marks BEFORE UPDATE ON taxpayer_info BEGIN SELECT RAISE(ABORT, 'kept'); END;");
  pass();
  // The purge has its own wording, distinct from the removal cleanup's, so the log tells which of
  // the two failed.
  EXPECT_TRUE(log_.contains(warn, "stale card identity purge failed: error returned from database: (code: 1811) kept"));
  EXPECT_EQ(taxpayer_marks(*db_), (std::vector<std::string>{"AAAA1111=1"}));
}

class ThrowingSink final : public EventSink {
 public:
  // The exception's text reappears at the end of the monitor's warning, which is how the tests
  // recognise it.
  void emit(std::string_view, std::string) override { throw std::runtime_error("window closed"); }
};

TEST_F(MonitorPassTest, AFailedEmissionIsLoggedAndTheMonitorCarriesOn) {
  // A second handle is needed because the fixture's handle already carries the recording sink. It
  // shares the scheduler, the fake and the card.
  AppOptions options;
  options.scheduler = ioc_.get_executor();
  options.events = std::make_shared<ThrowingSink>();
  options.pcsc = &api_;
  auto app = AppHandle::create(std::move(options));
  ASSERT_TRUE(app->manage(card_));
  monitor_.pass(app);
  api_.set_readers({{kReader, false}});
  monitor_.pass(app);
  run_reactions();
  EXPECT_TRUE(log_.contains(warn, "card monitor: failed to emit event: window closed"));
  // The flag is right even though the event never got out, so later passes compare against the
  // true state and do not report the same removal again.
  EXPECT_FALSE(card_->is_card_present());
  api_.set_readers({{kReader, true}});
  monitor_.pass(app);
  EXPECT_TRUE(card_->is_card_present());
  // Three passes, two failures: the first pass only records the start, while the removal and the
  // insertion each try to emit.
  EXPECT_EQ(log_.count(warn, "card monitor: failed to emit event: window closed"), 2U);
}

TEST_F(MonitorPassTest, TheLoopPassesAtOnceThenOnItsIntervalUntilStopped) {
  std::jthread thread([this](std::stop_token stop) {
    run_card_monitor(app_, CardMonitorOptions{.interval = std::chrono::milliseconds(20),
                                              .status_wait = std::chrono::milliseconds(100),
                                              .stop = stop});
  });
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(6);
  // A pass can make two status queries, the probe in `choose_reader` and the monitor's own, so six
  // stand for about three passes, more than the immediate first one. The deadline turns a stuck
  // loop into a failed check instead of a hang.
  while (api_.calls(FakeApi::Call::StatusChange) < 6 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_GE(api_.calls(FakeApi::Call::StatusChange), 6);
  EXPECT_TRUE(card_->is_card_present());
  thread.request_stop();
  // The join returns only if the loop obeys its stop token.
  thread.join();
  EXPECT_EQ(log_.count(info, "card presence monitor started"), 1U);
}

}  // namespace
}  // namespace lpfr
