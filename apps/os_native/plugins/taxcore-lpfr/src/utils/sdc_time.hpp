// The SDC clock: the machine's UTC clock corrected by an offset learned from an NTP server over SNTP,
// never running backwards within one process; and the one rule for reading ISO date-times that come
// from outside (`parse_iso_datetime`). One `SdcTime` lives for the life of the process, shared by the
// signing path, the status answer, the TaxCore commands and its own refresh task.
#pragma once

#include <array>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "error.hpp"
#include "codec/time_text.hpp"

namespace lpfr {

// Chosen by us; only the port is fixed.
inline constexpr std::string_view kDefaultNtpServer = "pool.ntp.org:123";
inline constexpr std::chrono::milliseconds kSntpTimeout{5'000};
inline constexpr std::chrono::seconds kNtpRefreshInterval{43'200};
inline constexpr std::size_t kNtpPacketSize = 48;

// A signed duration: whole seconds (rounded toward minus infinity) and 0..999'999'999 nanoseconds.
struct ClockOffset {
  std::int64_t seconds = 0;
  std::uint32_t nanos = 0;

  // `later` minus `earlier`.
  [[nodiscard]] static ClockOffset between(Timestamp later, Timestamp earlier);
  [[nodiscard]] bool is_zero() const { return seconds == 0 && nanos == 0; }
  [[nodiscard]] std::int64_t millis_toward_zero() const;

  friend auto operator<=>(const ClockOffset&, const ClockOffset&) = default;
};

[[nodiscard]] Timestamp add_offset(Timestamp t, ClockOffset offset);

// ---- SNTP

// NTP time (seconds since 1900 and a 2^-32 s fraction) as a UTC instant. Seconds below 2^31 belong
// to the next era (after February 2036).
[[nodiscard]] Timestamp ntp_to_timestamp(std::uint32_t seconds, std::uint32_t fraction);

// A client request (leap indicator 0, version 3, mode 3) whose transmit timestamp is `nonce`, the
// value a true answer echoes as its originate timestamp.
[[nodiscard]] std::array<std::uint8_t, kNtpPacketSize> sntp_request(std::uint64_t nonce);

// The server's transmit time, when `reply` is a server's answer to the request made with `nonce`: at
// least 48 bytes, mode 4, version 3 or 4, leap indicator not 3, stratum 1-15, the nonce echoed, a
// transmit timestamp that is not zero. Otherwise an IoFailure without a code whose text says why
// ("Invalid NTP reply: ...").
[[nodiscard]] tl::expected<Timestamp, IoFailure> read_sntp_reply(std::span<const std::uint8_t> reply,
                                                                 std::uint64_t nonce);

// One blocking query on a fresh UDP socket: resolves "host:port" (the first address is used), sends
// one request and waits up to `timeout` for the answer. No answer in time is "Connection timed out".
[[nodiscard]] tl::expected<Timestamp, IoFailure> sntp_query(const std::string& address,
                                                            std::chrono::milliseconds timeout = kSntpTimeout);

// The exchange behind the clock, so that tests can put a fake server or a fault in its place.
// Implementations are called from several threads at once.
class SntpClient {
 public:
  virtual ~SntpClient() = default;
  [[nodiscard]] virtual tl::expected<Timestamp, IoFailure> query(const std::string& address) = 0;
};

class UdpSntpClient final : public SntpClient {
 public:
  explicit UdpSntpClient(std::chrono::milliseconds timeout = kSntpTimeout) : timeout_(timeout) {}
  [[nodiscard]] tl::expected<Timestamp, IoFailure> query(const std::string& address) override {
    return sntp_query(address, timeout_);
  }

 private:
  std::chrono::milliseconds timeout_;
};

// Trims white space, drops a scheme prefix (through the first "://") and trailing "/", and appends
// ":123" unless the text already ends in ":" and digits. May give the empty text.
[[nodiscard]] std::string normalize_ntp_server(std::string_view text);

// ---- The clock

struct SdcTimeOptions {
  std::function<Timestamp()> utc_clock{};            // the system clock when empty
  std::shared_ptr<SntpClient> sntp{};                // UDP with a 5 s bound when empty
  boost::asio::any_io_executor blocking_executor{};  // runs the exchange; the blocking pool when empty
};

class SdcTime {
 public:
  // Offset zero, nothing issued yet, the default server.
  explicit SdcTime(SdcTimeOptions options = {});
  SdcTime(const SdcTime&) = delete;
  SdcTime& operator=(const SdcTime&) = delete;

  // The normalised address, now the server of the next synchronisation; or "Invalid NTP server
  // address: {text as given}" for an empty result, one starting with ":" or one holding white space,
  // and the previous server stays.
  [[nodiscard]] tl::expected<std::string, std::string> set_server(std::string_view text);
  [[nodiscard]] std::string server() const;
  [[nodiscard]] ClockOffset offset() const;
  // Synchronised once a synchronisation has given a non-zero offset; failures keep the last offset.
  [[nodiscard]] bool is_synced() const;

  // max(local UTC now + offset, the last value handed out); the result becomes the last value.
  [[nodiscard]] Timestamp now();
  // now() in Unix milliseconds, the sub-millisecond part dropped.
  [[nodiscard]] std::int64_t now_millis();

  // One synchronisation: the exchange runs on the blocking executor, this coroutine waits without
  // blocking its own. Errors: "NTP synchronization failed: {I/O error}", "Failed to spawn NTP task:
  // {reason}". The offset becomes server transmit time minus the local clock read after the answer.
  // The clock must outlive the wait (hold it by shared_ptr).
  [[nodiscard]] boost::asio::awaitable<tl::expected<void, std::string>> sync();
  // The same on the calling thread, which it blocks for up to the exchange's time bound.
  [[nodiscard]] tl::expected<void, std::string> sync_blocking();

 private:
  [[nodiscard]] Timestamp local_now() const;

  std::function<Timestamp()> utc_clock_;
  std::shared_ptr<SntpClient> sntp_;
  boost::asio::any_io_executor blocking_executor_;

  mutable std::shared_mutex offset_mutex_;
  ClockOffset clock_offset_;
  mutable std::shared_mutex last_issued_mutex_;
  std::optional<Timestamp> last_issued_;
  mutable std::shared_mutex server_mutex_;
  std::string server_address_;
};

// ---- Re-synchronisation tasks

// A pause of the refresh loop; the production form waits on a steady timer of the coroutine's
// executor. Tests pass their own so that no test waits 12 hours.
using RefreshSleep = std::function<boost::asio::awaitable<void>(std::chrono::seconds)>;
[[nodiscard]] boost::asio::awaitable<void> sleep_on_timer(std::chrono::seconds duration);

// Synchronises at once and then every 43200 s, for as long as its executor runs; a failure logs Warn
// "NTP sync failed, continuing on the last known offset: {}" on "lpfr::card" and keeps the offset.
// Started detached, once, with a share of the clock.
// Ends after the wait in which `stop` is requested.
[[nodiscard]] boost::asio::awaitable<void> ntp_refresh_loop(std::shared_ptr<SdcTime> clock,
                                                            RefreshSleep sleep = sleep_on_timer,
                                                            std::stop_token stop = {});

// One synchronisation after the time server was changed; a failure logs Warn "NTP sync against the
// new time server failed: {}" on "lpfr::card". Started detached.
[[nodiscard]] boost::asio::awaitable<void> resync_sdc_time(std::shared_ptr<SdcTime> clock);

// ---- ISO date-times from outside

// The text trimmed; an RFC 3339 date-time with a zone, converted to UTC; else, with its first blank
// read as "T", YYYY-MM-DDThh:mm:ss[.fraction] or YYYY-MM-DDThh:mm as the machine's local time: a time
// that exists twice takes the earlier instant, one that does not exist (or cannot be converted) is
// read as UTC. None for any other text.
[[nodiscard]] std::optional<Timestamp> parse_iso_datetime(std::string_view text);

}  // namespace lpfr
