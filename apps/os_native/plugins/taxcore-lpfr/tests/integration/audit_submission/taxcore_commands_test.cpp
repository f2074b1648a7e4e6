// notify_online_status, get_init_commands and notify_command_processed through the command table,
// against the TaxCore double.
#include "bench.hpp"

namespace lpfr::testing {
namespace {

using spdlog::level::info;

// Drives three TaxCore commands through call() and checks the answer text, the ordered requests at
// the double and the rows in executed_commands. command_json builds the text used on both sides: a
// test queues it on the double and then expects it unchanged inside the answer, so its key order
// and missing spaces matter. The tests that talk to TaxCore begin with use_double(); the refusal
// test leaves it out, so its commands have no address to send to.
std::string command_json(const std::string& id, int type) {
  return "{\"commandId\":\"" + id + "\",\"type\":" + std::to_string(type) + ",\"payload\":\"\",\"uid\":\"" + kUid +
         "\"}";
}

using TaxcoreCommands = SweepBench;

TEST_F(TaxcoreCommands, OnlineStatusReportsTheFlagRunsTheCommandsAndAnswersThemAsSent) {
  use_double();
  // c-1 was applied before: it is answered but not applied again, only reported.
  ASSERT_TRUE(db_->record_executed_command("c-1", kUid, 4, true, "2024-01-01T00:00:00+00:00", "online"));
  double_->queue("c-1", command_json("c-1", 4));
  // Type 9 ends as a failure, so one list holds a command with an earlier success and one that
  // fails now.
  double_->queue("c-9", command_json("c-9", 9));
  const auto a = call("notify_online_status", R"({"isOnline":false})");
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(*a, "{\"commands\":[" + command_json("c-1", 4) + "," + command_json("c-9", 9) + "]}");
  // The status goes out first, then one report for each command in list order. c-1 is reported
  // true, in line with its stored success, and c-9 false.
  EXPECT_EQ(requests(), (std::vector<std::string>{"PUT /api/v3/sdc/status false", "PUT /api/v3/sdc/commands/c-1 true",
                                                  "PUT /api/v3/sdc/commands/c-9 false"}));
  // The old timestamp is part of the condition: had c-1 been recorded anew with a fresh time, this
  // count would be 0.
  EXPECT_EQ(count("SELECT COUNT(*) FROM executed_commands WHERE command_id = 'c-1' AND "
                  "executed_at = '2024-01-01T00:00:00+00:00'"),
            1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM executed_commands WHERE command_id = 'c-9' AND success = 0"), 1);
}

TEST_F(TaxcoreCommands, OnlineStatusWithNothingPendingAnswersAnEmptyList) {
  use_double();
  LogCapture taxcore("lpfr::taxcore");
  // Both lines expected below are logged at debug level; a higher logger level would drop them
  // before the capture sees them.
  taxcore_api::logger()->set_level(spdlog::level::debug);
  EXPECT_EQ(call("notify_online_status", R"({"isOnline":true})"), commands::Answer(std::string(R"({"commands":[]})")));
  EXPECT_EQ(requests(), (std::vector<std::string>{"PUT /api/v3/sdc/status true"}));
  EXPECT_TRUE(taxcore.contains(spdlog::level::debug, "No commands from TaxCore")) << taxcore.joined();
  EXPECT_TRUE(taxcore.contains(spdlog::level::debug, "Token stored with automatic reconnection")) << taxcore.joined();
}

TEST_F(TaxcoreCommands, InitCommandsAreFetchedRunAndAnsweredInOrder) {
  use_double();
  // i-2 is queued before i-1, so keeping the queue's order can be told apart from sorting by id.
  double_->queue("i-2", command_json("i-2", 4));
  double_->queue("i-1", command_json("i-1", 4));
  LogCapture taxcore("lpfr::taxcore");
  const auto a = call("get_init_commands");
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(*a, "[" + command_json("i-2", 4) + "," + command_json("i-1", 4) + "]");
  // An entry reads as method, path and body, so the GET without a body ends in a space.
  EXPECT_EQ(requests(), (std::vector<std::string>{"GET /api/v3/sdc/commands ", "PUT /api/v3/sdc/commands/i-2 true",
                                                  "PUT /api/v3/sdc/commands/i-1 true"}));
  EXPECT_TRUE(taxcore.contains(info, "Received 2 initialization command(s)")) << taxcore.joined();

  // Nothing pending: an empty array, and the processing still reports its count of 0.
  taxcore.clear();
  // The test does not empty the queue itself; after the first call the double has nothing left to
  // hand out.
  EXPECT_EQ(call("get_init_commands"), commands::Answer(std::string("[]")));
  EXPECT_TRUE(taxcore.contains(info, "Received 0 initialization command(s)")) << taxcore.joined();
  EXPECT_TRUE(taxcore.contains(info, "Command processing complete: 0 ok, 0 failed")) << taxcore.joined();
}

TEST_F(TaxcoreCommands, CommandProcessedIsReportedAsGivenAndRecordsNothing) {
  use_double();
  // This id was never queued, so the report goes out without a check that the command is known.
  EXPECT_EQ(call("notify_command_processed", R"({"commandId":"never-sent","success":true})"),
            commands::Answer(std::string("null")));
  EXPECT_EQ(call("notify_command_processed", R"({"commandId":"x-2","success":false})"),
            commands::Answer(std::string("null")));
  EXPECT_EQ(requests(), (std::vector<std::string>{"PUT /api/v3/sdc/commands/never-sent true",
                                                  "PUT /api/v3/sdc/commands/x-2 false"}));
  // Only the request is made here; a row in executed_commands comes from running a command, not
  // from reporting one.
  EXPECT_EQ(count("SELECT COUNT(*) FROM executed_commands"), 0);
  // TaxCore's refusal is the answer.
  double_->script("command", "answer", 500, "down");
  // The status, its reason phrase and the scripted body all end up in the error text.
  EXPECT_EQ(call("notify_command_processed", R"({"commandId":"x-3","success":true})"),
            commands::Answer(tl::unexpected(
                std::string("Smartcard error: HTTP request failed with status: 500 Internal Server Error - down"))));
}

TEST_F(TaxcoreCommands, RefusalsBeforeAnyRequest) {
  struct Case {
    std::string command;
    std::string args;
    // An empty text marks the case where only the start of the message is compared, as the rest
    // depends on the wording of the type error.
    std::string error;
  };
  const std::vector<Case> cases = {
      {"notify_online_status", "{}",
       "invalid args `isOnline` for command `notify_online_status`: command notify_online_status missing required "
       "key isOnline"},
      {"notify_online_status", R"({"isOnline":"yes"})", ""},
      {"notify_command_processed", R"({"success":true})",
       "invalid args `commandId` for command `notify_command_processed`: command notify_command_processed missing "
       "required key commandId"},
      {"notify_command_processed", R"({"commandId":"c"})",
       "invalid args `success` for command `notify_command_processed`: command notify_command_processed missing "
       "required key success"},
      // No TaxCore address: each with its own text.
      {"notify_online_status", R"({"isOnline":true})",
       "Smartcard error: No API URL available. Please connect first."},
      {"notify_command_processed", R"({"commandId":"c","success":true})",
       "Smartcard error: No API URL available. Please connect first."},
      {"get_init_commands", "{}", "Smartcard error: API URL not available. Please connect first."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args);
    const auto a = call(c.command, c.args);
    // Must be fatal: the checks below read a.error(), which exists only when the call failed.
    ASSERT_FALSE(a) << *a;
    if (c.error.empty()) {
      EXPECT_TRUE(a.error().starts_with("invalid args `isOnline` for command `notify_online_status`: ")) << a.error();
    } else {
      EXPECT_EQ(a.error(), c.error);
    }
  }
  // Read once after the loop, so a request from any of the cases would show up here.
  EXPECT_EQ(double_->log().size(), 0U);
}

}  // namespace
}  // namespace lpfr::testing
