// The bench of the suites that drive the fiscal processor through the real stack: the card simulator
// behind the real pcscd, a temporary data folder, the TaxCore double as a child process (or the card
// fixture's softhsm2 PKI), the plugin's own set-up on an AppHandle with a stop token, helpers to call
// a command and read the store, and the tear-down in the order the background tasks need. A suite
// takes the parts it uses; without the simulator's control channel the card part skips the test.
#pragma once

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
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
#include <optional>
#include <sstream>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/bench_sale.hpp"
#include "support/card_sim.hpp"
#include "support/card_state.hpp"
#include "support/sim_control.hpp"
#include "support/taxcore_sim.hpp"
#include "processor/app_handle.hpp"
#include "commands/table.hpp"
#include "database/database.hpp"
#include "json/text_source.hpp"
#include "processor/fiscal_processor.hpp"
#include "models/tax_rates.hpp"
#include "models/taxpayer.hpp"
#include "setup.hpp"
#include "smartcard/smartcard.hpp"
#include "taxcore/taxcore_api.hpp"
#include "utils/sdc_time.hpp"

namespace lpfr::testing {

inline constexpr const char* kUid = "AB12CD34";
inline constexpr const char* kTin = "123456789";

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

inline commands::CommandArgs args_of(const std::string& text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return commands::CommandArgs(v ? *v : json::Value{});
}

// The test proof of audit that the card simulator and the double accept, written here from its scheme:
// HMAC-SHA256(secret, byte i || "TORVIK-POA" || ARP) for i = 0..7.
inline std::vector<std::uint8_t> test_proof(const std::vector<std::uint8_t>& arp) {
  const std::string secret = "torvik-test-poa-secret";
  std::vector<std::uint8_t> out;
  for (int i = 0; i < 8; ++i) {
    std::string input(1, static_cast<char>(i));
    input += "TORVIK-POA";
    input.append(arp.begin(), arp.end());
    unsigned char mac[32];
    unsigned int len = 0;
    HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
         reinterpret_cast<const unsigned char*>(input.data()), input.size(), mac, &len);
    out.insert(out.end(), mac, mac + len);
  }
  return out;
}

// Waits in `step`s so that a stop ends the background tasks' pauses at once.
inline boost::asio::awaitable<void> stoppable_sleep(std::stop_token stop, std::chrono::milliseconds d,
                                                    std::chrono::milliseconds step = std::chrono::milliseconds(20)) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  const auto until = std::chrono::steady_clock::now() + d;
  while (!stop.stop_requested() && std::chrono::steady_clock::now() < until) {
    timer.expires_after(step);
    co_await timer.async_wait(boost::asio::use_awaitable);
  }
}

// The names in `folder`, sorted; none when it cannot be read.
inline std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    out.push_back(it->path().filename().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The identity the benches give the simulated card.
inline TaxpayerInfo bench_taxpayer() {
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

// A card session's options on `reader` (its state: fixed_clock_state).
inline SmartcardOptions card_on(const std::string& reader) {
  SmartcardOptions o;
  o.selected_reader = reader;
  return o;
}

class LpfrBench : public CardSimTest {
 protected:
  explicit LpfrBench(std::size_t threads = 4) : pool_(threads) {}

  // ---- TaxCore

  static void use_ca(const std::string& ca_bundle, std::chrono::seconds timeout) {
    taxcore_api::ClientSettings settings;
    settings.ca_bundle = ca_bundle;
    settings.connect_timeout = timeout;
    settings.total_timeout = timeout;
    taxcore_api::set_client_settings(settings);
  }

  // The double on a free loopback port with the test PKI, handing out `token`.
  void start_double(const std::string& token) {
    if (!ok()) {
      return;
    }
    pki_ = test_pki();
    ASSERT_TRUE(pki_) << "make-card-pki failed";
    double_ = Sim::start(*pki_, {});
    ASSERT_TRUE(double_);
    use_ca(pki_->file("ca.pem"), std::chrono::seconds(5));
    double_->live_token(token);
  }

  // Gives the double TaxCore's private key from the simulator, so that it opens the audit packages.
  void share_audit_key() {
    if (!ok()) {
      return;
    }
    const std::string key = sim_->send("get taxcore-key");
    ASSERT_TRUE(SimControl::ok(key)) << key;
    double_->ok("AUDITKEY " + key.substr(key.rfind(' ') + 1));
  }

  // The card fixture made in `dir` taken into use: its softhsm2 token for the token tool, its CA for
  // TaxCore's client.
  void use_card_pki(const std::filesystem::path& dir, std::chrono::seconds timeout) {
    if (!ok()) {
      return;
    }
    card_pki_ = make_card_pki(dir);
    ASSERT_FALSE(card_pki_.empty()) << "make-card-pki failed";
    ::setenv("SOFTHSM2_CONF", card_pki_["SOFTHSM2_CONF"].c_str(), 1);
    ::setenv("TORVIK_PKCS11_MODULE", card_pki_["TORVIK_PKCS11_MODULE"].c_str(), 1);
    openssl_dir_ = card_pki_["TORVIK_OPENSSL_DIR"];
    use_ca(card_pki_["TORVIK_CA_BUNDLE"], timeout);
  }

  // "METHOD target body" of every request the double received.
  std::vector<std::string> requests() const {
    std::vector<std::string> out;
    for (const auto& r : double_->log()) {
      out.push_back(r.method + " " + r.target + " " + r.body);
    }
    return out;
  }

  // The bodies posted to the double's audit endpoint, in arrival order.
  std::vector<std::string> posted_packages() const {
    std::vector<std::string> out;
    for (const auto& r : double_->log()) {
      if (r.endpoint == "audit") {
        out.push_back(r.body);
      }
    }
    return out;
  }

  // What the double made of the packages: "ok" or "bad" with the plaintext or the reason.
  std::vector<std::pair<std::string, std::string>> opened_packages() const {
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

  // ---- the application

  // A fresh folder "/tmp/<prefix>-XXXXXX", removed at the end.
  void make_dir(const std::string& prefix) {
    if (!ok()) {
      return;
    }
    std::string tmpl = "/tmp/" + prefix + "-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }

  // The plugin's own set-up over the folder, on the bench's scheduler and stop, with `sleep` for the
  // background tasks; `adjust` sets what else a suite needs. The card is pointed at the simulator's
  // reader when there is one.
  void start_app(TaskSleep sleep, const std::function<void(AppOptions&)>& adjust = {}) {
    if (!ok()) {
      return;
    }
    AppOptions o;
    o.scheduler = pool_.get_executor();
    o.app_data_dir = [dir = dir_]() -> Result<std::filesystem::path> { return dir; };
    o.pos_api_port = 0;
    o.stop = stop_.get_token();
    o.sleep = std::move(sleep);
    if (adjust) {
      adjust(o);
    }
    app_ = AppHandle::create(std::move(o));
    auto set_up = setup_plugin_blocking(app_);
    ASSERT_TRUE(set_up) << set_up.error().display();
    card_ = app_->smartcard();
    state_ = app_->processor_state();
    lpfr_ = app_->taxcore();
    ASSERT_TRUE(card_ && state_ && lpfr_);
    db_ = state_->database();
    ASSERT_TRUE(db_);
    if (!reader_.empty()) {
      card_->set_selected_reader(reader_);
    }
  }

  // The identity, the tax rates and (unless told not to) the verification address in the store.
  void store_identity(bool with_verification_url = true) {
    if (!ok()) {
      return;
    }
    auto stored = db_->store_taxpayer_info(bench_taxpayer());
    ASSERT_TRUE(stored) << stored.error().display();
    auto rates = db_->store_tax_rates(kUid, bench_rates());
    ASSERT_TRUE(rates) << rates.error().display();
    if (!with_verification_url) {
      return;
    }
    auto url = db_->store_verification_url(kUid, "https://tap.example.test/v/?vl=");
    ASSERT_TRUE(url) << url.error().display();
  }

  // What a connect leaves: the card session with the PIN verified, `t` cached, the folders made and
  // `token` held.
  void connect_with_token(const TaxpayerInfo& t, const std::string& token) {
    if (!ok()) {
      return;
    }
    auto c = card_->connect(kPin);
    ASSERT_TRUE(c) << c.error().display();
    card_->set_taxpayer_info(t);
    auto p = identify_card(*state_, *card_, kUid);
    ASSERT_TRUE(p) << p.error().display();
    card_->set_token(TaxcoreToken{token, "2099-01-01T00:00:00+00:00"});
  }

  // A connect to the double: the bench identity and `token`, the double's address, the card's log cleared.
  void connect_to_double(const std::string& token) {
    connect_with_token(bench_taxpayer(), token);
    if (!ok()) {
      return;
    }
    card_->set_api_url(double_->base_url());
    expect_ok("log clear");
  }

  commands::Answer call(std::string_view name, commands::CommandArgs args) {
    auto a = commands::call_command(app_, name, std::move(args));
    EXPECT_TRUE(a.has_value()) << name << " is not a command";
    return a ? *a : commands::Answer(tl::unexpected(std::string("<not a command>")));
  }
  commands::Answer call(std::string_view name, const std::string& args_json = "{}") {
    return call(name, args_of(args_json));
  }

  // Runs `task` to its end on the bench's scheduler.
  template <class T>
  T on_pool(boost::asio::awaitable<T> task) {
    auto done = boost::asio::co_spawn(pool_, std::move(task), boost::asio::use_future);
    return done.get();
  }

  // ---- the store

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

  std::optional<std::string> text(const std::string& sql) {
    auto conn = db_->connection();
    EXPECT_TRUE(conn);
    if (!conn) {
      return std::nullopt;
    }
    auto row = (*conn)->fetch_optional(sql);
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

  // ---- the end

  // The stop, the background tasks' end, the handles dropped, then the scheduler; the folder goes,
  // and the simulator gets back what it had before the test (with `restore_extra_` after the clears).
  void TearDown() override {
    stop_.request_stop();
    if (app_) {
      EXPECT_TRUE(app_->wait_background_ended(std::chrono::seconds(20)));
    }
    lpfr_.reset();
    db_.reset();
    card_.reset();
    app_.reset();
    pool_.stop();
    pool_.join();
    taxcore_api::set_client_settings({});
    std::error_code ec;
    if (!dir_.empty()) {
      std::filesystem::remove_all(dir_, ec);
    }
    if (!sim_ || before_.empty()) {
      return;
    }
    std::vector<std::string> lines{"force clear", "delay clear"};
    lines.insert(lines.end(), restore_extra_.begin(), restore_extra_.end());
    for (const std::string& line : std::vector<std::string>{
             "set idlen " + before_["idlen"], "set sum " + before_["sum"], "set limit " + before_["limit"],
             "set counters " + before_["sale"] + " " + before_["refund"] + " " + before_["total"],
             "set uid " + before_["uid"], "set tin " + before_["tin"], "set tries " + before_["max_tries"], "insert",
             "await present 10000"}) {
      lines.push_back(line);
    }
    for (const auto& line : lines) {
      sim_->send(line);
    }
  }

  std::vector<std::string> restore_extra_;
  std::optional<Pki> pki_;
  std::map<std::string, std::string> card_pki_;
  std::filesystem::path openssl_dir_;
  std::optional<Sim> double_;
  std::filesystem::path dir_;
  boost::asio::thread_pool pool_;
  std::stop_source stop_;
  std::shared_ptr<AppHandle> app_;
  std::shared_ptr<Smartcard> card_;
  std::shared_ptr<ProcessorState> state_;
  std::shared_ptr<TaxcoreLpfr> lpfr_;
  std::shared_ptr<const Database> db_;
};

}  // namespace lpfr::testing
