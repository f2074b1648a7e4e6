/*
 * Provides a clock that runs on the local UTC clock plus an offset measured against an NTP server,
 * and reads ISO date-times. A sync copies the server address, queries it through `sntp_` on the
 * blocking executor and stores server time minus local time; `now` adds that offset and holds its
 * last value rather than step back. Address, offset and last issued time each have their own
 * mutex, and none is held during the network query. A failed sync leaves the previous offset in
 * force. Date-times without a zone are read in the machine's zone.
 */
#include "utils/sdc_time.hpp"
#include "codec/time_text.hpp"
#include "utils/log.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <mutex>
#include <random>
#include <system_error>
#include <utility>

#include "utils/blocking.hpp"
#include "codec/parse_int.hpp"

namespace lpfr {
namespace asio = boost::asio;
using udp = asio::ip::udp;

namespace {

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
constexpr std::int64_t kSecondsPerDay = 86'400;
// 1900-01-01 to 1970-01-01.
constexpr std::int64_t kNtpUnixEpochDelta = 2'208'988'800;
// The 32-bit seconds field of NTP wraps to zero after this many seconds.
constexpr std::int64_t kNtpEraSeconds = std::int64_t{1} << 32;

spdlog::logger& log() {
  static const std::shared_ptr<spdlog::logger> instance = named_logger("lpfr::card");
  return *instance;
}

// ---- Unicode white space (the White_Space property)

bool is_white_space(UChar32 c) { return c >= 0 && u_isUWhiteSpace(c) != 0; }

// Works on whole code points, since white space such as U+00A0 takes several bytes. An ill-formed
// sequence gives a negative `c`, which counts as text and stops the trimming. The result points
// into the caller's text and must not outlive it.
std::string_view trim_white_space(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t begin = 0;
  while (begin < length) {
    std::int32_t next = begin;
    UChar32 c = 0;
    U8_NEXT(bytes, next, length, c);
    if (!is_white_space(c)) {
      break;
    }
    begin = next;
  }
  std::int32_t end = length;
  while (end > begin) {
    std::int32_t prev = end;
    UChar32 c = 0;
    // `begin` is the lower bound, so the backward pass stays out of what the first pass removed;
    // text of white space alone ends with `begin == end` and gives an empty view.
    U8_PREV(bytes, begin, prev, c);
    if (!is_white_space(c)) {
      break;
    }
    end = prev;
  }
  return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

bool holds_white_space(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  for (std::int32_t i = 0; i < length;) {
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    if (is_white_space(c)) {
      return true;
    }
  }
  return false;
}

// ---- SNTP wire form

std::uint32_t read_be32(std::span<const std::uint8_t> b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) |
         std::uint32_t{b[at + 3]};
}

// Neither reader checks bounds. `read_sntp_reply` first makes sure of 48 bytes, and its furthest
// read ends at byte 47.
std::uint64_t read_be64(std::span<const std::uint8_t> b, std::size_t at) {
  // The high half is widened before the shift, because shifting a 32-bit value by 32 is undefined.
  return (std::uint64_t{read_be32(b, at)} << 32) | read_be32(b, at + 4);
}

// Packet layout (RFC 4330): byte 0 = leap indicator (2 bits), version (3), mode (3); byte 1 =
// stratum; bytes 24-31 originate, 40-47 transmit timestamp (seconds, fraction; big-endian).
constexpr std::size_t kOriginateAt = 24;
constexpr std::size_t kTransmitAt = 40;

IoFailure invalid_reply(std::string why) { return IoFailure{{}, fmt::format("Invalid NTP reply: {}", why)}; }

std::uint64_t fresh_nonce() {
  // One engine per thread, so drawing a nonce needs no lock.
  static thread_local std::mt19937_64 engine = [] {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device()};
    return std::mt19937_64(seed);
  }();
  std::uint64_t n = 0;
  // Zero is drawn again because a reply with an empty originate field would match a zero nonce.
  while (n == 0) {
    n = engine();
  }
  return n;
}

IoFailure system_failure(const boost::system::error_code& ec, std::string context) {
  return IoFailure{std::error_code(ec), std::move(context)};
}

// "host:port", split at the last ":"; brackets around an IPv6 host are dropped.
struct HostPort {
  std::string host;
  std::string port;
};

tl::expected<HostPort, IoFailure> split_address(const std::string& address) {
  // Searching from the end leaves the colons of a bracketed IPv6 host alone: "[::1]:123" gives
  // host "::1" and port "123".
  const auto colon = address.rfind(':');
  if (colon == std::string::npos) {
    return tl::unexpected(IoFailure{{}, "invalid socket address"});
  }
  std::string host = address.substr(0, colon);
  const std::string port = address.substr(colon + 1);
  // Only the range is checked here; the port stays text because the resolver takes it as text.
  if (!parse_int<std::uint16_t>(port)) {
    return tl::unexpected(IoFailure{{}, "invalid port value"});
  }
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  return HostPort{std::move(host), port};
}

// ---- Calendar

unsigned days_in_month(std::int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  // `m` must be 1 to 12, or the index leaves the table; `parse_naive` checks the month before it
  // asks for the day limit.
  return m == 2 && leap ? 29 : kDays[m - 1];
}

// A wall-clock time without zone: seconds since 1970-01-01T00:00 of that wall clock.
struct NaiveTime {
  std::int64_t seconds = 0;
  std::uint32_t nanos = 0;  // up to 1'999'999'999 within a leap second, as in Timestamp
};

// A cursor over the text that moves only on success: a failed `digits` or `take` leaves the
// position where it was. The view is not owned, so the text must outlive the reader.
class FieldReader {
 public:
  explicit FieldReader(std::string_view text) : text_(text) {}

  std::optional<unsigned> digits(std::size_t n) {
    if (pos_ + n > text_.size()) {
      return std::nullopt;
    }
    unsigned v = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const char c = text_[pos_ + i];
      if (c < '0' || c > '9') {
        return std::nullopt;
      }
      v = v * 10 + static_cast<unsigned>(c - '0');
    }
    pos_ += n;
    return v;
  }
  bool take(char c) {
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  [[nodiscard]] bool at_end() const { return pos_ == text_.size(); }
  [[nodiscard]] bool next_is_digit() const { return pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9'; }
  void skip() { ++pos_; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// YYYY-MM-DDThh:mm:ss[.f] or YYYY-MM-DDThh:mm, the whole text, each field in its range.
std::optional<NaiveTime> parse_naive(std::string_view text) {
  FieldReader in(text);
  const auto year = in.digits(4);
  if (!year || !in.take('-')) {
    return std::nullopt;
  }
  const auto month = in.digits(2);
  if (!month || *month < 1 || *month > 12 || !in.take('-')) {
    return std::nullopt;
  }
  const auto day = in.digits(2);
  if (!day || *day < 1 || *day > days_in_month(*year, *month) || !in.take('T')) {
    return std::nullopt;
  }
  const auto hour = in.digits(2);
  if (!hour || *hour > 23 || !in.take(':')) {
    return std::nullopt;
  }
  const auto minute = in.digits(2);
  if (!minute || *minute > 59) {
    return std::nullopt;
  }
  unsigned second = 0;
  std::uint32_t nanos = 0;
  // Seconds may be left out, but anything after the minutes must begin with ":" and two digits.
  if (!in.at_end()) {
    const auto s = in.take(':') ? in.digits(2) : std::nullopt;
    // 60 is let through as a leap second, in any minute.
    if (!s || *s > 60) {
      return std::nullopt;
    }
    second = *s;
    if (in.take('.')) {
      if (!in.next_is_digit()) {
        return std::nullopt;
      }
      // Digits after the ninth are read and dropped.
      for (std::uint32_t scale = 100'000'000; in.next_is_digit(); scale /= 10) {
        // `scale` reaches 0 after nine digits, so later ones add nothing. ".25" gives 2 *
        // 100'000'000 + 5 * 10'000'000 = 250'000'000.
        nanos += static_cast<std::uint32_t>(*in.digits(1)) * scale;
      }
    }
    if (!in.at_end()) {
      return std::nullopt;
    }
  }
  // A leap second is kept as second 59 with a billion extra nanoseconds, so 23:59:60.5 becomes
  // 23:59:59 with 1'500'000'000 and still sorts after 23:59:59.9.
  const bool leap = second == 60;
  NaiveTime t;
  t.seconds =
      days_from_civil(*year, *month, *day) * kSecondsPerDay + *hour * 3600 + *minute * 60 + (leap ? 59 : second);
  t.nanos = nanos + (leap ? static_cast<std::uint32_t>(kNanosPerSecond) : 0U);
  return t;
}

// The wall-clock time in the machine's zone. The offsets in force a day before and a day after are
// the candidates; each that maps the wall-clock time back onto itself is a match.
Timestamp local_to_utc(NaiveTime local) {
  // The wall-clock seconds are used as if they were UTC. A day's margin is wider than any zone
  // offset, so the two probes lie on either side of the true instant.
  const auto before = machine_utc_offset(local.seconds - kSecondsPerDay);
  const auto after = machine_utc_offset(local.seconds + kSecondsPerDay);
  std::optional<std::int64_t> earliest;
  for (const auto& candidate : {before, after}) {
    if (!candidate) {
      continue;
    }
    const std::int64_t instant = local.seconds - *candidate;
    // When clocks go back from +2 h to +1 h, 02:30 occurs twice: both 00:30 and 01:30 UTC map
    // back, and the earlier is taken. When they go forward from +1 h to +2 h at 02:00, neither
    // candidate maps back, and the fallback below reads 02:30 as UTC.
    if (machine_utc_offset(instant) == candidate && (!earliest || instant < *earliest)) {
      earliest = instant;
    }
  }
  // No match: the hour skipped when summer time begins, or no zone information at all.
  return Timestamp{earliest.value_or(local.seconds), local.nanos};
}

}  // namespace

// ---- ClockOffset

ClockOffset ClockOffset::between(Timestamp later, Timestamp earlier) {
  // Leap-second nanos (>= 1e9) fold into whole seconds first.
  const std::int64_t ls = later.seconds + later.nanos / kNanosPerSecond;
  const std::int64_t es = earlier.seconds + earlier.nanos / kNanosPerSecond;
  std::int64_t s = ls - es;
  std::int64_t n = static_cast<std::int64_t>(later.nanos % kNanosPerSecond) -
                   static_cast<std::int64_t>(earlier.nanos % kNanosPerSecond);
  // Borrows a second so that `nanos` stays in 0 to 999'999'999 and only `seconds` carries the
  // sign. From 12.7 s to 10.2 s the differences are -2 s and -500'000'000 ns, which become -3 s
  // and +500'000'000 ns, that is -2.5 s.
  if (n < 0) {
    n += kNanosPerSecond;
    --s;
  }
  return ClockOffset{s, static_cast<std::uint32_t>(n)};
}

std::int64_t ClockOffset::millis_toward_zero() const {
  // The plain sum is right here, but for a negative value with nanoseconds it would round down: -1
  // s plus 999'999'999 ns is one nanosecond below zero and would give -1 ms instead of 0.
  if (seconds >= 0 || nanos == 0) {
    return seconds * 1000 + static_cast<std::int64_t>(nanos / 1'000'000);
  }
  // seconds + nanos/1e9 is negative: -( (-seconds - 1) s + (1e9 - nanos) ns ).
  const std::int64_t magnitude_ns = kNanosPerSecond - static_cast<std::int64_t>(nanos);
  // For -3 s plus 500'000'000 ns this is -(2 * 1000 + 500) = -2500.
  return -((-seconds - 1) * 1000 + magnitude_ns / 1'000'000);
}

Timestamp add_offset(Timestamp t, ClockOffset offset) {
  // A leap-second time has up to 1'999'999'999 ns, so the sum can carry two whole seconds. The
  // result's nanoseconds are always below one second.
  const std::int64_t n = static_cast<std::int64_t>(t.nanos) + offset.nanos;
  return Timestamp{t.seconds + offset.seconds + n / kNanosPerSecond, static_cast<std::uint32_t>(n % kNanosPerSecond)};
}

// ---- SNTP

Timestamp ntp_to_timestamp(std::uint32_t seconds, std::uint32_t fraction) {
  std::int64_t s = seconds;
  // A clear top bit is taken as the era after the wrap: 0 becomes 4'294'967'296 - 2'208'988'800 =
  // 2'085'978'496 Unix seconds. With the bit set, the value counts from 1900 directly.
  if (seconds < 0x8000'0000U) {
    s += kNtpEraSeconds;
  }
  // The fraction counts 2^-32 seconds, so 0x80000000 gives 500'000'000 ns. The product stays below
  // 2^63, so it fits before the shift.
  const auto nanos = static_cast<std::uint32_t>((std::uint64_t{fraction} * kNanosPerSecond) >> 32);
  return Timestamp{s - kNtpUnixEpochDelta, nanos};
}

std::array<std::uint8_t, kNtpPacketSize> sntp_request(std::uint64_t nonce) {
  std::array<std::uint8_t, kNtpPacketSize> p{};
  p[0] = 0x1B;  // leap indicator 0, version 3, mode 3 (client)
  for (std::size_t i = 0; i < 8; ++i) {
    // The nonce goes out big-endian in the transmit field, which a server copies into the
    // originate field of its answer. The local time is not sent.
    p[kTransmitAt + i] = static_cast<std::uint8_t>(nonce >> (56 - 8 * i));
  }
  return p;
}

tl::expected<Timestamp, IoFailure> read_sntp_reply(std::span<const std::uint8_t> reply, std::uint64_t nonce) {
  // Must stay first, since every read below relies on this length. Longer replies are accepted and
  // the rest is ignored.
  if (reply.size() < kNtpPacketSize) {
    return tl::unexpected(invalid_reply(fmt::format("{} bytes (expected at least 48)", reply.size())));
  }
  // A first byte of 0x24 splits into leap 0, version 4, mode 4, which passes the checks below.
  const unsigned leap = reply[0] >> 6;
  const unsigned version = (reply[0] >> 3) & 0x07;
  const unsigned mode = reply[0] & 0x07;
  const unsigned stratum = reply[1];
  if (mode != 4) {
    return tl::unexpected(invalid_reply(fmt::format("mode {} (expected 4, server)", mode)));
  }
  if (version != 3 && version != 4) {
    return tl::unexpected(invalid_reply(fmt::format("version {} (expected 3 or 4)", version)));
  }
  if (leap == 3) {
    return tl::unexpected(invalid_reply("server clock not synchronized (leap indicator 3)"));
  }
  // Stratum 0 marks a message that carries no usable time, such as a request to stop asking.
  if (stratum < 1 || stratum > 15) {
    return tl::unexpected(invalid_reply(fmt::format("stratum {} (expected 1-15)", stratum)));
  }
  // Ties the answer to this request: a late reply to an earlier query carries another nonce.
  if (read_be64(reply, kOriginateAt) != nonce) {
    return tl::unexpected(invalid_reply("originate timestamp does not match the request"));
  }
  const std::uint32_t seconds = read_be32(reply, kTransmitAt);
  const std::uint32_t fraction = read_be32(reply, kTransmitAt + 4);
  // A zero timestamp means the server does not know the time; converted, it would look like a
  // valid time in the next era.
  if (seconds == 0 && fraction == 0) {
    return tl::unexpected(invalid_reply("transmit timestamp is zero"));
  }
  return ntp_to_timestamp(seconds, fraction);
}

// Blocks the calling thread. `timeout` limits only the wait for the answer, not the name lookup
// before it.
tl::expected<Timestamp, IoFailure> sntp_query(const std::string& address, std::chrono::milliseconds timeout) {
  const auto target = split_address(address);
  if (!target) {
    return tl::unexpected(target.error());
  }
  asio::io_context io;
  boost::system::error_code ec;
  udp::resolver resolver(io);
  const auto found = resolver.resolve(target->host, target->port, udp::resolver::numeric_service, ec);
  if (ec) {
    return tl::unexpected(system_failure(ec, fmt::format("resolving {}", address)));
  }
  if (found.empty()) {
    return tl::unexpected(IoFailure{{}, "could not resolve to any addresses"});
  }
  // Only the first resolved address is tried.
  const udp::endpoint server = found.begin()->endpoint();

  // Bound to any address of the server's family; connected, so datagrams from anyone else are
  // dropped by the system.
  udp::socket socket(io);
  if (socket.open(server.protocol(), ec); ec) {
    return tl::unexpected(system_failure(ec, "opening a UDP socket"));
  }
  if (socket.bind(udp::endpoint(server.protocol(), 0), ec); ec) {
    return tl::unexpected(system_failure(ec, "binding a UDP socket"));
  }
  if (socket.connect(server, ec); ec) {
    return tl::unexpected(system_failure(ec, fmt::format("connecting to {}", address)));
  }
  const std::uint64_t nonce = fresh_nonce();
  const auto request = sntp_request(nonce);
  if (socket.send(asio::buffer(request), 0, ec); ec) {
    return tl::unexpected(system_failure(ec, fmt::format("sending to {}", address)));
  }

  // Room for extension fields, so a longer answer is not cut (or refused on Windows).
  std::array<std::uint8_t, 1024> buffer{};
  // Empty means the handler has not run, which tells a timeout from a receive that completed, with
  // or without an error.
  std::optional<boost::system::error_code> received;
  std::size_t length = 0;
  socket.async_receive(asio::buffer(buffer), [&](const boost::system::error_code& e, std::size_t n) {
    received = e;
    length = n;
  });
  io.run_for(timeout);
  if (!received) {
    boost::system::error_code ignored;
    // Closing cancels the pending receive. Its handler writes to `received` and `length`, so the
    // context runs once more to finish it while these locals still exist. The result is a timeout
    // whatever the handler then stores.
    socket.close(ignored);
    io.restart();
    io.run();
    return tl::unexpected(
        IoFailure{std::make_error_code(std::errc::timed_out), fmt::format("waiting for the answer of {}", address)});
  }
  if (*received) {
    return tl::unexpected(system_failure(*received, fmt::format("receiving from {}", address)));
  }
  // Only the bytes received are passed on, so a short datagram fails the length check instead of
  // being read as zeros.
  return read_sntp_reply(std::span<const std::uint8_t>(buffer.data(), length), nonce);
}

std::string normalize_ntp_server(std::string_view text) {
  std::string_view s = trim_white_space(text);
  if (const auto scheme = s.find("://"); scheme != std::string_view::npos) {
    s.remove_prefix(scheme + 3);
  }
  while (!s.empty() && s.back() == '/') {
    s.remove_suffix(1);
  }
  if (s.empty()) {
    return {};
  }
  if (const auto colon = s.rfind(':'); colon != std::string_view::npos && colon + 1 < s.size()) {
    const std::string_view port = s.substr(colon + 1);
    // Only digits count as a port, so "[::1]" is not split at its last colon and becomes
    // "[::1]:123". The port's range is checked later, in `split_address`.
    if (std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return std::string(s);
    }
  }
  return fmt::format("{}:123", s);
}

// ---- SdcTime

SdcTime::SdcTime(SdcTimeOptions options)
    : utc_clock_(std::move(options.utc_clock)),
      sntp_(std::move(options.sntp)),
      blocking_executor_(std::move(options.blocking_executor)),
      server_address_(kDefaultNtpServer) {
  // An empty client or executor gets its default here, so later code uses both without a check. An
  // empty `utc_clock_` stays empty and is handled in `local_now`.
  if (!sntp_) {
    sntp_ = std::make_shared<UdpSntpClient>();
  }
  if (!blocking_executor_) {
    blocking_executor_ = blocking_pool_executor();
  }
}

Timestamp SdcTime::local_now() const {
  return utc_clock_ ? utc_clock_() : Timestamp::from_sys(std::chrono::system_clock::now());
}

tl::expected<std::string, std::string> SdcTime::set_server(std::string_view text) {
  std::string normalized = normalize_ntp_server(text);
  // A leading ":" means there is no host. The ends are already trimmed, so white space found here
  // lies inside the address.
  if (normalized.empty() || normalized.front() == ':' || holds_white_space(normalized)) {
    return tl::unexpected(fmt::format("Invalid NTP server address: {}", text));
  }
  {
    std::unique_lock lock(server_mutex_);
    // Takes effect at the next sync; the offset measured against the previous server stays in use
    // until one succeeds.
    server_address_ = normalized;
  }
  return normalized;
}

std::string SdcTime::server() const {
  std::shared_lock lock(server_mutex_);
  return server_address_;
}

ClockOffset SdcTime::offset() const {
  std::shared_lock lock(offset_mutex_);
  return clock_offset_;
}

bool SdcTime::is_synced() const { return !offset().is_zero(); }

Timestamp SdcTime::now() {
  // `offset` releases its lock before the next one is taken, so the two are never held together.
  const Timestamp candidate = add_offset(local_now(), offset());
  std::unique_lock lock(last_issued_mutex_);
  // If 100 s was issued and a sync then lowers the offset by 3 s, callers get 100 s until the
  // candidate passes it. Two calls can therefore return the same time.
  if (!last_issued_ || *last_issued_ < candidate) {
    last_issued_ = candidate;
  }
  return *last_issued_;
}

std::int64_t SdcTime::now_millis() { return now().unix_millis(); }

tl::expected<void, std::string> SdcTime::sync_blocking() {
  // Works on a copy, so `set_server` need not wait for the query.
  const std::string address = server();
  log().debug("Synchronizing SDC timer with NTP server {}", address);
  const auto server_time = sntp_->query(address);
  if (!server_time) {
    return tl::unexpected(fmt::format("NTP synchronization failed: {}", server_time.error().display()));
  }
  // The local clock is read after the answer arrives, so the offset is off by the reply's travel
  // time, not by the whole round trip.
  const ClockOffset measured = ClockOffset::between(*server_time, local_now());
  {
    std::unique_lock lock(offset_mutex_);
    clock_offset_ = measured;
  }
  log().info("SDC timer synchronized, offset {} ms", measured.millis_toward_zero());
  return {};
}

namespace {

asio::awaitable<tl::expected<void, std::string>> run_sync(SdcTime* clock) { co_return clock->sync_blocking(); }

}  // namespace

asio::awaitable<tl::expected<void, std::string>> SdcTime::sync() {
  try {
    // The query blocks a thread of the blocking executor while the caller is only suspended.
    // `run_sync` gets a raw pointer, so the clock must live until this await ends.
    co_return co_await asio::co_spawn(blocking_executor_, run_sync(this), asio::use_awaitable);
  } catch (const std::exception& e) {
    co_return tl::unexpected(fmt::format("Failed to spawn NTP task: {}", e.what()));
  }
}

// ---- Tasks

asio::awaitable<void> sleep_on_timer(std::chrono::seconds duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

asio::awaitable<void> ntp_refresh_loop(std::shared_ptr<SdcTime> clock, RefreshSleep sleep, std::stop_token stop) {
  while (!stop.stop_requested()) {
    // The first sync comes before any sleep. A failure does not shorten the wait for the next try.
    if (const auto synced = co_await clock->sync(); !synced) {
      log().warn("NTP sync failed, continuing on the last known offset: {}", synced.error());
    }
    // A stop request is noticed only after `sleep` returns.
    co_await sleep(kNtpRefreshInterval);
  }
}

asio::awaitable<void> resync_sdc_time(std::shared_ptr<SdcTime> clock) {
  if (const auto synced = co_await clock->sync(); !synced) {
    log().warn("NTP sync against the new time server failed: {}", synced.error());
  }
}

// ---- ISO date-times

std::optional<Timestamp> parse_iso_datetime(std::string_view text) {
  const std::string_view trimmed = trim_white_space(text);
  // Text with a zone is tried first, because its offset settles the instant without the machine's
  // zone.
  if (const auto zoned = parse_rfc3339(trimmed)) {
    return *zoned;
  }
  std::string naive_text(trimmed);
  if (const auto blank = naive_text.find(' '); blank != std::string::npos) {
    // Only the first blank is replaced; a second one stays and makes `parse_naive` refuse the
    // text.
    naive_text[blank] = 'T';
  }
  const auto naive = parse_naive(naive_text);
  if (!naive) {
    return std::nullopt;
  }
  return local_to_utc(*naive);
}

}  // namespace lpfr
