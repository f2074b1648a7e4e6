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
              [dir = openssl_dir_](AppOptions& o) { o.openssl_dir = [dir]() -> Result<fs::path> { return dir; }; });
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

  std::shared_ptr<PassGate> gate_ = std::make_shared<PassGate>();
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
  const auto db = app_->smartcard()->database();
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
  // The two token requests of the follow-up are refused.
  double_->script("token", "answer", 500, "no");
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
  EXPECT_EQ(follow_up_requests(), (std::vector<std::string>{"GET /api/v3/sdc/token ", "GET /api/v3/sdc/token "}));
}

}  // namespace
}  // namespace lpfr::testing
