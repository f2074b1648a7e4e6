/*
 * Tests a clock that adds an offset, learned from a time server, to the local UTC clock and never
 * hands out a time earlier than one it gave before. The local clock, the server exchange, the
 * executor for blocking work and the sleep between refreshes are passed in, so most tests run on
 * fixed times without network or waiting. Scripted answers drive the offset and error handling,
 * while a real UDP client talks to a fake server on the loopback address to test the packet
 * checks. The last tests run the coroutine forms on an io_context and compare offsets and log
 * lines.
 */
#include "utils/sdc_time.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fake_sntp_server.hpp"
#include "support/log_capture.hpp"
#include "codec/time_text.hpp"

namespace lpfr {
namespace {

namespace asio = boost::asio;
using testing::Bytes;
using testing::FakeSntpServer;
using testing::LogCapture;
using testing::LogLine;
using testing::make_reply;

// value() throws when the text does not parse, so a mistyped time fails the test instead of
// passing as some other instant.
Timestamp utc(const char* rfc3339) { return parse_rfc3339(rfc3339).value(); }

// A local UTC clock the test moves by hand.
class ManualClock {
 public:
  explicit ManualClock(Timestamp t) : now_(t) {}
  void set(Timestamp t) {
    std::lock_guard lock(mutex_);
    now_ = t;
  }
  Timestamp get() const {
    std::lock_guard lock(mutex_);
    return now_;
  }
  // The returned function holds a pointer to this object, so the manual clock must outlive the
  // SdcTime that uses it. The tests declare it first for that reason.
  std::function<Timestamp()> fn() {
    return [this] { return get(); };
  }

 private:
  mutable std::mutex mutex_;
  Timestamp now_;
};

// Answers queries from a script: each entry is a server time or a failure.
class ScriptedSntp final : public SntpClient {
 public:
  using Answer = tl::expected<Timestamp, IoFailure>;
  void push(Answer a) {
    std::lock_guard lock(mutex_);
    answers_.push_back(std::move(a));
  }
  // The address is recorded before the script is looked at, so a query that ends in the exception
  // still appears in addresses(). Answers are used up in the order they were pushed.
  tl::expected<Timestamp, IoFailure> query(const std::string& address) override {
    std::lock_guard lock(mutex_);
    addresses_.push_back(address);
    if (answers_.empty()) {
      // An empty script throws rather than returning a failure. This catches a sync the test did
      // not expect, and one test uses it on purpose as an exchange that throws.
      throw std::runtime_error("no scripted answer");
    }
    Answer a = answers_.front();
    answers_.pop_front();
    return a;
  }
  std::vector<std::string> addresses() const {
    std::lock_guard lock(mutex_);
    return addresses_;
  }

 private:
  // Guards both the answers and the addresses, since a query may run on another thread than the
  // one that reads them.
  mutable std::mutex mutex_;
  std::deque<Answer> answers_;
  std::vector<std::string> addresses_;
};

// The second member does not show up in the messages the tests expect; those carry only the text
// of the error code, "Connection timed out".
IoFailure timed_out() { return IoFailure{std::make_error_code(std::errc::timed_out), "test"}; }

// ---- Server addresses

struct NormalizeCase {
  const char* input;
  const char* expected;
};

// White space at the ends goes first, then the text up to the first "://", then trailing slashes.
// ":123" is added unless the rest already ends in a colon and digits, so "ntp1:" becomes
// "ntp1::123" and "ntp1:12a" keeps its odd ending and gets the port too. If nothing is left, the
// result stays empty and gets no port.
TEST(NormalizeNtpServer, FollowsTheAddressRules) {
  const std::vector<NormalizeCase> cases = {
      {"  ntp://ntp1/  ", "ntp1:123"},
      {"ntp1:4123", "ntp1:4123"},
      {"ntp1:", "ntp1::123"},
      {"/", ""},
      {"", ""},
      {"ntp1", "ntp1:123"},
      {"udp://time.example.org:123//", "time.example.org:123"},
      {"a://b://c", "b://c:123"},  // only the first scheme prefix goes
      {"[::1]:123", "[::1]:123"},
      {"ntp1:12a", "ntp1:12a:123"},
      {"\xC2\xA0ntp1\xE3\x80\x80", "ntp1:123"},  // U+00A0 and U+3000 are white space too
      {"10.0.0.1", "10.0.0.1:123"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalize_ntp_server(c.input), c.expected) << '"' << c.input << '"';
  }
}

TEST(SdcTimeServer, AcceptsANormalisedAddress) {
  SdcTime clock;
  // Normalising an address that is already normal must not change it, otherwise storing the
  // default again would alter it.
  EXPECT_EQ(normalize_ntp_server(clock.server()), clock.server()) << "the default must itself be accepted";
  const auto set = clock.set_server(" ntp://time.example.org/ ");
  ASSERT_TRUE(set.has_value()) << set.error();
  EXPECT_EQ(*set, "time.example.org:123");
  EXPECT_EQ(clock.server(), "time.example.org:123");
}

// A refusal quotes the text as it was given, not its normalised form, and leaves the stored server
// alone. ":123" has a port but no host. In "ntp1 /" the blank is not at the end when white space
// is trimmed, so it is still there once the slash is gone.
TEST(SdcTimeServer, RefusesBadTextsAndKeepsTheOldServer) {
  // The literals with escapes are split before the "1" because a hex escape takes every hex digit
  // that follows: "\xA01" would be read as one number.
  const std::vector<std::string> refused = {
      "",
      "   ",
      "/",
      ":123",
      "ntp 1",
      "ntp\t1",
      "ntp\xC2\xA0"
      "1",  // U+00A0
      "ntp\xE2\x80\xA8"
      "1",  // U+2028
      "ntp1 /",
  };
  SdcTime clock;
  ASSERT_TRUE(clock.set_server("ntp1").has_value());
  for (const auto& text : refused) {
    const auto got = clock.set_server(text);
    ASSERT_FALSE(got.has_value()) << '"' << text << '"';
    EXPECT_EQ(got.error(), "Invalid NTP server address: " + text);
    EXPECT_EQ(clock.server(), "ntp1:123");
  }
}

// ---- The clock

TEST(SdcTimeNow, NeverRunsBackwardsWhenTheLocalClockIsMovedBack) {
  // The clock remembers the last time it returned and gives that again while the local clock is
  // behind it. The two last steps are one nanosecond either side of the held time: just below is
  // still held, just above goes through.
  ManualClock local(utc("2024-05-01T10:00:00Z"));
  SdcTime clock({.utc_clock = local.fn()});
  EXPECT_EQ(clock.now(), utc("2024-05-01T10:00:00Z"));
  local.set(utc("2024-05-01T09:59:00Z"));
  EXPECT_EQ(clock.now(), utc("2024-05-01T10:00:00Z"));
  local.set(utc("2024-05-01T09:59:59.999999999Z"));
  EXPECT_EQ(clock.now(), utc("2024-05-01T10:00:00Z"));
  local.set(utc("2024-05-01T10:00:00.000000001Z"));
  EXPECT_EQ(clock.now(), utc("2024-05-01T10:00:00.000000001Z"));
}

TEST(SdcTimeNow, HoldsAfterASyncThatMovesTheClockBackThenContinues) {
  ManualClock local(utc("2024-05-01T10:00:00Z"));
  auto sntp = std::make_shared<ScriptedSntp>();
  sntp->push(utc("2024-05-01T09:59:00Z"));  // the server is one minute behind
  SdcTime clock({.utc_clock = local.fn(), .sntp = sntp});
  EXPECT_EQ(clock.now(), utc("2024-05-01T10:00:00Z"));
  ASSERT_TRUE(clock.sync_blocking().has_value());
  // The offset is server time minus local time, 09:59:00 - 10:00:00 = -60 s.
  EXPECT_EQ(clock.offset(), (ClockOffset{-60, 0}));

  // The corrected time is 09:59:30 here, earlier than the 10:00:00 already given out, so that is
  // repeated. At 10:01:00 local time the corrected time has just caught up, and half a second
  // later the clock moves again.
  local.set(utc("2024-05-01T10:00:30Z"));
  EXPECT_EQ(clock.now(), utc("2024-05-01T10:00:00Z"));
  local.set(utc("2024-05-01T10:01:00Z"));
  EXPECT_EQ(clock.now(), utc("2024-05-01T10:00:00Z"));
  local.set(utc("2024-05-01T10:01:00.5Z"));
  EXPECT_EQ(clock.now(), utc("2024-05-01T10:00:00.5Z"));
}

TEST(SdcTimeNow, NeverRunsBackwardsOnAnyThread) {
  // The local clock jumps back and forth; every thread must see a non-decreasing sequence.
  std::atomic<std::int64_t> ticks{0};
  // Each reading takes its own tick. Every seventh one falls 100 s before the base time, the
  // others climb with the tick, so the raw clock steps back again and again while the threads
  // compete for it.
  SdcTime clock({.utc_clock = [&ticks] {
    const std::int64_t t = ticks.fetch_add(1);
    return Timestamp{1'700'000'000 + (t % 7 == 0 ? -100 : t), 0};
  }});
  std::atomic<bool> backwards{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      Timestamp last{};
      for (int n = 0; n < 2000; ++n) {
        const Timestamp t = clock.now();
        if (t < last) {
          // The threads only ever set the flag to true, so it does not matter which of them does
          // it or how often; the test reads it after all have been joined.
          backwards = true;
        }
        last = t;
      }
    });
  }
  for (auto& t : threads) {
    t.join();
  }
  EXPECT_FALSE(backwards);
}

// 0.999999999 s is 999 ms and not 1000, and 1.5 ms past the second is 1 ms, so a time in
// milliseconds is never ahead of the full one.
TEST(SdcTimeNow, MillisAreTruncated) {
  ManualClock local(Timestamp{0, 999'999'999});
  SdcTime clock({.utc_clock = local.fn()});
  EXPECT_EQ(clock.now_millis(), 999);
  local.set(utc("2024-01-01T00:00:00.0015Z"));
  EXPECT_EQ(clock.now_millis(), 1'704'067'200'001);
}

// 2.0 - 0.75 gives 1.25 s. Added to 1.9, the fractions make 1.15, so one second has to be carried
// to reach 3.15.
TEST(SdcTimeNow, AddsTheOffsetAcrossASecond) {
  ManualClock local(utc("2024-05-01T10:00:00.75Z"));
  auto sntp = std::make_shared<ScriptedSntp>();
  sntp->push(utc("2024-05-01T10:00:02Z"));
  SdcTime clock({.utc_clock = local.fn(), .sntp = sntp});
  ASSERT_TRUE(clock.sync_blocking().has_value());
  EXPECT_EQ(clock.offset(), (ClockOffset{1, 250'000'000}));
  local.set(utc("2024-05-01T10:00:01.9Z"));
  EXPECT_EQ(clock.now(), utc("2024-05-01T10:00:03.15Z"));
}

// ---- Offsets

struct OffsetCase {
  // Only the order of the arguments: in the rows with a negative result this one is the smaller
  // time.
  Timestamp later;
  Timestamp earlier;
  ClockOffset offset;
  std::int64_t millis;
};

// The nanoseconds stay between 0 and 999,999,999 and the seconds carry the sign, so -1.5 s is held
// as -2 s plus 500,000,000 ns. The milliseconds are cut toward zero: -1 ns gives 0, where rounding
// down would give -1, and -3,600,000.4 ms gives -3,600,000.
TEST(ClockOffset, IsSignedAndItsMillisRoundTowardZero) {
  const std::vector<OffsetCase> cases = {
      {{10, 0}, {10, 0}, {0, 0}, 0},
      {{11, 500'000'000}, {10, 0}, {1, 500'000'000}, 1500},
      {{10, 0}, {11, 500'000'000}, {-2, 500'000'000}, -1500},
      {{10, 0}, {10, 1'000'000}, {-1, 999'000'000}, -1},
      {{10, 0}, {10, 1}, {-1, 999'999'999}, 0},
      {{10, 999'999}, {10, 0}, {0, 999'999}, 0},
      {{10, 0}, {3'610, 400'000}, {-3'601, 999'600'000}, -3'600'000},
  };
  for (const auto& c : cases) {
    const ClockOffset got = ClockOffset::between(c.later, c.earlier);
    EXPECT_EQ(got, c.offset) << got.seconds << " s " << got.nanos << " ns";
    EXPECT_EQ(got.millis_toward_zero(), c.millis) << got.seconds << " s " << got.nanos << " ns";
  }
}

// ---- Synchronisation

TEST(SdcTimeSync, TheFakeServersTimeGivesTheOffsetAndItsLogLines) {
  // The fraction counts in units of 2^-32 s, so 2^31 is half a second. Against a local clock at
  // 0.25 s the offset is 1.5 - 0.25 = 1.25 s, logged as 1250 ms.
  FakeSntpServer server([](const Bytes& request) {
    // 2024-01-01T00:00:01.5Z: NTP 0xE93C7F01, fraction 2^31.
    return make_reply(request, {.transmit_seconds = 0xE93C'7F01U, .transmit_fraction = 0x8000'0000U});
  });
  ManualClock local(utc("2024-01-01T00:00:00.25Z"));
  SdcTime clock({.utc_clock = local.fn(), .sntp = std::make_shared<UdpSntpClient>(std::chrono::milliseconds(2000))});
  ASSERT_TRUE(clock.set_server(server.address()).has_value());
  EXPECT_FALSE(clock.is_synced());

  // Opened after the server has been set, so the comparison below is about the lines of the sync
  // alone.
  LogCapture log("lpfr::card");
  const auto synced = clock.sync_blocking();
  ASSERT_TRUE(synced.has_value()) << synced.error();
  EXPECT_EQ(clock.offset(), (ClockOffset{1, 250'000'000}));
  EXPECT_TRUE(clock.is_synced());
  EXPECT_EQ(clock.now(), utc("2024-01-01T00:00:01.5Z"));
  const std::vector<LogLine> expected = {
      {spdlog::level::debug, "Synchronizing SDC timer with NTP server " + server.address()},
      {spdlog::level::info, "SDC timer synchronized, offset 1250 ms"},
  };
  EXPECT_EQ(log.lines(), expected);
}

// The first round succeeds so that there is an offset to keep. Each later reply has one thing
// wrong and is otherwise acceptable, and the cases of the switch must stay in the order of the
// expected texts further down.
TEST(SdcTimeSync, ARefusedReplyFailsAndKeepsTheLastOffset) {
  // Atomic because the responder runs on the fake server's thread, not on the test's.
  std::atomic<int> round{0};
  FakeSntpServer server([&round](const Bytes& request) -> std::optional<Bytes> {
    switch (round++) {
      case 0:
        return make_reply(request, {.transmit_seconds = 0xE93C'7F0AU});  // 10 s ahead of the local clock
      case 1:
        // Leaves the originate field zero. The client matches this field with the timestamp it
        // sent, so a reply that belongs to some other request is refused even though its time is
        // plausible.
        return make_reply(request, {.echo_origin = false, .transmit_seconds = 0xE93C'7F00U});
      case 2:
        return make_reply(request, {.transmit_seconds = 0});
      case 3:
        return make_reply(request, {.transmit_seconds = 0xE93C'7F00U, .length = 40});
      default:
        return make_reply(request, {.mode = 3, .transmit_seconds = 0xE93C'7F00U});
    }
  });
  ManualClock local(utc("2024-01-01T00:00:00Z"));
  SdcTime clock({.utc_clock = local.fn(), .sntp = std::make_shared<UdpSntpClient>(std::chrono::milliseconds(2000))});
  ASSERT_TRUE(clock.set_server(server.address()).has_value());
  ASSERT_TRUE(clock.sync_blocking().has_value());
  ASSERT_EQ(clock.offset(), (ClockOffset{10, 0}));

  const std::vector<std::string> expected = {
      "NTP synchronization failed: Invalid NTP reply: originate timestamp does not match the request",
      "NTP synchronization failed: Invalid NTP reply: transmit timestamp is zero",
      "NTP synchronization failed: Invalid NTP reply: 40 bytes (expected at least 48)",
      "NTP synchronization failed: Invalid NTP reply: mode 3 (expected 4, server)",
  };
  for (const auto& text : expected) {
    const auto got = clock.sync_blocking();
    ASSERT_FALSE(got.has_value()) << text;
    EXPECT_EQ(got.error(), text);
    // Checked after each failure, so an exchange that stored its offset before refusing the reply
    // would be caught in the round where it happened.
    EXPECT_EQ(clock.offset(), (ClockOffset{10, 0})) << text;
  }
}

// The responder returns an empty optional, so the request is received and nothing is sent back.
// Only the client's own limit ends the wait; it is 200 ms here to keep the test short.
TEST(SdcTimeSync, ASilentServerRunsIntoTheTimeBound) {
  FakeSntpServer server([](const Bytes&) { return std::optional<Bytes>(); });
  SdcTime clock({.sntp = std::make_shared<UdpSntpClient>(std::chrono::milliseconds(200))});
  ASSERT_TRUE(clock.set_server(server.address()).has_value());
  const auto got = clock.sync_blocking();
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), "NTP synchronization failed: Connection timed out");
  EXPECT_FALSE(clock.is_synced());
  EXPECT_EQ(clock.offset(), ClockOffset{});
}

// The state depends on the offset and not on whether a sync has succeeded: a server that agrees
// exactly with the local clock gives offset 0, which reads as unsynced.
TEST(SdcTimeSync, AZeroOffsetLeavesTheClockUnsynced) {
  ManualClock local(utc("2024-05-01T10:00:00Z"));
  auto sntp = std::make_shared<ScriptedSntp>();
  sntp->push(utc("2024-05-01T10:00:00Z"));
  SdcTime clock({.utc_clock = local.fn(), .sntp = sntp});
  ASSERT_TRUE(clock.sync_blocking().has_value());
  EXPECT_FALSE(clock.is_synced());
}

// No local clock is passed in and the offsets are not looked at; only the addresses matter. They
// show that the server is read at each sync, with the port already added.
TEST(SdcTimeSync, TheNextSyncAsksTheNewServer) {
  auto sntp = std::make_shared<ScriptedSntp>();
  sntp->push(utc("2024-05-01T10:00:00Z"));
  sntp->push(utc("2024-05-01T10:00:00Z"));
  SdcTime clock({.sntp = sntp});
  ASSERT_TRUE(clock.set_server("first.example").has_value());
  ASSERT_TRUE(clock.sync_blocking().has_value());
  ASSERT_TRUE(clock.set_server("second.example:4123").has_value());
  ASSERT_TRUE(clock.sync_blocking().has_value());
  EXPECT_EQ(sntp->addresses(), (std::vector<std::string>{"first.example:123", "second.example:4123"}));
}

// Runs the coroutine to its end on `io` and returns what it gave.
template <class T>
T run_to_end(asio::io_context& io, asio::awaitable<T> work) {
  std::optional<T> result;
  asio::co_spawn(io, std::move(work), [&](std::exception_ptr e, T value) {
    if (e) {
      // Thrown from the completion handler, the exception leaves io.run() and reaches the calling
      // test.
      std::rethrow_exception(e);
    }
    result = std::move(value);
  });
  io.run();
  // value() throws if the coroutine never finished, so a stalled one is an error and not an empty
  // result.
  return std::move(result).value();
}

TEST(SdcTimeSync, TheAsyncFormRunsTheExchangeOnTheBlockingExecutor) {
  asio::thread_pool blocking(1);
  // Written on the pool's thread and read on the test's. It is declared before the clock, so the
  // reference held by the client stays valid for the clock's whole life.
  std::atomic<std::thread::id> query_thread{};
  class RecordingSntp final : public SntpClient {
   public:
    explicit RecordingSntp(std::atomic<std::thread::id>& id) : id_(id) {}
    tl::expected<Timestamp, IoFailure> query(const std::string&) override {
      id_ = std::this_thread::get_id();
      return Timestamp{1'700'000'100, 0};
    }

   private:
    std::atomic<std::thread::id>& id_;
  };
  auto clock = std::make_shared<SdcTime>(SdcTimeOptions{.utc_clock =
                                                            [] {
                                                              return Timestamp{1'700'000'000, 0};
                                                            },
                                                        .sntp = std::make_shared<RecordingSntp>(query_thread),
                                                        .blocking_executor = blocking.get_executor()});
  asio::io_context io;
  const auto got = run_to_end(io, clock->sync());
  EXPECT_TRUE(got.has_value());
  EXPECT_EQ(clock->offset(), (ClockOffset{100, 0}));
  // The id starts as that of no thread, so this alone would also hold if the query had never run.
  // The offset of 100 s checked above shows that it did.
  EXPECT_NE(query_thread.load(), std::this_thread::get_id());
  blocking.join();
}

// The exception must not escape from the coroutine: its text is put into the returned error
// instead. The blocking work shares the io_context here, which is fine because the scripted query
// does not wait.
TEST(SdcTimeSync, AnExchangeThatThrowsIsAFailedSpawn) {
  auto sntp = std::make_shared<ScriptedSntp>();  // nothing scripted: the query throws
  asio::io_context io;
  auto clock = std::make_shared<SdcTime>(SdcTimeOptions{.sntp = sntp, .blocking_executor = io.get_executor()});
  const auto got = run_to_end(io, clock->sync());
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), "Failed to spawn NTP task: no scripted answer");
}

// ---- Re-synchronisation tasks

TEST(NtpRefreshLoop, SyncsAtOnceThenEveryTwelveHoursAndLogsFailures) {
  asio::io_context io;
  auto sntp = std::make_shared<ScriptedSntp>();
  sntp->push(tl::unexpected(timed_out()));
  sntp->push(Timestamp{1'700'000'100, 0});
  sntp->push(tl::unexpected(timed_out()));
  auto clock = std::make_shared<SdcTime>(SdcTimeOptions{.utc_clock =
                                                            [] {
                                                              return Timestamp{1'700'000'000, 0};
                                                            },
                                                        .sntp = sntp,
                                                        .blocking_executor = io.get_executor()});
  std::vector<std::chrono::seconds> sleeps;
  std::vector<ClockOffset> offsets_seen;
  // Takes the place of the real wait and returns at once, so the loop's rounds follow each other
  // without delay. It runs after each sync, so the offset noted here is the outcome of the round
  // just finished.
  RefreshSleep sleep = [&](std::chrono::seconds d) -> asio::awaitable<void> {
    sleeps.push_back(d);
    offsets_seen.push_back(clock->offset());
    if (sleeps.size() == 3) {
      // stop() ends run() but does not interrupt the coroutine that is executing. Waiting on a
      // timer that never expires suspends it here, so the loop cannot go on to a fourth sync, for
      // which there is no scripted answer.
      io.stop();
      asio::steady_timer never(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
      co_await never.async_wait(asio::use_awaitable);
    }
  };
  LogCapture log("lpfr::card");
  asio::co_spawn(io, ntp_refresh_loop(clock, sleep), asio::detached);
  io.run();

  EXPECT_EQ(sleeps, (std::vector<std::chrono::seconds>(3, std::chrono::seconds(43'200))));
  // The first round fails and leaves 0, the second sets 100 s, and the third fails and keeps 100
  // s.
  EXPECT_EQ(offsets_seen, (std::vector<ClockOffset>{{0, 0}, {100, 0}, {100, 0}}));
  std::vector<std::string> warnings;
  // Picks out the warnings because a sync writes debug and info lines to the same log. Two of the
  // three rounds fail, so the same text is expected twice.
  for (const auto& line : log.lines()) {
    if (line.level == spdlog::level::warn) {
      warnings.push_back(line.text);
    }
  }
  const std::string warning =
      "NTP sync failed, continuing on the last known offset: NTP synchronization failed: Connection timed out";
  EXPECT_EQ(warnings, (std::vector<std::string>{warning, warning}));
}

// run() returns without being stopped, which shows that this task ends after one attempt, unlike
// the loop; the single recorded address confirms it.
TEST(ResyncSdcTime, SyncsOnceAndLogsAFailure) {
  asio::io_context io;
  auto sntp = std::make_shared<ScriptedSntp>();
  sntp->push(tl::unexpected(timed_out()));
  auto clock = std::make_shared<SdcTime>(SdcTimeOptions{.sntp = sntp, .blocking_executor = io.get_executor()});
  ASSERT_TRUE(clock->set_server("new.example").has_value());
  LogCapture log("lpfr::card");
  asio::co_spawn(io, resync_sdc_time(clock), asio::detached);
  io.run();
  EXPECT_EQ(sntp->addresses(), (std::vector<std::string>{"new.example:123"}));
  const auto lines = log.lines();
  ASSERT_FALSE(lines.empty());
  // Only the last line is compared because the sync logs its own start first. The wording differs
  // from the loop's warning, so the two can be told apart in a log.
  EXPECT_EQ(lines.back(), (LogLine{spdlog::level::warn,
                                   "NTP sync against the new time server failed: NTP synchronization failed: "
                                   "Connection timed out"}));
}

}  // namespace
}  // namespace lpfr
