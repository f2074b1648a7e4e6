/*
 * Turns PC/SC return codes into decisions about the held handle, the card and the context, and
 * gives handles and contexts back on destruction. One code can count in all three: kNoService is
 * Reset for the handle, Absent for the card and a lost service for the context.
 */
#include "smartcard/pcsc.hpp"

#include "error.hpp"

#if !defined(_WIN32)
#include <winscard.h>
#endif

namespace lpfr::pcsc {

FailureClass classify(Code code) noexcept {
  switch (code) {
    case kUnknownReader:
    case kNoSmartcard:
    case kReaderUnavailable:
    case kRemovedCard:
      return FailureClass::Removal;
    case kInvalidHandle:
    case kNoService:
    case kServiceStopped:
    case kResetCard:
      return FailureClass::Reset;
    default:
      return FailureClass::Other;
  }
}

CardCondition card_condition(Code code) noexcept {
  if (classify(code) == FailureClass::Removal) {
    return CardCondition::Absent;
  }
  switch (code) {
    case kNoReadersAvailable:
    case kNoService:
    case kServiceStopped:
      return CardCondition::Absent;
    case kChvBlocked:
      return CardCondition::PinBlocked;
    default:
      return CardCondition::Other;
  }
}

// kResetCard is left out: it costs the handle, but the context survives.
bool service_lost(Code code) noexcept {
  return code == kNoService || code == kServiceStopped || code == kInvalidHandle;
}

// Both ranges are inclusive; anything outside, kSuccess included, becomes kUnknownError.
LpfrError to_error(Code code) {
  const bool known = (code >= 0x80100001 && code <= 0x80100031) || (code >= 0x80100065 && code <= 0x80100072);
  return PcscFailure{known ? code : kUnknownError};
}

Context::~Context() { (void)api_->release_context(raw_); }

// Runs before context_ drops its share, so the context is still established during the disconnect.
Card::~Card() { (void)api().disconnect(raw_, kResetOnDisconnect); }

}  // namespace lpfr::pcsc

#if !defined(_WIN32)
namespace lpfr::pcsc::binding {
// pcsc-lite: the WinSCard calls without the "A" suffix.
inline constexpr auto list_readers = SCardListReaders;
inline constexpr auto get_status_change = SCardGetStatusChange;
inline constexpr auto connect = SCardConnect;
using ReaderState = SCARD_READERSTATE;
}  // namespace lpfr::pcsc::binding

#include "smartcard/pcsc_binding.hpp"
#endif
