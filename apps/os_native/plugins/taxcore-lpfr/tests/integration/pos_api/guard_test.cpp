// The POS API's guards over real HTTP on loopback: who may call it (Origin, Host, the preflight),
// RequestId values it refuses, and clients that are slow, large or many.
#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "support/api_log_capture.hpp"
#include "support/http_client.hpp"
#include "served_api.hpp"

// POSIX leaves the declaration of environ to the program. AChildProgramDoesNotKeepThePort passes
// it to posix_spawnp so the child gets this process's environment.
extern char** environ;

#if defined(__SANITIZE_ADDRESS__)
#define LPFR_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The test is nested, not joined to the #elif with &&, because a preprocessor without
// __has_feature could not parse the call in the same condition.
#define LPFR_TEST_ASAN 1
#endif
#endif

namespace lpfr::pos_api {
namespace {

using testing::FakeBackend;
using testing::ServedApi;
using testing::WireRequest;
using testing::WireResponse;
using Clock = std::chrono::steady_clock;

const std::string kPos = "https://pos.example.test";

// Builds the exact JSON the tests compare byte for byte. Nothing is escaped, so no argument may
// hold a quote or a backslash. error_body("Forbidden", "403") gives
// {"message":"Forbidden","modelState":[{"errors":["403"],"property":"Warning"}]}.
std::string error_body(std::string_view message, std::string_view code, std::string_view property = "Warning") {
  return R"({"message":")" + std::string(message) + R"(","modelState":[{"errors":[")" + std::string(code) +
         R"("],"property":")" + std::string(property) + R"("}]})";
}

// A connected socket to the API, or -1.
int open_connection(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  ::inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
  // When socket() has failed, connect is skipped and the negative fd falls through to the last
  // return. A failed connect closes the descriptor first, so the caller owns one only when the
  // result is 0 or more.
  if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Loops because send may take only part of the bytes. An error ends it silently, since several
// tests expect the server to close in mid-send. MSG_NOSIGNAL turns a write to a closed connection
// into an error return instead of a SIGPIPE that would end the test program.
void send_all(int fd, std::string_view bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) {
      return;
    }
    sent += static_cast<std::size_t>(n);
  }
}

// Whether the server has closed the connection within `wait` (any bytes before the end are read).
bool closed_within(int fd, std::chrono::milliseconds wait) {
  const auto end = Clock::now() + wait;
  char buf[4096];
  while (Clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    // The clock may pass `end` after the loop's check, and a negative timeout would make poll wait
    // without limit. The lower bound of 1 ms prevents that, and it also stops a remainder such as
    // 0.4 ms, cut to 0, from spinning.
    if (::poll(&p, 1, static_cast<int>(std::max<long>(left, 1))) <= 0) {
      continue;
    }
    // 0 is an orderly close and a negative result is an error such as a reset; both count as
    // closed. Bytes that do arrive are dropped and the wait goes on until `end`.
    if (::recv(fd, buf, sizeof buf, 0) <= 0) {
      return true;
    }
  }
  return false;
}

// The second number in statm is the resident set in pages, hence the multiplication by the page
// size. The result is 0 if the file cannot be read.
std::size_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0;
  std::size_t resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// GoogleTest builds a new fixture for each test, so the backend's counters and recorded PINs start
// afresh. The server and the test body share the same backend_, which is how a test sees what work
// a request caused.
class Guards : public ::testing::Test {
 protected:
  PosApiContext context(bool lan = false) {
    PosApiContext ctx{backend_, {}};
    ctx.access.allowed_origins = parse_allowed_origins(kPos);
    ctx.access.lan_access = lan;
    // A fixed answer in place of the machine's real addresses, so the Host cases do not depend on
    // the network where the tests run.
    ctx.access.is_own_address = [](std::string_view ip) { return ip == "192.0.2.7"; };
    return ctx;
  }
  std::shared_ptr<FakeBackend> backend_ = std::make_shared<FakeBackend>();
};

// The backend is set up as ready before the server starts, so a request that slipped past the
// Origin check would have something to act on. The zero counters after all 25 exchanges (5 origins
// by 5 requests) then show that the refusal came first.
TEST_F(Guards, AForeignOriginIsRefusedBeforeAnyWorkAndGetsNoCorsHeader) {
  backend_->connected = true;
  backend_->present = true;
  backend_->pin_verified = true;
  ServedApi api(context(), {});
  struct Case {
    std::string method;
    std::string target;
    std::string body;
  };
  // The cases rule out looser comparisons: a prefix match would accept the allowed origin with a
  // longer host, and a match that ignores case would accept the capitals. Browsers send "null" for
  // origins they will not name.
  for (const std::string origin : {"https://evil.example", "null", "https://pos.example.test.evil.example",
                                   "HTTPS://POS.EXAMPLE.TEST", "torvik://localhost.evil"}) {
    for (const Case& c : std::vector<Case>{{"POST", "/api/v3/pin", "1234"},
                                           {"POST", "/api/v3/invoices", "{}"},
                                           {"GET", "/api/v3/invoices/r-1", ""},
                                           {"GET", "/api/v3/status", ""},
                                           {"OPTIONS", "/api/v3/invoices", ""}}) {
      SCOPED_TRACE(origin + " " + c.method + " " + c.target);
      // A browser sends a cross-origin POST with text/plain without any preflight, so the refusal
      // has to come on the request itself and not only on OPTIONS.
      const auto r = testing::exchange(
          api.port(), WireRequest{c.method, c.target,
                                  {{"Origin", origin}, {"Content-Type", "text/plain"},
                                   {"Access-Control-Request-Method", "POST"}},
                                  c.body, true});
      EXPECT_EQ(r.status, 403);
      EXPECT_EQ(r.header("content-type"), "application/json");
      EXPECT_EQ(r.body, error_body("Forbidden", "403"));
      for (const auto& name : r.header_names()) {
        EXPECT_FALSE(name.starts_with("access-control-")) << name;
      }
    }
  }
  EXPECT_EQ(backend_->card_commands, 0);
  EXPECT_EQ(backend_->connects, 0);
  EXPECT_TRUE(backend_->pins_seen.empty());
  EXPECT_TRUE(backend_->signed_requests.empty());
}

// Each allowed origin must get its own value back, neither a wildcard nor a list. Vary: Origin
// goes with that, because a cache could otherwise hand one origin's answer to another.
TEST_F(Guards, AllowedOriginsGetTheirOwnCorsHeadersAndAPreflight) {
  ServedApi api(context(), {});
  for (const std::string& origin : {kPos, std::string(kDesktopOrigin)}) {
    SCOPED_TRACE(origin);
    const auto pre = testing::exchange(
        api.port(), WireRequest{"OPTIONS", "/api/v3/invoices",
                                {{"Origin", origin},
                                 {"Access-Control-Request-Method", "POST"},
                                 {"Access-Control-Request-Headers", "requestid,content-type,accept-language"}},
                                {}, true});
    EXPECT_EQ(pre.status, 204);
    EXPECT_EQ(pre.body, "");
    EXPECT_EQ(pre.header("access-control-allow-origin"), origin);
    EXPECT_EQ(pre.header("access-control-allow-methods"), "POST");
    EXPECT_EQ(pre.header("access-control-allow-headers"), "RequestId, Content-Type, Accept, Accept-Language");
    EXPECT_EQ(pre.header("access-control-max-age"), "600");
    EXPECT_EQ(pre.header("vary"), "Origin");
    // HTTP forbids Content-Length in a 204 answer, so the header must be absent, not 0.
    EXPECT_FALSE(pre.header("content-length").has_value());

    const auto pin = testing::post(api.port(), "/api/v3/pin", "1234", {{"Origin", origin}, {"RequestId", "b-1"}});
    EXPECT_EQ(pin.status, 200);
    EXPECT_EQ(pin.body, "\"0100\"");
    EXPECT_EQ(pin.header("access-control-allow-origin"), origin);
    // Without this header a browser hides RequestId from the page's script, even when the origin
    // is allowed.
    EXPECT_EQ(pin.header("access-control-expose-headers"), "RequestId");
    EXPECT_EQ(pin.header("vary"), "Origin");
    EXPECT_EQ(pin.header("requestid"), "b-1");
  }
  // The preflight of a GET route names its methods; an OPTIONS that is no preflight is still 405.
  auto r = testing::exchange(api.port(), WireRequest{"OPTIONS", "/api/v3/status",
                                                     {{"Origin", kPos}, {"Access-Control-Request-Method", "GET"}},
                                                     {}, true});
  EXPECT_EQ(r.status, 204);
  EXPECT_EQ(r.header("access-control-allow-methods"), "GET,HEAD");
  // With no Access-Control-Request-Method this is an ordinary OPTIONS request. The 405 still
  // carries the CORS header, so the page may read it.
  r = testing::exchange(api.port(), WireRequest{"OPTIONS", "/api/v3/status", {{"Origin", kPos}}, {}, true});
  EXPECT_EQ(r.status, 405);
  EXPECT_EQ(r.header("access-control-allow-origin"), kPos);
  // One PIN for each origin in the loop; the preflights added none.
  EXPECT_EQ(backend_->pins_seen, (std::vector<std::string>{"1234", "1234"}));
}

TEST_F(Guards, OnlyHostsNamingThisMachineAreServed) {
  struct Case {
    std::optional<std::string> host;
    bool lan;
    int status;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1", false, 200},          {"127.0.0.1:8989", false, 200},   {"localhost:8989", false, 200},
      {"LocalHost", false, 200},          {"[::1]:8989", false, 200},       {std::nullopt, false, 200},
      {"evil.example", false, 403},       {"evil.example:8989", false, 403}, {"localhost.evil.example", false, 403},
      {"127.0.0.2:8989", false, 403},     {"192.0.2.7:8989", false, 403},   {"127.0.0.1:80x", false, 403},
      {"192.0.2.7:8989", true, 200},      {"192.0.2.8:8989", true, 403},    {"evil.example", true, 403},
      {"0.0.0.0:8989", true, 403},        {"[::1", false, 403},             {"", false, 403},
  };
  for (const bool lan : {false, true}) {
    ServedApi api(context(lan), {});
    for (const auto& c : cases) {
      if (c.lan != lan && c.status == 403 && !lan) {
        continue;
      }
      // A row runs only in the pass with its own LAN setting: 14 rows without LAN access, 4 with
      // it.
      if (c.lan != lan) {
        continue;
      }
      SCOPED_TRACE(c.host.value_or("(none)") + (lan ? " lan" : ""));
      WireRequest req{"GET", "/api/v3/status", {}, {}, true};
      req.host = c.host;
      const auto r = testing::exchange(api.port(), req);
      EXPECT_EQ(r.status, c.status);
      if (c.status == 403) {
        EXPECT_EQ(r.body, error_body("Forbidden", "403"));
      }
    }
    // With LAN access on, the address the request came in on names this machine too.
    WireRequest req{"GET", "/api/v3/status", {}, {}, true};
    req.host = "127.0.0.1:1";
    EXPECT_EQ(testing::exchange(api.port(), req).status, 200);
  }
  EXPECT_EQ(backend_->card_commands, 0);
}

TEST_F(Guards, RequestIdsWithControlCharactersAreRefusedAndNeverEchoed) {
  ServedApi api(context(), {});
  // The length 3 keeps the NUL inside the string, which would otherwise end at "a". The last three
  // are not ASCII controls: \xc2\x85 is the UTF-8 form of the control U+0085, \xff\xfe is not
  // UTF-8, and ra\xc4 stops inside a two-byte character. A hex digit placed straight after a \x
  // escape would become part of it.
  for (const std::string& id : {std::string("a\rb"), std::string("a\nb"), std::string("a\0b", 3), std::string("a\x7f"),
                               std::string("a\x01z"), std::string("a\tb"), std::string("\xc2\x85"),
                               std::string("\xff\xfe"), std::string("ra\xc4")}) {
    SCOPED_TRACE(::testing::PrintToString(id));
    const auto r = testing::post(api.port(), "/api/v3/pin", "1234", {{"RequestId", id}});
    EXPECT_EQ(r.status, 400);
    EXPECT_FALSE(r.header("requestid").has_value());
    // Either the HTTP reader or the API's own check may refuse these values, so only the start of
    // the body is compared. The next request pins down the API's own answer in full.
    EXPECT_NE(r.body.find(R"("message":"Bad Request","modelState":[{"errors":[)"), std::string::npos) << r.body;
  }
  // One bad value of two is enough (the HTTP reader itself refuses most control characters; the API's
  // own check sees the rest).
  const auto two = testing::post(api.port(), "/api/v3/pin", "1234", {{"RequestId", "ok"}, {"RequestId", "b\xff"}});
  EXPECT_EQ(two.status, 400);
  EXPECT_EQ(two.body, error_body("Bad Request", "2805", "RequestId"));
  // This has to stay ahead of the accepted request below, which does reach the backend with its
  // PIN.
  EXPECT_TRUE(backend_->pins_seen.empty());
  // UTF-8 text and blanks inside are echoed byte for byte.
  const auto ok = testing::post(api.port(), "/api/v3/pin", "1234", {{"RequestId", "ra\xc4\x8dun 1"}});
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.header("requestid"), "ra\xc4\x8dun 1");
}

TEST_F(Guards, SlowClientsDoNotStarveOthersAndAreClosedAtTheHeadDeadline) {
  ListenerOptions options;
  options.head_deadline = std::chrono::milliseconds(1500);
  ServedApi api(context(), options);
  constexpr int kSlow = 64;
  std::vector<int> slow;
  for (int i = 0; i < kSlow; ++i) {
    const int fd = open_connection(api.port());
    ASSERT_GE(fd, 0);
    // The head has no closing blank line, so the server keeps waiting for more of X-Slow, whose
    // value the dripper thread extends.
    send_all(fd, "GET /api/v3/status HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ");
    slow.push_back(fd);
  }
  std::atomic<bool> trickle{true};
  // A byte about every 100 ms keeps each connection active, so a limit on idle time alone would
  // not close it; the deadline for the whole head must. `slow` is not changed while this thread
  // runs and so needs no lock. Put no ASSERT between here and join(): an early return would
  // destroy a joinable thread, which calls std::terminate.
  std::thread dripper([&] {
    while (trickle) {
      for (const int fd : slow) {
        send_all(fd, "a");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  for (int i = 0; i < 5; ++i) {
    const auto start = Clock::now();
    const auto r = testing::get(api.port(), "/api/v3/status");
    const auto took = Clock::now() - start;
    EXPECT_EQ(r.status, 200);
    // One second is below the 1.5 s head deadline, so a first request that had to wait for the
    // slow clients to be dropped would fail here.
    EXPECT_LT(took, std::chrono::seconds(1));
  }
  // Still sending, they are closed once the deadline for the whole head has passed.
  int closed = 0;
  for (const int fd : slow) {
    closed += closed_within(fd, std::chrono::milliseconds(3000)) ? 1 : 0;
  }
  trickle = false;
  // Join before closing. A closed descriptor number can be reused at once, and the thread would
  // then write its bytes into some other connection.
  dripper.join();
  for (const int fd : slow) {
    ::close(fd);
  }
  EXPECT_EQ(closed, kSlow);
}

TEST_F(Guards, LargeHeadsAre431) {
  ServedApi api(context(), {});
  const auto lines = [](int n) {
    std::vector<std::pair<std::string, std::string>> h;
    for (int i = 0; i < n; ++i) {
      h.emplace_back("X-Line-" + std::to_string(i), "v");
    }
    return h;
  };
  // The client writes Host and Connection: 98 more make the 100 allowed.
  EXPECT_EQ(testing::get(api.port(), "/api/v3/status", lines(98)).status, 200);
  for (const int n : {99, 20'000}) {
    SCOPED_TRACE(n);
    const auto r = testing::get(api.port(), "/api/v3/status", lines(n));
    EXPECT_EQ(r.status, 431);
    EXPECT_EQ(r.body, error_body("Request Header Fields Too Large", "431"));
  }
  // Only a few header lines, but 17 KiB in one of them, so it is the size and not the number of
  // lines that is refused.
  const auto big = testing::get(api.port(), "/api/v3/status", {{"X-Big", std::string(17 * 1024, 'b')}});
  EXPECT_EQ(big.status, 431);
  EXPECT_EQ(backend_->card_commands, 0);
}

TEST_F(Guards, ConnectionsFromOneAddressAreCapped) {
  ListenerOptions options;
  options.max_connections_per_address = 4;
  ServedApi api(context(), options);
  std::vector<int> held;
  // These four send nothing; being open is enough to count against the cap.
  for (int i = 0; i < 4; ++i) {
    held.push_back(open_connection(api.port()));
  }
  // The fifth is answered 503 and closed, with no request read.
  const auto refused = testing::get(api.port(), "/api/v3/status");
  EXPECT_EQ(refused.status, 503);
  EXPECT_EQ(refused.body, error_body("Service Unavailable", "503"));
  ::close(held.back());
  // Taken off the list so the loop at the end does not close the same number twice.
  held.pop_back();
  int status = 0;
  // The server notices the closed connection in its own time, so the request is tried up to 100
  // times, 10 ms apart, until the freed place can be used.
  for (int i = 0; i < 100 && status != 200; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    status = testing::get(api.port(), "/api/v3/status").status;
  }
  EXPECT_EQ(status, 200);
  for (const int fd : held) {
    ::close(fd);
  }
}

TEST_F(Guards, MemoryReturnsNearItsLevelAfterHostileRequests) {
#ifdef LPFR_TEST_ASAN
  GTEST_SKIP() << "AddressSanitizer keeps freed memory in its quarantine";
#endif
  ServedApi api(context(), {});
  // The client's own buffers are made once, before the first measure.
  const std::string body(kMaxRequestBody, '7');
  std::string many_lines = "GET /api/v3/status HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  for (int i = 0; i < 20'000; ++i) {
    many_lines += "X-Line-" + std::to_string(i) + ": vvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvv\r\n";
  }
  many_lines += "\r\n";
  const std::string big_post = "POST /api/v3/pin HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Length: " +
                               std::to_string(body.size()) + "\r\n\r\n" + body;
  // Sixteen clients at once: even numbers send the largest allowed body, odd ones the 20,000
  // header lines. They view the two shared strings without copying them, which keeps the client's
  // memory out of the measure. `c` is captured by value because the loop goes on changing it.
  const auto round = [&] {
    std::vector<std::thread> clients;
    for (int c = 0; c < 16; ++c) {
      clients.emplace_back([&, c] {
        const int fd = open_connection(api.port());
        send_all(fd, c % 2 == 0 ? std::string_view(big_post) : std::string_view(many_lines));
        ::shutdown(fd, SHUT_WR);
        (void)closed_within(fd, std::chrono::seconds(20));
        ::close(fd);
      });
    }
    for (auto& t : clients) {
      t.join();
    }
  };
  round();  // the first fills the pools and caches that stay
  const std::size_t before = resident_bytes();
  for (int i = 0; i < 4; ++i) {
    round();
  }
  const std::size_t after = resident_bytes();
  // Four rounds of 16 make 64 connections, so the 16 MiB allowance comes to 256 KiB for each.
  // Memory kept for every request would add up past it, while ordinary allocator noise should not.
  EXPECT_LT(after, before + 16 * 1024 * 1024) << "before " << before << " after " << after;
  EXPECT_EQ(testing::get(api.port(), "/api/v3/status").status, 200);
}

// A program started while the API serves (the token request's openssl) keeps neither the listening
// socket nor a connection: the port can be bound again as soon as the listener has stopped.
TEST_F(Guards, AChildProgramDoesNotKeepThePort) {
  int port = 0;
  pid_t child = 0;
  {
    ServedApi api(context(), {});
    port = api.port();
    // Held open across the spawn, so that a connection as well as the listening socket exists when
    // the child is started.
    const int held = open_connection(api.port());
    ASSERT_EQ(testing::get(api.port(), "/api/v3/attention").status, 200);
    char sleep_name[] = "sleep";
    char seconds[] = "30";
    char* argv[] = {sleep_name, seconds, nullptr};
    // No file actions are given, so the spawn itself closes nothing: a descriptor stays out of the
    // child only if it is marked close-on-exec.
    ASSERT_EQ(::posix_spawnp(&child, "sleep", nullptr, nullptr, argv, environ), 0);
    ::close(held);
  }
  // The block above has ended and destroyed the ServedApi, but the child still sleeps. Killing it
  // before this bind would release whatever it had inherited, and the test would prove nothing.
  auto again = PosApiListener::bind(pos_api_router(context()), "127.0.0.1", port);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  // The streamed part is evaluated only on failure, so error() is not called on a successful
  // result.
  EXPECT_TRUE(again) << again.error();
}

// The secret a test sends: byte i of it is secret_byte(i). It is never held whole anywhere but in
// the request buffer, which is wiped once sent, so a search cannot find its own copy.
constexpr std::size_t kSecretSize = 40;
// The bytes run D, K, R, Y, F: i = 4 gives (28 + 3) % 26 = 5, which is F. As 7 and 26 share no
// factor, 26 different letters pass before the pattern repeats.
char secret_byte(std::size_t i) { return static_cast<char>('A' + (i * 7 + 3) % 26); }

// Whether the secret is anywhere in this process's writable memory. Mappings larger than 1 GiB are
// a sanitizer's shadow, not the program's data.
bool secret_in_process_memory() {
  std::ifstream maps("/proc/self/maps");
  std::ifstream mem("/proc/self/mem", std::ios::binary);
  std::string line;
  constexpr std::size_t kPiece = 1 << 20;
  std::vector<char> chunk(kPiece + kSecretSize);
  bool found = false;
  while (!found && std::getline(maps, line)) {
    unsigned long from = 0;
    unsigned long to = 0;
    char perms[5] = {};
    // Keeps only readable and writable mappings. "[v" leaves out kernel ones such as [vvar] and
    // [vdso].
    if (std::sscanf(line.c_str(), "%lx-%lx %4s", &from, &to, perms) != 3 || perms[0] != 'r' || perms[1] != 'w' ||
        line.find("[v") != std::string::npos || to - from > (1UL << 30)) {
      continue;
    }
    for (unsigned long at = from; !found && at < to; at += kPiece) {
      // Each read runs 39 bytes past the 1 MiB step, so a secret lying across a border is whole in
      // the earlier piece. Near the end of a mapping the read is cut to what remains.
      const std::size_t want = std::min<unsigned long>(kPiece + kSecretSize - 1, to - at);
      // A short or failed read leaves error flags on the stream, and later seeks and reads would
      // do nothing until they are cleared.
      mem.clear();
      mem.seekg(static_cast<std::streamoff>(at));
      mem.read(chunk.data(), static_cast<std::streamsize>(want));
      const auto got = static_cast<std::size_t>(std::max<std::streamsize>(mem.gcount(), 0));
      // Written as a sum because got - kSecretSize would wrap round to a huge value when fewer
      // than 40 bytes were read.
      for (std::size_t i = 0; !found && i + kSecretSize <= got; ++i) {
        std::size_t k = 0;
        while (k < kSecretSize && chunk[i + k] == secret_byte(k)) {
          ++k;
        }
        found = k == kSecretSize;
      }
    }
  }
  return found;
}

TEST_F(Guards, APinBodyIsWipedFromTheServersBuffers) {
  ServedApi api(context(), {});
  // Shows that the secret is not in memory beforehand, so a hit in the second search must come
  // from this request.
  ASSERT_FALSE(secret_in_process_memory());
  std::string request;
  request.reserve(256);  // no reallocation leaves a copy behind
  request += "POST /api/v3/pin HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Length: ";
  request += std::to_string(kSecretSize);
  request += "\r\n\r\n";
  for (std::size_t i = 0; i < kSecretSize; ++i) {
    request.push_back(secret_byte(i));
  }
  const int fd = open_connection(api.port());
  send_all(fd, request);
  // Must come before the second search, since `request` is still alive then and would be found.
  // OPENSSL_cleanse is used because a compiler may drop a plain memset whose result is not read.
  OPENSSL_cleanse(request.data(), request.size());
  char answer[512];
  std::string got;
  // The request asked for Connection: close, so reading until recv gives 0 collects the whole
  // answer, head and body.
  for (ssize_t n = 0; (n = ::recv(fd, answer, sizeof answer, 0)) > 0;) {
    got.append(answer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  EXPECT_NE(got.find("\"2100\""), std::string::npos) << got;
  // Searched while `api` is still running, so its live buffers are covered and not only memory
  // released at shutdown.
  EXPECT_FALSE(secret_in_process_memory());
}

}  // namespace
}  // namespace lpfr::pos_api
