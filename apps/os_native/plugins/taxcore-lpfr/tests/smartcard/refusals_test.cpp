// What the transport refuses before any APDU reaches the card.
#include <gtest/gtest.h>

#include <string>

#include "support/fake_pcsc.hpp"
#include "support/log_capture.hpp"
#include "smartcard/smartcard.hpp"

namespace lpfr {
namespace {

using testing::FakeApi;
using testing::LogCapture;
using Call = FakeApi::Call;
using spdlog::level::warn;

// Turns a connect result into one string, so a single comparison covers both outcomes. An
// unexpected success reads "(connected)" in the failure message, and error() is not called on a
// result that has none.
std::string display(const Result<ConnectResult>& r) { return r ? std::string("(connected)") : r.error().display(); }

// A reader with a card is there from the start, so a refusal comes from the argument or from the
// state a test sets up. The member order matters: sc is built on fake, so fake must be declared
// first and is destroyed after it.
class CardRefusals : public ::testing::Test {
 protected:
  CardRefusals() { fake.set_readers({{"Reader A", true}}); }

  FakeApi fake;
  Smartcard sc{fake};
  LogCapture log;
};

// The pin is a std::string because one case holds a NUL byte, where a C string would end early.
// The name becomes the suffix of the test name, so it has to be unique and free of blanks and
// dashes.
struct PinCase {
  const char* name;
  std::string pin;
};

class MalformedPin : public CardRefusals, public ::testing::WithParamInterface<PinCase> {};

TEST_P(MalformedPin, ConnectRefusesBeforeTouchingTheReader) {
  const auto r = sc.connect(GetParam().pin);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), LpfrError::Kind::SmartcardError);
  EXPECT_EQ(r.error().display(), "Smartcard error: PIN must be exactly 4 digits");
  // A reader with a card is available, so zero Connect calls show that the PIN's form is checked
  // first.
  EXPECT_EQ(fake.calls(Call::Connect), 0);
  EXPECT_TRUE(fake.transmitted().empty());
  EXPECT_FALSE(sc.is_connected());
}

TEST_P(MalformedPin, VerifyRefusesWithACardConnected) {
  ASSERT_TRUE(sc.connect("1234"));
  // The connect may have sent APDUs of its own, so the test compares with this count and not with
  // zero.
  const auto sent = fake.transmitted().size();
  const auto r = sc.verify_pin(GetParam().pin);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "Smartcard error: PIN must be exactly 4 digits");
  EXPECT_EQ(fake.transmitted().size(), sent);
  // A malformed PIN does not undo the verification made by the connect.
  EXPECT_TRUE(sc.is_pin_verified());
}

// Several cases are four bytes long and fail on content alone; a lenient number parser would read
// " 123" or "+123" as 123. The fullwidth case is three bytes plus "2", so a check of the byte
// length would let it through, while the Arabic-Indic one has four characters in eight bytes. The
// literals are split because "\0" followed by 4 would be read as one octal escape, and "\x91"
// would take the 2 into its hex escape.
INSTANTIATE_TEST_SUITE_P(Pins, MalformedPin,
                         ::testing::Values(PinCase{"empty", ""}, PinCase{"three", "123"}, PinCase{"five", "12345"},
                                           PinCase{"letter", "12a4"}, PinCase{"blank", "12 4"},
                                           PinCase{"leading_blank", " 123"}, PinCase{"sign", "+123"},
                                           PinCase{"nul", std::string("12\0"
                                                                      "4",
                                                                      4)},
                                           // four Arabic-Indic digits: decimal digits, but not ASCII
                                           PinCase{"arabic_indic", "\xD9\xA1\xD9\xA2\xD9\xA3\xD9\xA4"},
                                           PinCase{"fullwidth_one",
                                                   "\xEF\xBC\x91"
                                                   "2"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The error is the whole display text; unlike the PIN refusals it carries no "Smartcard error: "
// prefix.
struct HexCase {
  const char* name;
  const char* request;
  const char* error;
};

class MalformedRequest : public CardRefusals, public ::testing::WithParamInterface<HexCase> {};

// Decoding comes before the check for a card, so a malformed request gets its hex error even when
// nothing is connected.
TEST_P(MalformedRequest, FailsAsFromHexWithNoCardConnected) {
  const auto r = sc.transmit_hex(GetParam().request);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), LpfrError::Kind::FromHex);
  EXPECT_EQ(r.error().display(), GetParam().error);
}

TEST_P(MalformedRequest, FailsAsFromHexAndSendsNothingWithACardConnected) {
  ASSERT_TRUE(sc.connect("1234"));
  const auto sent = fake.transmitted().size();
  const auto r = sc.transmit_hex(GetParam().request);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), GetParam().error);
  EXPECT_EQ(fake.transmitted().size(), sent);
  EXPECT_TRUE(sc.is_connected());
}

// The length is checked before the characters: "88G" has a bad character too, but its three digits
// are reported as odd. Positions count from 0, so the G of "88G8" is at 2 and the x of "0x8808" at
// 1.
INSTANTIATE_TEST_SUITE_P(Requests, MalformedRequest,
                         ::testing::Values(HexCase{"one_digit", "8", "Odd number of digits"},
                                           HexCase{"odd", "8808040", "Odd number of digits"},
                                           HexCase{"odd_with_bad_character", "88G", "Odd number of digits"},
                                           HexCase{"bad_character", "88G8", "Invalid character 'G' at position 2"},
                                           HexCase{"blank", "88 804", "Invalid character ' ' at position 2"},
                                           HexCase{"prefix", "0x8808", "Invalid character 'x' at position 1"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The request is well formed, so it passes the decoding and fails on the missing card.
TEST_F(CardRefusals, TransmitWithoutACardFailsWithNoCardConnected) {
  const auto r = sc.transmit_hex("8808040000");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), LpfrError::Kind::SmartcardError);
  EXPECT_EQ(r.error().display(), "Smartcard error: No card connected");
  EXPECT_EQ(fake.calls(Call::Transmit), 0);
}

TEST_F(CardRefusals, VerifyWithoutACardFailsWithNoCardConnected) {
  const auto r = sc.verify_pin("1234");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "Smartcard error: No card connected");
  EXPECT_TRUE(log.contains(warn, "VerifyPIN APDU command failed: Smartcard error: No card connected"));
}

TEST_F(CardRefusals, NoReaderListsNothingAndConnectFails) {
  fake.set_readers({});
  const auto list = sc.list_readers();
  // No reader is a valid, empty listing; it becomes an error when a connect needs one.
  ASSERT_TRUE(list) << list.error().display();
  EXPECT_TRUE(list->readers.empty());
  EXPECT_FALSE(list->reader_present);

  EXPECT_EQ(display(sc.connect("1234")), "Smartcard error: No smart card readers found. Please connect a reader.");
  EXPECT_EQ(fake.calls(Call::Connect), 0);
  EXPECT_TRUE(fake.transmitted().empty());
  for (const auto& line : log.lines()) {
    EXPECT_NE(line.level, warn) << line;  // no selected reader, so no fallback warning
  }
}

TEST_F(CardRefusals, NoReaderWithASelectedReaderWarnsFirst) {
  fake.set_readers({});
  sc.set_selected_reader("Reader A");
  EXPECT_EQ(display(sc.connect("1234")), "Smartcard error: No smart card readers found. Please connect a reader.");
  const auto lines = log.lines();
  ASSERT_FALSE(lines.empty());
  // The warning appears although there is nothing to fall back to. It is the last line, so the
  // refusal itself reaches the caller as the returned error without a log line after it.
  EXPECT_EQ(lines.back(),
            (testing::LogLine{warn, "Selected reader 'Reader A' not present; falling back to a reader with a card"}));
}

}  // namespace
}  // namespace lpfr
