// The PIN entry: reading a PIN from every body form, the failure classification (PC/SC failures by
// their code, the others by their text), and which path
// (open connection or connect flow) the handler takes with what effect on the PIN flag.
#include <gtest/gtest.h>

#include "support/api_log_capture.hpp"
#include "support/fake_backend.hpp"
#include "server/pin.hpp"

namespace lpfr::pos_api {
namespace {

using testing::ApiLogCapture;
using testing::ApiLogLine;
using testing::FakeBackend;

// The reader only extracts text and does not judge it. "[1234]" and "true" come out as PINs here,
// and the four-digit rule is applied later by pin_handler. A new body form belongs in this table
// even when the handler goes on to refuse its value.
TEST(ReadPinFromBody, FormsThatGiveAPin) {
  struct Case {
    std::string body;
    std::string pin;
  };
  // A bare JSON number comes back in the reader's own number form and not as it was sent: "1e3" is
  // read as a number and printed "1000.0". "0123" has a leading zero, which JSON does not allow,
  // so its text survives unchanged. A quoted string of blanks trims to "", and that still counts
  // as a PIN, which is a different result from finding none.
  const std::vector<Case> cases = {
      {"1234", "1234"},
      {" \r\n 1234 \n", "1234"},
      {"\xe3\x80\x80" "1234\xc2\xa0", "1234"},  // ideographic space and no-break space
      {"\"1234\"", "1234"},
      {"\" 1234 \"", "1234"},
      {"-1234", "-1234"},
      {"12.5", "12.5"},
      {"1234.0", "1234.0"},
      {"1e3", "1000.0"},
      {R"({"pin":"1234"})", "1234"},
      {R"({"PIN":1234})", "1234"},
      {R"({"Pin":" 5678 ","PIN":"1234"})", "5678"},
      {R"({"PIN":"1","pin":"2"})", "2"},  // "pin" is looked at first
      {"0123", "0123"},                   // not JSON: the raw text
      {"[1234]", "[1234]"},
      {"true", "true"},
      {"null", "null"},
      {"\"   \"", ""},
      {"pin=1234", "pin=1234"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const auto pin = read_pin_from_body(c.body);
    // The assertion has to be the fatal kind, because the next line dereferences the optional. It
    // also ends the whole test, so cases after a failing one are not run.
    ASSERT_TRUE(pin.has_value());
    EXPECT_EQ(pin->reveal(), c.pin);
  }
}

// An object is held to its "pin" member. When that is missing, null, a boolean, an array or an
// object, there is no fall-back to the raw text, although a top-level array or boolean does fall
// back. So "{}" gives nothing while "[1234]" gives its text.
TEST(ReadPinFromBody, FormsWithoutAPin) {
  // The literal with the two escaped bytes is split before its digits because a hex escape takes
  // in every hex digit that follows; joined up, the escape would swallow 1234. Those bytes are not
  // valid UTF-8, and the digits after them do not rescue the body.
  for (const std::string body : {"", "  \t\r\n", "\xff\xfe" "1234", R"({"code":"1234"})", R"({"pin":null})",
                                  R"({"pin":true})", R"({"pin":[1,2,3,4]})", R"({"pin":{"v":"1234"}})", "{}"}) {
    EXPECT_FALSE(read_pin_from_body(body).has_value()) << body;
  }
}

// The order of the text tests matters because the texts overlap. "CKR_PIN_LOCKED" also contains
// "PIN", so the locked test has to come before the general PIN test, or 2110 would turn into 2100.
// A text that matches nothing, the empty one included, ends as 2100.
TEST(PinErrorCode, FirstMatchingTestDecides) {
  struct Case {
    std::string text;
    std::string code;
  };
  const std::vector<Case> cases = {
      {"Smartcard error: No smartcard slots found (tried: a, b)", "1300"},
      {"Smartcard error: No usable PKCS#11 module (tried: x)", "1300"},
      {"Smartcard error: PIN locked", "2110"},
      {"Smartcard error: Failed to login: CKR_PIN_LOCKED", "2110"},
      {"Smartcard error: Invalid PIN", "2100"},
      {"Smartcard error: Failed to login: CKR_PIN_INCORRECT", "2100"},
      {"PIN entered while no card was in the reader", "2100"},  // "pin" comes before "no card"
      {"Smartcard error: No smart card readers found. Please connect a reader.", "1300"},
      {"No card connected", "1300"},
      {"Smartcard error: no smartcard", "1300"},
      {"The token is not present", "1300"},
      {"slot 0 empty", "1300"},
      {"Database error: disk I/O", "2100"},
      {"", "2100"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pin_error_code(c.text), c.code) << c.text;
  }
}

// A PC/SC failure is judged by its code: PC/SC's texts ("... no smart card is currently in the device",
// "The supplied PIN is incorrect") never decide.
TEST(PinErrorCode, APcscFailureByItsCode) {
  struct Case {
    std::uint32_t code;
    std::string answer;
  };
  // Seven codes about a missing card, reader or service give 1300, and the blocked PIN alone gives
  // 2110. The others fall to 2100, including ones that have nothing to do with a PIN, such as the
  // sharing violation. A code moved between these groups also changes the HTTP status, since 1300
  // is sent with 200 and 2100 with 423.
  const std::vector<Case> cases = {
      {0x8010000C, "1300"},  // SCARD_E_NO_SMARTCARD: none in the reader, or none seen there yet
      {0x80100069, "1300"},  // SCARD_W_REMOVED_CARD
      {0x80100017, "1300"},  // SCARD_E_READER_UNAVAILABLE
      {0x80100009, "1300"},  // SCARD_E_UNKNOWN_READER
      {0x8010002E, "1300"},  // SCARD_E_NO_READERS_AVAILABLE
      {0x8010001D, "1300"},  // SCARD_E_NO_SERVICE
      {0x8010001E, "1300"},  // SCARD_E_SERVICE_STOPPED
      {0x8010006C, "2110"},  // SCARD_W_CHV_BLOCKED: its text names the PIN, which the texts would call 2100
      {0x8010006B, "2100"},  // SCARD_W_WRONG_CHV
      {0x8010002A, "2100"},  // SCARD_E_INVALID_CHV
      {0x80100068, "2100"},  // SCARD_W_RESET_CARD
      {0x80100003, "2100"},  // SCARD_E_INVALID_HANDLE
      {0x8010000B, "2100"},  // SCARD_E_SHARING_VIOLATION
      {0x80100014, "2100"},  // SCARD_F_UNKNOWN_ERROR
  };
  for (const auto& c : cases) {
    // The conversion to LpfrError selects the overload that still has the numeric code. Passing
    // the display text instead would reach the text tests and lose the distinction this test is
    // about.
    const LpfrError failure = PcscFailure{c.code};
    EXPECT_EQ(pin_error_code(failure), c.answer) << failure.debug();
  }
  // Every other failure still by its display text.
  EXPECT_EQ(pin_error_code(LpfrError::smartcard("No card connected")), "1300");
  EXPECT_EQ(pin_error_code(LpfrError::smartcard("No smart card readers found. Please connect a reader.")), "1300");
  EXPECT_EQ(pin_error_code(LpfrError::smartcard("Failed to login: CKR_PIN_LOCKED")), "2110");
  // The display text of these errors begins with "Smartcard error: ", so the word "Smartcard" in
  // that prefix must not be enough to count as a missing card. Otherwise this case would answer
  // 1300.
  EXPECT_EQ(pin_error_code(LpfrError::smartcard("Invalid PIN")), "2100");
}

// A missing card is answered with 200 just like success, so a caller has to read the body to tell
// "0100" from "1300". The two PIN refusals are the ones carried by 423.
TEST(PinResponse, JsonStringWithItsStatus) {
  struct Case {
    std::string code;
    std::uint16_t status;
  };
  for (const auto& c : std::vector<Case>{{"0100", 200}, {"1300", 200}, {"2100", 423}, {"2110", 423}}) {
    const auto res = pin_response(c.code);
    EXPECT_EQ(res.status, c.status);
    EXPECT_EQ(res.headers.first("content-type"), "application/json");
    // The quotes are part of the body: it is a JSON string and not bare digits.
    EXPECT_EQ(res.body, "\"" + c.code + "\"");
  }
}

// Fatal gtest assertions need a function returning void, so this one records the failure with
// EXPECT and hands back an empty response. The caller's own checks then fail as well, and no empty
// result is dereferenced.
HttpResponse must_answer(const HandlerResult& r) {
  EXPECT_TRUE(r.has_value());
  return r ? *r : HttpResponse{};
}

// This is the one outcome here that comes back as an error and not as a quoted code. Both counters
// are checked because a connected backend without an identity would otherwise go to the connect
// flow, which counts in connects and not in card_commands.
TEST(PinHandler, NoPinIs2806WithoutTouchingTheCard) {
  FakeBackend b;
  b.connected = true;
  const auto r = pin_handler(b, "  ");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().codes, std::vector<std::string>{"2806"});
  EXPECT_EQ(r.error().status, 400);
  EXPECT_EQ(r.error().message, "Could not read a PIN from the request body");
  EXPECT_EQ(b.card_commands, 0);
  EXPECT_EQ(b.connects, 0);
}

// A malformed PIN gets the same answer as a wrong one, but it is turned away before any command,
// so it cannot use up one of the card's tries. The escaped body contains no ASCII digit at all,
// and "-123" has the right length but a sign in it.
TEST(PinHandler, NotFourAsciiDigitsIs2100WithoutACommand) {
  for (const std::string body : {"12345", "123", "12a4", "12.5", "1234.0", "\"    \"", "\xef\xbc\x91\xef\xbc\x92\xef\xbc\x93\xef\xbc\x94",
                                  "-123"}) {
    SCOPED_TRACE(body);
    FakeBackend b;
    b.connected = true;
    // With an identity and a connection the handler would take the direct verify path, so zero
    // card commands proves that the format check comes first.
    b.identity = TaxpayerInfo{};
    b.pin_verified = true;
    const auto res = must_answer(pin_handler(b, body));
    EXPECT_EQ(res.status, 423);
    EXPECT_EQ(res.body, "\"2100\"");
    EXPECT_EQ(b.card_commands, 0);
    EXPECT_EQ(b.connects, 0);
    // The session was verified beforehand, and a mistyped entry leaves that as it was: no write at
    // all, not even a false.
    EXPECT_TRUE(b.pin_flag_writes.empty());
  }
}

// The verify answer has three outcomes: accepted, refused, and the command itself failing. The
// number of tries left affects the answer just for a refusal, where 0 turns 2100 into 2110. An
// unreadable count is treated as tries remaining.
TEST(PinHandler, OnTheOpenConnection) {
  struct Case {
    std::string name;
    Result<bool> verify;
    Result<std::uint8_t> tries;
    std::string body;
    std::uint16_t status;
    // The complete list of writes is compared, so a second write of the same value would fail the
    // case too.
    std::vector<bool> flag_writes;
  };
  const std::vector<Case> cases = {
      {"accepted", true, std::uint8_t{3}, "\"0100\"", 200, {true}},
      {"refused, two left", false, std::uint8_t{2}, "\"2100\"", 423, {false}},
      {"refused, none left", false, std::uint8_t{0}, "\"2110\"", 423, {false}},
      {"refused, tries unreadable", false, tl::unexpected(LpfrError::smartcard("Get PIN tries left failed. Status: 6a82")),
       "\"2100\"", 423, {false}},
      {"command failed: card gone", tl::unexpected(LpfrError::smartcard("No card connected")), std::uint8_t{3},
       "\"1300\"", 200, {}},
      {"command failed: other", tl::unexpected(LpfrError(PcscFailure{0x80100016})), std::uint8_t{3}, "\"2100\"", 423, {}},
      {"command failed: card removed", tl::unexpected(LpfrError(PcscFailure{0x80100069})), std::uint8_t{3}, "\"1300\"",
       200, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ApiLogCapture log;
    FakeBackend b;
    b.connected = true;
    b.identity = TaxpayerInfo{};
    b.verify_answer = c.verify;
    b.tries = c.tries;
    // The PIN is sent inside an object here, and pins_seen further down shows that the bare "4321"
    // reaches the card and not the JSON around it.
    const auto res = must_answer(pin_handler(b, "{\"pin\": \"4321\"}"));
    EXPECT_EQ(res.status, c.status);
    EXPECT_EQ(res.body, c.body);
    // A refusal clears the flag, but a failed command writes nothing, because it says nothing
    // about whether the PIN was right.
    EXPECT_EQ(b.pin_flag_writes, c.flag_writes);
    EXPECT_EQ(b.connects, 0);
    EXPECT_EQ(b.pins_seen, std::vector<std::string>{"4321"});
    EXPECT_TRUE(log.lines().empty());  // no line of the handler's own on this path
  }
}

// The handler comes this way when there is no connection, or when there is one without a cached
// identity. The PIN then goes to the connect call, and the error from that call is classified by
// the same rules as above.
TEST(PinHandler, ThroughTheConnectFlow) {
  struct Case {
    std::string name;
    bool connected;  // connected, but without a cached identity
    Result<ConnectResult> answer;
    std::string body;
    std::uint16_t status;
    std::vector<ApiLogLine> lines;
  };
  // The log line carries the code in brackets and then the error's display text. A PC/SC failure
  // has no "Smartcard error: " in front, unlike the errors made from text. Success is logged at
  // info and failure at warn.
  const std::vector<Case> cases = {
      {"success", false, ConnectResult{true, std::nullopt}, "\"0100\"", 200,
       {{spdlog::level::info, "POS PIN verify: unlocked (0100)"}}},
      {"connection without identity", true, ConnectResult{true, std::nullopt}, "\"0100\"", 200,
       {{spdlog::level::info, "POS PIN verify: unlocked (0100)"}}},
      {"no module", false, tl::unexpected(LpfrError::smartcard("No usable PKCS#11 module (tried: opensc-pkcs11.so)")),
       "\"1300\"", 200,
       {{spdlog::level::warn,
         "POS PIN verify failed (1300): Smartcard error: No usable PKCS#11 module (tried: opensc-pkcs11.so)"}}},
      {"wrong PIN", false, tl::unexpected(LpfrError::smartcard("Invalid PIN")), "\"2100\"", 423,
       {{spdlog::level::warn, "POS PIN verify failed (2100): Smartcard error: Invalid PIN"}}},
      {"locked", false, tl::unexpected(LpfrError::smartcard("Failed to login: CKR_PIN_LOCKED")), "\"2110\"", 423,
       {{spdlog::level::warn, "POS PIN verify failed (2110): Smartcard error: Failed to login: CKR_PIN_LOCKED"}}},
      {"no card seen in the reader", false, tl::unexpected(LpfrError(PcscFailure{0x8010000C})), "\"1300\"", 200,
       {{spdlog::level::warn,
         "POS PIN verify failed (1300): The operation requires a smart card, but no smart card is currently in the "
         "device"}}},
      {"unclassified", false, tl::unexpected(LpfrError::smartcard("Something else")), "\"2100\"", 423,
       {{spdlog::level::warn, "POS PIN verify failed (2100): Smartcard error: Something else"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ApiLogCapture log;
    FakeBackend b;
    // The identity is left unset in every case. That is what sends the connected case through
    // connect as well.
    b.connected = c.connected;
    b.connect_answer = c.answer;
    const auto res = must_answer(pin_handler(b, " 1234\n"));
    EXPECT_EQ(res.status, c.status);
    EXPECT_EQ(res.body, c.body);
    EXPECT_EQ(b.connects, 1);
    // Connecting already presents the PIN, so no separate verify command may follow it.
    EXPECT_EQ(b.card_commands, 0);
    EXPECT_EQ(b.pins_seen, std::vector<std::string>{"1234"});
    EXPECT_TRUE(b.pin_flag_writes.empty());  // the connect flow sets the flag itself
    // Comparing whole lines also shows that the PIN does not appear in the log.
    EXPECT_EQ(log.lines(), c.lines);
  }
}

}  // namespace
}  // namespace lpfr::pos_api
