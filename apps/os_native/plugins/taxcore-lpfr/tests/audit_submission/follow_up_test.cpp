// The connect follow-up: after the connect command, the token with the card, the online report, the
// commands answered to it, then the initialization commands, each reported once. Through the real
// stack: softhsm2 for the certificate and the token tool, pcscd + vpcd + the card simulator, and the
// TaxCore double on 127.0.0.1:443, where the fixture certificate's API address points.
#include <stdlib.h>

#include "bench.hpp"

namespace lpfr::testing {
namespace {

namespace fs = std::filesystem;

// The fixture's KEY=value lines; empty when the script failed.
std::map<std::string, std::string> make_pki(const fs::path& dir) {
  std::map<std::string, std::string> env;
#ifdef TORVIK_MAKE_CARD_PKI
  const auto r = run_child({"bash", TORVIK_MAKE_CARD_PKI, dir.string()});
  if (r.status != 0) {
    return env;
  }
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    if (const auto eq = line.find('='); eq != std::string::npos) {
      env[line.substr(0, eq)] = line.substr(eq + 1);
    }
  }
#else
  (void)dir;
#endif
  return env;
}

std::string command_json(const std::string& id) {
  return "{\"commandId\":\"" + id + "\",\"type\":4,\"payload\":\"\",\"uid\":\"TVKSIM01\"}";
}

class ConnectFollowUp : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* address = std::getenv("TORVIK_CARD_SIM_CONTROL");
    if (address == nullptr || *address == '\0') {
      GTEST_SKIP() << "TORVIK_CARD_SIM_CONTROL is not set (run under tools/isolated or scripts/services start)";
    }
#ifndef TORVIK_TEST_PKI_DIR
    GTEST_SKIP() << "built without the TaxCore double";
#else
    pki_dir_ = fs::path(TORVIK_TEST_PKI_DIR) / "card";
#endif
    card_sim_ = SimControl::from_address(address);
    ASSERT_TRUE(card_sim_);
    pki_ = make_pki(pki_dir_);
    ASSERT_FALSE(pki_.empty()) << "make-card-pki failed";
    ::setenv("SOFTHSM2_CONF", pki_["SOFTHSM2_CONF"].c_str(), 1);
    ::setenv("TORVIK_PKCS11_MODULE", pki_["TORVIK_PKCS11_MODULE"].c_str(), 1);
    openssl_dir_ = pki_["TORVIK_OPENSSL_DIR"];
    taxcore_api::ClientSettings settings;
    settings.ca_bundle = pki_["TORVIK_CA_BUNDLE"];
    settings.connect_timeout = std::chrono::seconds(5);
    settings.total_timeout = std::chrono::seconds(5);
    taxcore_api::set_client_settings(settings);

    const char* reader = std::getenv("TORVIK_PCSC_READER");
    const std::string reader_name = reader != nullptr && *reader != '\0' ? reader : "Virtual PCD 00 00";
    expect_ok("insert");
    expect_ok("await present 10000");
    before_ = card_sim_->status();
    expect_ok("force clear");
    expect_ok("delay clear");
    expect_ok(std::string("set pin ") + kPin);
    expect_ok("set tries " + before_["max_tries"]);
    expect_ok("set cert " + pki_["TORVIK_CARD_CERT_PEM"] + " " + (pki_dir_ / "card.key").string());
    expect_ok("await present 10000");

    double_ = Sim::start(Pki{pki_dir_.string()}, Sim::Options{.port = 443});
    ASSERT_TRUE(double_);

    char tmpl[] = "/tmp/h9-follow-up-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    AppOptions o;
    o.scheduler = pool_.get_executor();
    o.app_data_dir = [dir = dir_]() -> Result<fs::path> { return dir; };
    o.openssl_dir = [dir = openssl_dir_]() -> Result<fs::path> { return dir; };
    o.pos_api_port = 0;
    o.stop = stop_.get_token();
    o.sleep = [gate = gate_, stop = stop_.get_token()](std::chrono::milliseconds d) { return gate->sleep(d, stop); };
    app_ = AppHandle::create(std::move(o));
    auto set_up = setup_plugin_blocking(app_);
    ASSERT_TRUE(set_up) << set_up.error().display();
    app_->smartcard()->set_selected_reader(reader_name);
  }

  void TearDown() override {
    stop_.request_stop();
    // Every background task and thread ends on the stop; the scheduler goes only after them.
    EXPECT_TRUE(app_->wait_background_ended(std::chrono::seconds(20)));
    pool_.stop();
    pool_.join();
    app_.reset();
    std::error_code ec;
    if (!dir_.empty()) {
      fs::remove_all(dir_, ec);
    }
    if (!card_sim_ || before_.empty()) {
      return;
    }
    card_sim_->send("force clear");
    card_sim_->send("set cert generated");
    card_sim_->send("set uid " + before_["uid"]);
    card_sim_->send("set tin " + before_["tin"]);
    card_sim_->send("set tries " + before_["max_tries"]);
    card_sim_->send("insert");
    card_sim_->send("await present 10000");
  }

  void expect_ok(const std::string& line) {
    const std::string answer = card_sim_->send(line);
    ASSERT_TRUE(SimControl::ok(answer)) << line << " -> " << answer;
  }

  commands::Answer connect() {
    auto v = json::parse(std::string(R"({"pin":")") + kPin + "\"}");
    auto a = commands::call_command(app_, "connect", commands::CommandArgs(*v));
    EXPECT_TRUE(a.has_value());
    return a ? *a : commands::Answer(tl::unexpected(std::string("<not a command>")));
  }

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

  std::optional<SimControl> card_sim_;
  fs::path pki_dir_;
  std::map<std::string, std::string> pki_;
  std::map<std::string, std::string> before_;
  std::optional<Sim> double_;
  fs::path dir_;
  fs::path openssl_dir_;
  std::shared_ptr<PassGate> gate_ = std::make_shared<PassGate>();
  boost::asio::thread_pool pool_{4};
  std::stop_source stop_;
  std::shared_ptr<AppHandle> app_;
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
