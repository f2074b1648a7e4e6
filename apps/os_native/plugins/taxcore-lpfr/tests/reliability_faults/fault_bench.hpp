// Faults around the audit packages' way to TaxCore, shown through the real stack: the plugin's own
// set-up over a temporary data folder (its POS API on a free loopback port), the card simulator behind
// the real pcscd, the real SQLite store file (faults injected with triggers that RAISE(ABORT)) and the
// TaxCore double on loopback, which opens every package with TaxCore's key from the simulator.
// Skipped without the simulator's control channel.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "../audit_submission/bench.hpp"
#include "../pos_api/http_client.hpp"
#include "remote_commands.hpp"

namespace lpfr::testing {

// The text the fault triggers refuse a statement with.
inline constexpr const char* kRefusal = "store refuses";

// One sale in the POS API's form: bread of 12.34 under label A, paid in cash.
inline constexpr std::string_view kPosSale =
    R"({"invoiceType":"Normal","transactionType":"Sale","cashier":"Ana",)"
    R"("payment":[{"amount":12.34,"paymentType":"Cash"}],)"
    R"("items":[{"name":"Bread","quantity":1,"unitPrice":12.34,"labels":["A"],"totalAmount":12.34}]})";

class FaultBench : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* address = std::getenv("TORVIK_CARD_SIM_CONTROL");
    if (address == nullptr || *address == '\0') {
      GTEST_SKIP() << "TORVIK_CARD_SIM_CONTROL is not set (run under tools/isolated or scripts/services start)";
    }
    sim_ = SimControl::from_address(address);
    ASSERT_TRUE(sim_) << "unreadable TORVIK_CARD_SIM_CONTROL: " << address;
    const char* reader = std::getenv("TORVIK_PCSC_READER");
    reader_ = reader != nullptr && *reader != '\0' ? reader : "Virtual PCD 00 00";
    expect_ok("insert");
    expect_ok("await present 10000");
    before_ = sim_->status();
    for (const std::string line : {"force clear", "delay clear", "set counters 0 0 0", "set sum 0", "set limit 0"}) {
      expect_ok(line);
    }
    expect_ok(std::string("set pin ") + kPin);
    expect_ok("set tries " + before_["max_tries"]);
    expect_ok(std::string("set uid ") + kUid);
    expect_ok(std::string("set tin ") + kTin);
    expect_ok("log clear");

    pki_ = test_pki();
    ASSERT_TRUE(pki_) << "make-card-pki failed";
    double_ = Sim::start(*pki_, {});
    ASSERT_TRUE(double_);
    taxcore_api::ClientSettings settings;
    settings.ca_bundle = pki_->file("ca.pem");
    settings.connect_timeout = std::chrono::seconds(5);
    settings.total_timeout = std::chrono::seconds(5);
    taxcore_api::set_client_settings(settings);
    double_->live_token(kToken);
    const std::string key = sim_->send("get taxcore-key");
    ASSERT_TRUE(SimControl::ok(key)) << key;
    double_->ok("AUDITKEY " + key.substr(key.rfind(' ') + 1));

    char tmpl[] = "/tmp/h21-reliability-faults-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;

    named_logger("lpfr")->set_level(spdlog::level::debug);
    AppOptions o;
    o.scheduler = pool_.get_executor();
    o.app_data_dir = [dir = dir_]() -> Result<std::filesystem::path> { return dir; };
    // Never run: the tests hand the token in, as the token tool would.
    o.openssl_dir = [dir = dir_]() -> Result<std::filesystem::path> { return dir / "openssl"; };
    o.pos_api_port = 0;
    o.on_pos_api_listening = [this](const std::string&, int port) { port_ = port; };
    o.stop = stop_.get_token();
    o.sleep = [gate = gate_, stop = stop_.get_token()](std::chrono::milliseconds d) { return gate->sleep(d, stop); };
    app_ = AppHandle::create(std::move(o));
    auto set_up = setup_plugin_blocking(app_);
    ASSERT_TRUE(set_up) << set_up.error().display();
    ASSERT_TRUE(wait_for([this] { return port_.load() != 0; })) << "the POS API did not listen";
    card_ = app_->smartcard();
    ASSERT_TRUE(card_);
    db_ = card_->database();
    ASSERT_TRUE(db_);
    lpfr_ = app_->taxcore();
    ASSERT_TRUE(lpfr_);
    card_->set_selected_reader(reader_);
    connect_card();
    ASSERT_TRUE(db_->store_tax_rates(kUid, bench_rates()));
    ASSERT_TRUE(db_->store_verification_url(kUid, "https://tap.example.test/v/?vl="));
  }

  void TearDown() override {
    stop_.request_stop();
    // Every background task and thread ends on the stop; the scheduler goes only after them.
    if (app_) {
      EXPECT_TRUE(app_->wait_background_ended(std::chrono::seconds(20)));
    }
    lpfr_.reset();
    db_.reset();
    card_.reset();
    app_.reset();
    pool_.stop();
    pool_.join();
    std::error_code ec;
    if (!dir_.empty()) {
      std::filesystem::remove_all(dir_, ec);
    }
    if (!sim_ || before_.empty()) {
      return;
    }
    sim_->send("force clear");
    sim_->send("delay clear");
    sim_->send("set sum " + before_["sum"]);
    sim_->send("set limit " + before_["limit"]);
    sim_->send("set counters " + before_["sale"] + " " + before_["refund"] + " " + before_["total"]);
    sim_->send("set uid " + before_["uid"]);
    sim_->send("set tin " + before_["tin"]);
    sim_->send("set tries " + before_["max_tries"]);
    sim_->send("insert");
    sim_->send("await present 10000");
  }

  // What a connect leaves: the session with the PIN verified, the identity active in the store and
  // cached with its folders, and the token the token tool would have fetched.
  void connect_card() {
    auto stored = db_->store_taxpayer_info(bench_taxpayer());
    ASSERT_TRUE(stored) << stored.error().display();
    auto c = card_->connect(kPin);
    ASSERT_TRUE(c) << c.error().display();
    card_->set_taxpayer_info(bench_taxpayer());
    ASSERT_TRUE(card_->init_paths(kUid));
    card_->set_token(TaxcoreToken{kToken, "2099-01-01T00:00:00+00:00"});
  }

  void expect_ok(const std::string& line) {
    const std::string answer = sim_->send(line);
    ASSERT_TRUE(SimControl::ok(answer)) << line << " -> " << answer;
  }

  void use_double() { card_->set_api_url(double_->base_url()); }

  commands::Answer call(std::string_view name, const std::string& args_json = "{}") {
    auto v = json::parse(args_json);
    EXPECT_TRUE(v) << args_json;
    auto a = commands::call_command(app_, name, commands::CommandArgs(v ? *v : json::Value{}));
    EXPECT_TRUE(a.has_value()) << name << " is not a command";
    return a ? *a : commands::Answer(tl::unexpected(std::string("<not a command>")));
  }

  void sign() {
    const auto a = call("sign_invoice", "{\"invoiceData\":" + std::string(kInvoice) + "}");
    ASSERT_TRUE(a) << a.error();
  }

  // Signs `n` invoices while no TaxCore address is known, so that each post-sign submission ends at
  // the address and leaves the rows as the signing wrote them.
  void sign_offline(int n) {
    card_->set_api_url(std::nullopt);
    LogCapture flow("lpfr");
    for (int i = 0; i < n; ++i) {
      sign();
    }
    const std::string line =
        "post-sign audit package submission failed (will retry via sweep): Smartcard error: No API URL available. "
        "Please connect first.";
    ASSERT_TRUE(wait_for([&] { return flow.count(spdlog::level::warn, line) == static_cast<std::size_t>(n); }))
        << flow.joined();
  }

  // One sale posted to the POS API as a POS client sends it.
  WireResponse pos_sale(const std::string& request_id) {
    return post(static_cast<std::uint16_t>(port_.load()), "/api/v3/invoices", std::string(kPosSale),
                {{"Content-Type", "application/json"}, {"RequestId", request_id}});
  }

  Result<std::uint64_t> sweep() {
    auto done = boost::asio::co_spawn(pool_, lpfr_->submit_pending_audit_packages(), boost::asio::use_future);
    return done.get();
  }

  Result<bool> poll() {
    auto done = boost::asio::co_spawn(pool_, poll_commands(lpfr_), boost::asio::use_future);
    return done.get();
  }

  std::int64_t count(const std::string& statement) {
    auto conn = db_->connection();
    EXPECT_TRUE(conn);
    if (!conn) {
      return -1;
    }
    auto row = (*conn)->fetch_optional(statement);
    EXPECT_TRUE(row && *row) << statement;
    return row && *row ? (*row)->int64_at(0).value_or(-1) : -1;
  }

  void sql(const std::string& statement) {
    auto conn = db_->connection();
    ASSERT_TRUE(conn);
    auto r = (*conn)->execute(statement);
    ASSERT_TRUE(r) << statement;
  }

  // A trigger that refuses every `event` ("INSERT", "UPDATE OF status", ...) on `table` (WHEN `when`).
  void refuse(const std::string& name, const std::string& event, const std::string& table,
              const std::string& when = "1") {
    sql("CREATE TRIGGER " + name + " BEFORE " + event + " ON " + table + " WHEN " + when +
        " BEGIN SELECT RAISE(ABORT, '" + kRefusal + "'); END");
  }

  std::vector<std::int64_t> ids() {
    std::vector<std::int64_t> out;
    auto conn = db_->connection();
    EXPECT_TRUE(conn);
    auto rows = (*conn)->fetch_all("SELECT id FROM audit_packages ORDER BY id");
    EXPECT_TRUE(rows);
    for (const auto& r : *rows) {
      out.push_back(r.int64_at(0).value_or(-1));
    }
    return out;
  }

  PackageState state(std::int64_t id) {
    auto conn = db_->connection();
    EXPECT_TRUE(conn);
    auto row = (*conn)->fetch_optional(
        "SELECT status, attempts, submitted_at IS NOT NULL FROM audit_packages WHERE id = ?", id);
    EXPECT_TRUE(row && *row);
    if (!row || !*row) {
      return {};
    }
    return {(*row)->text_at(0).value_or("?"), (*row)->int64_at(1).value_or(-1), (*row)->int64_at(2).value_or(0) == 1};
  }

  std::vector<PackageState> states() {
    std::vector<PackageState> out;
    for (const auto id : ids()) {
      out.push_back(state(id));
    }
    return out;
  }

  // {"key":K,"iv":I,"payload":P} of a row, as the sweep must send it.
  std::string row_body(std::int64_t id) {
    auto conn = db_->connection();
    EXPECT_TRUE(conn);
    auto row = (*conn)->fetch_optional(
        "SELECT '{\"key\":\"' || key || '\",\"iv\":\"' || iv || '\",\"payload\":\"' || payload || '\"}' "
        "FROM audit_packages WHERE id = ?",
        id);
    EXPECT_TRUE(row && *row);
    return row && *row ? (*row)->text_at(0).value_or("?") : "?";
  }

  // The bodies of the audit packages posted to the double, in arrival order.
  std::vector<std::string> posted_packages() {
    std::vector<std::string> out;
    for (const auto& r : double_->log()) {
      if (r.endpoint == "audit") {
        out.push_back(r.body);
      }
    }
    return out;
  }

  // "METHOD target body" of every request the double received.
  std::vector<std::string> requests() {
    std::vector<std::string> out;
    for (const auto& r : double_->log()) {
      out.push_back(r.method + " " + r.target + " " + r.body);
    }
    return out;
  }

  // What the double made of each package it was sent: "ok" or "bad", and the plaintext or the reason.
  std::vector<std::pair<std::string, std::string>> opened_packages() {
    std::vector<std::pair<std::string, std::string>> out;
    const auto lines = double_->control("PACKAGES");
    EXPECT_EQ(lines.size(), 1U);
    if (lines.empty()) {
      return out;
    }
    std::istringstream in(lines[0]);
    std::string ok;
    std::size_t n = 0;
    in >> ok >> n;
    for (std::size_t i = 0; i < n; ++i) {
      std::string seq, verdict, text;
      in >> seq >> verdict >> text;
      out.emplace_back(verdict, unhex(text));
    }
    return out;
  }

  // The invoice numbers in the packages the double could open, in arrival order.
  std::vector<std::string> opened_invoice_numbers() {
    std::vector<std::string> out;
    const std::string key = R"("invoiceNumber":")";
    for (const auto& [verdict, text] : opened_packages()) {
      const auto at = text.find(key, text.find(R"("result":)"));
      if (verdict != "ok" || at == std::string::npos) {
        out.push_back("<" + verdict + ": " + text.substr(0, 80) + ">");
        continue;
      }
      const auto from = at + key.size();
      out.push_back(text.substr(from, text.find('"', from) - from));
    }
    return out;
  }

  // The simulator's exchanges whose command starts with `prefix` (upper-case hex) since "log clear".
  std::size_t exchanges(const std::string& prefix) {
    std::istringstream words(sim_->send("log"));
    std::string w;
    words >> w >> w;
    std::size_t n = 0;
    while (words >> w) {
      n += w.starts_with(prefix) ? 1 : 0;
    }
    return n;
  }
  std::size_t sign_exchanges() { return exchanges("8813"); }

  [[nodiscard]] std::filesystem::path uid_dir() const { return dir_ / "lpfr" / "data" / kUid; }
  [[nodiscard]] static std::size_t files_in(const std::filesystem::path& dir) {
    std::size_t n = 0;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      ++n;
    }
    return n;
  }

  std::optional<SimControl> sim_;
  std::string reader_;
  std::map<std::string, std::string> before_;
  std::optional<Pki> pki_;
  std::optional<Sim> double_;
  std::filesystem::path dir_;
  std::atomic<int> port_{0};
  std::shared_ptr<PassGate> gate_ = std::make_shared<PassGate>();
  boost::asio::thread_pool pool_{6};
  std::stop_source stop_;
  std::shared_ptr<AppHandle> app_;
  std::shared_ptr<Smartcard> card_;
  std::shared_ptr<const Database> db_;
  std::shared_ptr<TaxcoreLpfr> lpfr_;
};

}  // namespace lpfr::testing
