// The stored PIN belongs to the card that accepted it: it is tied to that card's UID once the UID is
// known, dropped when the card goes or another UID turns up, and the token request's session hands it
// out only with that UID.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/card_state.hpp"
#include "support/fake_pcsc.hpp"
#include "smartcard/smartcard.hpp"
#include "smartcard/token.hpp"

namespace lpfr {
namespace {

namespace fs = std::filesystem;
using testing::FakeApi;
using Call = FakeApi::Call;

constexpr const char* kNoCredentials = "Smartcard error: No authentication credentials found. Please connect first.";

// "UID" for a PIN tied to a card, "-" for a stored PIN whose card is not known, "" for no PIN.
std::string pin_state(const Smartcard& sc) {
  if (const auto bound = sc.card_pin()) {
    return bound->uid;
  }
  return sc.stored_pin() ? "-" : "";
}

class PinBinding : public ::testing::Test {
 protected:
  PinBinding()
      : base_(fs::temp_directory_path() / ("lpfr-pin-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name())),
        state_(ProcessorStateOptions{.data_dir = base_}),
        sc_(fake_) {
    fs::remove_all(base_);
    fs::create_directories(base_);
    fake_.set_readers({{"Reader A", true}});
  }
  ~PinBinding() override { fs::remove_all(base_); }

  fs::path base_;
  FakeApi fake_;
  ProcessorState state_;
  Smartcard sc_;
};

// The connect flow reads the certificate and sets up the folder set before it connects.
TEST_F(PinBinding, AConnectTiesThePinToTheUidAlreadyIdentified) {
  ASSERT_TRUE(testing::identify_card(state_, sc_, "TVK00001"));
  ASSERT_TRUE(sc_.connect("1234"));
  const auto bound = sc_.card_pin();
  ASSERT_TRUE(bound);
  EXPECT_EQ(bound->pin.reveal(), "1234");
  EXPECT_EQ(bound->uid, "TVK00001");
}

TEST_F(PinBinding, APinAcceptedBeforeTheUidIsKnownIsTiedByTheFolderSetOnTheSameHandle) {
  ASSERT_TRUE(sc_.connect("1234"));
  EXPECT_EQ(pin_state(sc_), "-");  // stored, but no card to hand it out for
  ASSERT_TRUE(testing::identify_card(state_, sc_, "TVK00001"));
  EXPECT_EQ(pin_state(sc_), "TVK00001");
  EXPECT_EQ(sc_.card_pin()->pin.reveal(), "1234");
}

// Each row leaves a PIN in some state and then identifies the card as TVK00002; the PIN survives only
// when it is known to belong to that card.
TEST_F(PinBinding, TheFolderSetKeepsOnlyAPinKnownToBeItsCards) {
  struct Row {
    const char* what;
    std::function<void(Smartcard&, FakeApi&)> before;
    const char* after;  // as pin_state gives it
  };
  const std::vector<Row> rows = {
      {"tied to another UID",
       [this](Smartcard& sc, FakeApi&) {
         ASSERT_TRUE(testing::identify_card(state_, sc, "TVK00001"));
         ASSERT_TRUE(sc.connect("1234"));
       },
       ""},
      {"tied to another UID, accepted on the handle held now",
       [this](Smartcard& sc, FakeApi&) {
         ASSERT_TRUE(sc.connect("1234"));
         ASSERT_TRUE(testing::identify_card(state_, sc, "TVK00001"));
       },
       ""},
      {"not tied, accepted on an earlier handle (the later connect was refused)",
       [](Smartcard& sc, FakeApi&) {
         ASSERT_TRUE(sc.connect("1234"));
         ASSERT_FALSE(sc.connect("9999"));
         ASSERT_EQ(sc.stored_pin()->reveal(), "1234");
       },
       ""},
      {"not tied, its handle invalidated by a card reset",
       [](Smartcard& sc, FakeApi& fake) {
         ASSERT_TRUE(sc.connect("1234"));
         fake.fail_next(Call::Transmit, pcsc::kResetCard);
         ASSERT_FALSE(sc.transmit_hex("8808040000"));
         ASSERT_TRUE(sc.stored_pin());
       },
       ""},
      {"not tied, accepted on the handle held now", [](Smartcard& sc, FakeApi&) { ASSERT_TRUE(sc.connect("1234")); },
       "TVK00002"},
      {"tied to the same UID, its handle invalidated by a card reset",
       [this](Smartcard& sc, FakeApi& fake) {
         ASSERT_TRUE(testing::identify_card(state_, sc, "TVK00002"));
         ASSERT_TRUE(sc.connect("1234"));
         fake.fail_next(Call::Transmit, pcsc::kResetCard);
         ASSERT_FALSE(sc.transmit_hex("8808040000"));
       },
       "TVK00002"},
  };
  for (const Row& row : rows) {
    FakeApi fake;
    fake.set_readers({{"Reader A", true}});
    Smartcard sc(fake);
    row.before(sc, fake);
    ASSERT_TRUE(testing::identify_card(state_, sc, "TVK00002")) << row.what;
    EXPECT_EQ(pin_state(sc), row.after) << row.what;
    EXPECT_EQ(sc.current_uid(), "TVK00002") << row.what;
  }
}

TEST_F(PinBinding, AFolderSetThatCannotBeMadeChangesNothing) {
  ASSERT_TRUE(testing::identify_card(state_, sc_, "TVK00001"));
  ASSERT_TRUE(sc_.connect("1234"));
  std::ofstream(base_ / "data" / "TVK00002") << "in the way";
  ASSERT_FALSE(testing::identify_card(state_, sc_, "TVK00002"));
  EXPECT_EQ(pin_state(sc_), "TVK00001");
}

TEST_F(PinBinding, EveryWayOfLosingTheCardDropsThePin) {
  struct Row {
    const char* what;
    std::function<void(Smartcard&, FakeApi&)> lose;
  };
  const std::vector<Row> rows = {
      {"card removed", [](Smartcard& sc, FakeApi&) { sc.on_card_removed(); }},
      {"state reset", [](Smartcard& sc, FakeApi&) { sc.reset_card_state(); }},
      {"removal seen by an exchange",
       [](Smartcard& sc, FakeApi& fake) {
         fake.fail_next(Call::Transmit, pcsc::kRemovedCard);
         ASSERT_FALSE(sc.transmit_hex("8808040000"));
       }},
  };
  for (const Row& row : rows) {
    FakeApi fake;
    fake.set_readers({{"Reader A", true}});
    Smartcard sc(fake);
    ASSERT_TRUE(testing::identify_card(state_, sc, "TVK00001"));
    ASSERT_TRUE(sc.connect("1234"));
    sc.set_client_cert_file("cert.pem");
    row.lose(sc, fake);
    EXPECT_EQ(pin_state(sc), "") << row.what;
    EXPECT_EQ(sc.client_cert_file(), "cert.pem") << row.what;

    // The next card brings its own PIN and is tied to its own UID.
    fake.set_card_pin("5678");
    ASSERT_TRUE(testing::identify_card(state_, sc, "TVK00002")) << row.what;
    ASSERT_TRUE(sc.connect("5678")) << row.what;
    ASSERT_TRUE(sc.card_pin()) << row.what;
    EXPECT_EQ(sc.card_pin()->pin.reveal(), "5678") << row.what;
    EXPECT_EQ(sc.card_pin()->uid, "TVK00002") << row.what;
  }
}

// The token request's reconnection connects again while the card's UID is held: the PIN stays tied.
TEST_F(PinBinding, AReconnectionKeepsTheTie) {
  ASSERT_TRUE(testing::identify_card(state_, sc_, "TVK00001"));
  ASSERT_TRUE(sc_.connect("1234"));
  ASSERT_TRUE(sc_.connect("1234"));
  EXPECT_EQ(pin_state(sc_), "TVK00001");
}

// ---- The token request's session over the state

TEST_F(PinBinding, TheSessionHandsOutThePinWithTheUidOfItsCard) {
  ASSERT_TRUE(testing::identify_card(state_, sc_, "TVK00001"));
  ASSERT_TRUE(sc_.connect("1234"));
  SmartcardTokenSession session(state_, sc_);
  EXPECT_FALSE(session.credentials());  // no client certificate file name yet
  sc_.set_client_cert_file("cert.pem");
  const auto credentials = session.credentials();
  ASSERT_TRUE(credentials);
  EXPECT_EQ(credentials->pin.reveal(), "1234");
  EXPECT_EQ(credentials->uid, "TVK00001");

  // The UID held changes without the folder set noticing: the PIN still names its own card, so the
  // token request refuses it instead of presenting it to the other one.
  sc_.set_uid_for_testing("TVK00002");
  ASSERT_TRUE(session.credentials());
  EXPECT_EQ(session.credentials()->uid, "TVK00001");
  const auto r = get_token(state_, sc_, "https://127.0.0.1/", "/nonexistent/openssl");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), kNoCredentials);
}

TEST_F(PinBinding, APinWhoseCardIsNotIdentifiedIsNoCredential) {
  ASSERT_TRUE(sc_.connect("1234"));
  sc_.set_client_cert_file("cert.pem");
  sc_.set_uid_for_testing("TVK00001");  // a UID that did not come through the folder set
  SmartcardTokenSession session(state_, sc_);
  EXPECT_FALSE(session.credentials());
  const auto r = get_token(state_, sc_, "https://127.0.0.1/", "/nonexistent/openssl");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), kNoCredentials);
}

}  // namespace
}  // namespace lpfr
