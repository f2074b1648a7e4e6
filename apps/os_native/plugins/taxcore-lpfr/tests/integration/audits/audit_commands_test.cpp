// The audit start, cycle and proof-of-audit commands through the command table, and the due rules of
// the background pass with its clock given.
#include <fmt/format.h>
#include <time.h>

#include "audit/audit_cycle.hpp"
#include "audit_bench.hpp"
#include "sync/remote_commands.hpp"
#include "codec/base64.hpp"

namespace lpfr::testing {
namespace {

using spdlog::level::debug;
using spdlog::level::info;
using spdlog::level::warn;

// Tests the audit from its start to the applied proof through the command table, and the
// background pass through audit_cycle_tick with a fixed clock. start_suf_audit takes an ARP from
// the card, submits it and opens an audit_cycles row; a proof computed from that ARP later
// completes the row, so tests read the arp before they build a proof. Starts share one time in
// state_ that keeps them 5 minutes apart, whichever command makes them. Expected texts need two
// time forms: local clock time for the refusal and UTC for store rows.
std::string hh_mm_ss_local(std::int64_t unix_seconds) {
  const time_t t = static_cast<time_t>(unix_seconds);
  tm local{};
  localtime_r(&t, &local);
  char buf[16];
  strftime(buf, sizeof buf, "%H:%M:%S", &local);
  return buf;
}

// Gives the UTC form used in the store, so 0 becomes 1970-01-01T00:00:00+00:00. gmtime_r ignores
// the machine's time zone, which keeps ages made by subtracting seconds exact wherever the test
// runs.
std::string store_time(std::int64_t unix_seconds) {
  const time_t t = static_cast<time_t>(unix_seconds);
  tm utc{};
  gmtime_r(&t, &utc);
  char buf[32];
  strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S+00:00", &utc);
  return buf;
}

TEST_F(AuditBench, SecondStartWithinTheSpacingIsRefusedWithoutAnApdu) {
  start_app();
  ASSERT_FALSE(HasFatalFailure());
  const auto first = call("start_suf_audit", "{}");
  ASSERT_TRUE(first) << first.error();
  const auto arp = text("SELECT arp FROM audit_cycles WHERE status = 'open'");
  ASSERT_TRUE(arp);
  // 348 base64 characters are 116 groups of 3 bytes, or 261; the single "=" checked next takes one
  // off, so the ARP is 260 bytes long.
  EXPECT_EQ(arp->size(), 348U);
  EXPECT_TRUE(arp->ends_with("=") && !arp->ends_with("==")) << *arp;
  EXPECT_EQ(*first, "{\"success\":true,\"message\":\"Audit started, ARP submitted\",\"arpPayload\":\"" + *arp +
                        "\",\"poaCommand\":null,\"usesCrc\":true}");
  // Kept so that the refusal text can be predicted: a start at 10:00:00 allows the next one at
  // 10:05:00.
  const auto started = state_->last_audit_start();
  ASSERT_TRUE(started);

  // Without this the exchanges of the first start would still be listed and hide whether the
  // second one reached the card.
  expect_ok("log clear");
  const auto second = call("start_suf_audit", "{}");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(),
            "Smartcard error: A proof of audit was started less than 5 minutes ago; the next one can start at " +
                hh_mm_ss_local(started->seconds + 300));
  EXPECT_TRUE(exchanges().empty());
  EXPECT_EQ(text("SELECT CAST(count(*) AS TEXT) FROM audit_cycles"), "1");
}

TEST_F(AuditBench, PlainFormOf259BytesFailsAndLeavesNoTrace) {
  start_app();
  ASSERT_FALSE(HasFatalFailure());
  // The forced answers are used up in order: 6D00 refuses the CRC form, and the next one goes to
  // the plain form tried after it.
  expect_ok("force 21 6D00");
  // 259 * 2 hex digits make 259 data bytes of AA. The status 9000 reports success, so it is the
  // length that makes the plain form fail.
  expect_ok("force 21 " + std::string(259 * 2, 'A') + "9000");
  const auto a = call("start_suf_audit", "{}");
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error(), "Smartcard error: Failed to start audit. Both CRC and no-CRC versions failed.");
  const auto ex = exchanges();
  // Exactly two exchanges: the CRC form 882101 first, then the plain form 882104, with no further
  // try.
  ASSERT_EQ(ex.size(), 2U);
  EXPECT_EQ(ex[0], "88210102000000>!6D00");
  EXPECT_TRUE(ex[1].starts_with("88210400000000>!AAAA")) << ex[1];
  // A failed attempt leaves no start time behind, which is why the next call can start at once.
  EXPECT_FALSE(state_->last_audit_start());
  EXPECT_EQ(text("SELECT CAST(count(*) AS TEXT) FROM audit_cycles"), "0");
  EXPECT_TRUE(requests().empty());

  // With the CRC form refused, the plain one starts: no spacing from the failed attempt.
  expect_ok("force 21 6D00");
  const auto b = call("start_suf_audit", "{}");
  ASSERT_TRUE(b) << b.error();
  EXPECT_TRUE(b->ends_with(",\"poaCommand\":null,\"usesCrc\":false}")) << *b;
}

TEST_F(AuditBench, ExecuteSufPoaWithADirectiveTypeSendsNothing) {
  start_app();
  ASSERT_FALSE(HasFatalFailure());
  // The payload is not valid base64 on purpose: the answer names the type, so the type is checked
  // before the payload is decoded.
  const auto a =
      call("execute_suf_poa", R"({"poaCommand":{"commandId":"d-1","type":8,"payload":"not base64!","uid":"AB12CD34"}})");
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(*a, R"j({"success":false,"message":"Invalid command type: 8 (expected 5 for End-Audit)","commandId":"d-1"})j");
  EXPECT_TRUE(exchanges().empty());
  EXPECT_TRUE(requests().empty());
  // A command turned down for its type is not recorded as executed.
  EXPECT_EQ(text("SELECT CAST(count(*) AS TEXT) FROM executed_commands"), "0");
}

TEST_F(AuditBench, ExecuteSufPoaIsRecordedSoThePollDoesNotApplyItAgain) {
  start_app();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(call("start_suf_audit", "{}"));
  const auto arp = text("SELECT arp FROM audit_cycles WHERE status = 'open'");
  ASSERT_TRUE(arp);
  auto arp_bytes = decode_base64(*arp);
  ASSERT_TRUE(arp_bytes);
  // One text serves twice, as the argument of the direct call and as the command queued for the
  // poll, so both carry the same id and proof.
  const std::string command = R"({"commandId":"poa-7","type":5,"payload":")" +
                              encode_base64(test_proof(*arp_bytes)) + R"(","uid":"AB12CD34"})";
  LogCapture audit("lpfr::audit");
  const auto a = call("execute_suf_poa", "{\"poaCommand\":" + command + "}");
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(*a, R"({"success":true,"message":"End audit verified successfully","commandId":"poa-7"})");
  EXPECT_EQ(sim_->status()["sum"], "0");
  // Unlike end_audit, this path closes the cycle once the card has accepted the proof.
  EXPECT_EQ(text("SELECT status FROM audit_cycles"), "completed");
  // The row stored under this command id is what keeps the later poll from applying the proof
  // again.
  EXPECT_EQ(text("SELECT command_id || ' ' || command_type || ' ' || success || ' ' || source FROM executed_commands"),
            "poa-7 5 1 interface");
  EXPECT_EQ(requests().back(), "PUT /api/v3/sdc/commands/poa-7 true");
  EXPECT_TRUE(audit.contains(info, "Executing POA command"));
  EXPECT_TRUE(audit.contains(debug, "POA command validated (type 5)"));
  EXPECT_TRUE(audit.contains(info, "Command execution reported to TaxCore"));

  // The same proof arriving with the next poll is only reported.
  double_->queue("poa-7", command);
  const auto polled = run_sync(poll_commands(lpfr_));
  ASSERT_TRUE(polled) << polled.error().display();
  // False although a command was waiting: it was reported, but no proof was applied in this pass.
  EXPECT_FALSE(*polled);
  // The log was not cleared, so this counts the whole test: the one End Audit comes from
  // execute_suf_poa and the poll added none.
  EXPECT_EQ(exchanges("8820").size(), 1U);
  EXPECT_EQ(requests().back(), "PUT /api/v3/sdc/commands/poa-7 true");
}

TEST_F(AuditBench, ExecuteSufPoaRefusedByTheCardIsReportedFalse) {
  start_app();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(call("start_suf_audit", "{}"));
  // As long as a real proof but with the wrong content, so the refusal comes from the card with
  // status 6985 and not from a check before it.
  const std::string wrong = encode_base64(std::vector<std::uint8_t>(256, 0x5A));
  LogCapture audit("lpfr::audit");
  const auto a = call("execute_suf_poa", R"({"poaCommand":{"commandId":"poa-8","type":5,"payload":")" + wrong +
                                             R"(","uid":"AB12CD34"}})");
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(*a,
            R"({"success":false,"message":"End audit verification failed. Status: 6985","commandId":"poa-8"})");
  // A refused proof leaves the cycle open, and the failure is reported to TaxCore as false.
  EXPECT_EQ(text("SELECT status FROM audit_cycles"), "open");
  EXPECT_EQ(requests().back(), "PUT /api/v3/sdc/commands/poa-8 false");
  EXPECT_TRUE(audit.contains(warn, "POA execution failed: End audit verification failed. Status: 6985"));
  EXPECT_TRUE(audit.contains(warn, "Command execution failure reported to TaxCore"));
}

TEST_F(AuditBench, ProofOfAuditSendsWholeUnitsAndKeepsNoRecord) {
  start_app();
  ASSERT_FALSE(HasFatalFailure());
  // Amounts are sent divided by 10000 with the fraction dropped: 12345678 becomes 1234, and the
  // limit 20000000000 becomes 2000000.
  expect_ok("set sum 12345678");
  expect_ok("set limit 20000000000");
  const auto a = call("proof_of_audit", "{}");
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(*a, "null");
  const auto sent = requests();
  ASSERT_EQ(sent.size(), 1U);
  const std::string prefix = "POST /api/v3/sdc/audit-proof {\"auditRequestPayload\":\"";
  const std::string suffix = "\",\"sum\":1234,\"limit\":2000000}";
  ASSERT_TRUE(sent[0].starts_with(prefix) && sent[0].ends_with(suffix)) << sent[0];
  // What remains between prefix and suffix is the payload, with the same 348 characters as a
  // stored ARP.
  EXPECT_EQ(sent[0].size() - prefix.size() - suffix.size(), 348U);
  // Unlike start_suf_audit, this command leaves neither a cycle row nor an ARP file.
  EXPECT_EQ(text("SELECT CAST(count(*) AS TEXT) FROM audit_cycles"), "0");
  EXPECT_TRUE(names_in(uid_dir() / "audit" / "arp").empty());
  // Its start counts for the spacing like any other.
  const auto again = call("proof_of_audit", "{}");
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().starts_with("Smartcard error: A proof of audit was started less than 5 minutes ago"));
}

TEST_F(AuditBench, StatusNamesTheLatestCycleInUtc) {
  start_app();
  ASSERT_FALSE(HasFatalFailure());
  struct Case {
    std::string rows;  // VALUES of (status, started_at, ended_at), or empty
    std::string answer;
  };
  const std::string tail = ",\"auditIntervalMinutes\":30,\"immediatePoaEnabled\":true}";
  // An open cycle answers with its start and a completed one with its end. A fraction is written
  // with three digits, so .5 becomes .500. In the last case the newest row has an unreadable time,
  // and the answer is null instead of the older row's time.
  const std::vector<Case> cases{
      {"", "{\"lastAuditTime\":null" + tail},
      {"('open', '2024-05-01T10:15:30.5+00:00', NULL)", "{\"lastAuditTime\":\"2024-05-01T10:15:30.500Z\"" + tail},
      {"('completed', '2024-05-01T10:15:30+00:00', '2024-05-01T11:00:00+00:00')",
       "{\"lastAuditTime\":\"2024-05-01T11:00:00Z\"" + tail},
      {"('completed', '2024-05-01T09:00:00+00:00', '2024-05-01T09:30:00+00:00'), ('open', 'yesterday', NULL)",
       "{\"lastAuditTime\":null" + tail},
  };
  for (const auto& c : cases) {
    sql("DELETE FROM audit_cycles");
    if (!c.rows.empty()) {
      std::string values = c.rows;
      // Each row gets the UID in front.
      for (std::size_t pos = values.find('('); pos != std::string::npos; pos = values.find('(', pos + 1)) {
        // The insert goes behind the bracket and the search resumes there, so the same bracket is
        // not found twice. This relies on the values themselves holding no "(".
        values.insert(pos + 1, "'AB12CD34', ");
      }
      sql("INSERT INTO audit_cycles (uid, status, started_at, ended_at) VALUES " + values);
    }
    const auto a = call("get_suf_poa_status", "{}");
    ASSERT_TRUE(a) << a.error();
    EXPECT_EQ(*a, c.answer) << c.rows;
  }
}

TEST_F(AuditBench, OpenCycleIsAwaitedForThirtyMinutesThenReplaced) {
  start_app();
  ASSERT_FALSE(HasFatalFailure());
  // The real time is needed here, because execute_suf_poa_cycle is given no clock.
  const std::int64_t now = ::time(nullptr);
  // 600 s is well inside the 30 minutes, so the open cycle is kept and its arp QUJD comes back in
  // the answer.
  sql("INSERT INTO audit_cycles (uid, arp, status, started_at) VALUES ('AB12CD34', 'QUJD', 'open', '" +
      store_time(now - 600) + "')");
  const auto waiting = call("execute_suf_poa_cycle", "{}");
  ASSERT_TRUE(waiting) << waiting.error();
  EXPECT_EQ(*waiting,
            "{\"success\":true,\"message\":\"Audit in progress: waiting for TaxCore to issue the proof of audit "
            "(typically a few minutes)\",\"auditResponse\":{\"success\":true,\"message\":\"Audit cycle already open "
            "(started " +
                store_time(now - 600) +
                ")\",\"arpPayload\":\"QUJD\",\"poaCommand\":null,\"usesCrc\":true},\"poaExecution\":{\"success\":"
                "false,\"message\":\"POA not issued yet\",\"commandId\":\"none\"}}");
  // No start reached the card; the last request is the online status, whose answer can bring
  // pending commands.
  EXPECT_TRUE(exchanges("8821").empty());
  EXPECT_EQ(requests().back(), "PUT /api/v3/sdc/status true");

  // The age is at least 1800 s when the command runs, so a cycle that has reached exactly 30
  // minutes already counts as expired.
  sql("UPDATE audit_cycles SET started_at = '" + store_time(now - 1800) + "'");
  const auto replaced = call("execute_suf_poa_cycle", "{}");
  ASSERT_TRUE(replaced) << replaced.error();
  EXPECT_TRUE(replaced->starts_with("{\"success\":true,\"message\":\"Audit started; proof of audit pending \u2014 it "
                                    "is applied automatically once TaxCore verifies the packages\","
                                    "\"auditResponse\":{\"success\":true,\"message\":\"Audit started, ARP "
                                    "submitted\""))
      << *replaced;
  // The log still covers the first call, so this one start belongs to the replacement.
  EXPECT_EQ(exchanges("8821").size(), 1U);
  // The inner query sorts by id, so the old row comes first: it is marked invalidated, not
  // deleted, and the new one is open.
  EXPECT_EQ(text("SELECT group_concat(status, ',') FROM (SELECT status FROM audit_cycles ORDER BY id)"),
            "invalidated,open");
}

TEST_F(AuditBench, DueRulesOfTheBackgroundPass) {
  start_app();
  ASSERT_FALSE(HasFatalFailure());
  // Without a token or an API address a due audit stops at the token, after the decision is logged.
  card_->set_token(std::nullopt);
  card_->set_api_url(std::nullopt);
  // A fixed time makes the ages exact, so 1799 s and 1800 s fall on either side of the 30-minute
  // rule however slowly the test runs.
  const Timestamp now{1'900'000'000, 0};
  const CycleClock clock = [now] { return now; };
  struct Case {
    const char* name;
    std::uint64_t sum;
    std::uint64_t limit;
    std::optional<std::int64_t> last_cycle_age;
    bool due;
    spdlog::level::level_enum level;
    std::string line;
  };
  // A sum of 0 is never due. 750000 of 1000000 is exactly 75 % and starts an audit even 60 s after
  // the last cycle, while 749999 falls back to the interval rule. With limit 0 there is no
  // percentage and only the interval decides; with no earlier cycle the audit is due at once.
  const std::vector<Case> cases{
      {"nothing signed", 0, 1'000'000, std::nullopt, false, debug, "Audit not due: nothing signed since the last one"},
      {"75 %", 750'000, 1'000'000, 60, true, info,
       "Audit will start (75% threshold reached; sum 750000 of limit 1000000)"},
      {"below 75 %, recent cycle", 749'999, 1'000'000, 60, false, debug,
       "Audit not due: last cycle is newer than the 30-minute interval"},
      {"no limit, 1799 s", 1, 0, 1799, false, debug, "Audit not due: last cycle is newer than the 30-minute interval"},
      {"no limit, 1800 s", 1, 0, 1800, true, info, "Audit will start (periodic; sum 1 of limit 0)"},
      {"no cycle", 1, 0, std::nullopt, true, info, "Audit will start (periodic; sum 1 of limit 0)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sql("DELETE FROM audit_cycles");
    if (c.last_cycle_age) {
      // ended_at is the current time in each row, so the 1800 s case is due only because the age
      // is counted from started_at.
      sql("INSERT INTO audit_cycles (uid, status, started_at, ended_at) VALUES ('AB12CD34', 'completed', '" +
          store_time(now.seconds - *c.last_cycle_age) + "', '" + store_time(now.seconds) + "')");
    }
    expect_ok("set limit " + std::to_string(c.limit));
    expect_ok("set sum " + std::to_string(c.sum));
    // A new capture for each case, so that a line logged by an earlier case cannot satisfy the
    // check.
    LogCapture audit("lpfr::audit");
    const auto pass = run_sync(audit_cycle_tick(lpfr_, clock));
    EXPECT_TRUE(audit.contains(c.level, c.line)) << audit.joined();
    // A due pass goes on to the start and fails there for want of an address; that error shows the
    // decision was acted on.
    if (c.due) {
      ASSERT_FALSE(pass);
      EXPECT_EQ(pass.error().display(), "Smartcard error: No API URL available. Please connect first.");
    } else {
      ASSERT_TRUE(pass) << pass.error().display();
      EXPECT_FALSE(*pass);
      EXPECT_EQ(audit.joined().find("Audit will start"), std::string::npos);
    }
  }

  // Due, but an audit started moments ago: the spacing holds the start back.
  sql("DELETE FROM audit_cycles");
  // The last case left sum 1 and limit 0, and the table is empty again, so the audit is due and
  // only this mark holds it back.
  state_->mark_audit_started();
  // The next start is 300 s after the mark and keeps its nanoseconds, as the log line prints them
  // too.
  const Timestamp next{state_->last_audit_start()->seconds + 300, state_->last_audit_start()->nanos};
  const time_t t = static_cast<time_t>(next.seconds);
  tm utc{};
  gmtime_r(&t, &utc);
  char day[32];
  strftime(day, sizeof day, "%Y-%m-%d %H:%M:%S", &utc);
  // Nine digits, cut by three while they end in 000: .120000000 becomes .120. With 0 nanoseconds
  // only the point is left, and the expected text then omits it.
  std::string fraction = fmt::format(".{:09}", next.nanos);
  while (fraction.size() > 1 && fraction.ends_with("000")) {
    fraction.resize(fraction.size() - 3);
  }
  LogCapture audit("lpfr::audit");
  const auto pass = run_sync(audit_cycle_tick(lpfr_, clock));
  ASSERT_TRUE(pass) << pass.error().display();
  // Waiting for the spacing is a normal outcome: the pass returns false, not an error.
  EXPECT_FALSE(*pass);
  EXPECT_TRUE(audit.contains(debug, std::string("Audit due, waiting for the minimum interval (next start at ") + day +
                                        (fraction == "." ? "" : fraction) + " UTC)"))
      << audit.joined();

  // The sweep's poll holds the lock: the pass does nothing and logs nothing.
  auto held = card_->audit_lock().try_lock();
  // The lock stays with held until the test ends; were it released earlier, the pass below could
  // take it and log its decision.
  ASSERT_TRUE(held);
  // Drops the lines of the previous pass, since the last check expects no line at all.
  audit.clear();
  const auto skipped = run_sync(audit_cycle_tick(lpfr_, clock));
  ASSERT_TRUE(skipped);
  EXPECT_FALSE(*skipped);
  EXPECT_TRUE(audit.lines().empty());
}

}  // namespace
}  // namespace lpfr::testing
