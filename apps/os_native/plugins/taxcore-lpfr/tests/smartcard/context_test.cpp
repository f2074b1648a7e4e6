// The PC/SC context: empty until first use, validated on every use, re-established when the resource
// manager restarted, and released when its last share goes.
#include <gtest/gtest.h>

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

// Each test gets a fresh fake with a card in Reader A, so its call counts start at zero. The
// Smartcard is a local of the test and is destroyed before the fake it was built on. The tests
// read the number of Establish, IsValid and Release calls and of contexts still open, which shows
// both when a context is replaced and when the old one goes.
class PcscContext : public ::testing::Test {
 protected:
  PcscContext() { fake.set_readers({{"Reader A", true}}); }

  FakeApi fake;
  LogCapture log;
};

TEST_F(PcscContext, IsNotEstablishedUntilFirstUse) {
  Smartcard sc(fake);
  EXPECT_EQ(fake.calls(Call::Establish), 0);
  EXPECT_FALSE(sc.is_connected());
  ASSERT_TRUE(sc.list_readers());
  EXPECT_EQ(fake.calls(Call::Establish), 1);
  EXPECT_TRUE(log.contains(info, "PCSC context established"));
  ASSERT_TRUE(sc.list_readers());
  EXPECT_EQ(fake.calls(Call::Establish), 1);  // validated, not re-established
  // The first listing had no context to validate, so two listings make one validity check.
  EXPECT_EQ(fake.calls(Call::IsValid), 1);
}

TEST_F(PcscContext, StartsWithoutAServiceAndEstablishesOnceItRuns) {
  Smartcard sc(fake);
  // This failure lasts until kSuccess replaces it below, so the listing, the connect and the probe
  // all meet it.
  fake.fail_always(Call::Establish, pcsc::kNoService);
  const auto down = sc.list_readers();
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error(), LpfrError(PcscFailure{0x8010001D}));
  EXPECT_EQ(sc.connect("1234").error(), LpfrError(PcscFailure{0x8010001D}));
  // A probe returns a plain bool, so the missing service shows here as "no card" instead of an
  // error.
  EXPECT_FALSE(sc.reader_has_card("Reader A"));

  fake.fail_always(Call::Establish, pcsc::kSuccess);
  const auto up = sc.connect("1234");
  ASSERT_TRUE(up) << up.error().display();
  EXPECT_EQ(fake.open_contexts(), 1);
}

TEST_F(PcscContext, AnInvalidContextIsReplacedOnTheNextUse) {
  Smartcard sc(fake);
  ASSERT_TRUE(sc.list_readers());
  fake.invalidate_contexts();
  // Drops the line logged by the first establishment, so the exact comparison below sees the
  // replacement alone.
  log.clear();
  ASSERT_TRUE(sc.list_readers());
  EXPECT_EQ(fake.calls(Call::Establish), 2);
  EXPECT_EQ(log.lines(), (std::vector<LogLine>{{info, "PCSC context invalid; re-establishing"},
                                               {info, "PCSC context re-established"}}));
  EXPECT_EQ(fake.open_contexts(), 1);  // the old one is released once nothing holds it
  EXPECT_EQ(fake.calls(Call::Release), 1);
}

TEST_F(PcscContext, AProbeAndAConnectAlsoReplaceIt) {
  Smartcard sc(fake);
  ASSERT_TRUE(sc.list_readers());
  fake.invalidate_contexts();
  EXPECT_TRUE(sc.reader_has_card("Reader A"));
  EXPECT_EQ(fake.calls(Call::Establish), 2);
  fake.invalidate_contexts();
  ASSERT_TRUE(sc.connect("1234"));
  // One for the listing, one for the probe and one for the connect.
  EXPECT_EQ(fake.calls(Call::Establish), 3);
}

TEST_F(PcscContext, AFailedReEstablishmentKeepsTheOldContext) {
  Smartcard sc(fake);
  ASSERT_TRUE(sc.connect("1234"));
  fake.invalidate_contexts();
  // Fails a single call, so the listing at the end of the test can succeed.
  fake.fail_next(Call::Establish, pcsc::kNoService);
  const auto r = sc.list_readers();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), LpfrError(PcscFailure{0x8010001D}));
  EXPECT_EQ(fake.open_contexts(), 1);
  EXPECT_EQ(fake.calls(Call::Release), 0);
  EXPECT_TRUE(sc.is_connected());
  ASSERT_TRUE(sc.list_readers());  // tried again on the next use
  // The failed attempt counts too: connect, failed listing, repeated listing.
  EXPECT_EQ(fake.calls(Call::Establish), 3);
}

TEST_F(PcscContext, ACardHandleKeepsItsContextUntilItIsReleased) {
  Smartcard sc(fake);
  ASSERT_TRUE(sc.connect("1234"));
  fake.invalidate_contexts();
  ASSERT_TRUE(sc.list_readers());
  EXPECT_EQ(fake.open_contexts(), 2);  // the card still holds a share of the old one
  sc.reset_card_state();
  EXPECT_EQ(fake.open_contexts(), 1);
  EXPECT_EQ(fake.calls(Call::Release), 1);
}

TEST_F(PcscContext, IsReleasedWithTheState) {
  {
    Smartcard sc(fake);
    ASSERT_TRUE(sc.connect("1234"));
  }
  // The fake outlives the inner scope, so it can still be asked after the Smartcard is destroyed.
  EXPECT_EQ(fake.open_contexts(), 0);
  EXPECT_EQ(fake.calls(Call::Disconnect), 1);
}

}  // namespace
}  // namespace lpfr
