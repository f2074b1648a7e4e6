// The audit road through the real stack: the plugin's own set-up on a temporary folder, the card
// simulator behind pcscd, the TaxCore double on loopback and the real store. The audit-cycle task's
// 120 s sleep is a gate the test opens one pass at a time; the other waits are real and stoppable.
// Skipped without the simulator's control channel.
#pragma once

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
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
#include "utils/time_text.hpp"

namespace lpfr::testing {

// SetUp programs this PIN, UID and TIN into the simulator and start_app stores the same UID and
// TIN in the database, so card and store describe one taxpayer. The token must likewise be the
// same at the double and in the card's cache.
inline constexpr const char* kPin = "1234";
inline constexpr const char* kUid = "AB12CD34";
inline constexpr const char* kTin = "123456789";
inline constexpr const char* kToken = "tok-h10";

// A sale of one item of `amount` under label A (20 %), paid in cash.
inline std::string invoice_of(const std::string& amount) {
  // The amount goes in unquoted and unchecked, so it must be valid JSON number text. With quantity
  // 1 the same text serves as payment, unit price and total: "12.34" gives 12.34 in all three
  // places.
  return R"({"cashier":"Ana","invoiceType":"normal","transactionType":"sale","payment":[{"amount":)" + amount +
         R"(,"paymentType":"cash"}],"items":[{"name":"Bread","quantity":1,"labels":["A"],"unitPrice":)" + amount +
         R"(,"totalAmount":)" + amount + "}]}";
}

// The test proof of audit of the simulator and the double, written here from its scheme:
// HMAC-SHA256(secret, byte i || "TORVIK-POA" || ARP) for i = 0..7.
inline std::vector<std::uint8_t> test_proof(const std::vector<std::uint8_t>& arp) {
  // Must match the secret used by the simulator and the double, otherwise the proofs computed here
  // differ from theirs.
  const std::string secret = "torvik-test-poa-secret";
  std::vector<std::uint8_t> out;
  for (int i = 0; i < 8; ++i) {
    // The index goes in as one raw byte, not a digit, so round 0 starts with a NUL. That is why
    // the length is taken from input.size() and never from a C string.
    std::string input(1, static_cast<char>(i));
    input += "TORVIK-POA";
    input.append(arp.begin(), arp.end());
    unsigned char mac[32];
    unsigned int len = 0;
    HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
         reinterpret_cast<const unsigned char*>(input.data()), input.size(), mac, &len);
    // Each SHA-256 MAC is 32 bytes, so the eight rounds give a proof of 8 * 32 = 256 bytes.
    out.insert(out.end(), mac, mac + len);
  }
  return out;
}

// Sleeps in 20 ms slices and looks at the stop token between them, so a long wait ends soon after
// a stop. A wait may overrun by up to about a slice: 50 ms ends after the third one, near 60 ms.
// The token is taken by value because the coroutine outlives the call that created it.
inline boost::asio::awaitable<void> stoppable_sleep(std::stop_token stop, std::chrono::milliseconds d) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  const auto until = std::chrono::steady_clock::now() + d;
  while (!stop.stop_requested() && std::chrono::steady_clock::now() < until) {
    timer.expires_after(std::chrono::milliseconds(20));
    co_await timer.async_wait(boost::asio::use_awaitable);
  }
}

// The audit-cycle task's sleeps: the n-th one ends once n passes were released.
struct PassGate {
  // Number of gated sleeps begun so far; it is also the number of the latest one.
  std::atomic<int> sleeps{0};
  // Highest sleep number allowed to end. While sleeps is greater than this, a sleep is parked.
  std::atomic<int> released{0};
};

// Takes the gate as a shared_ptr by value, so the counters stay alive for as long as the coroutine
// is suspended.
inline boost::asio::awaitable<void> gated_sleep(std::shared_ptr<PassGate> gate, std::stop_token stop) {
  // The number is taken when the coroutine starts running, and the atomic increment makes it
  // unique. With released at 2, sleeps 1 and 2 return at once and sleep 3 waits.
  const int n = ++gate->sleeps;
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  while (!stop.stop_requested() && gate->released.load() < n) {
    timer.expires_after(std::chrono::milliseconds(10));
    co_await timer.async_wait(boost::asio::use_awaitable);
  }
}

// Text that does not parse fails the test without ending it, and the command then gets a default
// json::Value in place of the arguments.
inline commands::CommandArgs args_of(const std::string& text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return commands::CommandArgs(v ? *v : json::Value{});
}

// SetUp prepares only the surroundings: the simulated card, the double and an empty folder. A test
// must call start_app itself, after seeding the store if it wants to, because the database, card
// and TaxCore handles are set there. It can then drive the application through call and
// run_one_pass, and look at the results through exchanges, requests, text and file_names.
class AuditBench : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* address = std::getenv("TORVIK_CARD_SIM_CONTROL");
    if (address == nullptr || *address == '\0') {
      GTEST_SKIP() << "TORVIK_CARD_SIM_CONTROL is not set (run under tools/isolated)";
    }
    sim_ = SimControl::from_address(address);
    ASSERT_TRUE(sim_) << "unreadable TORVIK_CARD_SIM_CONTROL: " << address;
    const char* reader = std::getenv("TORVIK_PCSC_READER");
    // An empty variable counts as unset and gives the default reader name.
    reader_ = reader != nullptr && *reader != '\0' ? reader : "Virtual PCD 00 00";
    expect_ok("insert");
    expect_ok("await present 10000");
    // Has to be read before the lines below overwrite the card's values, since TearDown restores
    // the card from this map. The card must be present first, hence the await above.
    before_ = sim_->status();
    // The counters are in the order sale, refund, total, so 4 1 5 is consistent: 4 + 1 = 5.
    for (const std::string& line : std::vector<std::string>{
             "force clear", "delay clear", std::string("set pin ") + kPin, "set tries " + before_["max_tries"],
          std::string("set uid ") + kUid, std::string("set tin ") + kTin, std::string("set counters 4 1 5"),
          std::string("set sum 0"), std::string("set limit 0"), std::string("set idlen 256"),
          std::string("set last-answer none"), std::string("await present 10000")}) {
      expect_ok(line);
    }

    pki_ = test_pki();
    ASSERT_TRUE(pki_) << "make-card-pki failed";
    double_ = Sim::start(*pki_, {});
    ASSERT_TRUE(double_);
    // The client has to trust the CA that issued the double's certificate. The 5 s limits keep an
    // unanswered request from holding up a test for long.
    taxcore_api::ClientSettings settings;
    settings.ca_bundle = pki_->file("ca.pem");
    settings.connect_timeout = std::chrono::seconds(5);
    settings.total_timeout = std::chrono::seconds(5);
    taxcore_api::set_client_settings(settings);
    double_->live_token(kToken);

    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/h10-audits-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }

  // The plugin set-up on the folder (after anything a test put into the store first), the identity
  // and tax rates stored, the card connected and the cached token and API address of a connect.
  void start_app() {
    AppOptions o;
    o.scheduler = pool_.get_executor();
    o.app_data_dir = [dir = dir_]() -> Result<std::filesystem::path> { return dir; };
    o.pos_api_port = 0;
    o.stop = stop_.get_token();
    // Only a wait of exactly 120 000 ms goes to the gate; any other length really elapses. If the
    // audit-cycle interval changes, this value must change with it, or run_one_pass finds no
    // parked sleep and fails at its deadline. The gate and the token are captured by value, so the
    // callback does not depend on the fixture.
    o.sleep = [gate = gate_, stop = stop_.get_token()](std::chrono::milliseconds d) {
      return d == std::chrono::milliseconds(120'000) ? gated_sleep(gate, stop) : stoppable_sleep(stop, d);
    };
    app_ = AppHandle::create(std::move(o));
    auto set_up = setup_plugin_blocking(app_);
    ASSERT_TRUE(set_up) << set_up.error().display();
    card_ = app_->smartcard();
    lpfr_ = app_->taxcore();
    ASSERT_TRUE(card_ && lpfr_);
    db_ = card_->database();
    card_->set_selected_reader(reader_);
    ASSERT_TRUE(db_->store_taxpayer_info(taxpayer()));
    // Label A at 20 % is the label invoice_of puts on its item. The same group is passed both as
    // the single group and as the only entry of the list.
    TaxRateGroup g;
    g.valid_from = "2024-01-01T00:00:00Z";
    g.group_id = 7;
    g.tax_categories = {TaxCategoryInfo{"VAT", 0, {TaxRateInfo{20.0, "A"}}, 6}};
    ASSERT_TRUE(db_->store_tax_rates(kUid, TaxRates{g, {g}}));
    ASSERT_TRUE(db_->store_verification_url(kUid, "https://tap.example.test/v/?vl="));
    auto c = card_->connect(kPin);
    ASSERT_TRUE(c) << c.error().display();
    // From here on the test sets by hand the state that goes with a connect, as card_->connect is
    // called directly and not through the connect command. The far-off expiry keeps the token
    // current during the test.
    card_->set_taxpayer_info(taxpayer());
    ASSERT_TRUE(card_->init_paths(kUid));
    card_->set_token(TaxcoreToken{kToken, "2099-01-01T00:00:00+00:00"});
    card_->set_api_url(double_->base_url());
    // Drops the exchanges made during set-up and connect, so that exchanges() starts with what the
    // test itself causes.
    expect_ok("log clear");
  }

  void TearDown() override {
    stop_.request_stop();
    // Every background task and thread ends on the stop; the scheduler goes only after them.
    EXPECT_TRUE(app_->wait_background_ended(std::chrono::seconds(20)));
    // Joining the pool before the handles are released means no pool thread is still running a
    // handler while they go away.
    pool_.stop();
    pool_.join();
    db_.reset();
    lpfr_.reset();
    card_.reset();
    app_.reset();
    // With an error_code a failed removal does not throw, so the card is still restored below.
    std::error_code ec;
    if (!dir_.empty()) {
      std::filesystem::remove_all(dir_, ec);
    }
    if (!sim_ || before_.empty()) {
      return;
    }
    // Puts back the values saved in before_, because the simulator outlives this test and others
    // use the same card.
    for (const std::string& line : std::vector<std::string>{
             std::string("force clear"), std::string("delay clear"), "set idlen " + before_["idlen"],
          "set sum " + before_["sum"], "set limit " + before_["limit"],
          "set counters " + before_["sale"] + " " + before_["refund"] + " " + before_["total"],
          "set uid " + before_["uid"], "set tin " + before_["tin"], "set tries " + before_["max_tries"],
          std::string("insert"), std::string("await present 10000")}) {
      sim_->send(line);
    }
  }

  // Used both for the stored row and for the connected card, so the two cannot differ.
  static TaxpayerInfo taxpayer() {
    TaxpayerInfo t;
    t.uid = kUid;
    t.tin = kTin;
    t.common_name = "Example Trade";
    t.organization = "Example Trade";
    t.organizational_unit = "Store 1";
    t.street = "Main Street 1";
    t.locality = "Lakeside";
    t.country = "RS";
    return t;
  }

  // ASSERT_TRUE leaves only this helper: a refused line fails the test, but the caller carries on
  // with its next statement.
  void expect_ok(const std::string& line) {
    const std::string answer = sim_->send(line);
    ASSERT_TRUE(SimControl::ok(answer)) << line << " -> " << answer;
  }

  commands::Answer call(std::string_view name, const std::string& args_json) {
    auto a = commands::call_command(app_, name, args_of(args_json));
    EXPECT_TRUE(a.has_value()) << name << " is not a command";
    // An unknown name fails the test and comes back as an error answer, so the caller still has
    // something to inspect.
    return a ? *a : commands::Answer(tl::unexpected(std::string("<not a command>")));
  }

  // Lets the audit-cycle task run one pass and waits until it is back asleep.
  void run_one_pass() {
    // One 60 s deadline covers both waits below, not 60 s for each.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (gate_->sleeps.load() <= gate_->released.load() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // On the first call sleeps is 1 and released 0. Setting released to 1 ends sleep 1, the pass
    // runs, and the task parks in sleep 2, which ends the second wait. Sleep 2 stays parked
    // because 1 < 2. This counts on a single task using the gated interval.
    const int asleep = gate_->sleeps.load();
    ASSERT_GT(asleep, gate_->released.load()) << "the audit-cycle task never went to sleep";
    gate_->released = asleep;
    while (gate_->sleeps.load() == asleep && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GT(gate_->sleeps.load(), asleep) << "the pass did not end within 60 s";
  }

  // The simulator's exchanges whose request starts with `prefix` (upper-case hex), "CAPDU>RAPDU".
  std::vector<std::string> exchanges(const std::string& prefix = "") {
    std::vector<std::string> out;
    std::istringstream words(sim_->send("log"));
    std::string w;
    // Skips the first two words of the answer, which come before the logged exchanges.
    words >> w >> w;
    while (words >> w) {
      // An empty prefix matches every exchange, but words starting with "@" are left out in any
      // case. The comparison is case-sensitive.
      if (w.starts_with(prefix) && !w.starts_with("@")) {
        out.push_back(w);
      }
    }
    return out;
  }

  // "METHOD target body" of every request the double received.
  std::vector<std::string> requests() {
    std::vector<std::string> out;
    for (const auto& r : double_->log()) {
      // A request without a body keeps the trailing space, so an expected text must read "GET
      // /path " with it.
      out.push_back(r.method + " " + r.target + " " + r.body);
    }
    return out;
  }

  std::optional<std::string> text(const std::string& sql) {
    auto conn = db_->connection();
    EXPECT_TRUE(conn);
    auto row = (*conn)->fetch_optional(sql);
    // Only a failed query fails the test. Finding no row is a normal result and gives nullopt, as
    // does a first column without a text value.
    EXPECT_TRUE(row) << sql;
    if (!row || !*row) {
      return std::nullopt;
    }
    auto v = (*row)->text_at(0);
    return v ? std::optional<std::string>(*v) : std::nullopt;
  }

  void sql(const std::string& statement) {
    auto conn = db_->connection();
    ASSERT_TRUE(conn);
    auto r = (*conn)->execute(statement);
    ASSERT_TRUE(r) << statement;
  }

  // Only builds the path; it does not create the folder.
  std::filesystem::path uid_dir() const { return lpfr_data_dir(dir_) / "data" / kUid; }

  std::vector<std::string> file_names(const std::filesystem::path& folder) const {
    std::vector<std::string> out;
    std::error_code ec;
    // With the error_code a folder that does not exist gives an empty list instead of an
    // exception. Subfolders are listed by name too, but not entered.
    for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
      out.push_back(e.path().filename().string());
    }
    // Directory order is unspecified, so the names are sorted to allow exact comparisons.
    std::sort(out.begin(), out.end());
    return out;
  }

  std::optional<SimControl> sim_;
  std::string reader_;
  std::map<std::string, std::string> before_;
  std::optional<Pki> pki_;
  std::optional<Sim> double_;
  std::filesystem::path dir_;
  // Background work runs on these threads, which lets the test thread block in run_one_pass while
  // a pass proceeds.
  boost::asio::thread_pool pool_{4};
  // Its token goes to the application and to both kinds of sleep, so one request_stop ends parked
  // and timed waits alike.
  std::stop_source stop_;
  std::shared_ptr<PassGate> gate_ = std::make_shared<PassGate>();
  std::shared_ptr<AppHandle> app_;
  std::shared_ptr<Smartcard> card_;
  std::shared_ptr<TaxcoreLpfr> lpfr_;
  std::shared_ptr<const Database> db_;
};

}  // namespace lpfr::testing
