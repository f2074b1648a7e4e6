// The store's query operations through the pool of a freshly opened store: settings, stored POS
// answers, taxpayer rows, audit cycles, executed commands and the helpers around them.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "database/database.hpp"
#include "support/store_fixture.hpp"
#include "store_log.hpp"

namespace lpfr {
namespace {

using testing::exec;
using testing::failure_text;
using testing::rows_of;
using testing::TempDir;
using Rows = std::vector<std::vector<std::string>>;

// The tests set the store's clock with at(seconds, nanoseconds), counted from 2024-05-01T10:00:00
// UTC, so the time texts written by the store can be compared exactly.
class QueriesTest : public testing::ClockedStoreTest {
 protected:

  // Inserts the row with plain SQL, using the one given time for both created_at and updated_at.
  // The active column is not named, so it takes its default, which the tests read back as 1. The
  // connection returns to the pool when the function ends.
  void add_taxpayer(std::string_view uid, std::string_view updated_at) {
    auto c = db().connection();
    ASSERT_TRUE(c.has_value());
    auto r = (*c)->execute(
        "INSERT INTO taxpayer_info (uid, tin, common_name, given_name, surname, organizational_unit, organization, "
        "street, locality, state, country, created_at, updated_at) "
        "VALUES (?, '100200300', 'cn', 'g', 's', 'ou', 'Org', 'st', 'l', 'sta', 'RS', ?, ?)",
        uid, updated_at, updated_at);
    ASSERT_TRUE(r.has_value()) << r.error().message;
  }

};

// ---- Settings

TEST_F(QueriesTest, ASettingNeverWrittenIsAbsent) {
  auto v = db().get_setting("selected_reader");
  ASSERT_TRUE(v.has_value()) << v.error().display();
  // Two layers are checked: the query itself succeeded, and the optional inside it is empty. A
  // missing row is therefore not an error.
  EXPECT_EQ(*v, std::nullopt);
}

TEST_F(QueriesTest, SetSettingUpsertsValueAndTime) {
  at(0);
  ASSERT_TRUE(db().set_setting("pos_api_lan_access", "1").has_value());
  // 90 seconds and 250,000,000 nanoseconds after the base give 10:01:30.250. The single row
  // expected below shows that the second write replaced both the value and the time instead of
  // adding a row.
  at(90, 250'000'000);
  ASSERT_TRUE(db().set_setting("pos_api_lan_access", "0").has_value());
  EXPECT_EQ(db().get_setting("pos_api_lan_access").value(), "0");
  EXPECT_EQ(query("SELECT key, value, updated_at FROM app_settings"),
            (Rows{{"pos_api_lan_access", "0", "2024-05-01T10:01:30.250+00:00"}}));
  // The empty text is a value of its own (the cleared reader choice), not an absent setting.
  ASSERT_TRUE(db().set_setting("selected_reader", "").has_value());
  EXPECT_EQ(db().get_setting("selected_reader").value(), std::optional<std::string>(""));
}

TEST_F(QueriesTest, ASettingThatIsNotTextFailsNamingTheColumn) {
  // A blob is stored as it is even in a TEXT column, whereas a number would be turned into text
  // and read back without an error.
  run("INSERT INTO app_settings VALUES ('ntp_server', x'00', 't');");
  auto v = db().get_setting("ntp_server");
  ASSERT_FALSE(v.has_value());
  EXPECT_EQ(v.error().kind(), LpfrError::Kind::Sql);
  EXPECT_EQ(failure_text(v),
            "error occurred while decoding column \"value\": mismatched types; expected TEXT, found BLOB");
  // The same failure passed through setting_or_none looks just like a setting that was never
  // written, so a caller who must tell the two apart has to look at the result itself.
  EXPECT_EQ(setting_or_none(db().get_setting("ntp_server")), std::nullopt);
}

TEST_F(QueriesTest, SettingOrNoneKeepsValuesAndTurnsFailuresIntoAbsence) {
  ASSERT_TRUE(db().set_setting("ntp_server", "time.example:123").has_value());
  EXPECT_EQ(setting_or_none(db().get_setting("ntp_server")), "time.example:123");
  EXPECT_EQ(setting_or_none(db().get_setting("selected_reader")), std::nullopt);
  // Dropping the table turns every later read of a setting into a real database error, unlike the
  // absent setting just above.
  run("DROP TABLE app_settings;");
  // Created before the failing reads so that it covers them all; the empty list at the end shows
  // that turning a failure into absence writes no log line.
  const testing::StoreLog log;
  auto failed = db().get_setting("ntp_server");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failure_text(failed), "error returned from database: (code: 1) no such table: app_settings");
  EXPECT_EQ(setting_or_none(std::move(failed)), std::nullopt);
  // The helper takes other optional texts as well. Here the table exists and no cycle does, so the
  // absence comes from an empty result and not from an error.
  EXPECT_EQ(setting_or_none(db().get_last_audit_start()), std::nullopt);
  EXPECT_TRUE(log.lines().empty());
}

// ---- Stored POS answers

TEST_F(QueriesTest, APosAnswerIsStoredOnceAndReadBackByteForByte) {
  EXPECT_EQ(db().get_pos_response("req-1").value(), std::nullopt);
  const std::string answer = R"({"invoiceNumber":"AB12CD34-AB12CD34-7","totalAmount":100.0})";
  // 120,000 nanoseconds are 120 microseconds, hence the six digits in 10:00:05.000120. The
  // fraction is written with three, six or nine digits, or left out when it is zero.
  at(5, 120'000);
  ASSERT_TRUE(db().store_pos_response("req-1", answer).has_value());
  at(6);
  // Storing under a known id succeeds but changes nothing: the first answer stays, and so does its
  // time of 5 seconds rather than 6. A repeated request can thus be answered with the very same
  // bytes.
  ASSERT_TRUE(db().store_pos_response("req-1", R"({"other":true})").has_value());
  EXPECT_EQ(db().get_pos_response("req-1").value(), answer);
  EXPECT_EQ(query("SELECT request_id, created_at FROM pos_requests"),
            (Rows{{"req-1", "2024-05-01T10:00:05.000120+00:00"}}));
  // Any header text is a RequestId, the empty one included.
  ASSERT_TRUE(db().store_pos_response("", "{}").has_value());
  EXPECT_EQ(db().get_pos_response("").value(), "{}");
  // Ids are compared case-sensitively, so a different spelling is a different request.
  EXPECT_EQ(db().get_pos_response("REQ-1").value(), std::nullopt);
}

// ---- Taxpayer rows

TEST_F(QueriesTest, DeactivatingATaxpayerClearsOnlyThatUid) {
  add_taxpayer("AAAA1111", "2024-01-01T00:00:00+00:00");
  add_taxpayer("BBBB2222", "2024-01-02T00:00:00+00:00");
  ASSERT_TRUE(db().deactivate_taxpayer("AAAA1111").has_value());
  // An unknown uid is not an error; the update simply matches no row.
  ASSERT_TRUE(db().deactivate_taxpayer("NOSUCHUID").has_value());
  EXPECT_EQ(query("SELECT uid, active FROM taxpayer_info ORDER BY id"), (Rows{{"AAAA1111", "0"}, {"BBBB2222", "1"}}));
  ASSERT_TRUE(db().deactivate_all_taxpayers().has_value());
  EXPECT_EQ(query("SELECT uid, active FROM taxpayer_info ORDER BY id"), (Rows{{"AAAA1111", "0"}, {"BBBB2222", "0"}}));
  // Rows only change state; none is ever removed.
  EXPECT_EQ(query("SELECT count(*) FROM taxpayer_info"), Rows{{"2"}});
}

// ---- Audit cycles

AuditCycle cycle(std::int64_t id, std::string uid, std::optional<std::string> last, std::optional<std::string> arp,
                 std::string status, std::string started, std::optional<std::string> ended) {
  // The values follow the member order of AuditCycle. The empty fifth one is poa, so a test that
  // expects a poa sets it on the returned object.
  return AuditCycle{id,           std::move(uid),    std::move(last),    std::move(arp),
                    std::nullopt, std::move(status), std::move(started), std::move(ended)};
}

TEST_F(QueriesTest, StartingACycleInvalidatesTheOpenOneOfThatUidOnly) {
  at(0);
  ASSERT_TRUE(db().start_audit_cycle("AAAA1111", std::string_view("41"), std::string_view("QVJQ")).has_value());
  ASSERT_TRUE(db().start_audit_cycle("BBBB2222", std::nullopt, std::nullopt).has_value());
  // 60 seconds and 5,000,000 nanoseconds give the 10:01:00.005 of t1. That one time must appear
  // twice: as the end of cycle 1 and as the start of cycle 3.
  at(60, 5'000'000);
  ASSERT_TRUE(db().start_audit_cycle("AAAA1111", std::nullopt, std::nullopt).has_value());

  const std::string t0 = "2024-05-01T10:00:00+00:00";
  const std::string t1 = "2024-05-01T10:01:00.005+00:00";
  // Cycle 1 keeps its last invoice number and arp when it is invalidated; its status and end time
  // change. Cycle 2 belongs to the other uid and stays open with no end.
  EXPECT_EQ(query("SELECT id, uid, last_invoice_number_before_start, arp, poa, status, started_at, ended_at "
                  "FROM audit_cycles ORDER BY id"),
            (Rows{{"1", "AAAA1111", "41", "QVJQ", "<null>", "invalidated", t0, t1},
                  {"2", "BBBB2222", "<null>", "<null>", "<null>", "open", t0, "<null>"},
                  {"3", "AAAA1111", "<null>", "<null>", "<null>", "open", t1, "<null>"}}));
  EXPECT_EQ(db().get_open_audit_cycle("AAAA1111").value(),
            cycle(3, "AAAA1111", std::nullopt, std::nullopt, "open", t1, std::nullopt));
  // A uid without cycles gives an empty optional, not an error.
  EXPECT_EQ(db().get_open_audit_cycle("CCCC3333").value(), std::nullopt);
}

TEST_F(QueriesTest, AFailingCycleStartChangesNothing) {
  at(0);
  ASSERT_TRUE(db().start_audit_cycle("AAAA1111", std::nullopt, std::nullopt).has_value());
  // The trigger refuses the insert, which is the second step of a cycle start; the earlier cycle
  // has already been invalidated by then.
  run("CREATE TRIGGER no_new_cycle BEFORE INSERT ON audit_cycles BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  at(10);
  auto r = db().start_audit_cycle("AAAA1111", std::nullopt, std::nullopt);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), LpfrError::Kind::Sql);
  // 1811 is SQLite's extended code for a constraint raised by a trigger: 19 plus 7 * 256. The text
  // after it is the one given to RAISE.
  EXPECT_EQ(failure_text(r), "error returned from database: (code: 1811) refused");
  // The earlier cycle is still the open one: its invalidation was rolled back with the failed insert.
  EXPECT_EQ(query("SELECT id, status, ended_at FROM audit_cycles"), (Rows{{"1", "open", "<null>"}}));
  // The triggers are swapped so that the first step fails instead. The insert is no longer
  // blocked, so a start that ignored the failed update would leave a second open row.
  run("DROP TRIGGER no_new_cycle;"
      "CREATE TRIGGER no_invalidation BEFORE UPDATE ON audit_cycles BEGIN SELECT RAISE(ABORT, 'kept'); END;");
  EXPECT_EQ(failure_text(db().start_audit_cycle("AAAA1111", std::nullopt, std::nullopt)),
            "error returned from database: (code: 1811) kept");
  EXPECT_EQ(query("SELECT id, status, ended_at FROM audit_cycles"), (Rows{{"1", "open", "<null>"}}));
}

TEST_F(QueriesTest, ACompletedCycleIsTheLatestButNotOpen) {
  at(0);
  ASSERT_TRUE(db().start_audit_cycle("AAAA1111", std::string_view("7"), std::string_view("QQ==")).has_value());
  // The cycle is completed with plain SQL, which sets the state directly without going through
  // another store operation.
  run("UPDATE audit_cycles SET status = 'completed', poa = 'UE9B', ended_at = '2024-05-01T11:00:00+00:00';");
  EXPECT_EQ(db().get_open_audit_cycle("AAAA1111").value(), std::nullopt);
  AuditCycle done =
      cycle(1, "AAAA1111", "7", "QQ==", "completed", "2024-05-01T10:00:00+00:00", "2024-05-01T11:00:00+00:00");
  done.poa = "UE9B";
  // The latest cycle is looked up whatever its status, while the open one depends on the status;
  // the same row is therefore found here and not above. The whole record is compared, poa
  // included.
  EXPECT_EQ(db().get_latest_audit_cycle("AAAA1111").value(), done);
  EXPECT_EQ(db().get_latest_audit_cycle("BBBB2222").value(), std::nullopt);
}

TEST_F(QueriesTest, TheLastAuditStartIsTheNewestCycleOfAnyUid) {
  EXPECT_EQ(db().get_last_audit_start().value(), std::nullopt);
  at(0);
  ASSERT_TRUE(db().start_audit_cycle("AAAA1111", std::nullopt, std::nullopt).has_value());
  at(30);
  ASSERT_TRUE(db().start_audit_cycle("BBBB2222", std::nullopt, std::nullopt).has_value());
  // The lookup takes no uid: the start at 30 seconds wins over the one at 0, although they belong
  // to different taxpayers.
  EXPECT_EQ(db().get_last_audit_start().value(), "2024-05-01T10:00:30+00:00");
}

TEST_F(QueriesTest, ACycleRowThatDoesNotDecodeNamesItsFirstBadColumn) {
  at(0);
  ASSERT_TRUE(db().start_audit_cycle("AAAA1111", std::nullopt, std::nullopt).has_value());
  // TEXT affinity turns numbers into text, so only a blob is of another kind in these columns.
  run("UPDATE audit_cycles SET status = x'05', arp = x'01';");
  // Both columns are now unreadable. The error names arp because it is decoded before status; the
  // order in the UPDATE has no influence.
  auto r = db().get_latest_audit_cycle("AAAA1111");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(failure_text(r),
            "error occurred while decoding column \"arp\": mismatched types; expected TEXT, found BLOB");
  // With arp readable again, decoding gets further and stops at status, which shows that the first
  // error had hidden a second one.
  run("UPDATE audit_cycles SET arp = NULL;");
  EXPECT_EQ(failure_text(db().get_latest_audit_cycle("AAAA1111")),
            "error occurred while decoding column \"status\": mismatched types; expected TEXT, found BLOB");
}

// Concurrent starts wait for one another (busy time-out) and each invalidates the cycle before it.
TEST_F(QueriesTest, CycleStartsRacingForOneUidLeaveOneOpenCycle) {
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      // Failures are counted in an atomic, and the total is checked after all threads have been
      // joined.
      if (!db().start_audit_cycle("AAAA1111", std::nullopt, std::nullopt)) {
        ++failures;
      }
    });
  }
  for (auto& t : threads) {
    t.join();
  }
  EXPECT_EQ(failures.load(), 0);
  // Of 8 starts the first finds nothing to invalidate and the other 7 each close the one before,
  // which leaves 7 invalidated and 1 open. Without that ordering two starts could miss each other
  // and both stay open.
  EXPECT_EQ(query("SELECT status, count(*) FROM audit_cycles GROUP BY status ORDER BY status"),
            (Rows{{"invalidated", "7"}, {"open", "1"}}));
  // Ids are given in the order of the inserts, so the open cycle must be the last one, whichever
  // thread made it.
  EXPECT_EQ(db().get_open_audit_cycle("AAAA1111").value()->id, 8);
}

// ---- Executed commands

TEST_F(QueriesTest, ACommandCountsAsExecutedOnceASuccessIsRecorded) {
  // A failed run is recorded too, but its time is not reported, so the lookup below still finds
  // the command not executed.
  ASSERT_TRUE(
      db().record_executed_command("cmd-1", "AAAA1111", 1, false, "2024-05-01T10:00:00+00:00", "online").has_value());
  EXPECT_EQ(db().get_command_executed_at("cmd-1").value(), std::nullopt);
  ASSERT_TRUE(
      db().record_executed_command("cmd-1", "BBBB2222", 7, true, "2024-05-02T08:30:00+00:00", "media").has_value());
  // The second record updates the existing row: success, time and source are replaced, while the
  // uid and command type stay as first written, AAAA1111 and 1 rather than BBBB2222 and 7.
  EXPECT_EQ(query("SELECT command_id, uid, command_type, success, executed_at, source FROM executed_commands"),
            (Rows{{"cmd-1", "AAAA1111", "1", "1", "2024-05-02T08:30:00+00:00", "media"}}));
  EXPECT_EQ(db().get_command_executed_at("cmd-1").value(), "2024-05-02T08:30:00+00:00");
  EXPECT_EQ(db().get_command_executed_at("cmd-2").value(), std::nullopt);
  // A later failed run makes the command retryable again.
  ASSERT_TRUE(
      db().record_executed_command("cmd-1", "AAAA1111", 1, false, "2024-05-03T00:00:00+00:00", "online").has_value());
  EXPECT_EQ(db().get_command_executed_at("cmd-1").value(), std::nullopt);
}

// ---- Helpers

TEST_F(QueriesTest, CollectFilePathsKeepsRowOrderReadsNullAsEmptyAndSkipsNonText) {
  run("INSERT INTO audit_packages (key, iv, payload, file_path, created_at, uid) VALUES "
      "('k', 'i', 'p', 'A1B2C3D4-A1B2C3D4-1.json', 't', 'A1B2C3D4'),"
      "('k', 'i', 'p', 'A1B2C3D4-A1B2C3D4-2.json', 't', 'A1B2C3D4'),"
      "('k', 'i', 'p', NULL, 't', 'A1B2C3D4'),"
      "('k', 'i', 'p', x'CAFE', 't', 'A1B2C3D4'),"
      "('k', 'i', 'p', 'B-B-1.json', 't', 'B');");
  auto c = db().connection();
  ASSERT_TRUE(c.has_value());
  auto rows = (*c)->fetch_all("SELECT file_path FROM audit_packages WHERE uid = ? ORDER BY id", "A1B2C3D4");
  ASSERT_TRUE(rows.has_value());
  // Four rows match the uid and three paths come back: the NULL becomes an empty text in its
  // place, and the blob is left out. The row of uid B is excluded by the query itself.
  EXPECT_EQ(collect_file_paths(*rows),
            (std::vector<std::string>{"A1B2C3D4-A1B2C3D4-1.json", "A1B2C3D4-A1B2C3D4-2.json", ""}));
  EXPECT_EQ(collect_file_paths({}), std::vector<std::string>{});

  // RETURNING makes the update yield rows, so it goes through fetch_all. The paths come from
  // exactly the rows that were changed, with no separate SELECT before or after.
  auto retired = (*c)->fetch_all("UPDATE audit_packages SET status = 'failed' WHERE uid = ? RETURNING file_path", "B");
  ASSERT_TRUE(retired.has_value());
  EXPECT_EQ(collect_file_paths(*retired), std::vector<std::string>{"B-B-1.json"});
}

TEST_F(QueriesTest, NowTextIsTheStoreForm) {
  // A single nanosecond needs the full nine digits of the fraction.
  at(0, 1);
  EXPECT_EQ(db().now_text(), "2024-05-01T10:00:00.000000001+00:00");
  // kBase is the base time in seconds since 1970, so going back by it lands on the epoch, where
  // the fraction is zero and is left out.
  at(-kBase);
  EXPECT_EQ(db().now_text(), "1970-01-01T00:00:00+00:00");
}

TEST(QueriesClock, WithoutAClockTheSystemClockStampsTheRows) {
  TempDir dir;
  auto db = Database::open(dir.path());
  ASSERT_TRUE(db.has_value()) << db.error().display();
  // The real time cannot be known in advance, so the write is bracketed by two readings and the
  // stored stamp must lie between them.
  const auto before = Timestamp::from_sys(std::chrono::system_clock::now());
  ASSERT_TRUE(db->set_setting("ntp_server", "pool.example:123").has_value());
  const auto after = Timestamp::from_sys(std::chrono::system_clock::now());
  auto c = db->connection();
  const auto stamp = rows_of(**c, "SELECT updated_at FROM app_settings").at(0).at(0);
  // Parsing the stored text back gives a value that can be compared as a time; the texts
  // themselves vary in length with their fraction.
  const auto t = parse_rfc3339(stamp);
  ASSERT_TRUE(t.has_value()) << stamp;
  // Equality is allowed at both ends because the clock may not advance between two readings.
  EXPECT_LE(before, *t);
  EXPECT_LE(*t, after);
  // UTC has to be written as a numeric offset, the form the other stamps have, and not as the
  // letter Z, which would parse just as well.
  EXPECT_NE(stamp.find("+00:00"), std::string::npos);
}

}  // namespace
}  // namespace lpfr
