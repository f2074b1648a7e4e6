// What a PC/SC code says of the card, for the answers that report its state.
#include <gtest/gtest.h>

#include <vector>

#include "smartcard/pcsc.hpp"

namespace lpfr::pcsc {
namespace {

// Loss of a reader or of the service counts as Absent just like a missing card, while a reset card
// is Other because it is still in the reader. Timeouts, a wrong PIN and even success also map to
// Other: they say nothing of removal or blocking, so a caller must not treat Other as a fault.
TEST(CardCondition, ByCode) {
  struct Case {
    Code code;
    CardCondition condition;
  };
  const std::vector<Case> cases = {
      {kNoSmartcard, CardCondition::Absent},        {kRemovedCard, CardCondition::Absent},
      {kReaderUnavailable, CardCondition::Absent},  {kUnknownReader, CardCondition::Absent},
      {kNoReadersAvailable, CardCondition::Absent}, {kNoService, CardCondition::Absent},
      {kServiceStopped, CardCondition::Absent},     {kChvBlocked, CardCondition::PinBlocked},
      {kResetCard, CardCondition::Other},           {kInvalidHandle, CardCondition::Other},
      {kTimeout, CardCondition::Other},             {kInsufficientBuffer, CardCondition::Other},
      {0x8010006B, CardCondition::Other},           // SCARD_W_WRONG_CHV
      {kUnknownError, CardCondition::Other},        {kSuccess, CardCondition::Other},
  };
  for (const auto& c : cases) {
    // The code is printed in hex so that a failing row can be matched to the usual 0x8010....
    // notation.
    EXPECT_EQ(card_condition(c.code), c.condition) << std::hex << c.code;
  }
}

}  // namespace
}  // namespace lpfr::pcsc
