// The PC/SC calls the card transport makes, behind one interface so that the platform's resource manager
// (pcsc-lite here, WinSCard on Windows) and a test double are interchangeable. The interface mirrors the
// SCard* entry points one to one; every call answers the platform's return code cast to 32 bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>

namespace lpfr {
class LpfrError;
}

namespace lpfr::pcsc {

// A PC/SC return code. LONG is 64 bits wide with pcsc-lite on amd64 and 32 bits (negative for the
// failure codes) on Windows; both are `long`, and this is the one place where a code is narrowed.
using Code = std::uint32_t;
[[nodiscard]] constexpr Code to_code(long rv) noexcept { return static_cast<Code>(static_cast<unsigned long>(rv)); }

inline constexpr Code kSuccess = 0x00000000;
inline constexpr Code kInvalidHandle = 0x80100003;
inline constexpr Code kInsufficientBuffer = 0x80100008;
inline constexpr Code kUnknownReader = 0x80100009;
inline constexpr Code kTimeout = 0x8010000A;
inline constexpr Code kNoSmartcard = 0x8010000C;
inline constexpr Code kUnknownError = 0x80100014;
inline constexpr Code kReaderUnavailable = 0x80100017;
inline constexpr Code kNoService = 0x8010001D;
inline constexpr Code kServiceStopped = 0x8010001E;
inline constexpr Code kNoReadersAvailable = 0x8010002E;
inline constexpr Code kResetCard = 0x80100068;
inline constexpr Code kRemovedCard = 0x80100069;
inline constexpr Code kChvBlocked = 0x8010006C;

// What a failed transmission means for the connection held.
enum class FailureClass : std::uint8_t {
  Removal,  // the card or the reader is gone
  Reset,    // the handle no longer works (card reset, resource manager restarted)
  Other,    // the handle stays usable
};
[[nodiscard]] FailureClass classify(Code code) noexcept;
// What a failure code says of the card itself, for answers that report its state (the PIN entry's
// codes). Decided by the code alone, never by its text.
enum class CardCondition : std::uint8_t {
  // No card can be reached: none in the reader or none seen there yet, removed, the reader gone or
  // unknown, no reader at all, or no resource manager (WinSCard's stops with the last reader).
  Absent,
  PinBlocked,  // the card takes no more PIN tries
  Other,
};
[[nodiscard]] CardCondition card_condition(Code code) noexcept;
// The resource manager behind a context is gone (stopped, or restarted and so without our context):
// the context must be released and a new one established. pcsc-lite's SCardIsValidContext checks only
// its own table, so it keeps calling such a context valid.
[[nodiscard]] bool service_lost(Code code) noexcept;

// LpfrError::Pcsc for a failed call. Codes outside the documented ranges (0x80100001-0x80100031,
// 0x80100065-0x80100072) are reported as SCARD_F_UNKNOWN_ERROR.
[[nodiscard]] LpfrError to_error(Code code);

// Opaque platform values: SCARDCONTEXT and SCARDHANDLE are pointer-sized on both platforms.
using RawContext = std::uintptr_t;
using RawHandle = std::uintptr_t;

inline constexpr std::uint32_t kShareShared = 2;
inline constexpr std::uint32_t kProtocolT0 = 1;
inline constexpr std::uint32_t kProtocolT1 = 2;
inline constexpr std::uint32_t kResetOnDisconnect = 1;  // SCARD_RESET_CARD
inline constexpr std::uint32_t kStateUnaware = 0x0000;
inline constexpr std::uint32_t kStatePresent = 0x0020;

// One entry of SCardGetStatusChange. `reader` must be NUL-terminated and outlive the call.
struct ReaderState {
  const char* reader = nullptr;
  std::uint32_t current_state = kStateUnaware;
  std::uint32_t event_state = 0;
};

class Api {
 public:
  virtual ~Api() = default;

  // SCardEstablishContext with user scope.
  virtual Code establish_context(RawContext& out) = 0;
  virtual Code is_valid_context(RawContext context) = 0;
  virtual Code release_context(RawContext context) = 0;
  // SCardListReaders with no reader groups: fills `buffer` with the NUL-separated multi-string and sets
  // `length` to the number of bytes written, final NULs included.
  virtual Code list_readers(RawContext context, std::span<char> buffer, std::size_t& length) = 0;
  virtual Code get_status_change(RawContext context, std::uint32_t timeout_ms, std::span<ReaderState> states) = 0;
  virtual Code connect(RawContext context, const char* reader, std::uint32_t share_mode,
                       std::uint32_t preferred_protocols, RawHandle& out, std::uint32_t& active_protocol) = 0;
  // SCardTransmit with the send structure of `protocol` (T=0 or T=1) and no receive structure;
  // `received` is the length of the answer in `receive`.
  virtual Code transmit(RawHandle card, std::uint32_t protocol, std::span<const std::uint8_t> send,
                        std::span<std::uint8_t> receive, std::size_t& received) = 0;
  virtual Code disconnect(RawHandle card, std::uint32_t disposition) = 0;
};

// The platform's resource manager, for the life of the process.
[[nodiscard]] Api& system_api();

// An established context, released with SCardReleaseContext when the last share goes.
// `api` must outlive it.
class Context {
 public:
  Context(Api& api, RawContext raw) : api_(&api), raw_(raw) {}
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  [[nodiscard]] Api& api() const { return *api_; }
  [[nodiscard]] RawContext raw() const { return raw_; }

 private:
  Api* api_;
  RawContext raw_;
};
using ContextShare = std::shared_ptr<const Context>;

// A connected card with its active protocol. It holds a share of its context and is released with
// SCardDisconnect and a card reset when destroyed.
class Card {
 public:
  Card(ContextShare context, RawHandle raw, std::uint32_t protocol)
      : context_(std::move(context)), raw_(raw), protocol_(protocol) {}
  ~Card();
  Card(const Card&) = delete;
  Card& operator=(const Card&) = delete;

  [[nodiscard]] Api& api() const { return context_->api(); }
  [[nodiscard]] RawHandle raw() const { return raw_; }
  [[nodiscard]] std::uint32_t protocol() const { return protocol_; }

 private:
  ContextShare context_;
  RawHandle raw_;
  std::uint32_t protocol_;
};

}  // namespace lpfr::pcsc
