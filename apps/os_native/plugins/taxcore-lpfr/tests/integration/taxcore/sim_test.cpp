// The double's own promises that the client's tests and the token request rely on: the token endpoint
// takes the token request as the card's client sends it and only with the card's certificate; the
// other endpoints want a live token.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/taxcore_sim.hpp"
#include "taxcore/taxcore_api.hpp"

namespace lpfr {
namespace {

using testing::Pki;
using testing::run_child;
using testing::run_sync;
using testing::Sim;

// The token request exactly as the card's client writes it into the openssl tool.
constexpr const char* kTokenRequest =
    "GET /api/v3/sdc/token HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: application/json\r\n"
    "Content-Type: application/json\r\nConnection: close\r\n\r\n";

class TaxcoreSim : public ::testing::Test {
 protected:
  void SetUp() override {
    // The third argument replaces a value that is already set, so a proxy configured on the
    // machine can't catch the requests to the loopback address.
    setenv("NO_PROXY", "127.0.0.1", 1);
    auto pki = testing::test_pki();
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs with an unfilled
    // pki_.
    ASSERT_TRUE(pki) << "the test PKI could not be made";
    pki_ = *pki;
    taxcore_api::ClientSettings s;
    s.ca_bundle = pki_.file("ca.pem");
    taxcore_api::set_client_settings(s);
  }
  // The client settings outlive a single test, so they go back to the defaults here and the test
  // CA doesn't leak into the next one.
  void TearDown() override { taxcore_api::set_client_settings({}); }

  // The answer the openssl tool prints for the token request; cert and key empty: no client certificate.
  std::string token_request(const Sim& sim, const std::string& cert, const std::string& key) const {
    // By default s_client carries on after a failed server check; -verify_return_error ends the
    // handshake instead, and -verify_ip ties the certificate to the address. -quiet keeps session
    // details out of the output and also makes the tool read on after its input ends, until the
    // server closes, which the request's "Connection: close" asks for.
    std::vector<std::string> argv = {"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(sim.https_port()),
                                     "-CAfile", pki_.file("ca.pem"), "-verify_return_error", "-verify_ip",
                                     "127.0.0.1", "-quiet"};
    if (!cert.empty()) {
      argv.insert(argv.end(), {"-cert", pki_.file(cert), "-key", pki_.file(key)});
    }
    // Only the output is handed back. If the handshake fails, it holds no HTTP status line, and
    // the callers' searches for one fail and print what came instead.
    return run_child(argv, kTokenRequest).out;
  }

  Pki pki_;
};

TEST_F(TaxcoreSim, TokenEndpointTakesTheCardsRequestWithItsCertificate) {
  auto sim = Sim::start(pki_, {});
  ASSERT_TRUE(sim);
  // Both values go hex-coded, so each stays one word without spaces in the command. The decoded
  // text must come back in the JSON answer checked below.
  sim->ok("TOKEN " + testing::hex("T-123") + " " + testing::hex("2030-01-01T00:00:00+00:00"));
  const std::string out = token_request(*sim, "card.pem", "card.key");
  EXPECT_NE(out.find("HTTP/1.1 200 OK\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find(R"({"token":"T-123","expiresAt":"2030-01-01T00:00:00+00:00"})"), std::string::npos) << out;
  const auto log = sim->log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].endpoint, "token");
  EXPECT_EQ(log[0].client_cert, "verified");
  EXPECT_EQ(log[0].target, "/api/v3/sdc/token");
  // The vectors are compared whole, so an added, missing, renamed or reordered header fails the
  // test.
  EXPECT_EQ(log[0].headers, (std::vector<std::pair<std::string, std::string>>{{"Host", "127.0.0.1"},
                                                                             {"Accept", "application/json"},
                                                                             {"Content-Type", "application/json"},
                                                                             {"Connection", "close"}}));
  EXPECT_EQ(log[0].body, "");
}

TEST_F(TaxcoreSim, TokenEndpointRefusesWithoutTheCardsCertificate) {
  auto sim = Sim::start(pki_, {});
  ASSERT_TRUE(sim);
  struct Case {
    const char* name;
    const char* cert;
    const char* key;
    // What the double must have logged as client_cert for this case.
    const char* seen;
  };
  // The empty names make token_request leave out -cert and -key. The second case does send a
  // certificate, but one that ca.pem did not issue.
  const std::vector<Case> cases = {
      {"no client certificate", "", "", "none"},
      {"a certificate from another CA", "untrusted.pem", "untrusted.key", "unverified"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without the reset, the second case would also find the first one's log entry, and the size
    // check of 1 would fail.
    sim->reset();
    const std::string out = token_request(*sim, c.cert, c.key);
    EXPECT_NE(out.find("HTTP/1.1 401 Unauthorized\r\n"), std::string::npos) << out;
    EXPECT_EQ(out.find('{'), std::string::npos) << "no token-like answer: " << out;
    const auto log = sim->log();
    ASSERT_EQ(log.size(), 1u);
    // The refusal is an HTTP answer and not a broken handshake: the request is read and logged
    // even with no certificate or an unverified one.
    EXPECT_EQ(log[0].client_cert, c.seen);
  }
}

TEST_F(TaxcoreSim, OtherEndpointsWantALiveToken) {
  auto sim = Sim::start(pki_, {});
  ASSERT_TRUE(sim);
  // An issued token is live at once.
  const std::string out = token_request(*sim, "card.pem", "card.key");
  ASSERT_NE(out.find(R"({"token":"sim-token-1","expiresAt":")"), std::string::npos) << out;
  struct Case {
    const char* token;
    bool accepted;
  };
  // Only sim-token-1 was issued above; sim-token-2 is well formed but was never handed out, and
  // the last case sends an empty token.
  for (const auto& c : std::vector<Case>{{"sim-token-1", true}, {"sim-token-2", false}, {"", false}}) {
    SCOPED_TRACE(c.token);
    auto r = run_sync(taxcore_api::get_init_commands(sim->base_url(), c.token));
    if (c.accepted) {
      ASSERT_TRUE(r) << r.error().display();
      EXPECT_TRUE(r->empty());
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().display(),
                "Smartcard error: Get initialization commands request failed with status: 401 Unauthorized - ");
    }
  }
  // The public endpoints need none.
  EXPECT_TRUE(run_sync(taxcore_api::get_environments(sim->base_url())));
}

TEST_F(TaxcoreSim, ReportedCommandsLeaveTheQueue) {
  auto sim = Sim::start(pki_, {});
  ASSERT_TRUE(sim);
  // Makes "t" acceptable directly, so this test needs no token request through the openssl tool.
  sim->live_token("t");
  // The slash in the id matters: the report for a/1 further down must reach the double as this one
  // id, or the command would stay in the queue.
  sim->queue("a/1", R"({"commandId":"a/1","type":1,"payload":"pool.ntp.org","uid":"U"})");
  sim->queue("b", R"({"commandId":"b","type":2,"payload":"https://v/","uid":"U"})");
  ASSERT_TRUE(run_sync(taxcore_api::notify_command_processed(sim->base_url(), "t", "b", false)));
  auto both = run_sync(taxcore_api::notify_online_status(sim->base_url(), "t", true));
  ASSERT_TRUE(both) << both.error().display();
  EXPECT_EQ(both->size(), 2u) << "a false report keeps the command";
  ASSERT_TRUE(run_sync(taxcore_api::notify_command_processed(sim->base_url(), "t", "a/1", true)));
  auto left = run_sync(taxcore_api::get_init_commands(sim->base_url(), "t"));
  ASSERT_TRUE(left) << left.error().display();
  // Only b is left, since its report was false and a/1's was true. The four fields are commandId,
  // type, payload and uid, in that order.
  EXPECT_EQ(*left, (std::vector<Command>{{"b", 2, "https://v/", "U"}}));
}

}  // namespace
}  // namespace lpfr
