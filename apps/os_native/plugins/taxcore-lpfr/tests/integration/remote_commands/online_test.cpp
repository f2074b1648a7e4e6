// Commands from the TaxCore double: the poll, the once-only record with source "online", the
// reports by PUT, a lost report answered from the record, the UID filter and two paths at once.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "bench.hpp"

namespace lpfr::testing {
namespace {

// Lets the TaxCore double hand out commands and follows them through `poll_commands`: a status PUT
// brings the list, each command meant for this card is run or answered from `executed_commands`,
// and its result goes back in a PUT of its own. The record is what keeps a command from reaching
// the card twice, so the tests count the card's exchanges as well as the requests. One test skips
// the double and starts `process_commands` on two paths at once. `command_json` puts its arguments
// in unescaped, so they must hold no quotes or backslashes.
std::string command_json(const std::string& id, int type, const std::string& payload, const std::string& uid = kUid) {
  return "{\"commandId\":\"" + id + "\",\"type\":" + std::to_string(type) + ",\"payload\":\"" + payload +
         "\",\"uid\":\"" + uid + "\"}";
}

// The base SetUp comes first because it creates `sc_`, which then gets the double's address and
// token. Without an address a poll fails before it sends anything.
class OnlineCommands : public CommandBench {
 protected:
  void SetUp() override {
    CommandBench::SetUp();
    start_double("tok-h7");
    // A failure or skip inside a called function leaves only that function, so it has to be
    // checked here before `sc_` and `double_` are used.
    if (!ok()) {
      return;
    }
    sc_->set_token(TaxcoreToken{"tok-h7", "2099-01-01T00:00:00+00:00"});
    sc_->set_api_url(double_->base_url());
  }
};

// 512 bytes is a length that a type 8 command accepts, so each run of it shows as one 8840
// exchange that can be counted.
const std::string kDirective = encode_base64(std::vector<std::uint8_t>(512, 0x33));

// Four commands with four fates: c-1 needs no work, c-2 reaches the card, c-3 has an unknown type
// and c-4 is for another uid.
TEST_F(OnlineCommands, PolledCommandsAreRecordedAndReported) {
  double_->queue("c-1", command_json("c-1", 4, "key"));
  double_->queue("c-2", command_json("c-2", 8, kDirective));
  double_->queue("c-3", command_json("c-3", 9, ""));
  double_->queue("c-4", command_json("c-4", 4, "", "ZZ99ZZ99"));
  LogCapture log("lpfr::taxcore");
  auto polled = run_sync(poll_commands(lpfr_));
  ASSERT_TRUE(polled) << polled.error().display();
  // The flag tells whether a proof of audit was applied, not whether commands were run.
  EXPECT_FALSE(*polled);
  // c-4 gets no report at all, while the failed c-3 is reported with false.
  EXPECT_EQ(requests(), (std::vector<std::string>{"PUT /api/v3/sdc/status true", "PUT /api/v3/sdc/commands/c-1 true",
                                                  "PUT /api/v3/sdc/commands/c-2 true",
                                                  "PUT /api/v3/sdc/commands/c-3 false"}));
  auto conn = db_->connection();
  ASSERT_TRUE(conn);
  // The columns are joined into one text per row. In SQL a NULL in any of them makes the whole
  // text NULL, which then appears as "?" in the list.
  auto rows = (*conn)->fetch_all(
      "SELECT command_id || ' ' || uid || ' ' || command_type || ' ' || success || ' ' || executed_at || ' ' || source "
      "FROM executed_commands ORDER BY command_id");
  ASSERT_TRUE(rows);
  std::vector<std::string> got;
  for (const auto& row : *rows) {
    got.push_back(row.text_at(0).value_or("?"));
  }
  // A failed command is recorded too, with success 0. c-4 leaves no row.
  EXPECT_EQ(got, (std::vector<std::string>{"c-1 AB12CD34 4 1 2024-03-05T13:30:05+00:00 online",
                                           "c-2 AB12CD34 8 1 2024-03-05T13:30:05+00:00 online",
                                           "c-3 AB12CD34 9 0 2024-03-05T13:30:05+00:00 online"}));
  EXPECT_TRUE(log.contains(spdlog::level::info, "Received 4 command(s) from TaxCore"));
  EXPECT_TRUE(log.contains(spdlog::level::warn,
                           "Command c-3 (type 9) failed: Processing failed: Smartcard error: Unknown command type: 9"));
  // The two failures are c-3 and c-4: a command for another uid counts as failed here although it
  // is neither recorded nor reported.
  EXPECT_TRUE(log.contains(spdlog::level::info, "Command processing complete: 2 ok, 2 failed"));
  EXPECT_EQ(exchanges("8840").size(), 1U);
}

// The directive is applied but its report is answered with 500. The command is queued only once
// and comes again with the second poll, which must report it without sending it to the card.
TEST_F(OnlineCommands, LostReportIsAnsweredFromTheRecord) {
  double_->queue("c-9", command_json("c-9", 8, kDirective));
  double_->script("command", "answer", 500);
  LogCapture log("lpfr::taxcore");
  auto first = run_sync(poll_commands(lpfr_));
  // A report that is not accepted does not fail the poll, and the record keeps success 1 because
  // the card did its part.
  ASSERT_TRUE(first) << first.error().display();
  EXPECT_TRUE(log.joined().find("Failed to report result for command c-9: ") != std::string::npos) << log.joined();
  EXPECT_EQ(text("SELECT success || ' ' || source FROM executed_commands WHERE command_id = 'c-9'"), "1 online");

  log.clear();
  auto second = run_sync(poll_commands(lpfr_));
  ASSERT_TRUE(second) << second.error().display();
  EXPECT_TRUE(log.contains(spdlog::level::info,
                           "Command c-9 already executed at 2024-03-05T13:30:05+00:00; not running it again"));
  // An answer taken from the record counts as ok, with the success stored at the first run.
  EXPECT_TRUE(log.contains(spdlog::level::info, "Command processing complete: 1 ok, 0 failed"));
  const auto reqs = requests();
  ASSERT_GE(reqs.size(), 4U);
  // Each poll makes a status PUT and a report, so index 3 is the second poll's report.
  EXPECT_EQ(reqs[3], "PUT /api/v3/sdc/commands/c-9 true");
  EXPECT_EQ(exchanges("8840").size(), 1U);
  // The simulator's counter may already stand above zero from earlier use, so one more than before
  // is expected: 6 becomes 7, and a missing value becomes 1.
  EXPECT_EQ(sim_->status()["directives"], before_["directives"].empty() ? "1" : std::to_string(std::stoul(before_["directives"]) + 1));
}

// The whole audit exchange: the card's request goes to the double, the proof comes back as a
// polled command, and the card's sum falls from 4321 to 0.
TEST_F(OnlineCommands, ProofOfAuditFromTheDouble) {
  ASSERT_TRUE(db_->start_audit_cycle(kUid, std::string("AB12CD34-AB12CD34-0"), std::nullopt));
  const auto arp = start_audit();
  // The ARP reaches TaxCore as the device would send it; the double proves its last one.
  auto sent = run_sync(taxcore_api::submit_audit_request_payload(double_->base_url(), "tok-h7",
                                                                 AuditProofRequest{encode_base64(arp), 0, 0}));
  ASSERT_TRUE(sent) << sent.error().display();
  // Queues the proof under the id poa-1; the closing "-" stands where the second call below names
  // the request itself.
  double_->ok("POA " + hex("poa-1") + " " + hex(kUid) + " -");
  auto polled = run_sync(poll_commands(lpfr_));
  ASSERT_TRUE(polled) << polled.error().display();
  // True this time, because the poll applied a proof of audit.
  EXPECT_TRUE(*polled);
  EXPECT_EQ(sim_->status()["sum"], "0");
  EXPECT_EQ(text("SELECT status FROM audit_cycles WHERE uid = 'AB12CD34'"), "completed");
  EXPECT_EQ(requests().back(), "PUT /api/v3/sdc/commands/poa-1 true");
  // Sent again, it is only reported: no second End Audit and no proof-of-audit flag.
  double_->ok("POA " + hex("poa-1") + " " + hex(kUid) + " " + hex(encode_base64(arp)));
  polled = run_sync(poll_commands(lpfr_));
  ASSERT_TRUE(polled);
  EXPECT_FALSE(*polled);
  EXPECT_EQ(exchanges("8820").size(), 1U);
}

// Both paths get the same command id. Whichever comes second must be answered from the record, so
// there is one exchange with the card and one row.
TEST_F(OnlineCommands, TwoPathsAtOnceApplyOnce) {
  const std::vector<Command> list{Command{"same-1", 8, kDirective, kUid}};
  boost::asio::io_context io;
  std::vector<std::vector<CommandOutcome>> results;
  for (const char* source : {"online", "interface"}) {
    // Both coroutines are only started here; they take turns on the single thread that calls
    // `io.run()`, which returns when both are done.
    boost::asio::co_spawn(io, process_commands(lpfr_, list, source),
                          [&](std::exception_ptr, std::vector<CommandOutcome> r) { results.push_back(std::move(r)); });
  }
  io.run();
  ASSERT_EQ(results.size(), 2U);
  // The handler ignores the exception, but a path that threw delivers an empty vector, so this
  // size check catches it.
  ASSERT_EQ(results[0].size(), 1U);
  ASSERT_EQ(results[1].size(), 1U);
  EXPECT_TRUE(results[0][0].success);
  EXPECT_TRUE(results[1][0].success);
  std::vector<std::string> messages{results[0][0].message, results[1][0].message};
  // It is not fixed which path wins, so the messages are sorted and "Command already" comes first
  // in either case.
  std::sort(messages.begin(), messages.end());
  EXPECT_EQ(messages, (std::vector<std::string>{"Command already executed at 2024-03-05T13:30:05+00:00",
                                                "Directive applied by the secure element"}));
  EXPECT_EQ(exchanges("8840").size(), 1U);
  EXPECT_EQ(count("SELECT count(*) FROM executed_commands"), 1);
}

// Three polls in a row: without an address, with a status call answered by 500, and with an empty
// queue.
TEST_F(OnlineCommands, PollErrors) {
  sc_->set_api_url(std::nullopt);
  auto r = run_sync(poll_commands(lpfr_));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "Smartcard error: API URL not available. Please connect first.");
  sc_->set_api_url(double_->base_url());
  double_->script("status", "answer", 500);
  r = run_sync(poll_commands(lpfr_));
  ASSERT_FALSE(r);
  // One request for two failed polls: the first sent nothing, and the second did not repeat the
  // call after the 500.
  EXPECT_EQ(requests(), std::vector<std::string>{"PUT /api/v3/sdc/status true"});
  // No commands: false, and nothing processed.
  LogCapture log("lpfr::taxcore");
  // The scripted 500 served one call only, so this poll gets through without resetting the double.
  r = run_sync(poll_commands(lpfr_));
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_FALSE(*r);
  EXPECT_EQ(log.joined().find("Received"), std::string::npos);
}

}  // namespace
}  // namespace lpfr::testing
