// The commands file forms, the results file layout and the local-audit answer and event payloads,
// each against texts written by hand.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "error.hpp"
#include "json/text_source.hpp"
#include "audit/local_audit.hpp"
#include "models/local_audit_results.hpp"

namespace lpfr {
namespace {

// Checks the text side of a local audit without card, database or medium: commands files are
// parsed into lists of commands, and results, answers and events are turned into JSON. Reading is
// tested through the form that was recognised, the ids in order and the exact error texts. Writing
// is compared character by character, because indentation, key order and null values are part of
// the expected output.
constexpr const char* kMismatch = "data did not match any variant of untagged enum CommandFile";

// Here the name goes only into the failure trace, so it may contain blanks. The ids are expected
// in the order of the text.
struct FormCase {
  const char* name;
  std::string text;
  CommandFile::Form form;
  std::vector<std::string> ids;
};

// The cases fix which form wins when a text could be taken in more than one way. An array is a
// List if its elements are commands, and otherwise may still be one command given by position: id,
// type, payload, uid.
TEST(CommandFileText, EachFormGivesItsList) {
  const std::vector<FormCase> cases = {
      {"empty list", "[]", CommandFile::Form::List, {}},
      {"list", R"([{"commandId":"c1","type":4,"payload":"","uid":"U1"},{"commandId":"c2","type":0,"payload":"x","uid":"U2"}])",
       CommandFile::Form::List, {"c1", "c2"}},
      {"wrapped empty", R"({"commands": []})", CommandFile::Form::Wrapped, {}},
      {"wrapped with other keys", R"({"note":"usb","commands":[{"commandId":"c1","type":4,"payload":"","uid":"U1"}]})",
       CommandFile::Form::Wrapped, {"c1"}},
      // "commands" wins over the keys of a single command.
      {"wrapped and command keys",
       R"({"commands":[{"commandId":"c1","type":4,"payload":"","uid":"U1"}],"commandId":"x","type":1,"payload":"","uid":"U1"})",
       CommandFile::Form::Wrapped, {"c1"}},
      {"single object", " {\"commandId\":\"c9\",\"type\":8,\"payload\":\"p\",\"uid\":\"U1\"}\r\n",
       CommandFile::Form::Single, {"c9"}},
      // The list of strings fails; the positional form of one command fits.
      {"single positional", R"(["c1", 8, "p", "u"])", CommandFile::Form::Single, {"c1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto file = parse_command_file_json(c.text);
    ASSERT_TRUE(file) << file.error().display();
    EXPECT_EQ(file->form, c.form);
    std::vector<std::string> ids;
    for (const auto& command : file->commands) {
      ids.push_back(command.command_id);
    }
    // Comparing the whole list also catches a command that was lost, doubled or moved.
    EXPECT_EQ(ids, c.ids);
  }
}

// A text that is sound JSON but fits no form gives one common message, whether a key is missing,
// doubled or of the wrong type, or the type number is negative. Text after the value is reported
// as such instead: in "[] x" the x is the fourth character, hence column 4.
TEST(CommandFileText, RefusalsKeepTheReaderTexts) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{}", kMismatch},
      {R"({"commands": {}})", kMismatch},
      // One faulty element fails the wrapped list as a whole.
      {R"({"commands":[{"commandId":"c1","type":4,"payload":"","uid":"U1"},{"commandId":2,"type":4,"payload":"","uid":"U1"}]})",
       kMismatch},
      {R"([{"commandId":"c1","type":4,"payload":"","uid":"U1","uid":"U2"}])", kMismatch},
      {R"({"commandId":"c1","type":-1,"payload":"","uid":"U1"})", kMismatch},
      {"[] x", "trailing characters at line 1 column 4"},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    auto file = parse_command_file_json(text);
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().kind(), LpfrError::Kind::Json);
    EXPECT_EQ(file.error().display(), expected);
  }
}

// The text breaks off inside the array, so it is not JSON at all. The error must name that fault
// and its place and not hide behind the general mismatch message.
TEST(CommandFileText, SyntaxFaultIsReportedAsItselfWithItsPosition) {
  auto file = parse_command_file_json("{\"commands\": [");
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().kind(), LpfrError::Kind::Json);
  EXPECT_NE(file.error().display(), kMismatch);
  EXPECT_NE(file.error().display().find(" at line 1 column "), std::string::npos) << file.error().display();
}

// "ab12cd34" and "AB12CD34" both match the card, while "AB12CD35" differs in its last digit and is
// dropped. The kept commands stay in file order.
TEST(MediaCommands, OnlyTheCardsUidIgnoringAsciiCaseIsKept) {
  auto kept = local_audit::load_media_commands(
      R"([{"commandId":"a","type":4,"payload":"","uid":"ab12cd34"},)"
      R"({"commandId":"b","type":4,"payload":"","uid":"AB12CD35"},)"
      R"({"commandId":"c","type":4,"payload":"","uid":"AB12CD34"}])",
      "AB12CD34");
  ASSERT_TRUE(kept) << kept.error().display();
  ASSERT_EQ(kept->size(), 2U);
  EXPECT_EQ((*kept)[0].command_id, "a");
  EXPECT_EQ((*kept)[1].command_id, "c");
}

TEST(ResultsFile, IndentedByTwoBlanksWithoutFinalNewline) {
  // An empty list is written as two brackets with no line break between them, unlike a filled one.
  EXPECT_EQ(command_results_to_json({}), "[]");
  const std::string expected =
      "[\n"
      "  {\n"
      "    \"commandId\": \"c-1\",\n"
      "    \"success\": true,\n"
      "    \"dateAndTime\": \"2024-03-05T13:30:05+00:00\"\n"
      "  },\n"
      "  {\n"
      "    \"commandId\": \"c\\\"2\",\n"
      "    \"success\": false,\n"
      "    \"dateAndTime\": \"2024-03-05T13:30:06+00:00\"\n"
      "  }\n"
      "]";
  // The quote inside the second id must come out escaped, or the file would no longer be valid
  // JSON.
  EXPECT_EQ(command_results_to_json({{"c-1", true, "2024-03-05T13:30:05+00:00"},
                                     {"c\"2", false, "2024-03-05T13:30:06+00:00"}}),
            expected);
}

// The results file is left unset, so the tests can see it written as null. The message is plain
// text set by hand and is not worked out from the counts.
LocalAuditResult sample_report() {
  LocalAuditResult r;
  r.success = true;
  r.message = "Local audit finished: 3 package(s) exported, 1 command(s) executed";
  r.target_dir = "/media/usb/AB12CD34";
  r.packages_copied = 3;
  r.arp_file = "/media/usb/AB12CD34/AB12CD34.arp";
  r.commands_executed = 1;
  r.poa_applied = false;
  return r;
}

TEST(LocalAuditAnswer, ResponseInFieldOrderAndEventsInKeyOrder) {
  const LocalAuditResult r = sample_report();
  EXPECT_EQ(r.to_response_json(),
            R"({"success":true,"message":"Local audit finished: 3 package(s) exported, 1 command(s) executed",)"
            R"("targetDir":"/media/usb/AB12CD34","packagesCopied":3,"arpFile":"/media/usb/AB12CD34/AB12CD34.arp",)"
            R"("commandsExecuted":1,"poaApplied":false,"resultsFile":null})");
  // The event sorts its keys alphabetically at both levels, so "arpFile" leads the report here
  // while "success" leads the answer above.
  EXPECT_EQ(local_audit::finished_event(r),
            R"({"phase":"finished","report":{"arpFile":"/media/usb/AB12CD34/AB12CD34.arp","commandsExecuted":1,)"
            R"("message":"Local audit finished: 3 package(s) exported, 1 command(s) executed","packagesCopied":3,)"
            R"("poaApplied":false,"resultsFile":null,"success":true,"targetDir":"/media/usb/AB12CD34"}})");
  // The path is E:\audit "1", so both the backslash and the quotes have to be escaped in the
  // event.
  EXPECT_EQ(local_audit::started_event("E:\\audit \"1\""), R"({"path":"E:\\audit \"1\"","phase":"started"})");
  // The event carries the error's display text, including the "Smartcard error: " prefix that its
  // kind puts before the message.
  EXPECT_EQ(local_audit::failed_event(LpfrError::smartcard("Local audit target does not exist: /x")),
            R"({"error":"Smartcard error: Local audit target does not exist: /x","phase":"failed"})");
}

// A failed report has an empty path and a count of 0, but its times are null and not empty
// strings, so a reader can tell that there is no period.
TEST(ErrorReportAnswer, AbsentTimesAreNull) {
  EXPECT_EQ(ErrorReportResult::failed("No error log found in /logs").to_response_json(),
            R"({"success":false,"path":"","entryCount":0,"coversFrom":null,"coversTo":null,"message":"No error log found in /logs"})");
}

}  // namespace
}  // namespace lpfr
