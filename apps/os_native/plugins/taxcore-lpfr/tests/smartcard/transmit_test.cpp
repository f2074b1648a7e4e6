// One APDU at a time: answer text, log lines by name, and what each class of PC/SC failure does to the
// card state.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "support/fake_pcsc.hpp"
#include "support/log_capture.hpp"
#include "smartcard/smartcard.hpp"

namespace lpfr {
namespace {

using testing::FakeApi;
using testing::LogCapture;
using testing::LogLine;
using Call = FakeApi::Call;
using spdlog::level::debug;
using spdlog::level::warn;

// The tests compare these texts whole, so a change of wording in the card code has to be made here
// too. The first goes with a card that is forgotten, the second with one whose identity is kept.
constexpr const char* kRemovalWarning = "card connection reset (card removed or reader disconnected)";
constexpr const char* kResetWarning =
    "card handle invalidated (card reset or reader service restarted); identity kept, PIN required again";

// Builds equal values on each call. The fixture stores one copy in the card session and the reset
// tests compare what is left there with a fresh one, so nothing here may vary between calls.
TaxpayerInfo identity() {
  TaxpayerInfo t;
  t.uid = "ABCD1234";
  t.tin = "100000001";
  t.organization = "Shop Ltd";
  return t;
}

// Gives each test a fresh fake PC/SC, a card session on it and an empty log. The three
// parameterised classes below derive from it, one for each way a failed exchange can affect the
// session: forget the card, drop only the handle and PIN flag, or change nothing.
class CardTransmit : public ::testing::Test {
 protected:
  // One reader with a card in it, chosen before any connect. The choice is expected to outlive a
  // removal, which is why later tests can connect again without choosing once more.
  CardTransmit() {
    fake.set_readers({{"Reader A", true}});
    sc.set_selected_reader("Reader A");
  }

  // An unlocked card with a known identity, token, API address and UID.
  void connect_with_identity() {
    // A failed ASSERT leaves only this helper, not the test that called it, so the calling test
    // would run on with a half-prepared card and fail in its own checks as well.
    ASSERT_TRUE(sc.connect("1234"));
    sc.set_taxpayer_info(identity());
    sc.set_token(TaxcoreToken{.token = "t0k3n", .expires_at = "2030-01-01T00:00:00Z"});
    sc.set_api_url("https://api.example.test/");
    sc.set_uid_for_testing("ABCD1234");
    ASSERT_TRUE(sc.is_pin_verified());
    // Drops what connecting and the setters logged, so that a test can compare the whole log, or
    // all its warnings, with just the lines its own steps produced.
    log.clear();
  }

  std::vector<LogLine> warnings() const { return log.lines_at(warn); }

  // The order of these members matters: sc is constructed from fake, so fake has to be declared
  // first, and it is then also destroyed after sc.
  FakeApi fake;
  Smartcard sc{fake};
  LogCapture log;
};

// The answer comes back in lower case whatever was queued: ABCD9000 is returned as abcd9000. A
// refusal such as 6A82 is still a successful exchange at this level, since transmit_hex does not
// judge the status bytes.
TEST_F(CardTransmit, AnswersLowerCaseHexAndAcceptsEitherCase) {
  connect_with_identity();
  fake.answer_next("ABCD9000");
  const auto r = sc.transmit_hex("8808040000");
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(*r, "abcd9000");
  fake.answer_next("6A82");
  const auto lower = sc.transmit_hex("88080400aa");
  ASSERT_TRUE(lower) << lower.error().display();
  EXPECT_EQ(*lower, "6a82");
  EXPECT_EQ(fake.transmitted().back(), "88080400AA");  // the bytes, whatever the case of the text
}

// The status is the end of the answer: 00010002000000039000 ends in 9000 and counts as success,
// while 6a82 gets a warning. The single byte 90 is too short for a full status, so it is logged as
// it stands. In all three cases the caller still gets the answer and must look at the status
// itself.
TEST_F(CardTransmit, ExecuteLogsByNameAndReturnsTheAnswerWhateverItsStatus) {
  connect_with_identity();
  fake.answer_next("00010002000000039000");
  const auto ok = execute_apdu(sc, "GetVersion", "8808040000");
  ASSERT_TRUE(ok) << ok.error().display();
  EXPECT_EQ(*ok, "00010002000000039000");
  fake.answer_next("6A82");
  const auto refused = execute_apdu(sc, "GetPINTriesLeft", "8816040000");
  ASSERT_TRUE(refused) << refused.error().display();
  EXPECT_EQ(*refused, "6a82");
  fake.answer_next("90");
  const auto shorter = execute_apdu(sc, "AmountStatus", "8814040000");
  ASSERT_TRUE(shorter) << shorter.error().display();

  // The whole log is compared in order, so an added, missing or reordered line fails the test. The
  // success line carries no answer data; only a refused status is written out.
  EXPECT_EQ(log.lines(), (std::vector<LogLine>{
                             {debug, "Executing GetVersion APDU command"},
                             {debug, "Successfully executed GetVersion APDU command"},
                             {debug, "Executing GetPINTriesLeft APDU command"},
                             {warn, "GetPINTriesLeft APDU command answered status 6a82"},
                             {debug, "Executing AmountStatus APDU command"},
                             {warn, "AmountStatus APDU command answered status 90"},
                         }));
}

// Nothing connects first, so the exchange fails in the session itself. The error is returned to
// the caller and also logged, as the command name followed by the display text of the error.
TEST_F(CardTransmit, ExecuteLogsATransportFailureWithItsText) {
  const auto r = execute_apdu(sc, "GetVersion", "8808040000");
  ASSERT_FALSE(r);
  EXPECT_EQ(log.lines().back(), (LogLine{warn, "GetVersion APDU command failed: Smartcard error: No card connected"}));
}

// The name becomes the end of the generated test name, as in
// Codes/RemovalClass.ForgetsTheCardAndItsIdentity/no_smartcard. It must therefore be unique within
// its list and hold only letters, digits and underscores.
struct FailureCase {
  const char* name;
  pcsc::Code code;
};

class RemovalClass : public CardTransmit, public ::testing::WithParamInterface<FailureCase> {};

// For these codes the session treats the card as gone: handle, PIN flag, stored PIN, taxpayer,
// token, API address and UID are all cleared, because the next card may belong to somebody else.
// The caller still gets the original code, not a general message.
TEST_P(RemovalClass, ForgetsTheCardAndItsIdentity) {
  connect_with_identity();
  fake.fail_next(Call::Transmit, GetParam().code);
  const auto r = sc.transmit_hex("8808040000");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), LpfrError(PcscFailure{GetParam().code}));

  EXPECT_FALSE(sc.is_connected());
  EXPECT_FALSE(sc.is_pin_verified());
  EXPECT_FALSE(sc.taxpayer_info());
  EXPECT_FALSE(sc.token());
  EXPECT_FALSE(sc.api_url());
  EXPECT_FALSE(sc.current_uid());
  EXPECT_FALSE(sc.stored_pin());  // the PIN goes with the card, the reader choice stays
  EXPECT_EQ(sc.selected_reader(), "Reader A");
  // One disconnect exactly: the handle is released when the failure is handled, and not a second
  // time.
  ASSERT_EQ(fake.disconnects().size(), 1U);
  EXPECT_EQ(fake.disconnects()[0].disposition, 1U);
  EXPECT_EQ(warnings(), (std::vector<LogLine>{{warn, kRemovalWarning}}));

  // The forced failure applied to one call only, so this error comes from the session having no
  // handle. It shows that a transmit does not reconnect by itself.
  const auto after = sc.transmit_hex("8808040000");
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().display(), "Smartcard error: No card connected");
}

INSTANTIATE_TEST_SUITE_P(Codes, RemovalClass,
                         ::testing::Values(FailureCase{"unknown_reader", 0x80100009},
                                           FailureCase{"no_smartcard", 0x8010000C},
                                           FailureCase{"reader_unavailable", 0x80100017},
                                           FailureCase{"removed_card", 0x80100069}),
                         [](const auto& info) { return std::string(info.param.name); });

class ResetClass : public CardTransmit, public ::testing::WithParamInterface<FailureCase> {};

// The card may still be the same one, so taxpayer, token, API address and UID stay. Only what was
// bound to the lost handle goes, and that includes the PIN flag, because a new handle starts
// locked.
TEST_P(ResetClass, DropsTheHandleAndThePinFlagOnly) {
  connect_with_identity();
  fake.fail_next(Call::Transmit, GetParam().code);
  const auto r = sc.transmit_hex("8808040000");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), LpfrError(PcscFailure{GetParam().code}));

  EXPECT_FALSE(sc.is_connected());
  EXPECT_FALSE(sc.is_pin_verified());
  EXPECT_EQ(sc.taxpayer_info(), identity());
  EXPECT_TRUE(sc.token());
  EXPECT_EQ(sc.api_url(), "https://api.example.test/");
  EXPECT_EQ(sc.current_uid(), "ABCD1234");
  EXPECT_EQ(fake.disconnects().size(), 1U);
  EXPECT_EQ(warnings(), (std::vector<LogLine>{{warn, kResetWarning}}));

  // The next connect needs the PIN again and unlocks a fresh handle.
  const auto again = sc.connect("1234");
  ASSERT_TRUE(again) << again.error().display();
  // The answer to connect carries the identity that was kept across the reset.
  EXPECT_EQ(again->taxpayer_info, identity());
  EXPECT_TRUE(sc.is_pin_verified());
}

INSTANTIATE_TEST_SUITE_P(Codes, ResetClass,
                         ::testing::Values(FailureCase{"invalid_handle", 0x80100003},
                                           FailureCase{"no_service", 0x8010001D},
                                           FailureCase{"service_stopped", 0x8010001E},
                                           FailureCase{"reset_card", 0x80100068}),
                         [](const auto& info) { return std::string(info.param.name); });

// Here no failure is forced on the transmit call: the fake resets the card on behalf of another
// client and the next exchange reports 0x80100068 by itself. The outcome has to match that of
// ResetClass for the same code.
TEST_F(CardTransmit, AResetByAnotherClientIsTheResetClass) {
  connect_with_identity();
  fake.reset_by_other_client("Reader A");
  const auto r = sc.transmit_hex("8808040000");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), LpfrError(PcscFailure{0x80100068}));
  EXPECT_FALSE(sc.is_connected());
  EXPECT_EQ(sc.taxpayer_info(), identity());
  EXPECT_EQ(warnings(), (std::vector<LogLine>{{warn, kResetWarning}}));
}

class OtherClass : public CardTransmit, public ::testing::WithParamInterface<FailureCase> {};

// These failures concern one exchange and not the handle. Nothing is disconnected or warned about,
// and the following APDU succeeds without a new connect or PIN.
TEST_P(OtherClass, KeepsTheHandle) {
  connect_with_identity();
  fake.fail_next(Call::Transmit, GetParam().code);
  const auto r = sc.transmit_hex("8808040000");
  ASSERT_FALSE(r);
  // Only the kind is compared, because the reported code can differ from the given one: 0x801000A0
  // is reported as 0x80100014.
  EXPECT_EQ(r.error().kind(), LpfrError::Kind::Pcsc);
  EXPECT_TRUE(sc.is_connected());
  EXPECT_TRUE(sc.is_pin_verified());
  EXPECT_TRUE(fake.disconnects().empty());
  EXPECT_TRUE(warnings().empty());
  const auto next = sc.transmit_hex("8808040000");
  EXPECT_TRUE(next) << next.error().display();
}

INSTANTIATE_TEST_SUITE_P(Codes, OtherClass,
                         ::testing::Values(FailureCase{"insufficient_buffer", 0x80100008},
                                           FailureCase{"comm_data_lost", 0x8010002F},
                                           FailureCase{"unpowered_card", 0x80100067},
                                           FailureCase{"not_transacted", 0x80100016},
                                           FailureCase{"outside_the_table", 0x801000A0}),
                         [](const auto& info) { return std::string(info.param.name); });

struct CodeCase {
  pcsc::Code given;
  pcsc::Code reported;
};

// Two ranges pass unchanged, 0x80100001 to 0x80100031 and 0x80100065 to 0x80100072. The cases sit
// on both ends of each range and just outside them, so 0x80100031 is kept while 0x80100032 becomes
// 0x80100014. Small positive values and all bits set also end up there.
TEST(PcscCodes, OutsideTheDocumentedRangesAreReportedAsUnknownError) {
  const CodeCase cases[] = {
      {0x80100001, 0x80100001}, {0x80100031, 0x80100031}, {0x80100032, 0x80100014}, {0x80100064, 0x80100014},
      {0x80100065, 0x80100065}, {0x80100072, 0x80100072}, {0x80100073, 0x80100014}, {0x80100000, 0x80100014},
      {0x00000001, 0x80100014}, {0xFFFFFFFF, 0x80100014},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pcsc::to_error(c.given), LpfrError(PcscFailure{c.reported})) << std::hex << c.given;
  }
}

// Keeping the low 32 bits gives one code for both forms: -2146435060 + 4294967296 = 2148532236,
// which is 0x8010000C. Without this the comparisons with known codes would miss on one of the
// platforms.
TEST(PcscCodes, NarrowsTheLongsOfBothPlatforms) {
  EXPECT_EQ(pcsc::to_code(0x8010000CL), 0x8010000CU);   // pcsc-lite: a positive 64-bit LONG
  EXPECT_EQ(pcsc::to_code(-2146435060L), 0x8010000CU);  // WinSCard: the same code as a negative 32-bit LONG
}

// The text belongs to the reported code and not to the given one, so the raw value 0x801000A0 is
// not shown to the user. OtherClass runs the same code to check the handle.
TEST_F(CardTransmit, UnknownFailureCodeIsReportedAsUnknownErrorAndKeepsTheHandle) {
  connect_with_identity();
  fake.fail_next(Call::Transmit, 0x801000A0);
  const auto r = sc.transmit_hex("8808040000");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), LpfrError(PcscFailure{0x80100014}));
  EXPECT_EQ(r.error().display(), "An internal error has been detected, but the source is unknown");
}

// Both calls forget the card in the same way and differ in the warning. The second
// connect_with_identity clears the log, so the one warning found at the end is from
// on_card_removed, while the disconnect count runs on from 1 to 2.
TEST_F(CardTransmit, ResetCardStateForgetsWithoutWarningAndOnCardRemovedWarns) {
  connect_with_identity();
  sc.reset_card_state();
  EXPECT_FALSE(sc.is_connected());
  EXPECT_FALSE(sc.is_pin_verified());
  EXPECT_FALSE(sc.taxpayer_info());
  EXPECT_FALSE(sc.token());
  EXPECT_FALSE(sc.api_url());
  EXPECT_FALSE(sc.current_uid());
  EXPECT_FALSE(sc.stored_pin());
  EXPECT_EQ(sc.selected_reader(), "Reader A");
  EXPECT_EQ(fake.disconnects().size(), 1U);
  EXPECT_TRUE(warnings().empty());

  connect_with_identity();
  sc.on_card_removed();
  EXPECT_FALSE(sc.is_connected());
  EXPECT_FALSE(sc.taxpayer_info());
  EXPECT_EQ(fake.disconnects().size(), 2U);
  EXPECT_EQ(warnings(), (std::vector<LogLine>{{warn, kRemovalWarning}}));
}

// Setting the flag without a handle has no effect, which keeps the rule that a session without a
// card is never shown as unlocked. With a handle it can be switched both ways.
TEST_F(CardTransmit, ThePinFlagFollowsTheHandle) {
  EXPECT_FALSE(sc.is_pin_verified());
  sc.set_pin_verified(true);  // no handle: nothing to unlock
  EXPECT_FALSE(sc.is_pin_verified());
  ASSERT_TRUE(sc.connect("1234"));
  sc.set_pin_verified(false);
  EXPECT_FALSE(sc.is_pin_verified());
  sc.set_pin_verified(true);
  EXPECT_TRUE(sc.is_pin_verified());
}

// Several threads share one session with no lock of their own, so transmit_hex has to do the
// serialising. The delay of 5 ms holds each exchange open long enough for an overlap to show.
TEST_F(CardTransmit, ApdusReachTheCardOneAtATime) {
  connect_with_identity();
  fake.set_transmit_delay(std::chrono::milliseconds(5));
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([this] {
      for (int j = 0; j < 5; ++j) {
        EXPECT_TRUE(sc.transmit_hex("8808040000"));
      }
    });
  }
  // All threads must have ended before the fake's counters are read below.
  for (auto& t : threads) {
    t.join();
  }
  EXPECT_FALSE(fake.saw_overlapping_transmissions());
  // Four threads with five APDUs each make 20; the other 2 are the exchanges made while
  // connecting.
  EXPECT_EQ(fake.calls(Call::Transmit), 2 + 20);
}

}  // namespace
}  // namespace lpfr

namespace lpfr {
namespace {

// vpcd answers a command with no bytes at all when the card goes away during it: that is a failed
// exchange, never a successful empty answer, and the handle is not used again.
TEST_F(CardTransmit, AnEmptyAnswerIsACommunicationErrorAndDropsTheHandle) {
  {
    connect_with_identity();
    // The fake reports success with zero bytes, not a failure code. The session itself has to turn
    // that into 0x80100013.
    fake.answer_next("");
    const auto r = sc.transmit_hex("8808040000");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), LpfrError(PcscFailure{0x80100013}));
    EXPECT_EQ(r.error().display(), "An internal communications error has been detected");
    EXPECT_FALSE(sc.is_connected());
    const auto next = sc.transmit_hex("8808040000");
    ASSERT_FALSE(next);
    EXPECT_EQ(next.error().display(), "Smartcard error: No card connected");
  }
}

}  // namespace
}  // namespace lpfr
