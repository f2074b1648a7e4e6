// Audit packages on their way to TaxCore through the real stack: an application set up by the plugin's
// own sequence over a temporary data folder, the card simulator behind the real pcscd for signing, the
// TaxCore double on loopback (which opens every package with TaxCore's key taken from the simulator),
// and a sleep the test opens pass by pass. Skipped without the simulator's control channel.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "../card_integration/sim_control.hpp"
#include "../support/log_capture.hpp"
#include "../taxcore/sim.hpp"
#include "app.hpp"
#include "commands.hpp"
#include "database/database.hpp"
#include "json/text_source.hpp"
#include "lib.hpp"
#include "models/tax_rates.hpp"
#include "models/taxpayer.hpp"
#include "plugin.hpp"
#include "smartcard/mod.hpp"
#include "taxcore_api.hpp"
#include "utils/log.hpp"

namespace lpfr::testing {

inline constexpr const char* kPin = "1234";
inline constexpr const char* kUid = "AB12CD34";
inline constexpr const char* kTin = "123456789";
inline constexpr const char* kToken = "tok-h9";

// One bread of 12.34 under label A (20 %), paid in cash.
inline constexpr std::string_view kInvoice =
    R"({"cashier":"Ana","invoiceType":"normal","transactionType":"sale",)"
    R"("payment":[{"amount":12.34,"paymentType":"cash"}],)"
    R"("items":[{"name":"Bread","quantity":1,"labels":["A"],"unitPrice":12.34,"totalAmount":12.34}]})";

// The background tasks' sleep: a 300 s wait parks until the test opens one pass; every other wait
// lasts until the stop. Each wait asked for is recorded.
class PassGate {
 public:
  static constexpr std::chrono::milliseconds kSweep{300'000};

  boost::asio::awaitable<void> sleep(std::chrono::milliseconds d, std::stop_token stop) {
    {
      std::lock_guard l(m_);
      asked_.push_back(d);
    }
    if (d == kSweep) {
      ++sweep_waits_;
    }
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    while (!stop.stop_requested()) {
      if (d == kSweep && take_permit()) {
        co_return;
      }
      timer.expires_after(std::chrono::milliseconds(10));
      co_await timer.async_wait(boost::asio::use_awaitable);
    }
  }

  // Lets one parked 300 s wait end, and waits until the loop is parked again (its pass is over).
  bool run_one_pass(std::chrono::seconds patience = std::chrono::seconds(30)) {
    const int before = sweep_waits_.load();
    ++permits_;
    const auto until = std::chrono::steady_clock::now() + patience;
    while (sweep_waits_.load() == before && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return sweep_waits_.load() > before;
  }

  [[nodiscard]] int sweep_waits() const { return sweep_waits_.load(); }
  [[nodiscard]] std::vector<std::chrono::milliseconds> asked() const {
    std::lock_guard l(m_);
    return asked_;
  }

 private:
  bool take_permit() {
    int p = permits_.load();
    while (p > 0) {
      if (permits_.compare_exchange_weak(p, p - 1)) {
        return true;
      }
    }
    return false;
  }

  mutable std::mutex m_;
  std::vector<std::chrono::milliseconds> asked_;
  std::atomic<int> sweep_waits_{0};
  std::atomic<int> permits_{0};
};

// True once `condition` holds, false when `patience` ran out first.
inline bool wait_for(const std::function<bool()>& condition,
                     std::chrono::milliseconds patience = std::chrono::milliseconds(15000)) {
  const auto until = std::chrono::steady_clock::now() + patience;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= until) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// One audit_packages row as text, for exact comparisons: "id status attempts submitted?".
struct PackageState {
  std::string status;
  std::int64_t attempts = 0;
  bool submitted = false;
  friend bool operator==(const PackageState&, const PackageState&) = default;
};

inline std::ostream& operator<<(std::ostream& os, const PackageState& s) {
  return os << s.status << "/" << s.attempts << (s.submitted ? "/submitted" : "/never");
}

class SweepBench : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* address = std::getenv("TORVIK_CARD_SIM_CONTROL");
    if (address == nullptr || *address == '\0') {
      GTEST_SKIP() << "TORVIK_CARD_SIM_CONTROL is not set (run under tools/isolated or scripts/services start)";
    }
    sim_ = SimControl::from_address(address);
    ASSERT_TRUE(sim_) << "unreadable TORVIK_CARD_SIM_CONTROL: " << address;
    const char* reader = std::getenv("TORVIK_PCSC_READER");
    const std::string reader_name = reader != nullptr && *reader != '\0' ? reader : "Virtual PCD 00 00";
    expect_ok("insert");
    expect_ok("await present 10000");
    before_ = sim_->status();
    expect_ok("force clear");
    expect_ok("delay clear");
    expect_ok(std::string("set pin ") + kPin);
    expect_ok("set tries " + before_["max_tries"]);
    expect_ok(std::string("set uid ") + kUid);
    expect_ok(std::string("set tin ") + kTin);
    expect_ok("set counters 0 0 0");
    expect_ok("set sum 0");
    expect_ok("set limit 0");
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

    char tmpl[] = "/tmp/h9-audit-submission-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;

    named_logger("lpfr")->set_level(spdlog::level::debug);
    AppOptions o;
    o.scheduler = pool_.get_executor();
    o.app_data_dir = [dir = dir_]() -> Result<std::filesystem::path> { return dir; };
    // Never run: the tests hand the token in, so the token tool is not needed.
    o.openssl_dir = [dir = dir_]() -> Result<std::filesystem::path> { return dir / "openssl"; };
    o.pos_api_port = 0;
    o.stop = stop_.get_token();
    o.sleep = [gate = gate_, stop = stop_.get_token()](std::chrono::milliseconds d) { return gate->sleep(d, stop); };
    app_ = AppHandle::create(std::move(o));
    auto set_up = setup_plugin_blocking(app_);
    ASSERT_TRUE(set_up) << set_up.error().display();
    card_ = app_->smartcard();
    ASSERT_TRUE(card_);
    db_ = card_->database();
    ASSERT_TRUE(db_);
    lpfr_ = app_->taxcore();
    card_->set_selected_reader(reader_name);

    TaxpayerInfo t;
    t.uid = kUid;
    t.tin = kTin;
    t.common_name = "Example Trade";
    t.organization = "Example Trade";
    t.organizational_unit = "Store 1";
    t.street = "Main Street 1";
    t.locality = "Lakeside";
    t.country = "RS";
    auto stored = db_->store_taxpayer_info(t);
    ASSERT_TRUE(stored) << stored.error().display();
    TaxRateGroup g;
    g.valid_from = "2024-01-01T00:00:00Z";
    g.group_id = 7;
    g.tax_categories = {TaxCategoryInfo{"VAT", 0, {TaxRateInfo{20.0, "A"}}, 6}};
    ASSERT_TRUE(db_->store_tax_rates(kUid, TaxRates{g, {g}}));
    ASSERT_TRUE(db_->store_verification_url(kUid, "https://tap.example.test/v/?vl="));

    auto c = card_->connect(kPin);
    ASSERT_TRUE(c) << c.error().display();
    card_->set_taxpayer_info(t);
    ASSERT_TRUE(card_->init_paths(kUid));
    card_->set_token(TaxcoreToken{kToken, "2099-01-01T00:00:00+00:00"});
  }

  void TearDown() override {
    stop_.request_stop();
    // Every background task and thread ends on the stop; the scheduler goes only after them.
    EXPECT_TRUE(app_->wait_background_ended(std::chrono::seconds(20)));
    pool_.stop();
    pool_.join();
    lpfr_.reset();
    db_.reset();
    card_.reset();
    app_.reset();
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

  // Signs one invoice through the command table; its post-sign submission then runs on its own.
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

  Result<std::uint64_t> sweep() {
    auto done = boost::asio::co_spawn(pool_, lpfr_->submit_pending_audit_packages(), boost::asio::use_future);
    return done.get();
  }

  std::int64_t count(const std::string& sql) {
    auto conn = db_->connection();
    EXPECT_TRUE(conn);
    if (!conn) {
      return -1;
    }
    auto row = (*conn)->fetch_optional(sql);
    EXPECT_TRUE(row && *row) << sql;
    return row && *row ? (*row)->int64_at(0).value_or(-1) : -1;
  }

  void sql(const std::string& statement) {
    auto conn = db_->connection();
    ASSERT_TRUE(conn);
    auto r = (*conn)->execute(statement);
    ASSERT_TRUE(r) << statement;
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
    auto row = (*conn)->fetch_optional("SELECT status, attempts, submitted_at IS NOT NULL FROM audit_packages WHERE id = ?",
                                       id);
    EXPECT_TRUE(row && *row);
    if (!row || !*row) {
      return {};
    }
    return {(*row)->text_at(0).value_or("?"), (*row)->int64_at(1).value_or(-1), (*row)->int64_at(2).value_or(0) == 1};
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

  // What the double made of the packages: "ok" or "bad" with the plaintext or the reason.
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

  // {"key":K,"iv":I,"payload":P} of a row, as the sweep must send it.
  std::string row_body(std::int64_t id) {
    auto conn = db_->connection();
    EXPECT_TRUE(conn);
    auto row =
        (*conn)->fetch_optional("SELECT '{\"key\":\"' || key || '\",\"iv\":\"' || iv || '\",\"payload\":\"' || payload "
                                "|| '\"}' FROM audit_packages WHERE id = ?",
                                id);
    EXPECT_TRUE(row && *row);
    return row && *row ? (*row)->text_at(0).value_or("?") : "?";
  }

  std::optional<SimControl> sim_;
  std::map<std::string, std::string> before_;
  std::optional<Pki> pki_;
  std::optional<Sim> double_;
  std::filesystem::path dir_;
  std::shared_ptr<PassGate> gate_ = std::make_shared<PassGate>();
  boost::asio::thread_pool pool_{4};
  std::stop_source stop_;
  std::shared_ptr<AppHandle> app_;
  std::shared_ptr<Smartcard> card_;
  std::shared_ptr<const Database> db_;
  std::shared_ptr<TaxcoreLpfr> lpfr_;
};

}  // namespace lpfr::testing
