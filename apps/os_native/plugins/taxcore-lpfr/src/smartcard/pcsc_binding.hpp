// The one PC/SC binding of `Api`, for pcsc-lite and WinSCard alike. Included once per platform by the
// file that has included that platform's <winscard.h> and named, in `lpfr::pcsc::binding`, the calls
// that take reader names (WinSCard's carry an "A" suffix) and the reader state type. DWORD and LONG
// differ in width between the two (64 and 32 bits); every value crosses through an explicit cast.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "smartcard/pcsc.hpp"

namespace lpfr::pcsc {
namespace {

class SystemPcsc final : public Api {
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
    const Code rc = to_code(binding::list_readers(static_cast<SCARDCONTEXT>(context), nullptr, buffer.data(), &len));
    length = rc == kSuccess ? static_cast<std::size_t>(len) : 0;
    return rc;
  }

  Code get_status_change(RawContext context, std::uint32_t timeout_ms, std::span<ReaderState> states) override {
    constexpr std::size_t kMax = 16;
    if (states.size() > kMax) {
      return to_code(SCARD_E_INVALID_PARAMETER);
    }
    binding::ReaderState raw[kMax] = {};
    for (std::size_t i = 0; i < states.size(); ++i) {
      raw[i].szReader = states[i].reader;
      raw[i].dwCurrentState = states[i].current_state;
    }
    const Code rc = to_code(
        binding::get_status_change(static_cast<SCARDCONTEXT>(context), timeout_ms, raw, static_cast<DWORD>(states.size())));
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
        to_code(binding::connect(static_cast<SCARDCONTEXT>(context), reader, share_mode, preferred_protocols, &h, &proto));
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
  static SystemPcsc api;
  return api;
}

}  // namespace lpfr::pcsc
