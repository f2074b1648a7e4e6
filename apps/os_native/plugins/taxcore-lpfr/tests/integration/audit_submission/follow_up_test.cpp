// The connect follow-up: after the connect command, the token with the card, the online report, the
// commands answered to it, then the initialization commands, each reported once. Through the real
// stack: softhsm2 for the certificate and the token tool, pcscd + vpcd + the card simulator, and the
// TaxCore double on 127.0.0.1:443, where the fixture certificate's API address points.
#include <stdlib.h>

#include "bench.hpp"

namespace lpfr::testing {
namespace {

namespace fs = std::filesystem;

std::string command_json(const std::string& id) {
  return "{\"commandId\":\"" + id + "\",\"type\":4,\"payload\":\"\",\"uid\":\"TVKSIM01\"}";
}

class ConnectFollowUp : public LpfrBench {
 protected:
  void SetUp() override {
    restore_extra_ = {"set cert generated"};
    prepare_card({});
    if (!ok()) {
      return;
    }
#ifndef TORVIK_TEST_PKI_DIR
    GTEST_SKIP() << "built without the TaxCore double";
#else
    const fs::path pki_dir = fs::path(TORVIK_TEST_PKI_DIR) / "card";
    use_card_pki(pki_dir, std::chrono::seconds(5));
    if (!ok()) {
      return;
    }
    expect_ok("set cert " + card_pki_["TORVIK_CARD_CERT_PEM"] + " " + (pki_dir / "card.key").string());
    expect_ok("await present 10000");

    double_ = Sim::start(Pki{pki_dir.string()}, Sim::Options{.port = 443});
    ASSERT_TRUE(double_);
    make_dir("h9-follow-up");
    start_app([gate = gate_, stop = stop_.get_token()](std::chrono::milliseconds d) { return gate->sleep(d, stop); },
              [dir = openssl_dir_, clock = clock_](AppOptions& o) {
                o.openssl_dir = [dir]() -> Result<fs::path> { return dir; };
                o.clock = [clock] { return clock->now(); };
              });
#endif
  }

  commands::Answer connect() { return call("connect", std::string(R"({"pin":")") + kPin + "\"}"); }

  // "METHOD target body" of the requests other than the connect flow's tax rates.
  std::vector<std::string> follow_up_requests() {
    std::vector<std::string> out;
    for (const auto& r : double_->log()) {
      if (r.endpoint != "tax-rates") {
        out.push_back(r.method + " " + r.target + " " + r.body);
      }
    }
    return out;
  }

  // Connects and waits until the follow-up has run its course.
  void connect_and_settle() {
    LogCapture flow("lpfr");
    const auto a = connect();
    ASSERT_TRUE(a) << a.error();
    ASSERT_TRUE(wait_for([&] { return flow.joined().find(" init command(s) on connect") != std::string::npos; },
                         std::chrono::milliseconds(30000)))
        << flow.joined();
  }

  // One sale through the command table; its post-sign submission then runs on its own.
  std::chrono::milliseconds sign() {
    const auto start = std::chrono::steady_clock::now();
    const auto a = call("sign_invoice", "{\"invoiceData\":" + std::string(kInvoice) + "}");
    EXPECT_TRUE(a) << a.error();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  }

  std::shared_ptr<PassGate> gate_ = std::make_shared<PassGate>();
  std::shared_ptr<TestClock> clock_ = std::make_shared<TestClock>();
};

TEST_F(ConnectFollowUp, AfterConnectTheDeviceReportsOnlineAndRunsTheOnlineThenTheInitCommands) {
  double_->queue("c-1", command_json("c-1"));
  // What the online report took off the queue is not there any more; the init request has its own.
  double_->script("commands", "answer", 200, "[" + command_json("c-3") + "]");
  LogCapture flow("lpfr");
  const auto a = connect();
  ASSERT_TRUE(a) << a.error();
  const std::vector<std::string> expected = {"GET /api/v3/sdc/token ", "PUT /api/v3/sdc/status true",
                                             "PUT /api/v3/sdc/commands/c-1 true", "GET /api/v3/sdc/commands ",
                                             "PUT /api/v3/sdc/commands/c-3 true"};
  ASSERT_TRUE(wait_for([&] { return follow_up_requests().size() >= expected.size(); },
                                   std::chrono::milliseconds(30000)))
      << flow.joined();
  ASSERT_TRUE(wait_for([&] { return flow.contains(spdlog::level::info, "processed 1 init command(s) on connect"); }))
      << flow.joined();
  EXPECT_EQ(follow_up_requests(), expected);
  const auto db = app_->processor_state()->database();
  auto conn = db->connection();
  ASSERT_TRUE(conn);
  auto rows = (*conn)->fetch_all("SELECT command_id || ' ' || success || ' ' || source FROM executed_commands ORDER BY command_id");
  ASSERT_TRUE(rows);
  std::vector<std::string> got;
  for (const auto& r : *rows) {
    got.push_back(r.text_at(0).value_or("?"));
  }
  EXPECT_EQ(got, (std::vector<std::string>{"c-1 1 online", "c-3 1 online"}));
  // The token the follow-up fetched is the one held now.
  const auto token = app_->smartcard()->token();
  ASSERT_TRUE(token);
  EXPECT_EQ(token->token, "sim-token-1");
}

TEST_F(ConnectFollowUp, WithoutATokenBothStepsFailAndNothingIsAsked) {
  // The follow-up's token request is refused; its second step gets that failure at once, without a
  // request of its own (the token back-off).
  double_->script("token", "answer", 500, "no");
  LogCapture flow("lpfr");
  LogCapture taxcore("lpfr::taxcore");
  const auto a = connect();
  ASSERT_TRUE(a) << a.error();
  ASSERT_TRUE(wait_for([&] {
    return flow.joined().find("failed to fetch init commands on connect: ") != std::string::npos;
  }, std::chrono::milliseconds(30000)))
      << flow.joined();
  EXPECT_NE(taxcore.joined().find("Failed to notify online status: "), std::string::npos) << taxcore.joined();
  EXPECT_EQ(follow_up_requests(), (std::vector<std::string>{"GET /api/v3/sdc/token "}));
}

// TaxCore forgot its tokens (a restart): the next submission meets 401, drops the token, fetches one
// new token and delivers with it.
TEST_F(ConnectFollowUp, ARefusedTokenIsReplacedOnceAndThePackageDelivered) {
  connect_and_settle();
  ASSERT_EQ(double_->count("token"), 1U);
  double_->forget_tokens();
  LogCapture flow("lpfr");
  sign();
  ASSERT_TRUE(wait_for([&] { return count("SELECT COUNT(*) FROM audit_packages WHERE status = 'verified'") == 1; },
                       std::chrono::milliseconds(30000)))
      << flow.joined();
  EXPECT_EQ(double_->count("token"), 2U);
  EXPECT_EQ(double_->count("audit"), 2U) << "the refused POST and the one with the new token";
  const auto token = app_->smartcard()->token();
  ASSERT_TRUE(token);
  EXPECT_EQ(token->token, "sim-token-2");
  EXPECT_EQ(count("SELECT attempts FROM audit_packages"), 0);
}

// A second 401 with the new token ends the run as TaxCore unavailable: nothing counted, no third token.
TEST_F(ConnectFollowUp, ASecondRefusalOfTheTokenEndsTheRunAsUnavailable) {
  connect_and_settle();
  double_->standing("audit", "answer", 401, "");
  LogCapture flow("lpfr");
  sign();
  const std::string line =
      "TaxCore unavailable (TaxCore answered 401 Unauthorized); audit packages are kept and sent again in 300 s";
  ASSERT_TRUE(wait_for([&] { return flow.contains(spdlog::level::warn, line); }, std::chrono::milliseconds(30000)))
      << flow.joined();
  EXPECT_EQ(double_->count("token"), 2U);
  EXPECT_EQ(double_->count("audit"), 2U);
  EXPECT_EQ(count("SELECT attempts FROM audit_packages WHERE status = 'pending'"), 0);
}

// The post-sign submission is background work of the program: after the stop, the host's wait for
// its background work covers a submission whose TaxCore answer is still awaited, so the scheduler is
// not torn down under it.
TEST_F(ConnectFollowUp, TheWaitAfterTheStopCoversAPostSignSubmissionInFlight) {
  connect_and_settle();
  double_->script("audit", "answer", 200, R"({"status":4})", 3000);
  sign();
  ASSERT_TRUE(wait_for([&] { return double_->count("audit") == 1; }, std::chrono::milliseconds(10000)));
  stop_.request_stop();
  EXPECT_FALSE(app_->wait_background_ended(std::chrono::milliseconds(1500))) << "its answer is still awaited";
  EXPECT_TRUE(app_->wait_background_ended(std::chrono::seconds(20)));
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_packages WHERE status = 'verified'"), 1);
}

// A sale or a call that waited for a silent TaxCore would wait out a 5 s bound (this bench's token
// request and connection bounds); the margin leaves room for a loaded machine and still tells the
// two apart.
constexpr auto kPaceMargin = std::chrono::milliseconds(3000);

// With TaxCore's token route silent and no token held, sales keep their own pace: the token request
// holds the card only for its handshake, and after its failure no other starts for the back-off.
TEST_F(ConnectFollowUp, WithTheTokenRouteSilentSalesKeepTheirPaceAndOneTokenRequestRunsPerBackOff) {
  connect_and_settle();
  const auto usual = sign();
  ASSERT_TRUE(wait_for([&] { return count("SELECT COUNT(*) FROM audit_packages WHERE status = 'verified'") == 1; },
                       std::chrono::milliseconds(30000)));
  app_->smartcard()->set_token(std::nullopt);
  double_->standing("token", "stall", 200);
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    EXPECT_LT(sign(), usual + kPaceMargin);
  }
  EXPECT_EQ(double_->count("token"), 2U) << "the connect's and one now";
  // The request ends at its bound (5 s here); sales in the back-off start none.
  LogCapture flow("lpfr");
  ASSERT_TRUE(wait_for([&] { return flow.joined().find("TaxCore unavailable (the token request failed: ") !=
                                    std::string::npos; },
                       std::chrono::milliseconds(30000)))
      << flow.joined();
  for (int i = 0; i < 2; ++i) {
    EXPECT_LT(sign(), usual + kPaceMargin);
  }
  // Within the back-off every caller gets the last failure at once, with no request of its own.
  const auto asked = std::chrono::steady_clock::now();
  const auto refused = on_pool(lpfr_->get_valid_token());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "The TaxCore token request did not finish within 5 s");
  EXPECT_LT(std::chrono::steady_clock::now() - asked, kPaceMargin);
  EXPECT_EQ(double_->count("token"), 2U);
  // After it, one request again.
  clock_->advance(std::chrono::seconds(60));
  EXPECT_FALSE(on_pool(lpfr_->get_valid_token()));
  EXPECT_EQ(double_->count("token"), 3U);
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_packages WHERE status = 'pending'"), 12);
}

// A peer on 443 that takes the connection and says nothing: the token request finds that out before it
// takes the card, so sales keep their pace while it waits.
TEST_F(ConnectFollowUp, WithASilentPeerOnTheTaxCorePortSalesKeepTheirPace) {
  connect_and_settle();
  const auto usual = sign();
  ASSERT_TRUE(wait_for([&] { return count("SELECT COUNT(*) FROM audit_packages WHERE status = 'verified'") == 1; },
                       std::chrono::milliseconds(30000)));
  app_->smartcard()->set_token(std::nullopt);
  double_->ok("HANDSHAKE stall");
  LogCapture flow("lpfr");
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    EXPECT_LT(sign(), usual + kPaceMargin);
  }
  ASSERT_TRUE(wait_for([&] { return flow.joined().find("TaxCore unavailable (error sending request for url (https://127.0.0.1:443/): ") !=
                                    std::string::npos; },
                       std::chrono::milliseconds(30000)))
      << flow.joined();
  EXPECT_LT(sign(), usual + kPaceMargin);
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_packages WHERE status = 'pending'"), 11);
}

}  // namespace
}  // namespace lpfr::testing
