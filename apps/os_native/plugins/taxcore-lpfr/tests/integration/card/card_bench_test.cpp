// The transport against the real stack: pcscd with vsmartcard's vpcd reader and the card simulator
// (scripts/services start). Skipped when the simulator's control channel is not given.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>

#include "support/log_capture.hpp"
#include "support/card_sim.hpp"
#include "smartcard/smartcard.hpp"

namespace lpfr {
namespace {

using spdlog::level::warn;
using testing::LogCapture;
using testing::LogLine;
using testing::kPin;

TaxpayerInfo identity() {
  TaxpayerInfo t;
  t.uid = "ABCD1234";
  t.tin = "100000001";
  t.organization = "Bench d.o.o.";
  return t;
}

class CardBench : public testing::CardSimTest {
 protected:
  // A known card seen by pcscd; the APDU log from here on is this test's own (other suites sign
  // sales holding "1234..." texts).
  void SetUp() override { prepare_card({"log clear"}); }

  void TearDown() override { put_card_back(); }

  int tries_left() { return std::stoi(sim_->status()["tries"]); }

  // Connected and unlocked, with the identity cells filled as the connect flow would.
  void connect_with_identity(Smartcard& sc) {
    const auto r = sc.connect(kPin);
    ASSERT_TRUE(r) << r.error().display();
    sc.set_taxpayer_info(identity());
    sc.set_api_url("https://api.bench.test/");
    sc.set_token(TaxcoreToken{.token = "t0k3n", .expires_at = "2030-01-01T00:00:00Z"});
    sc.set_uid_for_testing("ABCD1234");
    ASSERT_TRUE(sc.is_pin_verified());
  }

  LogCapture log_;
};

TEST_F(CardBench, TheSimulatedReaderIsListedAndChosen) {
  Smartcard sc(pcsc::system_api());
  const auto list = sc.list_readers();
  ASSERT_TRUE(list) << list.error().display();
  EXPECT_TRUE(list->reader_present);
  ASSERT_NE(std::find(list->readers.begin(), list->readers.end(), reader_), list->readers.end());
  EXPECT_TRUE(sc.reader_has_card(reader_));

  // Unselected, the first reader holding a card is chosen: ours, unless an earlier slot holds one too.
  const auto ours = std::find(list->readers.begin(), list->readers.end(), reader_);
  const bool earlier_card =
      std::any_of(list->readers.begin(), ours, [&](const auto& r) { return sc.reader_has_card(r); });
  if (!earlier_card) {
    EXPECT_EQ(sc.choose_reader(list->readers), reader_);
  }
  sc.set_selected_reader(reader_);
  EXPECT_EQ(sc.choose_reader(list->readers), reader_);

  expect_ok("remove");
  expect_ok("await absent 10000");
  EXPECT_FALSE(sc.reader_has_card(reader_));
  EXPECT_EQ(sc.choose_reader(list->readers), reader_);  // selected and listed: no probe decides
}

TEST_F(CardBench, TheRightPinConnects) {
  Smartcard sc(pcsc::system_api(), reader_);
  const auto r = sc.connect(kPin);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->to_response_json(), R"({"cardInserted":true,"taxpayerInfo":null})");
  EXPECT_TRUE(sc.is_connected());
  EXPECT_TRUE(sc.is_pin_verified());
  const auto status = sim_->status();
  EXPECT_EQ(status.at("selected"), "1");
  EXPECT_EQ(status.at("pin_verified"), "1");

  // GetPINTriesLeft through the unlocked session: one data byte, then 9000.
  const auto tries = execute_apdu(sc, "GetPINTriesLeft", "8816040000");
  ASSERT_TRUE(tries) << tries.error().display();
  ASSERT_EQ(tries->size(), 6U);
  EXPECT_TRUE(tries->ends_with("9000"));

  const std::string card_log = sim_->send("log");
  EXPECT_EQ(card_log.find("31323334"), std::string::npos) << "the simulator logged the PIN: " << card_log;
}

TEST_F(CardBench, AWrongPinIsInvalidAndCostsATry) {
  const int before = tries_left();
  ASSERT_GT(before, 1);
  Smartcard sc(pcsc::system_api(), reader_);
  const auto r = sc.connect("9999");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "Smartcard error: Invalid PIN");
  EXPECT_EQ(tries_left(), before - 1);
  EXPECT_FALSE(sc.is_pin_verified());
  EXPECT_FALSE(sc.stored_pin());

  const auto right = sc.connect(kPin);  // the right PIN gives all tries back
  ASSERT_TRUE(right) << right.error().display();
  EXPECT_EQ(tries_left(), before);
}

TEST_F(CardBench, ARemovedCardEmptiesTheCardCells) {
  Smartcard sc(pcsc::system_api(), reader_);
  connect_with_identity(sc);
  log_.clear();
  expect_ok("remove");
  expect_ok("await absent 10000");

  const auto r = sc.transmit_hex("8816040000");
  ASSERT_FALSE(r);
  ASSERT_EQ(r.error().kind(), LpfrError::Kind::Pcsc) << r.error().display();
  EXPECT_EQ(pcsc::classify(r.error().get_if<PcscFailure>()->code), pcsc::FailureClass::Removal) << r.error().debug();
  EXPECT_FALSE(sc.is_connected());
  EXPECT_FALSE(sc.is_pin_verified());
  EXPECT_FALSE(sc.taxpayer_info());
  EXPECT_FALSE(sc.token());
  EXPECT_FALSE(sc.api_url());
  EXPECT_FALSE(sc.current_uid());
  EXPECT_FALSE(sc.stored_pin());
  EXPECT_EQ(log_.lines_at(warn),
            (std::vector<LogLine>{{warn, "card connection reset (card removed or reader disconnected)"}}));

  // With no card in the reader, a connect is refused by PC/SC and leaves the cells as they are.
  const auto again = sc.connect(kPin);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), LpfrError(PcscFailure{0x8010000C}));

  expect_ok("insert");
  expect_ok("await present 10000");
  const auto back = sc.connect(kPin);
  EXPECT_TRUE(back) << back.error().display();
}

TEST_F(CardBench, AResetKeepsTheIdentityAndAsksForThePinAgain) {
  Smartcard sc(pcsc::system_api(), reader_);
  connect_with_identity(sc);
  log_.clear();
  expect_ok("reset");  // another PC/SC client resets the card

  const auto r = sc.transmit_hex("8816040000");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), LpfrError(PcscFailure{0x80100068})) << r.error().debug();  // SCARD_W_RESET_CARD
  EXPECT_FALSE(sc.is_connected());
  EXPECT_FALSE(sc.is_pin_verified());
  EXPECT_EQ(sc.taxpayer_info(), identity());
  EXPECT_EQ(sc.api_url(), "https://api.bench.test/");
  EXPECT_EQ(sc.current_uid(), "ABCD1234");
  EXPECT_TRUE(sc.token());
  EXPECT_EQ(log_.lines_at(warn), (std::vector<LogLine>{{warn,
                                                   "card handle invalidated (card reset or reader service "
                                                   "restarted); identity kept, PIN required again"}}));

  const auto again = sc.connect(kPin);
  ASSERT_TRUE(again) << again.error().display();
  EXPECT_EQ(again->taxpayer_info, identity());
  EXPECT_TRUE(sc.is_pin_verified());
}

}  // namespace
}  // namespace lpfr
