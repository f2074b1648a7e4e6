// Reader choice, connection, applet selection and PIN verification against the fake resource manager.
#include <gtest/gtest.h>

#include <optional>
#include <string>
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
using spdlog::level::info;
using spdlog::level::warn;

// Written from the command layout: SELECT by name of A0 00 00 07 48 46 4A 49 2D 54 61 78 43 6F 72 65.
constexpr const char* kSelect = "00A4040010A000000748464A492D546178436F726500";

// Returns equal values on every call, so a test can store one copy and compare the result with
// another. The empty fields show that an identity need not be complete.
TaxpayerInfo sample_identity() {
  return TaxpayerInfo{.uid = "ABCD1234",
                      .tin = "100000001",
                      .common_name = "Shop",
                      .given_name = "",
                      .surname = "",
                      .organizational_unit = "Main",
                      .organization = "Shop Ltd",
                      .street = "Main 1",
                      .locality = "Town",
                      .state = "",
                      .country = "RS"};
}

// Puts a card in the only reader but does not connect, so that tests can script failures or change
// the readers first. The members are declared in this order because sc is built on fake.
class CardConnect : public ::testing::Test {
 protected:
  CardConnect() { fake.set_readers({{"Reader A", true}}); }

  FakeApi fake;
  Smartcard sc{fake};
  LogCapture log;
};

// Follows a first connection from end to end: one shared connection, then the selection, then the
// PIN. The PIN travels as ASCII digits after its length, so "1234" becomes 04 31 32 33 34.
// Afterwards the flag is set and the PIN is stored.
TEST_F(CardConnect, SelectsTheAppletAndVerifiesThePin) {
  const auto r = sc.connect("1234");
  ASSERT_TRUE(r) << r.error().display();
  // No identity was cached, so the optional is empty, and the JSON carries it as an explicit null
  // instead of leaving the key out.
  EXPECT_EQ(*r, (ConnectResult{.card_inserted = true, .taxpayer_info = std::nullopt}));
  EXPECT_EQ(r->to_response_json(), R"({"cardInserted":true,"taxpayerInfo":null})");

  ASSERT_EQ(fake.connects().size(), 1U);
  EXPECT_EQ(fake.connects()[0].reader, "Reader A");
  EXPECT_EQ(fake.connects()[0].share_mode, 2U);  // SCARD_SHARE_SHARED
  EXPECT_EQ(fake.connects()[0].protocols, 3U);   // T=0 or T=1
  EXPECT_EQ(fake.transmitted(), (std::vector<std::string>{kSelect, "881100000431323334"}));
  EXPECT_EQ(fake.transmit_protocols(), (std::vector<std::uint32_t>{pcsc::kProtocolT1, pcsc::kProtocolT1}));
  EXPECT_TRUE(sc.is_connected());
  EXPECT_TRUE(sc.is_pin_verified());
  ASSERT_TRUE(sc.stored_pin());
  EXPECT_EQ(sc.stored_pin()->reveal(), "1234");
  EXPECT_TRUE(log.contains(info, "connecting to reader: Reader A"));
}

// The identity comes from what was set beforehand; connect() returns it beside the card state.
TEST_F(CardConnect, AnswersTheCachedIdentity) {
  sc.set_taxpayer_info(sample_identity());
  const auto r = sc.connect("1234");
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->taxpayer_info, sample_identity());
}

// The protocol that the connection reports has to be used for the selection and the PIN alike,
// hence two entries.
TEST_F(CardConnect, UsesTheT0StructureWhenT0IsActive) {
  fake.set_protocol(pcsc::kProtocolT0);
  ASSERT_TRUE(sc.connect("1234"));
  EXPECT_EQ(fake.transmit_protocols(), (std::vector<std::uint32_t>{pcsc::kProtocolT0, pcsc::kProtocolT0}));
}

// Connecting again replaces the handle before the PIN is tried. A refusal therefore leaves a live
// but locked connection, while the stored PIN is still the one that was last accepted.
TEST_F(CardConnect, WrongPinIsInvalidAndKeepsTheEarlierPin) {
  ASSERT_TRUE(sc.connect("1234"));
  const auto r = sc.connect("9999");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "Smartcard error: Invalid PIN");
  EXPECT_EQ(sc.stored_pin()->reveal(), "1234");
  EXPECT_FALSE(sc.is_pin_verified());  // the new handle was never unlocked
  EXPECT_TRUE(sc.is_connected());      // the new handle stays
  EXPECT_TRUE(log.contains(warn, "VerifyPIN APDU command answered status 63c2"));
}

struct VerifyAnswer {
  const char* name;
  const char* answer;
  bool accepted;
};

class VerifyAnswers : public CardConnect, public ::testing::WithParamInterface<VerifyAnswer> {};

// Only the whole answer "9000" unlocks; data before the status or any refusal does not.
TEST_P(VerifyAnswers, DecideThePin) {
  // connect() sends two commands, so the selection needs an answer of its own; otherwise it would
  // use up the one meant for the PIN.
  fake.answer_next("9000");  // the selection
  fake.answer_next(GetParam().answer);
  const auto r = sc.connect("1234");
  EXPECT_EQ(r.has_value(), GetParam().accepted);
  if (!GetParam().accepted) {
    // No answer at all is a failed exchange, not a refused PIN.
    EXPECT_EQ(r.error().display(), std::string_view(GetParam().answer).empty()
                                       ? "An internal communications error has been detected"
                                       : "Smartcard error: Invalid PIN");
  }
  EXPECT_EQ(sc.is_pin_verified(), GetParam().accepted);
  // The PIN is stored only after the card has accepted it, so on a first connection the flag and
  // the stored PIN appear together or not at all.
  EXPECT_EQ(sc.stored_pin().has_value(), GetParam().accepted);
}

// The data_then_ok row ends in 9000 and is still refused, because the whole answer is compared.
// The short and empty rows differ in kind: "90" counts as an invalid PIN, no bytes at all as a
// communications error.
INSTANTIATE_TEST_SUITE_P(Answers, VerifyAnswers,
                         ::testing::Values(VerifyAnswer{"ok", "9000", true},
                                           VerifyAnswer{"data_then_ok", "00009000", false},
                                           VerifyAnswer{"wrong_pin", "63C1", false},
                                           VerifyAnswer{"blocked", "6983", false}, VerifyAnswer{"short", "90", false},
                                           VerifyAnswer{"empty", "", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A refused PIN is a successful call whose value is false. The result has to be checked first for
// a failed exchange and then, dereferenced, for the card's verdict.
TEST_F(CardConnect, VerifyPinAnswersTrueAndFalseWithoutTouchingTheFlag) {
  ASSERT_TRUE(sc.connect("1234"));
  const auto refused = sc.verify_pin("0000");
  ASSERT_TRUE(refused) << refused.error().display();
  EXPECT_FALSE(*refused);
  const auto accepted = sc.verify_pin("1234");
  ASSERT_TRUE(accepted) << accepted.error().display();
  EXPECT_TRUE(*accepted);
  EXPECT_EQ(fake.transmitted().back(), "881100000431323334");
}

TEST_F(CardConnect, ReconnectingReleasesTheOldHandleWithACardResetBeforeConnecting) {
  ASSERT_TRUE(sc.connect("1234"));
  ASSERT_TRUE(fake.disconnects().empty());
  // The fake, like the real stacks, shows a reset made through one handle to the card's other handles:
  // released after the new connection, the old handle would invalidate the new one.
  const auto again = sc.connect("1234");
  ASSERT_TRUE(again) << again.error().display();
  ASSERT_EQ(fake.disconnects().size(), 1U);
  EXPECT_EQ(fake.disconnects()[0].disposition, 1U);  // SCARD_RESET_CARD
  // The order is what counts: the disconnect, with its card reset, stands before the second
  // connect, and the new handle goes through selection and PIN again.
  EXPECT_EQ(fake.events(), (std::vector<std::string>{"connect Reader A", "transmit", "transmit", "disconnect",
                                                     "connect Reader A", "transmit", "transmit"}));
  EXPECT_TRUE(sc.is_connected());
  EXPECT_TRUE(sc.is_pin_verified());
}

// The flag belongs to one handle. The second connect() fails at the selection, before the PIN is
// sent, so the flag left from the first handle must already have been cleared.
TEST_F(CardConnect, AReplacedHandleIsNotUnlockedWhenTheSelectionFails) {
  ASSERT_TRUE(sc.connect("1234"));
  fake.fail_next(Call::Transmit, 0x8010002F);  // SCARD_E_COMM_DATA_LOST: the handle stays
  const auto r = sc.connect("1234");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), LpfrError(PcscFailure{0x8010002F}));
  EXPECT_TRUE(sc.is_connected());
  EXPECT_FALSE(sc.is_pin_verified());
}

// An empty reader is an ordinary situation and is logged at info, but the call still fails with
// the PC/SC code. The selected reader is used even though the other one holds a card.
TEST_F(CardConnect, NoCardInTheReaderIsReportedAtInfo) {
  fake.set_readers({{"Reader A", true}, {"Reader B", false}});
  ASSERT_TRUE(sc.connect("1234"));
  sc.set_selected_reader("Reader B");
  // Leaves only the lines of the second attempt to be searched.
  log.clear();
  const auto r = sc.connect("1234");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), LpfrError(PcscFailure{0x8010000C}));
  EXPECT_TRUE(log.contains(info, "No smart card present in the reader"));
  EXPECT_EQ(fake.connects().back().reader, "Reader B");
  // The earlier handle was released before the attempt.
  EXPECT_FALSE(sc.is_connected());
  EXPECT_FALSE(sc.is_pin_verified());
  EXPECT_EQ(fake.disconnects().size(), 1U);
}

// With no handle obtained there is nothing to release and nobody to send to, so neither a
// disconnect nor a transmission may take place.
TEST_F(CardConnect, AFailedConnectionBeforeAnyHandleLeavesTheCellEmpty) {
  fake.set_readers({{"Reader A", false}});
  const auto r = sc.connect("1234");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), LpfrError(PcscFailure{0x8010000C}));
  EXPECT_FALSE(sc.is_connected());
  EXPECT_TRUE(fake.disconnects().empty());
  EXPECT_TRUE(fake.transmitted().empty());
}

// Unlike the missing card, this failure is logged as a warning together with the text of the PC/SC
// code.
TEST_F(CardConnect, OtherConnectionFailuresAreReportedAtWarn) {
  fake.fail_next(Call::Connect, 0x8010000B);  // SCARD_E_SHARING_VIOLATION
  const auto r = sc.connect("1234");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), LpfrError(PcscFailure{0x8010000B}));
  EXPECT_TRUE(log.contains(warn,
                           "Failed to connect to reader: The smart card cannot be accessed because of other "
                           "outstanding connections"));
  EXPECT_FALSE(sc.is_connected());
}

// Covers accepted and refused PINs, each as typed and as the hex of its ASCII digits: "4711" would
// appear in a logged command as 34373131.
TEST_F(CardConnect, ThePinNeverReachesALogLine) {
  fake.set_card_pin("4711");
  ASSERT_TRUE(sc.connect("4711"));
  ASSERT_TRUE(sc.verify_pin("4711"));
  ASSERT_TRUE(sc.connect("0815").error().display() == "Smartcard error: Invalid PIN");
  const std::string all = log.joined();
  // Without this check an empty capture would let the search below pass without proving anything.
  ASSERT_NE(all.find("VerifyPIN"), std::string::npos);  // the lines were captured
  for (const char* secret : {"4711", "34373131", "0815", "30383135"}) {
    EXPECT_EQ(all.find(secret), std::string::npos) << secret << " in:\n" << all;
  }
}

// ---- reader choice

struct ChoiceCase {
  const char* name;
  std::vector<FakeApi::Reader> readers;
  std::optional<std::string> selected;
  std::optional<std::string> chosen;
  // Expected number of status queries to the resource manager, which shows how far the search
  // went.
  int probes;
};

class ReaderChoice : public CardConnect, public ::testing::WithParamInterface<ChoiceCase> {};

// Calls choose_reader() directly, without a connection, so the status queries counted at the end
// are those of the choice alone.
TEST_P(ReaderChoice, Chooses) {
  const auto& c = GetParam();
  fake.set_readers(c.readers);
  sc.set_selected_reader(c.selected);
  std::vector<std::string> names;
  for (const auto& r : c.readers) {
    names.push_back(r.name);
  }
  EXPECT_EQ(sc.choose_reader(names), c.chosen);
  EXPECT_EQ(fake.calls(Call::StatusChange), c.probes);
}

// A selected reader that is listed wins without a query, even when it is empty. Otherwise the
// readers are asked in order up to the first with a card, and if none has one the first in the
// list is taken. Names are compared exactly, so "a" does not select "A".
INSTANTIATE_TEST_SUITE_P(
    Cases, ReaderChoice,
    ::testing::Values(ChoiceCase{"card_in_second", {{"A", false}, {"B", true}}, std::nullopt, "B", 2},
                      ChoiceCase{"selected_listed_without_probe", {{"A", false}, {"B", true}}, "A", "A", 0},
                      ChoiceCase{"selected_not_listed", {{"A", false}, {"B", true}}, "C", "B", 2},
                      ChoiceCase{"selected_differs_in_case", {{"A", false}, {"B", true}}, "a", "B", 2},
                      ChoiceCase{"no_card_anywhere", {{"A", false}, {"B", false}}, std::nullopt, "A", 2},
                      ChoiceCase{"probing_stops_at_first_card", {{"A", true}, {"B", true}}, std::nullopt, "A", 1},
                      ChoiceCase{"empty_list", {}, "A", std::nullopt, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The selection is a preference, not a condition: when "C" is missing, the connection still
// succeeds through "B" and the log warns of the change.
TEST_F(CardConnect, FallsBackToTheReaderWithACardWhenTheSelectedOneIsGone) {
  fake.set_readers({{"A", false}, {"B", true}});
  sc.set_selected_reader("C");
  ASSERT_TRUE(sc.connect("1234"));
  EXPECT_EQ(fake.connects().back().reader, "B");
  EXPECT_TRUE(log.contains(warn, "Selected reader 'C' not present; falling back to a reader with a card"));
}

TEST_F(CardConnect, ConnectsToTheSelectedReaderWhenListed) {
  // Both readers hold a card, so only the selection can lead to "B"; a search would stop at "A".
  fake.set_readers({{"A", true}, {"B", true}});
  sc.set_selected_reader("B");
  ASSERT_TRUE(sc.connect("1234"));
  EXPECT_EQ(fake.connects().back().reader, "B");
}

// A timeout of 0 asks for the present state without waiting. The result is a plain bool, so an
// unknown reader and a failed query both look the same as an empty reader.
TEST_F(CardConnect, ProbeUsesTimeoutZeroAndCountsFailuresAsNoCard) {
  fake.set_readers({{"A", true}});
  EXPECT_TRUE(sc.reader_has_card("A"));
  EXPECT_EQ(fake.last_status_timeout(), 0U);
  EXPECT_FALSE(sc.reader_has_card("Z"));  // unknown reader
  fake.fail_next(Call::StatusChange, pcsc::kTimeout);
  EXPECT_FALSE(sc.reader_has_card("A"));
  const int before = fake.calls(Call::StatusChange);
  // The explicit length 3 keeps the NUL inside the name; built from the literal alone, the string
  // would end after "A". PC/SC takes names as C strings, so such a name would be read as reader
  // "A", which does hold a card.
  EXPECT_FALSE(sc.reader_has_card(std::string("A\0B", 3)));
  EXPECT_EQ(fake.calls(Call::StatusChange), before);  // an embedded NUL is not sent
}

TEST_F(CardConnect, ReaderListKeepsTheOrderAndFailsWithThePcscCode) {
  // The names are out of alphabetical order on purpose, so a sorted list would fail the
  // comparison.
  fake.set_readers({{"Zeta 00 00", false}, {"Alpha 00 01", true}});
  const auto list = sc.list_readers();
  ASSERT_TRUE(list) << list.error().display();
  EXPECT_EQ(list->readers, (std::vector<std::string>{"Zeta 00 00", "Alpha 00 01"}));
  EXPECT_TRUE(list->reader_present);

  // Set only after the first listing has succeeded, since it makes the next listing fail. The
  // error must carry the original code and not turn into an empty list.
  fake.fail_next(Call::ListReaders, 0x80100008);  // SCARD_E_INSUFFICIENT_BUFFER
  const auto failed = sc.list_readers();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), LpfrError(PcscFailure{0x80100008}));
}

}  // namespace
}  // namespace lpfr
