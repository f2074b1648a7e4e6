// ping, the reader listing and choice, and the LAN access switch, called through the frame on a real
// store; PC/SC is the in-memory layer here (the real stack is in commands_pcsc).
#include <gtest/gtest.h>

#include "support/log_capture.hpp"
#include "support/command_fixture.hpp"
#include "server/pos_api.hpp"

namespace lpfr::testing {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// Checks stored rows next to the command answers, because an answer can come from memory while the
// store holds something else. The two failed-write tests depend on that difference.
class ReaderCommandsTest : public CommandFixture {
 protected:
  // Makes every write of app_settings fail, as a store that refuses writes would.
  void refuse_setting_writes() {
    // Triggers block writes but leave reads working, so a test can still look at the row that was
    // there before. Both are needed because a setting may be written as a new row or over an
    // existing one.
    store_exec(
        "CREATE TRIGGER refuse_insert BEFORE INSERT ON app_settings BEGIN SELECT RAISE(ABORT, 'refused'); END;"
        "CREATE TRIGGER refuse_update BEFORE UPDATE ON app_settings BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  }
  // No rows means the key was not stored; one row with an empty text means it was stored as empty.
  // The tests tell these two apart.
  Rows setting(std::string_view key) {
    return store_rows("SELECT value FROM app_settings WHERE key = '" + std::string(key) + "'");
  }
};

// The esirUrl the machine gives while LAN access is on: its outgoing IPv4 address, or null.
std::string expected_esir_url() {
  // Looked up at run time because it depends on the machine. The quotation marks belong to the
  // address branch alone, so a machine without an address expects a bare JSON null.
  const auto address = pos_api::local_ipv4_address();
  return address ? "\"http://" + *address + ":8989\"" : "null";
}

// A missing value and a null value both answer null, while an empty text stays an empty text.
// Unknown members are ignored, and an array payload is read by position, so ["abc"] equals
// {"value":"abc"}.
TEST_F(ReaderCommandsTest, PingAnswersTheValueItWasGiven) {
  struct Case {
    const char* args;
    const char* answer;
  };
  const Case cases[] = {
      {R"({"payload":{}})", R"(ok {"value":null})"},
      {R"({"payload":{"value":null}})", R"(ok {"value":null})"},
      {R"({"payload":{"value":"abc"}})", R"(ok {"value":"abc"})"},
      {R"({"payload":{"value":"abc","other":[1,2]}})", R"(ok {"value":"abc"})"},
      {R"({"payload":{"value":""}})", R"(ok {"value":""})"},
      {R"({"payload":["abc"]})", R"(ok {"value":"abc"})"},
      {R"({"payload":[null]})", R"(ok {"value":null})"},
      // A quotation mark, a line feed and U+001F are escaped; the solidus and non-ASCII are not.
      {R"({"payload":{"value":"a\"b\nc\u001fd/\u017e"}})", "ok {\"value\":\"a\\\"b\\nc\\u001fd/\xc5\xbe\"}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call("ping", c.args), c.answer) << c.args;
  }
}

// The array form must have exactly one element: none and two are both refused, with different
// texts. Each reason is wrapped in the frame's message for `payload`.
TEST_F(ReaderCommandsTest, PingRefusesAPayloadOfTheWrongShape) {
  struct Case {
    const char* args;
    const char* reason;
  };
  const Case cases[] = {
      {R"({"payload":{"value":5}})", "invalid type: integer `5`, expected a string"},
      {R"({"payload":{"value":true}})", "invalid type: boolean `true`, expected a string"},
      {R"({"payload":"abc"})", "invalid type: string \"abc\", expected struct PingRequest"},
      {R"({"payload":null})", "invalid type: null, expected struct PingRequest"},
      {R"({"payload":[]})", "invalid length 0, expected struct PingRequest with 1 element"},
      {R"({"payload":["a","b"]})", "invalid length 2, expected fewer elements in array"},
      {"{}", "command ping missing required key payload"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call("ping", c.args), "error invalid args `payload` for command `ping`: " + std::string(c.reason))
        << c.args;
  }
}

TEST_F(ReaderCommandsTest, PingTouchesNeitherCardNorStore) {
  EXPECT_EQ(call("ping", R"({"payload":{"value":"v"}})"), R"(ok {"value":"v"})");
  EXPECT_EQ(pcsc_.calls(FakeApi::Call::Establish), 0);
  EXPECT_EQ(pcsc_.calls(FakeApi::Call::ListReaders), 0);
}

TEST_F(ReaderCommandsTest, ReaderStatusListsTheReadersInPcscOrder) {
  // Given in reverse alphabetical order, so a sorted listing would fail the comparison.
  pcsc_.set_readers({{"Zeta Reader 00 00", false}, {"Alpha Reader 01 00", true}});
  EXPECT_EQ(call("get_reader_status", "{}"),
            R"(ok {"readersFound":true,"readerNames":["Zeta Reader 00 00","Alpha Reader 01 00"]})");
}

TEST_F(ReaderCommandsTest, NoReaderAvailableIsAnEmptyListNotAnError) {
  pcsc_.set_readers({});  // the layer answers SCARD_E_NO_READERS_AVAILABLE
  EXPECT_EQ(call("get_reader_status", "{}"), R"(ok {"readersFound":false,"readerNames":[]})");
}

TEST_F(ReaderCommandsTest, OtherPcscFailuresAreTheCommandsError) {
  // With a reader present, an answer that hid the failure would be a filled list and could not
  // pass for the case without readers.
  pcsc_.set_readers({{"Reader", true}});
  // Fails a single call; the next status request gets past Establish and meets the ListReaders
  // failure set below.
  pcsc_.fail_next(FakeApi::Call::Establish, pcsc::kNoService);
  EXPECT_EQ(call("get_reader_status", "{}"), "error The smart card resource manager is not running");
  pcsc_.fail_always(FakeApi::Call::ListReaders, pcsc::kServiceStopped);
  EXPECT_EQ(call("get_reader_status", "{}"), "error The smart card resource manager has shut down");
  // Setting the lasting failure to success lifts it. The reader is listed again, so the earlier
  // errors left nothing behind.
  pcsc_.fail_always(FakeApi::Call::ListReaders, pcsc::kSuccess);
  EXPECT_EQ(call("get_reader_status", "{}"), R"(ok {"readersFound":true,"readerNames":["Reader"]})");
}

TEST_F(ReaderCommandsTest, TheChosenReaderIsKeptInMemoryAndInTheStore) {
  EXPECT_EQ(call("get_selected_reader", "{}"), "ok null");
  EXPECT_EQ(call("set_selected_reader", R"({"readerName":"Virtual PCD 00 01"})"), "ok null");
  // Read from the card object directly, so that memory and the store are checked separately.
  EXPECT_EQ(card_->selected_reader(), std::optional<std::string>("Virtual PCD 00 01"));
  EXPECT_EQ(call("get_selected_reader", "{}"), R"(ok "Virtual PCD 00 01")");
  EXPECT_EQ(setting("selected_reader"), (Rows{{"Virtual PCD 00 01"}}));
}

TEST_F(ReaderCommandsTest, ClearingTheChoiceStoresTheEmptyTextAndAnswersNull) {
  // An explicit null and a missing key must both clear the choice. Reader A is chosen again in
  // each round so that there is something to clear.
  for (const char* cleared : {R"({"readerName":null})", "{}"}) {
    ASSERT_EQ(call("set_selected_reader", R"({"readerName":"Reader A"})"), "ok null");
    EXPECT_EQ(call("set_selected_reader", cleared), "ok null") << cleared;
    EXPECT_EQ(call("get_selected_reader", "{}"), "ok null") << cleared;
    // The row stays, with an empty text, and the getter turns that state into null.
    EXPECT_EQ(setting("selected_reader"), (Rows{{""}})) << cleared;
  }
}

// The argument is refused before the body runs, so the earlier choice survives in memory and in
// the store.
TEST_F(ReaderCommandsTest, AReaderNameOfTheWrongTypeChangesNothing) {
  ASSERT_EQ(call("set_selected_reader", R"({"readerName":"Reader A"})"), "ok null");
  EXPECT_EQ(call("set_selected_reader", R"({"readerName":7})"),
            "error invalid args `readerName` for command `set_selected_reader`: invalid type: integer `7`, expected "
            "a string");
  EXPECT_EQ(call("get_selected_reader", "{}"), R"(ok "Reader A")");
  EXPECT_EQ(setting("selected_reader"), (Rows{{"Reader A"}}));
}

TEST_F(ReaderCommandsTest, AFailedStoreWriteKeepsTheNewChoiceInMemoryOnly) {
  ASSERT_EQ(call("set_selected_reader", R"({"readerName":"Reader A"})"), "ok null");
  refuse_setting_writes();
  // 1811 is SQLite's extended result code for a constraint raised by a trigger (19 + 7 * 256), and
  // "refused" is the text given to RAISE.
  EXPECT_EQ(call("set_selected_reader", R"({"readerName":"Reader B"})"),
            "error error returned from database: (code: 1811) refused");
  // The caller gets an error, yet the new reader is in use: the choice in memory does not wait for
  // the write. The LAN switch behaves the other way round, as its failed-write test shows.
  EXPECT_EQ(call("get_selected_reader", "{}"), R"(ok "Reader B")");
  EXPECT_EQ(setting("selected_reader"), (Rows{{"Reader A"}}));
}

TEST_F(ReaderCommandsTest, LanAccessStartsAsTheSwitchHoldsIt) {
  EXPECT_EQ(call("get_lan_access", "{}"), R"(ok {"enabled":false,"port":8989,"esirUrl":null})");
  // Reading the switch must not create its row.
  EXPECT_EQ(setting("pos_api_lan_access"), Rows{});
}

TEST_F(ReaderCommandsTest, SwitchingLanAccessOnStoresSendsLogsAndAnswers) {
  LogCapture log("lpfr::api");
  // Subscribed before the command, so that the value it sends counts as a change for this
  // receiver.
  auto rx = lan_->subscribe();
  const std::string on = R"(ok {"enabled":true,"port":8989,"esirUrl":)" + expected_esir_url() + "}";

  EXPECT_EQ(call("set_lan_access", R"({"enabled":true})"), on);
  EXPECT_EQ(setting("pos_api_lan_access"), (Rows{{"1"}}));
  EXPECT_TRUE(rx.has_changed());
  // Reads the value and marks it as seen; without that, has_changed() after the second command
  // would prove nothing.
  EXPECT_TRUE(rx.borrow_and_update());
  EXPECT_EQ(log.lines(), (std::vector<LogLine>{{spdlog::level::info, "POS API network access enabled"}}));
  EXPECT_EQ(call("get_lan_access", "{}"), on);

  // The same value again is stored, logged and sent once more: the server rebinds.
  EXPECT_EQ(call("set_lan_access", R"({"enabled":true})"), on);
  EXPECT_TRUE(rx.has_changed());
  EXPECT_TRUE(rx.borrow_and_update());
  EXPECT_EQ(log.count(spdlog::level::info, "POS API network access enabled"), 2U);
  EXPECT_EQ(setting("pos_api_lan_access"), (Rows{{"1"}}));
}

TEST_F(ReaderCommandsTest, SwitchingLanAccessOffAnswersNoAddress) {
  LogCapture log("lpfr::api");
  ASSERT_EQ(call("set_lan_access", R"({"enabled":true})").substr(0, 2), "ok");
  // Subscribed after switching on, so the change seen below can come only from switching off.
  auto rx = lan_->subscribe();
  EXPECT_EQ(call("set_lan_access", R"({"enabled":false})"), R"(ok {"enabled":false,"port":8989,"esirUrl":null})");
  // Off is stored as "0" rather than by removing the row.
  EXPECT_EQ(setting("pos_api_lan_access"), (Rows{{"0"}}));
  EXPECT_TRUE(rx.has_changed());
  EXPECT_FALSE(rx.borrow_and_update());
  EXPECT_TRUE(log.contains(spdlog::level::info, "POS API network access disabled"));
  EXPECT_EQ(call("get_lan_access", "{}"), R"(ok {"enabled":false,"port":8989,"esirUrl":null})");
}

// The store is written first: when that fails, the value in memory, the subscribers and the log
// must all look as if the command had not been called.
TEST_F(ReaderCommandsTest, AFailedStoreWriteLeavesTheSwitchTheServerAndTheLogAlone) {
  LogCapture log("lpfr::api");
  refuse_setting_writes();
  auto rx = lan_->subscribe();
  EXPECT_EQ(call("set_lan_access", R"({"enabled":true})"), "error error returned from database: (code: 1811) refused");
  EXPECT_FALSE(rx.has_changed()) << "the server was woken";
  EXPECT_FALSE(lan_->current());
  EXPECT_EQ(log.lines(), std::vector<LogLine>{});
  EXPECT_EQ(setting("pos_api_lan_access"), Rows{});
  EXPECT_EQ(call("get_lan_access", "{}"), R"(ok {"enabled":false,"port":8989,"esirUrl":null})");
}

}  // namespace
}  // namespace lpfr::testing
