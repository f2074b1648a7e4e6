/*
 * Acts as an ordinary PC/SC client of the reader that holds the simulated card. Each call opens
 * its own context, released on return, and reports failure as text with the PC/SC code. Waiting
 * for a card has two phases under one deadline: first the reader's state must show it, then a
 * connect must succeed. Waiting for absence ends with the first phase.
 */
#include "pcsc_probe.hpp"

#include <winscard.h>

#include <algorithm>
#include <thread>

#include <fmt/format.h>

namespace cardsim {

namespace {

// The cast is for the hexadecimal form: fmt would print a negative code with a minus sign.
std::string pcsc_text(const char* call, LONG rv) {
  return fmt::format("{}: {} (0x{:08X})", call, pcsc_stringify_error(rv), static_cast<unsigned long>(rv));
}

// Owns one PC/SC context and releases it only if it was established. Copying is deleted because
// two owners would release the same handle twice.
class Context {
 public:
  Context() { rv_ = SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &ctx_); }
  ~Context() {
    if (rv_ == SCARD_S_SUCCESS) {
      SCardReleaseContext(ctx_);
    }
  }
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
  LONG status() const { return rv_; }
  SCARDCONTEXT get() const { return ctx_; }

 private:
  SCARDCONTEXT ctx_ = 0;
  LONG rv_ = SCARD_F_INTERNAL_ERROR;
};

}  // namespace

tl::expected<void, std::string> pcsc_reset(const std::string& reader) {
  Context ctx;
  if (ctx.status() != SCARD_S_SUCCESS) {
    return tl::unexpected(pcsc_text("SCardEstablishContext", ctx.status()));
  }
  SCARDHANDLE card = 0;
  DWORD protocol = 0;
  // Shared mode works beside other programs' shared handles; a program holding the card
  // exclusively makes this fail.
  LONG rv = SCardConnect(ctx.get(), reader.c_str(), SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1,
                         &card, &protocol);
  if (rv != SCARD_S_SUCCESS) {
    return tl::unexpected(pcsc_text("SCardConnect", rv));
  }
  rv = SCardDisconnect(card, SCARD_RESET_CARD);
  if (rv != SCARD_S_SUCCESS) {
    return tl::unexpected(pcsc_text("SCardDisconnect", rv));
  }
  return {};
}

tl::expected<void, std::string> pcsc_await(const std::string& reader, bool present,
                                           std::chrono::milliseconds timeout) {
  Context ctx;
  if (ctx.status() != SCARD_S_SUCCESS) {
    return tl::unexpected(pcsc_text("SCardEstablishContext", ctx.status()));
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Past the deadline the difference is negative, and as an unsigned DWORD it would turn into a
  // very long wait, so it stops at 0.
  const auto left = [&] {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<DWORD>(std::max<long long>(ms.count(), 0));
  };
  const std::string too_late = fmt::format("timeout: pcscd still sees the card {} after {} ms",
                                           present ? "absent" : "present", timeout.count());
  SCARD_READERSTATE st{};
  st.szReader = reader.c_str();
  // Makes the first call return the current state at once, so a card already in the wanted state
  // needs no change to be noticed.
  st.dwCurrentState = SCARD_STATE_UNAWARE;
  for (;;) {
    const LONG rv = SCardGetStatusChange(ctx.get(), left(), &st, 1);
    if (rv == SCARD_E_TIMEOUT) {
      return tl::unexpected(too_late);
    }
    if (rv != SCARD_S_SUCCESS) {
      return tl::unexpected(pcsc_text("SCardGetStatusChange", rv));
    }
    if (!present && (st.dwEventState & SCARD_STATE_EMPTY) != 0) {
      return {};
    }
    if (present && (st.dwEventState & SCARD_STATE_PRESENT) != 0) {
      break;
    }
    if (left() == 0) {
      return tl::unexpected(too_late);
    }
    // Handing back the state just seen makes the next call block until something differs;
    // otherwise the loop would spin.
    st.dwCurrentState = st.dwEventState;
  }
  // pcscd reports the card a moment before SCardConnect accepts it; only a connect proves it usable.
  LONG rv = SCARD_E_NO_SMARTCARD;
  while (left() > 0) {
    SCARDHANDLE card = 0;
    DWORD protocol = 0;
    rv = SCardConnect(ctx.get(), reader.c_str(), SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &card,
                      &protocol);
    if (rv == SCARD_S_SUCCESS) {
      // Leaves the card as it is, so the probe causes no reset that other handles would see.
      SCardDisconnect(card, SCARD_LEAVE_CARD);
      return {};
    }
    // These three can pass while the card settles or another program lets go of it; other errors
    // end the wait early.
    if (rv != SCARD_E_NO_SMARTCARD && rv != SCARD_W_REMOVED_CARD && rv != SCARD_E_SHARING_VIOLATION) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return tl::unexpected(fmt::format("the card is present but not usable after {} ms: {}", timeout.count(),
                                    pcsc_text("SCardConnect", rv)));
}

}  // namespace cardsim
