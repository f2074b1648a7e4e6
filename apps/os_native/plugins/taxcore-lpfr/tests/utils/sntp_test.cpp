/*
 * Checks the SNTP client from its parts up to a whole exchange over UDP on the loopback address.
 * The timestamp conversion, the request bytes and the reply checks are first tested on plain byte
 * arrays, with no socket involved. The query tests then run the client against a fake server whose
 * responder answers well, alters the echoed nonce or stays silent. The nonce ties these together:
 * the client puts it into the request's transmit field, a server copies it into the originate
 * field, and a reply without it is refused.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "fake_sntp_server.hpp"
#include "utils/sdc_time.hpp"
#include "codec/time_text.hpp"

namespace lpfr {
namespace {

using testing::Bytes;
using testing::FakeSntpServer;
using testing::make_reply;
using testing::ReplyFields;

Timestamp utc(const char* rfc3339) { return parse_rfc3339(rfc3339).value(); }

// 2024-01-01T00:00:00Z is Unix 1704067200, NTP 1704067200 + 2208988800 = 3913056000 = 0xE93C7F00.
constexpr std::uint32_t kNewYear2024 = 0xE93C'7F00;

// The two 32-bit halves of an NTP timestamp, the fraction counting in units of 2^-32 s.
struct NtpCase {
  std::uint32_t seconds;
  std::uint32_t fraction;
  const char* expected;
};

// The top bit of the seconds picks the era. 0x80000000 is 2147483648, less 2208988800 gives Unix
// -61505152, in January 1968; 0 has the bit clear, so 2^32 is added first and gives Unix
// 2085978496, in 2036. Fractions are cut, not rounded: 0xFFFFFFFF must stay at 999999999 ns and
// not carry into the next second.
TEST(NtpTimestamp, ConvertsBothErasAndTheFraction) {
  const std::vector<NtpCase> cases = {
      {2'208'988'800U, 0, "1970-01-01T00:00:00Z"},
      {2'208'988'800U, 0x8000'0000U, "1970-01-01T00:00:00.5Z"},
      {2'208'988'800U, 0x4000'0000U, "1970-01-01T00:00:00.25Z"},
      {2'208'988'800U, 0xFFFF'FFFFU, "1970-01-01T00:00:00.999999999Z"},
      {2'208'988'800U, 1, "1970-01-01T00:00:00Z"},  // 2^-32 s truncates to 0 ns
      {kNewYear2024, 0, "2024-01-01T00:00:00Z"},
      // The earliest instant of era 0 that is still read in era 0, and its last one.
      {0x8000'0000U, 0, "1968-01-20T03:14:08Z"},
      {0xFFFF'FFFFU, 0, "2036-02-07T06:28:15Z"},
      // Seconds below 2^31 are the next era: 2^32 s after 1900-01-01.
      {0, 0, "2036-02-07T06:28:16Z"},
      {0x7FFF'FFFFU, 0, "2104-02-26T09:42:23Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ntp_to_timestamp(c.seconds, c.fraction), utc(c.expected)) << c.expected;
  }
}

TEST(SntpRequest, IsAClientRequestCarryingTheNonce) {
  // Eight different bytes, so that a wrong byte order or a shifted field shows in the comparison.
  const auto p = sntp_request(0x0102'0304'0506'0708ULL);
  Bytes expected(48, 0);
  // 0x1B is 00 011 011 in binary: leap 0, version 3, mode 3 (client).
  expected[0] = 0x1B;
  // The nonce is big-endian in bytes 40 to 47: byte 40 holds 1 and byte 47 holds 8.
  for (std::uint8_t i = 0; i < 8; ++i) {
    expected[40 + i] = static_cast<std::uint8_t>(i + 1);
  }
  EXPECT_EQ(Bytes(p.begin(), p.end()), expected);
}

// One reply to judge; the error is compared as a whole text, so a change of wording in the client
// must be made here too.
struct ReplyCase {
  const char* name;
  ReplyFields fields;
  const char* error;  // nullptr: accepted
};

TEST(SntpReply, AcceptsOnlyAServerAnswerToOurRequest) {
  constexpr std::uint64_t kNonce = 0x1122'3344'5566'7788ULL;
  const auto request = sntp_request(kNonce);
  const Bytes req(request.begin(), request.end());
  // Each refused row spoils a single field of an otherwise good reply, so its message can come
  // only from the check for that field.
  const std::vector<ReplyCase> cases = {
      {"good v4", {.transmit_seconds = kNewYear2024}, nullptr},
      {"good v3", {.version = 3, .transmit_seconds = kNewYear2024}, nullptr},
      {"stratum 1", {.stratum = 1, .transmit_seconds = kNewYear2024}, nullptr},
      {"stratum 15", {.stratum = 15, .transmit_seconds = kNewYear2024}, nullptr},
      {"leap warning", {.leap = 1, .transmit_seconds = kNewYear2024}, nullptr},
      {"with extension bytes", {.transmit_seconds = kNewYear2024, .length = 68}, nullptr},
      {"short", {.transmit_seconds = kNewYear2024, .length = 47}, "Invalid NTP reply: 47 bytes (expected at least 48)"},
      {"empty", {.transmit_seconds = kNewYear2024, .length = 0}, "Invalid NTP reply: 0 bytes (expected at least 48)"},
      {"client mode", {.mode = 3, .transmit_seconds = kNewYear2024}, "Invalid NTP reply: mode 3 (expected 4, server)"},
      {"broadcast", {.mode = 5, .transmit_seconds = kNewYear2024}, "Invalid NTP reply: mode 5 (expected 4, server)"},
      {"version 2", {.version = 2, .transmit_seconds = kNewYear2024}, "Invalid NTP reply: version 2 (expected 3 or 4)"},
      {"unsynchronised",
       {.leap = 3, .transmit_seconds = kNewYear2024},
       "Invalid NTP reply: server clock not synchronized (leap indicator 3)"},
      {"kiss of death",
       {.stratum = 0, .transmit_seconds = kNewYear2024},
       "Invalid NTP reply: stratum 0 (expected 1-15)"},
      {"stratum 16",
       {.stratum = 16, .transmit_seconds = kNewYear2024},
       "Invalid NTP reply: stratum 16 (expected 1-15)"},
      {"wrong origin",
       {.echo_origin = false, .transmit_seconds = kNewYear2024},
       "Invalid NTP reply: originate timestamp does not match the request"},
      {"zero transmit", {.transmit_seconds = 0}, "Invalid NTP reply: transmit timestamp is zero"},
  };
  for (const auto& c : cases) {
    const Bytes reply = make_reply(req, c.fields);
    const auto got = read_sntp_reply(reply, kNonce);
    // The assertions come before the value or the error is read, because a result holds just one
    // of the two.
    if (c.error == nullptr) {
      ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().display();
      EXPECT_EQ(*got, utc("2024-01-01T00:00:00Z")) << c.name;
    } else {
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_EQ(got.error().display(), c.error) << c.name;
    }
  }
}

TEST(SntpQuery, ReadsTheTransmitTimeOfTheFakeServer) {
  FakeSntpServer server([](const Bytes& request) {
    return make_reply(request, {.transmit_seconds = kNewYear2024, .transmit_fraction = 0x8000'0000U});
  });
  const auto got = sntp_query(server.address(), std::chrono::milliseconds(2000));
  ASSERT_TRUE(got.has_value()) << got.error().display();
  EXPECT_EQ(*got, utc("2024-01-01T00:00:00.5Z"));

  // The server records a request before it answers, so after a successful query the request is
  // already in the list.
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1U);
  const Bytes& r = requests[0];
  ASSERT_EQ(r.size(), 48U);
  EXPECT_EQ(r[0], 0x1B);
  // Bytes 1 to 39 are zero: the request gives away nothing but its first byte and the nonce.
  EXPECT_EQ(Bytes(r.begin() + 1, r.begin() + 40), Bytes(39, 0));
  // A zero nonce would be matched by any reply that leaves its originate field empty.
  EXPECT_NE(Bytes(r.begin() + 40, r.end()), Bytes(8, 0)) << "the nonce must not be zero";
}

TEST(SntpQuery, EachRequestCarriesAFreshNonce) {
  FakeSntpServer server([](const Bytes& request) { return make_reply(request, {.transmit_seconds = kNewYear2024}); });
  ASSERT_TRUE(sntp_query(server.address(), std::chrono::milliseconds(2000)).has_value());
  ASSERT_TRUE(sntp_query(server.address(), std::chrono::milliseconds(2000)).has_value());
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2U);
  // A repeated nonce would let an answer to the first request pass as an answer to the second.
  EXPECT_NE(Bytes(requests[0].begin() + 40, requests[0].end()), Bytes(requests[1].begin() + 40, requests[1].end()));
}

TEST(SntpQuery, RefusesAForgedReply) {
  // Answers with another request's timestamp in the originate field, as an off-path forger would.
  FakeSntpServer server([](const Bytes& request) {
    Bytes forged = make_reply(request, {.transmit_seconds = kNewYear2024});
    // Byte 31 is the last of the originate field (24 to 31); one flipped bit there must be enough
    // for a refusal.
    forged[31] ^= 0x01;
    return forged;
  });
  const auto got = sntp_query(server.address(), std::chrono::milliseconds(2000));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().display(), "Invalid NTP reply: originate timestamp does not match the request");
}

TEST(SntpQuery, ASilentServerRunsIntoTheTimeBound) {
  // An empty optional makes the server take the request and send nothing back.
  FakeSntpServer server([](const Bytes&) { return std::optional<Bytes>(); });
  const auto start = std::chrono::steady_clock::now();
  const auto got = sntp_query(server.address(), std::chrono::milliseconds(200));
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().display(), "Connection timed out");
  // The lower bound shows that the client waited its full time; the upper one is wide so that a
  // busy machine does not fail the test.
  EXPECT_GE(waited, std::chrono::milliseconds(200));
  EXPECT_LT(waited, std::chrono::milliseconds(3000));
}

TEST(SntpQuery, RefusesAnAddressWithoutAUsablePort) {
  EXPECT_EQ(sntp_query("127.0.0.1", std::chrono::milliseconds(100)).error().display(), "invalid socket address");
  // 70000 is above 65535, the highest UDP port, and gets a different message from a missing port.
  EXPECT_EQ(sntp_query("127.0.0.1:70000", std::chrono::milliseconds(100)).error().display(), "invalid port value");
}

}  // namespace
}  // namespace lpfr
