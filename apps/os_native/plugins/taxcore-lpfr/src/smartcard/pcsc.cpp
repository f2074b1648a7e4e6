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

bool service_lost(Code code) noexcept {
  return code == kNoService || code == kServiceStopped || code == kInvalidHandle;
}

LpfrError to_error(Code code) {
  const bool known = (code >= 0x80100001 && code <= 0x80100031) || (code >= 0x80100065 && code <= 0x80100072);
  return PcscFailure{known ? code : kUnknownError};
}

Context::~Context() { (void)api_->release_context(raw_); }

Card::~Card() { (void)api().disconnect(raw_, kResetOnDisconnect); }

#if !defined(_WIN32)
namespace {

// pcsc-lite: the same calls as WinSCard without the "A" suffix; DWORD and LONG are 64 bits wide.
class PcscLite final : public Api {
 public:
  Code establish_context(RawContext& out) override {
    SCARDCONTEXT ctx = 0;
    const Code rc = to_code(SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &ctx));
    out = static_cast<RawContext>(ctx);
    return rc;
  }

  Code is_valid_context(RawContext context) override {
    return to_code(SCardIsValidContext(static_cast<SCARDCONTEXT>(context)));
  }

  Code release_context(RawContext context) override {
    return to_code(SCardReleaseContext(static_cast<SCARDCONTEXT>(context)));
  }

  Code list_readers(RawContext context, std::span<char> buffer, std::size_t& length) override {
    DWORD len = static_cast<DWORD>(buffer.size());
    const Code rc = to_code(SCardListReaders(static_cast<SCARDCONTEXT>(context), nullptr, buffer.data(), &len));
    length = rc == kSuccess ? static_cast<std::size_t>(len) : 0;
    return rc;
  }

  Code get_status_change(RawContext context, std::uint32_t timeout_ms, std::span<ReaderState> states) override {
    constexpr std::size_t kMax = 16;
    if (states.size() > kMax) {
      return to_code(SCARD_E_INVALID_PARAMETER);
    }
    SCARD_READERSTATE raw[kMax] = {};
    for (std::size_t i = 0; i < states.size(); ++i) {
      raw[i].szReader = states[i].reader;
      raw[i].dwCurrentState = states[i].current_state;
    }
    const Code rc = to_code(
        SCardGetStatusChange(static_cast<SCARDCONTEXT>(context), timeout_ms, raw, static_cast<DWORD>(states.size())));
    for (std::size_t i = 0; i < states.size(); ++i) {
      states[i].event_state = static_cast<std::uint32_t>(raw[i].dwEventState);
    }
    return rc;
  }

  Code connect(RawContext context, const char* reader, std::uint32_t share_mode, std::uint32_t preferred_protocols,
               RawHandle& out, std::uint32_t& active_protocol) override {
    SCARDHANDLE h = 0;
    DWORD proto = 0;
    const Code rc =
        to_code(SCardConnect(static_cast<SCARDCONTEXT>(context), reader, share_mode, preferred_protocols, &h, &proto));
    out = static_cast<RawHandle>(h);
    active_protocol = static_cast<std::uint32_t>(proto);
    return rc;
  }

  Code transmit(RawHandle card, std::uint32_t protocol, std::span<const std::uint8_t> send,
                std::span<std::uint8_t> receive, std::size_t& received) override {
    DWORD len = static_cast<DWORD>(receive.size());
    const SCARD_IO_REQUEST* pci = protocol == kProtocolT0 ? SCARD_PCI_T0 : SCARD_PCI_T1;
    const Code rc = to_code(SCardTransmit(static_cast<SCARDHANDLE>(card), pci, send.data(),
                                          static_cast<DWORD>(send.size()), nullptr, receive.data(), &len));
    received = rc == kSuccess ? static_cast<std::size_t>(len) : 0;
    return rc;
  }

  Code disconnect(RawHandle card, std::uint32_t disposition) override {
    return to_code(SCardDisconnect(static_cast<SCARDHANDLE>(card), disposition));
  }
};

}  // namespace

Api& system_api() {
  static PcscLite api;
  return api;
}
#endif

}  // namespace lpfr::pcsc
