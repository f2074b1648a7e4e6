// A local audit on a temporary folder standing for the medium: the commands file in each of its
// forms, the results file, the ARP file and the package copies, the once-only record across runs, the
// reuse of an open cycle's ARP, a proof of audit brought on the medium, the events and the refusals.
#include <future>
#include <regex>
#include <thread>

#include "bench.hpp"
#include "codec/base64.hpp"

namespace lpfr::testing {
namespace {

// Runs the whole local audit command against a temporary medium and checks what it leaves behind:
// the answer JSON, the files, the rows of executed_commands and audit_cycles, the exchanges with
// the card, the log lines and the events. Each test first lays out the medium, the package folder
// or an audit cycle through LocalAuditBench, then calls run_audit() and compares the results byte
// for byte where the layout matters. Execution times and fresh ARPs cannot be known beforehand, so
// they are read back from the database and put into the expected text.
const std::string kUidLower = "ab12cd34";

// The values are pasted in without JSON escaping, so callers must pass text free of quotes and
// backslashes. The type goes in as a bare number: ("c-1", 4, "", "ab12cd34") gives
// {"commandId":"c-1","type":4,"payload":"","uid":"ab12cd34"}.
std::string command_json(const std::string& id, int type, const std::string& payload, const std::string& uid) {
  return R"({"commandId":")" + id + R"(","type":)" + std::to_string(type) + R"(,"payload":")" + payload +
         R"(","uid":")" + uid + R"("})";
}

// One element of the results array, without the brackets or the separator. Callers add "[\n"
// before the first, ",\n" between two and "\n]" after the last, since the file is compared byte
// for byte.
std::string results_line(const std::string& id, bool success, const std::string& at) {
  return "  {\n    \"commandId\": \"" + id + "\",\n    \"success\": " + (success ? "true" : "false") +
         ",\n    \"dateAndTime\": \"" + at + "\"\n  }";
}

// Sum and limit arrive as text but stand unquoted in the file, so "123" is expected as the JSON
// number 123. The ARP needs no escaping because base64 has no quotes or backslashes.
std::string arp_file_text(const std::string& arp, const std::string& sum, const std::string& limit) {
  return "{\n  \"auditRequestPayload\": \"" + arp + "\",\n  \"sum\": " + sum + ",\n  \"limit\": " + limit + "\n}";
}

// Records a failure for unreadable text but still returns an empty value, so the caller's
// comparison runs and fails too. Tests use it where the order of the keys must not count.
json::Value parsed(const std::string& text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::Value{};
}

// The name becomes the last part of the generated test name, so it must be unique and made of
// letters and digits. The file is the full content of the commands file.
struct FormCase {
  const char* name;
  std::string file;
};

// Each parameter gets a new fixture object, so what one form leaves on its medium or in its
// database cannot help the next one.
class CommandFileForms : public LocalAuditBench, public ::testing::WithParamInterface<FormCase> {};

// Every form brings the same command (its uid differs from the card's only in letter case) and gives
// the same run: one command executed, the results file, the ARP of a new audit with the card's
// amounts in whole units, the package files by number, and the events started then finished.
TEST_P(CommandFileForms, GiveTheSameRun) {
  // The file is named after the card's UID in capitals, although the command inside carries the
  // lower-case spelling.
  const fs::path commands = media_ / "AB12CD34.commands";
  write_bytes(commands, GetParam().file);
  package(2, "{\"key\":\"k2\",\"iv\":\"i\",\"payload\":\"p\"}");
  package(10, "{\"key\":\"k10\",\"iv\":\"i\",\"payload\":\"p\"}");
  package(1, "{\"key\":\"k1\",\"iv\":\"i\",\"payload\":\"p\"}");
  // Neither of these may be exported: "x1" is not a number, and the other file belongs to a
  // different UID. Either one copied would raise packagesCopied above 3 and show up in the target
  // folder.
  write_bytes(packages_dir() / "AB12CD34-AB12CD34-x1.json", "{}");
  write_bytes(packages_dir() / "OTHER123-OTHER123-3.json", "{}");

  const commands::Answer answer = run_audit();
  ASSERT_TRUE(answer) << answer.error();
  const std::string m = media_.string();
  EXPECT_EQ(*answer, R"({"success":true,"message":"Local audit finished: 3 package(s) exported, 1 command(s) executed",)"
                     R"("targetDir":")" + m + R"(/AB12CD34","packagesCopied":3,"arpFile":")" + m +
                         R"(/AB12CD34/AB12CD34.arp","commandsExecuted":1,"poaApplied":false,"resultsFile":")" + m +
                         R"(/AB12CD34.results"})");

  // The once-only record, with the SDC time in whole seconds and "+00:00".
  const auto at = text("SELECT executed_at FROM executed_commands WHERE command_id = 'c-1' AND success = 1 AND "
                       "source = 'media' AND uid = 'ab12cd34' AND command_type = 4");
  // The row is found only if the UID was recorded as the command spelled it, in lower case, and
  // not as the card does.
  ASSERT_TRUE(at);
  EXPECT_TRUE(std::regex_match(*at, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\+00:00)"))) << *at;
  // The results file must repeat the very time kept in the record, and the commands file must stay
  // on the medium unchanged.
  EXPECT_EQ(read_bytes(media_ / "AB12CD34.results"), "[\n" + results_line("c-1", true, *at) + "\n]");
  EXPECT_EQ(read_bytes(commands), GetParam().file);

  // A new audit: one Start Audit on the card, its ARP in the new open cycle and in the file.
  EXPECT_EQ(exchanges("882101").size(), 1U);
  const auto arp = text("SELECT arp FROM audit_cycles WHERE uid = 'AB12CD34' AND status = 'open'");
  ASSERT_TRUE(arp);
  // An ARP of 260 bytes makes 87 base64 groups, the last one padded, and 87 times 4 is 348
  // characters.
  EXPECT_EQ(arp->size(), 348U);
  EXPECT_EQ(read_bytes(target() / "AB12CD34.arp"), arp_file_text(*arp, "123", "5000"));

  // The expected names are in text order, where "1." comes before "10" and "10" before "2". This
  // shows which files exist, not the order in which they were copied.
  EXPECT_EQ(names_in(target()), (std::vector<std::string>{"AB12CD34-AB12CD34-1.json", "AB12CD34-AB12CD34-10.json",
                                                         "AB12CD34-AB12CD34-2.json", "AB12CD34.arp"}));
  EXPECT_EQ(read_bytes(target() / "AB12CD34-AB12CD34-10.json"), "{\"key\":\"k10\",\"iv\":\"i\",\"payload\":\"p\"}");
  EXPECT_EQ(names_in(media_), (std::vector<std::string>{"AB12CD34", "AB12CD34.commands", "AB12CD34.results"}));

  // Exactly two events, in the order of sending. The started event is compared as text, the
  // finished one by its parsed parts.
  const auto seen = events_->local_audit();
  ASSERT_EQ(seen.size(), 2U);
  EXPECT_EQ(seen[0].payload, R"({"path":")" + m + R"(","phase":"started"})");
  const json::Value finished = parsed(seen[1].payload);
  ASSERT_TRUE(finished.find("phase") && finished.find("report"));
  EXPECT_EQ(*finished.find("phase"), json::Value("finished"));
  // The event lists the report's keys alphabetically while the answer keeps its field order, so
  // the two texts differ and the parsed values are compared.
  EXPECT_EQ(*finished.find("report"), parsed(*answer));
  // Both events must go out while the run still holds its locks, so that no other card work can
  // come between them and the run.
  EXPECT_TRUE(seen[0].locks_held && seen[1].locks_held);
  // Commands from a medium are not reported to TaxCore.
  EXPECT_TRUE(double_->log().empty());
}

// The same command in the three accepted shapes: an array, an object with a "commands" key beside
// another key, and one bare command object.
INSTANTIATE_TEST_SUITE_P(
    LocalAudit, CommandFileForms,
    ::testing::Values(FormCase{"List", "[" + command_json("c-1", 4, "", kUidLower) + "]"},
                      FormCase{"Wrapped", R"({"source":"usb","commands":[)" + command_json("c-1", 4, "", kUidLower) + "]}"},
                      FormCase{"Single", command_json("c-1", 4, "", kUidLower)}),
    [](const ::testing::TestParamInfo<FormCase>& info) { return std::string(info.param.name); });

// Other UIDs are dropped, a command without a handler fails and is run again next time, a success is
// skipped with its first time, and the second run reuses the open cycle's ARP.
TEST_F(LocalAuditBench, SecondRunSkipsSuccessesAndRerunsFailures) {
  // One command that succeeds, one for another UID and one of type 99, which has no handler. The
  // foreign one is dropped before counting, so the log speaks of 2 commands for this card.
  write_bytes(media_ / "AB12CD34.commands", "[" + command_json("c-ok", 4, "", kUid) + "," +
                                                command_json("c-other", 4, "", "OTHER123") + "," +
                                                command_json("c-bad", 99, "", kUid) + "]");
  LogCapture audit_log("lpfr::audit");
  commands::Answer first = run_audit();
  ASSERT_TRUE(first) << first.error();
  const std::string commands_path = (media_ / "AB12CD34.commands").string();
  EXPECT_TRUE(audit_log.contains(spdlog::level::info,
                                 "Local audit: 1 command(s) in the file are for another UID; not executed"));
  EXPECT_TRUE(audit_log.contains(spdlog::level::info, "Local audit: 2 command(s) for AB12CD34 in " + commands_path));
  EXPECT_TRUE(audit_log.contains(spdlog::level::warn,
                                 "Local audit: command c-bad failed: Smartcard error: Unknown command type: 99"));
  EXPECT_TRUE(audit_log.contains(spdlog::level::info, "Local audit: command c-ok -> ok"));
  EXPECT_TRUE(audit_log.contains(spdlog::level::info, "Local audit: command c-bad -> FAILED"));
  // The count covers commands that were run, whatever their outcome: c-ok and c-bad together give
  // 2.
  EXPECT_NE(first->find(R"("message":"Local audit finished: 0 package(s) exported, 2 command(s) executed")"),
            std::string::npos)
      << *first;
  const auto ok_at = text("SELECT executed_at FROM executed_commands WHERE command_id = 'c-ok'");
  const auto bad_at = text("SELECT executed_at FROM executed_commands WHERE command_id = 'c-bad' AND success = 0");
  ASSERT_TRUE(ok_at && bad_at);
  EXPECT_EQ(text("SELECT CAST(COUNT(*) AS TEXT) FROM executed_commands WHERE command_id = 'c-other'"), "0");
  // Failures are written to the results file as well, in the order of the commands file. The
  // foreign command appears neither here nor in the database.
  EXPECT_EQ(read_bytes(media_ / "AB12CD34.results"),
            "[\n" + results_line("c-ok", true, *ok_at) + ",\n" + results_line("c-bad", false, *bad_at) + "\n]");
  // Kept so that the second run's ARP file can be compared with the first run's cycle.
  const auto arp = text("SELECT arp FROM audit_cycles WHERE status = 'open'");
  ASSERT_TRUE(arp);

  // Execution times are stored in whole seconds. Waiting 1.1 s guarantees a different second,
  // without which the new time of c-bad could equal the old one.
  std::this_thread::sleep_for(1100ms);
  // Both logs are emptied so that the checks below see the second run alone. Otherwise the first
  // run's Start Audit would still be among the exchanges.
  audit_log.clear();
  expect_ok("log clear");
  commands::Answer second = run_audit();
  ASSERT_TRUE(second) << second.error();
  // The skipped c-ok does not count as executed, so the number falls from 2 to 1.
  EXPECT_NE(second->find(R"("commandsExecuted":1,)"), std::string::npos) << *second;
  EXPECT_NE(second->find(R"("message":"Local audit finished: 0 package(s) exported, 1 command(s) executed")"),
            std::string::npos);
  EXPECT_TRUE(audit_log.contains(spdlog::level::info, "Local audit: command c-ok already executed at " + *ok_at +
                                                          "; not running it again"));
  const auto bad_again = text("SELECT executed_at FROM executed_commands WHERE command_id = 'c-bad'");
  ASSERT_TRUE(bad_again);
  // A changed time proves that c-bad was run again and its record brought up to date, not just
  // read back.
  EXPECT_NE(*bad_again, *bad_at);
  // A skipped command still gets its line in the results, with the time of its first success. The
  // rerun failure carries its new time.
  EXPECT_EQ(read_bytes(media_ / "AB12CD34.results"),
            "[\n" + results_line("c-ok", true, *ok_at) + ",\n" + results_line("c-bad", false, *bad_again) + "\n]");
  EXPECT_TRUE(audit_log.contains(spdlog::level::info, "Local audit: reusing the open cycle's ARP"));
  // With the ARP reused, the card must not be asked to start another audit, and the file holds the
  // same ARP as before.
  EXPECT_TRUE(exchanges("882101").empty());
  EXPECT_EQ(read_bytes(target() / "AB12CD34.arp"), arp_file_text(*arp, "123", "5000"));
  EXPECT_TRUE(double_->log().empty());
}

// Both SQL fields are pasted into the INSERT as they are. Text therefore needs its own single
// quotes, as in "'yesterday'", and a bare NULL stays a real NULL.
struct CycleCase {
  const char* name;
  std::string started_at;  // SQL expression
  std::string arp;         // SQL expression
  bool reused;
};

class OpenCycle : public LocalAuditBench, public ::testing::WithParamInterface<CycleCase> {};

TEST_P(OpenCycle, ArpIsReusedOnlyWhenYoungAndPresent) {
  // This is the first row of the table, so it gets id 1 and a cycle opened by the run gets id 2.
  // The queries below rely on those numbers.
  sql("INSERT INTO audit_cycles (uid, arp, status, started_at) VALUES ('AB12CD34', " + GetParam().arp + ", 'open', " +
      GetParam().started_at + ")");
  LogCapture audit_log("lpfr::audit");
  const commands::Answer answer = run_audit();
  ASSERT_TRUE(answer) << answer.error();
  // There is no commands file here, so no results file is reported. The closing brace in the
  // searched text pins the field to the end of the answer.
  EXPECT_EQ(answer->find("resultsFile\":null}") != std::string::npos, true) << *answer;
  if (GetParam().reused) {
    EXPECT_TRUE(audit_log.contains(spdlog::level::info, "Local audit: reusing the open cycle's ARP"));
    // 8821 is the common start of 882101 and of the 88210400000000 sent in the proof test, so no
    // audit exchange of either kind may have reached the card.
    EXPECT_TRUE(exchanges("8821").empty());
    // The count and the status are read in one text: "1/open" means that no second cycle was added
    // and the existing one was not touched.
    EXPECT_EQ(text("SELECT COUNT(*) || '/' || MIN(status) FROM audit_cycles"), "1/open");
    EXPECT_EQ(read_bytes(target() / "AB12CD34.arp"), arp_file_text("reused-arp", "123", "5000"));
  } else {
    // The old cycle is closed as invalidated before a new one is opened. The file must carry the
    // ARP of cycle 2, not the seeded "reused-arp".
    EXPECT_FALSE(audit_log.contains(spdlog::level::info, "Local audit: reusing the open cycle's ARP"));
    EXPECT_EQ(exchanges("882101").size(), 1U);
    EXPECT_EQ(text("SELECT status FROM audit_cycles WHERE id = 1"), "invalidated");
    const auto arp = text("SELECT arp FROM audit_cycles WHERE id = 2 AND status = 'open'");
    ASSERT_TRUE(arp);
    EXPECT_EQ(read_bytes(target() / "AB12CD34.arp"), arp_file_text(*arp, "123", "5000"));
  }
}

// The age limit lies between 29 and 31 minutes, and each case keeps a minute's distance so that a
// slow run does not tip it over. A start in the future still counts as young, while a missing ARP
// or an unreadable start leads to a new audit.
INSTANTIATE_TEST_SUITE_P(
    LocalAudit, OpenCycle,
    ::testing::Values(
        CycleCase{"Started29MinutesAgo", "strftime('%Y-%m-%dT%H:%M:%S+00:00', 'now', '-29 minutes')", "'reused-arp'", true},
        CycleCase{"StartedInTheFuture", "strftime('%Y-%m-%dT%H:%M:%S+00:00', 'now', '+10 minutes')", "'reused-arp'", true},
        CycleCase{"Started31MinutesAgo", "strftime('%Y-%m-%dT%H:%M:%S+00:00', 'now', '-31 minutes')", "'reused-arp'", false},
        CycleCase{"WithoutArp", "strftime('%Y-%m-%dT%H:%M:%S+00:00', 'now', '-1 minutes')", "NULL", false},
        CycleCase{"UnreadableStart", "'yesterday'", "'reused-arp'", false}),
    [](const ::testing::TestParamInfo<CycleCase>& info) { return std::string(info.param.name); });

// A proof of audit on the medium ends the open audit first, so the ARP file carries a new audit's.
TEST_F(LocalAuditBench, ProofOfAuditOnTheMediumThenANewAudit) {
  // The audit is started directly on the card, because the proof below has to answer an ARP the
  // card itself produced. The answer's 524 hex digits are 260 bytes of ARP and two status bytes.
  auto answer = card_->transmit_hex("88210400000000");
  ASSERT_TRUE(answer && answer->size() == 524) << (answer ? *answer : answer.error().display());
  std::vector<std::uint8_t> arp;
  // Two hex digits make one byte. Stopping at 520 leaves out the last four digits, the status,
  // which must not get into the ARP.
  for (std::size_t i = 0; i < 520; i += 2) {
    arp.push_back(static_cast<std::uint8_t>(std::stoi(answer->substr(i, 2), nullptr, 16)));
  }
  const std::string old_arp = encode_base64(arp);
  // At ten minutes old this cycle would be reused, as the 29-minute case shows. A different ARP at
  // the end is therefore the work of the proof and not of the cycle's age.
  sql("INSERT INTO audit_cycles (uid, arp, status, started_at) VALUES ('AB12CD34', '" + old_arp +
      "', 'open', strftime('%Y-%m-%dT%H:%M:%S+00:00', 'now', '-10 minutes'))");
  write_bytes(media_ / "AB12CD34.commands", "[" + command_json("poa-1", 5, encode_base64(test_proof(arp)), kUid) + "]");
  expect_ok("log clear");

  const commands::Answer result = run_audit();
  ASSERT_TRUE(result) << result.error();
  EXPECT_NE(result->find(R"("commandsExecuted":1,"poaApplied":true,)"), std::string::npos) << *result;
  // A cycle ended by a proof is completed, unlike one dropped for its age, which becomes
  // invalidated.
  EXPECT_EQ(text("SELECT status FROM audit_cycles WHERE id = 1"), "completed");
  const auto fresh = text("SELECT arp FROM audit_cycles WHERE status = 'open'");
  ASSERT_TRUE(fresh);
  EXPECT_NE(*fresh, old_arp);
  // The accepted proof reset the card's signed sum.
  EXPECT_EQ(read_bytes(target() / "AB12CD34.arp"), arp_file_text(*fresh, "0", "5000"));
  const auto at = text("SELECT executed_at FROM executed_commands WHERE command_id = 'poa-1' AND success = 1");
  ASSERT_TRUE(at);
  EXPECT_EQ(read_bytes(media_ / "AB12CD34.results"), "[\n" + results_line("poa-1", true, *at) + "\n]");
  EXPECT_TRUE(double_->log().empty());
}

// The packages go out by number: with the destination of number 10 taken by a folder, 1 and 2 are
// on the medium and the run ends with the I/O error.
TEST_F(LocalAuditBench, PackagesAreCopiedByNumberUntilACopyFails) {
  package(10, "ten");
  package(2, "two");
  package(1, "one");
  // The path where package 10 should go is itself a folder with something in it, so no file can be
  // written there.
  fs::create_directories(target() / "AB12CD34-AB12CD34-10.json" / "taken");
  const commands::Answer answer = run_audit();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Is a directory");
  EXPECT_EQ(read_bytes(target() / "AB12CD34-AB12CD34-1.json"), "one");
  // Package 2 is the telling one: in text order "10" comes before "2", and the run would have
  // failed before copying it. What was copied before the failure stays on the medium.
  EXPECT_EQ(read_bytes(target() / "AB12CD34-AB12CD34-2.json"), "two");
  const auto seen = events_->local_audit();
  ASSERT_EQ(seen.size(), 2U);
  EXPECT_EQ(seen[1].payload, R"({"error":"Is a directory","phase":"failed"})");
}

TEST_F(LocalAuditBench, WithoutPackageFolderNothingIsExported) {
  // A missing package folder counts as having no packages and is not an error.
  fs::remove_all(packages_dir());
  const commands::Answer answer = run_audit();
  ASSERT_TRUE(answer) << answer.error();
  const std::string m = media_.string();
  // With no command run, the message leaves out the part about commands entirely instead of saying
  // 0.
  EXPECT_EQ(*answer, R"({"success":true,"message":"Local audit finished: 0 package(s) exported","targetDir":")" + m +
                         R"(/AB12CD34","packagesCopied":0,"arpFile":")" + m +
                         R"(/AB12CD34/AB12CD34.arp","commandsExecuted":0,"poaApplied":false,"resultsFile":null})");
  // The target folder is made even without packages, since the ARP file goes into it.
  EXPECT_EQ(names_in(media_), std::vector<std::string>{"AB12CD34"});
}

struct Refusal {
  const char* name;
  std::string error;  // with {media} for the medium's path
};

TEST_F(LocalAuditBench, RefusalsArriveAsStartedThenFailed) {
  const std::string missing = (dir_ / "no-such-usb").string();
  write_bytes(dir_ / "a-file", "x");
  const std::string file = (dir_ / "a-file").string();
  struct Case {
    std::string path;
    std::string error;
  };
  // The first path fails the check for existence. The second exists and passes it, so the run gets
  // as far as making the target folder before it fails.
  const std::vector<Case> cases = {
      {missing, "Smartcard error: Local audit target does not exist: " + missing},
      // The commands step finds nothing; the target folder cannot be made under a file.
      {file, "Not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // The events of all cases pile up in one list, so each case looks at the two entries added
    // after this count.
    const std::size_t before = events_->local_audit().size();
    const commands::Answer answer = run_audit(c.path);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), c.error);
    const auto seen = events_->local_audit();
    ASSERT_EQ(seen.size(), before + 2);
    // The expected text is written with the phase first, while the event puts "path" before
    // "phase"; parsing makes the order irrelevant.
    EXPECT_EQ(parsed(seen[before].payload), parsed(R"({"phase":"started","path":")" + c.path + R"("})"));
    EXPECT_EQ(parsed(seen[before + 1].payload), parsed(R"({"phase":"failed","error":")" + c.error + R"("})"));
  }
  EXPECT_FALSE(fs::exists(missing));

  // No card connected.
  card_->set_taxpayer_info(std::nullopt);
  const std::size_t before = events_->local_audit().size();
  const commands::Answer answer = run_audit();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Smartcard error: Taxpayer information not available. Please connect first.");
  const auto seen = events_->local_audit();
  ASSERT_EQ(seen.size(), before + 2);
  EXPECT_EQ(seen[before + 1].payload,
            R"({"error":"Smartcard error: Taxpayer information not available. Please connect first.","phase":"failed"})");
  // Without the card's data there is no UID to name files by, so the run stops before it writes
  // anything to the medium.
  EXPECT_TRUE(fs::is_empty(media_));

  // A missing argument sends no event.
  auto a = commands::call_command(app_, "run_local_audit", commands::CommandArgs(json::Value(json::Object{})));
  // The outer value tells that the command name is known, the inner one holds its error. Both have
  // to be checked before the error is read.
  ASSERT_TRUE(a && !*a);
  EXPECT_EQ(a->error(),
            "invalid args `mediaPath` for command `run_local_audit`: command run_local_audit missing required key mediaPath");
  EXPECT_EQ(events_->local_audit().size(), before + 2);
}

TEST_F(LocalAuditBench, UnreadableCommandsFilesOnlyWarn) {
  const fs::path commands = media_ / "AB12CD34.commands";
  // The second text starts with a complete, valid list, yet its command must not run because of
  // what follows it. In the third, the byte 0xFF cannot occur in UTF-8. The expected errors are
  // beginnings of messages, so the column number is left open.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{}", "data did not match any variant of untagged enum CommandFile"},
      {"[" + command_json("c-1", 4, "", kUid) + "] trailing", "trailing characters at line 1 column "},
      {"[\"\xff\"]", "stream did not contain valid UTF-8"},
  };
  for (const auto& [content, error] : cases) {
    SCOPED_TRACE(content);
    write_bytes(commands, content);
    // A new capture for each text, so a warning from the previous one cannot satisfy the check.
    LogCapture audit_log("lpfr::audit");
    const commands::Answer answer = run_audit();
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_NE(answer->find(R"("commandsExecuted":0,"poaApplied":false,"resultsFile":null})"), std::string::npos);
    const auto lines = audit_log.lines();
    const std::string prefix = "Local audit: " + commands.string() + " is not a valid commands file: " + error;
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&prefix](const LogLine& l) {
      return l.level == spdlog::level::warn && l.text.starts_with(prefix);
    })) << audit_log.joined();
    EXPECT_FALSE(fs::exists(media_ / "AB12CD34.results"));
  }
  // Not even the well-formed c-1 of the second text may have been recorded as executed.
  EXPECT_EQ(text("SELECT CAST(COUNT(*) AS TEXT) FROM executed_commands"), "0");
}

// The UID names files on the medium: one that would climb out of the medium's folder is refused
// before anything there or beside it is read or written.
TEST_F(LocalAuditBench, UidThatWouldLeaveTheMediumIsRefused) {
  TaxpayerInfo climbing = bench_taxpayer();
  climbing.uid = "../AB12CD34";
  card_->set_taxpayer_info(climbing);
  // A commands file lies exactly where the climbing name would lead, with a command for that same
  // UID. If the name were followed, the command would run and leave results beside the medium.
  write_bytes(dir_ / "AB12CD34.commands", "[" + command_json("c-1", 4, "", "../AB12CD34") + "]");
  const commands::Answer answer = run_audit();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Smartcard error: UID is not a plain file name: ../AB12CD34");
  EXPECT_FALSE(fs::exists(dir_ / "AB12CD34.results"));
  EXPECT_FALSE(fs::exists(dir_ / "AB12CD34"));
  EXPECT_TRUE(fs::is_empty(media_));
  EXPECT_EQ(text("SELECT CAST(COUNT(*) AS TEXT) FROM executed_commands"), "0");
}

// While a signing holds the card lock the call waits, and its first event comes only afterwards.
TEST_F(LocalAuditBench, WaitsForTheCardLockBeforeItsFirstEvent) {
  // The test itself takes the card lock, standing in for a signing in progress.
  auto held = card_->card_lock().try_lock();
  ASSERT_TRUE(held);
  std::promise<commands::Answer> done;
  json::Object args;
  args.emplace("mediaPath", json::Value(media_.string()));
  // The call must not block here: this thread holds the lock that the run waits for, so waiting
  // for the answer in place would never end. The callback hands the answer over through the
  // promise.
  ASSERT_TRUE(commands::dispatch_command(app_, "run_local_audit", commands::CommandArgs(json::Value(std::move(args))),
                                         [&done](commands::Answer a) { done.set_value(std::move(a)); }));
  // Waits until the run is really queued on the card lock, ten seconds at most. Checking for
  // missing events any earlier would prove nothing, as the run might not have started.
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (card_->card_lock().waiters_for_testing() == 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(card_->card_lock().waiters_for_testing(), 1U);
  // The audit lock is taken before the card lock, so it is already held while the run waits for
  // the card.
  EXPECT_TRUE(card_->audit_lock().is_locked());
  EXPECT_TRUE(events_->local_audit().empty());
  held->release();
  auto answer = done.get_future();
  // The time limit turns a run that hangs into a failed test, where get() alone would wait
  // forever.
  ASSERT_EQ(answer.wait_for(60s), std::future_status::ready);
  const commands::Answer a = answer.get();
  ASSERT_TRUE(a) << a.error();
  ASSERT_EQ(events_->local_audit().size(), 2U);
  // Both locks must be free by the time the answer is delivered, so a caller can start the next
  // card operation straight from it.
  EXPECT_FALSE(card_->card_lock().is_locked());
  EXPECT_FALSE(card_->audit_lock().is_locked());
}

}  // namespace
}  // namespace lpfr::testing
