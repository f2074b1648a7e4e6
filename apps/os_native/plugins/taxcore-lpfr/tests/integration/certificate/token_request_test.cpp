// The token request against the real pieces: the openssl tool with the pkcs11 engine over softhsm2,
// and `openssl s_server` on 127.0.0.1:443 that requires a client certificate from the test CA.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include "token_session.hpp"

namespace lpfr {
namespace {

using namespace std::chrono_literals;
using spdlog::level::warn;
using testing::LogCapture;
using testing::LogLine;
using testing::ScopedEnv;
using testing::TlsServer;

// The JSON body the server sends, and kToken below is what the parser must make of it, so the two
// change together. The 2099 expiry lies well past the 2030 clock of TestSession, which the reuse
// test at the end depends on.
constexpr const char* kJson = R"({"token":"eyJhbGciOi.test","expiresAt":"2099-01-01T00:00:00Z"})";
const TaxcoreToken kToken{"eyJhbGciOi.test", "2099-01-01T00:00:00Z"};

// Each test gets a fresh fixture, so a test may change `settings` freely; `pki` is a reference to
// one set of files shared by all tests.
class TokenRequest : public ::testing::Test {
 protected:
  void SetUp() override {
    LPFR_REQUIRE_PKI(pki);
    // Set only after the PKI requirement above, which is why `conf_` is an optional filled here
    // and not at construction.
    conf_.emplace("SOFTHSM2_CONF", pki.at("SOFTHSM2_CONF"));
    settings.ca_bundle = pki.file("ca.pem");
  }

  // A server with the named certificate ("server", "untrusted", "wrong-name"), answering the token.
  std::unique_ptr<TlsServer> serve(const std::string& name, bool answer = true) {
    auto s = std::make_unique<TlsServer>(
        TlsServer::Options{pki.file(name + ".pem"), pki.file(name + ".key"), pki.file("ca.pem")});
    // ASSERT cannot be used in a function that returns a value, so this only records the failure
    // and callers repeat the check with ASSERT_TRUE.
    EXPECT_TRUE(s->ready()) << "s_server did not listen on 127.0.0.1:443: " << s->diagnostics();
    if (answer) {
      s->answer_with(testing::http_answer(kJson));
    }
    return s;
  }

  // Reads `settings` at the moment of the call, so a test adjusts them first. Tests that need the
  // handshake callback call fetch_taxcore_token directly.
  Result<TaxcoreToken> fetch(std::string_view api_url, const std::string& pin) {
    return fetch_taxcore_token(pki.file("openssl"), pki.file("card.pem"), SecretText(pin), api_url, settings);
  }

  const testing::Pki& pki = testing::shared_pki();
  std::optional<ScopedEnv> conf_;
  TokenRequestSettings settings;
};

TEST_F(TokenRequest, ATokenIsObtainedWithTheCardKeyFromAServerThatRequiresIt) {
  auto server = serve("server");
  ASSERT_TRUE(server->ready());
  const auto r = fetch("https://127.0.0.1/", pki.pin);
  ASSERT_TRUE(r) << r.error().display() << "\n" << server->diagnostics();
  EXPECT_EQ(*r, kToken);
  // The whole request is compared, so header order, line ends and the closing blank line all
  // count.
  EXPECT_EQ(server->received(),
            "GET /api/v3/sdc/token HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: application/json\r\n"
            "Content-Type: application/json\r\nConnection: close\r\n\r\n");
  // The server verified a client certificate, and it was the card's.
  EXPECT_NE(server->diagnostics().find("serialNumber = TVKSIM01"), std::string::npos) << server->diagnostics();
}

TEST_F(TokenRequest, AHostNameIsVerifiedAgainstTheServerCertificate) {
  auto server = serve("server");
  ASSERT_TRUE(server->ready());
  const auto r = fetch("https://localhost/api/v3/", pki.pin);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(*r, kToken);
  EXPECT_NE(server->received().find("\r\nHost: localhost\r\n"), std::string::npos);
}

// All three cases return the same general error; the precise reason is found only in the log. The
// last row presents the good certificate and fails because the test CA is no longer given as the
// bundle.
TEST_F(TokenRequest, AnUntrustedOrWrongNameServerGetsNoRequestAndGivesNoToken) {
  struct Case {
    const char* cert;
    const char* url;
    bool system_store;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"untrusted", "https://127.0.0.1/", false, "self-signed certificate"},
      {"wrong-name", "https://localhost/", false, "hostname mismatch"},
      {"server", "https://localhost/", true, "self-signed certificate in certificate chain"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cert);
    // Made inside the loop so that one server is destroyed before the next takes the same port.
    auto server = serve(c.cert);
    ASSERT_TRUE(server->ready());
    if (c.system_store) {
      settings.ca_bundle.reset();
    }
    LogCapture log("lpfr::taxcore");
    const auto r = fetch(c.url, pki.pin);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "Smartcard error: No valid JSON response found");
    // The returned error alone would not show whether the request had gone out before the refusal.
    EXPECT_EQ(server->received(), "");
    const auto lines = log.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        LogLine{warn, "TaxCore server certificate verification failed: " + c.reason}),
              lines.end())
        << log.joined();
    // `settings` is shared by the cases, so a row added after a system-store one would otherwise
    // run without the test CA.
    settings.ca_bundle = pki.file("ca.pem");
  }
}

TEST_F(TokenRequest, AWrongPinIsALoginFailureNotACrash) {
  auto server = serve("server");
  ASSERT_TRUE(server->ready());
  const auto r = fetch("https://127.0.0.1/", "9999");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "Smartcard error: Failed to login: PIN incorrect");
}

TEST_F(TokenRequest, TheLiveToolHasThePinNeitherOnItsCommandLineNorInItsEnvironment) {
  // The environment check below is a plain substring search, so PIN digits that happened to be in
  // PATH could look like a leak.
  ASSERT_EQ(std::string(std::getenv("PATH") ? std::getenv("PATH") : "").find(pki.pin), std::string::npos);
  auto server = serve("server", /*answer=*/false);  // stalls until the test has looked
  ASSERT_TRUE(server->ready());
  // The fetch blocks until the server answers, and this thread has to do the answering. On an
  // early return the future's destructor waits for the fetch, before `server` is destroyed.
  auto fetched = std::async(std::launch::async, [&] { return fetch("https://127.0.0.1/", pki.pin); });
  // Once the request has arrived the tool is held waiting for its answer, so /proc can be read
  // without racing its exit.
  const auto request = server->wait_for_request(20s);
  ASSERT_TRUE(request) << server->diagnostics();

  std::optional<testing::ProcEntry> tool;
  for (const auto& child : testing::children()) {
    // s_server is a child of this process as well, so the subcommand tells the two apart.
    if (child.argv.size() > 1 && child.argv[1] == "s_client") {
      tool = child;
    }
  }
  // Answer before asserting, so that a failed check does not leave the fetch waiting.
  server->answer_with(testing::http_answer(kJson));
  ASSERT_TRUE(tool) << "the openssl child was not found in /proc";
  EXPECT_EQ(tool->argv[0], (pki.file("openssl") / "openssl").string());
  // "fd:3" is OpenSSL's form for reading a pass phrase from descriptor 3, so the argument names
  // the channel and not the PIN.
  EXPECT_NE(std::find(tool->argv.begin(), tool->argv.end(), "fd:3"), tool->argv.end());
  for (const auto& a : tool->argv) {
    EXPECT_EQ(a.find(pki.pin), std::string::npos) << "argument: " << a;
  }
  EXPECT_NE(std::find(tool->environ.begin(), tool->environ.end(),
                      "OPENSSL_CONF=" + (pki.file("openssl") / "openssl.cnf").string()),
            tool->environ.end());
  for (const auto& e : tool->environ) {
    EXPECT_EQ(e.find(pki.pin), std::string::npos) << "environment: " << e;
  }

  const auto r = fetched.get();
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(*r, kToken);
}

TEST_F(TokenRequest, AServerThatNeverAnswersIsLeftAtTheTimeBoundAndTheToolEnded) {
  auto server = serve("server", /*answer=*/false);
  ASSERT_TRUE(server->ready());
  settings.time_bound = 2s;
  const auto started = std::chrono::steady_clock::now();
  // The handshake, where the card's key signs, is over long before the wait for the answer ends.
  int handshakes = 0;
  // Stays zero if the callback never runs, which would satisfy the comparison below; the handshake
  // count rules that out.
  std::chrono::steady_clock::duration handshake_at{};
  const auto r = fetch_taxcore_token(pki.file("openssl"), pki.file("card.pem"), SecretText(pki.pin),
                                     "https://127.0.0.1/", settings, [&] {
                                       ++handshakes;
                                       handshake_at = std::chrono::steady_clock::now() - started;
                                     });
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(r);
  EXPECT_EQ(handshakes, 1);
  // With the 2 s bound, a run of 2.1 s needs the handshake reported before 1.1 s.
  EXPECT_LT(handshake_at, took - 1s);
  EXPECT_EQ(r.error().kind(), LpfrError::Kind::Io);
  EXPECT_EQ(r.error().display(), "The TaxCore token request did not finish within 2 s");
  EXPECT_LT(took, 10s);
  // The server is our child too; the tool is not any more.
  for (const auto& child : testing::children()) {
    EXPECT_FALSE(child.argv.size() > 1 && child.argv[1] == "s_client");
  }
}

// A peer that takes the connection but never starts TLS: the tool is ended at the handshake bound, and
// the handshake is never reported over.
TEST_F(TokenRequest, APeerThatNeverHandsShakesIsLeftAtTheHandshakeBound) {
  // Close-on-exec keeps the tool from inheriting the listening socket.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(443);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0) << std::strerror(errno);
  // Nothing calls accept: the kernel completes the TCP connection from the backlog, and the
  // client's TLS hello then goes unanswered.
  ASSERT_EQ(::listen(fd, 4), 0);
  settings.handshake_bound = 1s;
  // Far above the handshake bound, so ending in under 10 s shows which of the two applied.
  settings.time_bound = 30s;
  int handshakes = 0;
  const auto started = std::chrono::steady_clock::now();
  const auto r = fetch_taxcore_token(pki.file("openssl"), pki.file("card.pem"), SecretText(pki.pin),
                                     "https://127.0.0.1/", settings, [&] { ++handshakes; });
  const auto took = std::chrono::steady_clock::now() - started;
  ::close(fd);
  ASSERT_FALSE(r);
  EXPECT_EQ(handshakes, 0);
  EXPECT_EQ(r.error().display(), "The TaxCore token request did not connect within 1 s");
  EXPECT_LT(took, 10s);
}

// Goes through get_token, which works on a session, where the tests above call the fetch itself.
TEST_F(TokenRequest, ASecondCallWithinTheTokensValidityRunsNoChild) {
  testing::CountingTool tool(pki);
  auto session = testing::TestSession::connected(pki.pin, pki.file("card.pem"));
  session.on_reconnect = [](const SecretText&) { return Result<void>{}; };
  auto server = serve("server");
  ASSERT_TRUE(server->ready());
  const auto first = get_token(session, "https://127.0.0.1/", tool.dir(), settings);
  ASSERT_TRUE(first) << first.error().display();
  EXPECT_EQ(*first, kToken);
  EXPECT_EQ(tool.runs(), 1);
  // With the server gone, the second call can succeed only from the token the session already
  // holds.
  server->stop();  // nothing answers any more

  const auto second = get_token(session, "https://127.0.0.1/", tool.dir(), settings);
  ASSERT_TRUE(second) << second.error().display();
  EXPECT_EQ(*second, kToken);
  EXPECT_EQ(tool.runs(), 1);
}

}  // namespace
}  // namespace lpfr
