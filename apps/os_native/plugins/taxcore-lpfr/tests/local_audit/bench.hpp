// The local audit through the real stack: the plugin's own set-up on a temporary folder, the card
// simulator behind pcscd, the real store, and the TaxCore double listening with a valid token and
// address so that any report to TaxCore would be seen. A second temporary folder stands for the
// medium. The background loops sleep until the test ends. Skipped without the simulator.
#pragma once

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <unistd.h>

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
#include <mutex>
#include <sstream>
#include <stop_token>
#include <string>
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

namespace lpfr::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// SetUp() programs the simulated card with this PIN and UID, and start_app() connects and fills
// the store with the same two, so both sides agree only as long as they use these constants.
inline constexpr const char* kPin = "1234";
inline constexpr const char* kUid = "AB12CD34";
// Given both to the TaxCore double and to the card object, so a request carrying it would be
// accepted by the double and be seen.
inline constexpr const char* kToken = "tok-h13";

// HMAC-SHA256(secret, byte i || "TORVIK-POA" || ARP) for i = 0..7: the test proof of audit that the
// card simulator accepts, written here from its scheme.
inline std::vector<std::uint8_t> test_proof(const std::vector<std::uint8_t>& arp) {
  // The key has to be the same as the simulator's, or the card refuses the proof.
  const std::string secret = "torvik-test-poa-secret";
  std::vector<std::uint8_t> out;
  for (int i = 0; i < 8; ++i) {
    // A counted string holds the byte itself, so for i = 0 the input starts with a real zero byte.
    // It is not lost, because input.size() is passed on and no terminator is searched for.
    std::string input(1, static_cast<char>(i));
    input += "TORVIK-POA";
    input.append(arp.begin(), arp.end());
    unsigned char mac[32];
    unsigned int len = 0;
    HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
         reinterpret_cast<const unsigned char*>(input.data()), input.size(), mac, &len);
    // Each round adds the 32 bytes of one SHA-256 MAC, so eight rounds give a proof of 8 * 32 =
    // 256 bytes.
    out.insert(out.end(), mac, mac + len);
  }
  return out;
}

// Waits in slices of 20 ms and looks at the stop token before each one. A single timer for the
// whole of d would keep a background loop asleep after the stop, and TearDown() would wait for it.
// The last slice is not shortened: d = 50 ms takes three slices, about 60 ms.
inline boost::asio::awaitable<void> sleep_until_stopped(std::stop_token stop, std::chrono::milliseconds d) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  const auto until = std::chrono::steady_clock::now() + d;
  while (!stop.stop_requested() && std::chrono::steady_clock::now() < until) {
    timer.expires_after(20ms);
    co_await timer.async_wait(boost::asio::use_awaitable);
  }
}

// ASSERT_TRUE leaves only this helper. The failure is recorded as fatal, but the calling test goes
// on with its next line.
inline void write_bytes(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  ASSERT_TRUE(out.good()) << path;
}

// A file that cannot be opened reads as an empty string, the same as an empty file, so a test that
// cares about the difference has to check that the file exists.
inline std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// With the error code overload a missing folder gives an empty list instead of an exception. The
// names are sorted because a directory is listed in no fixed order.
inline std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) {
    out.push_back(e.path().filename().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// What reached the interface, with whether both locks were held when it was sent.
struct SeenEvent {
  std::string name;
  std::string payload;
  bool locks_held = false;
};

// Stands in for the interface as the app's event sink. The app runs on a pool of threads while the
// test reads from its own, so the mutex guards both the list and the card pointer. The card is
// held weakly, so that the recorder does not keep it alive after TearDown() lets go of it.
class EventRecorder final : public EventSink {
 public:
  void emit(std::string_view event, std::string payload_json) override {
    std::lock_guard l(m_);
    bool held = false;
    // Before watch() is called, or once the card is gone, there is nothing to ask and the event is
    // recorded with locks_held false.
    if (auto card = card_.lock()) {
      // Both locks have to be taken at the moment of sending. The check says that somebody holds
      // them, not who.
      held = card->audit_lock().is_locked() && card->card_lock().is_locked();
    }
    events_.push_back(SeenEvent{std::string(event), std::move(payload_json), held});
  }
  void watch(const std::shared_ptr<Smartcard>& card) {
    std::lock_guard l(m_);
    card_ = card;
  }
  // The local-audit events only (the card monitor sends its own).
  std::vector<SeenEvent> local_audit() const {
    std::lock_guard l(m_);
    std::vector<SeenEvent> out;
    for (const auto& e : events_) {
      if (e.name == "taxcore-lpfr:local-audit") {
        out.push_back(e);
      }
    }
    return out;
  }

 private:
  mutable std::mutex m_;
  std::weak_ptr<Smartcard> card_;
  std::vector<SeenEvent> events_;
};

// Each test gets a fresh folder, app and TaxCore double, but the simulator is shared and outlives
// them. SetUp() therefore notes the simulator's state, changes it and calls start_app();
// TearDown() stops the app and puts the state back. Since TearDown() also runs after a skipped or
// failed SetUp(), it has to cope with members that were never filled.
class LocalAuditBench : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* address = std::getenv("TORVIK_CARD_SIM_CONTROL");
    if (address == nullptr || *address == '\0') {
      GTEST_SKIP() << "TORVIK_CARD_SIM_CONTROL is not set (run under tools/isolated)";
    }
    sim_ = SimControl::from_address(address);
    ASSERT_TRUE(sim_) << "unreadable TORVIK_CARD_SIM_CONTROL: " << address;
    const char* reader = std::getenv("TORVIK_PCSC_READER");
    reader_ = reader != nullptr && *reader != '\0' ? reader : "Virtual PCD 00 00";
    expect_ok("insert");
    expect_ok("await present 10000");
    // Read before the settings below overwrite the card's values, since TearDown() restores them
    // from this map.
    before_ = sim_->status();
    for (const std::string& line :
         std::vector<std::string>{"force clear", "delay clear", std::string("set pin ") + kPin,
                                  "set tries " + before_["max_tries"], std::string("set uid ") + kUid,
                                  "set tin 123456789", "set counters 4 1 5", "set sum 1234567", "set limit 50000000",
                                  "set last-answer none", "await present 10000"}) {
      expect_ok(line);
    }
    pki_ = test_pki();
    ASSERT_TRUE(pki_) << "make-card-pki failed";
    double_ = Sim::start(*pki_, {});
    ASSERT_TRUE(double_);
    // The client settings are set by a free function and not per app, so they would reach later
    // tests too if TearDown() did not put the defaults back.
    taxcore_api::ClientSettings settings;
    settings.ca_bundle = pki_->file("ca.pem");
    settings.connect_timeout = 5s;
    settings.total_timeout = 5s;
    taxcore_api::set_client_settings(settings);
    double_->live_token(kToken);

    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/h13-local-audit-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // The medium lies inside the temporary folder, so removing dir_ clears both.
    media_ = dir_ / "usb";
    fs::create_directories(media_);
    start_app();
  }

  // Needs the simulator, the double and dir_ to be ready. Sets up the plugin, fills the store,
  // connects the card with its PIN, then gives the card object the token and the double's address.
  void start_app() {
    AppOptions o;
    o.scheduler = pool_.get_executor();
    o.events = events_;
    o.app_data_dir = [dir = dir_]() -> Result<fs::path> { return dir; };
    o.pos_api_port = 0;
    o.stop = stop_.get_token();
    o.sleep = [stop = stop_.get_token()](std::chrono::milliseconds d) { return sleep_until_stopped(stop, d); };
    app_ = AppHandle::create(std::move(o));
    auto set_up = setup_plugin_blocking(app_);
    ASSERT_TRUE(set_up) << set_up.error().display();
    card_ = app_->smartcard();
    ASSERT_TRUE(card_);
    events_->watch(card_);
    db_ = card_->database();
    card_->set_selected_reader(reader_);
    ASSERT_TRUE(db_->store_taxpayer_info(taxpayer()));
    TaxRateGroup g;
    g.valid_from = "2024-01-01T00:00:00Z";
    g.group_id = 7;
    g.tax_categories = {TaxCategoryInfo{"VAT", 0, {TaxRateInfo{20.0, "A"}}, 6}};
    ASSERT_TRUE(db_->store_tax_rates(kUid, TaxRates{g, {g}}));
    auto c = card_->connect(kPin);
    ASSERT_TRUE(c) << c.error().display();
    card_->set_taxpayer_info(taxpayer());
    ASSERT_TRUE(card_->init_paths(kUid));
    // The expiry lies far ahead so that the token counts as valid throughout the test.
    card_->set_token(TaxcoreToken{kToken, "2099-01-01T00:00:00+00:00"});
    card_->set_api_url(double_->base_url());
    // Comes last, so that exchanges() reports what the test itself caused and not the traffic of
    // set-up and connect.
    expect_ok("log clear");
  }

  // The order matters. The stop comes first so that the loops leave their sleeps, and the pool
  // must still be running while they end, so it is stopped only after the wait and after the
  // handles are released.
  void TearDown() override {
    stop_.request_stop();
    if (app_) {
      EXPECT_TRUE(app_->wait_background_ended(20s));
    }
    db_.reset();
    card_.reset();
    app_.reset();
    pool_.stop();
    pool_.join();
    taxcore_api::set_client_settings({});
    std::error_code ec;
    if (!dir_.empty()) {
      fs::remove_all(dir_, ec);
    }
    // If SetUp() ended before the status was read, there are no old values to restore.
    if (!sim_ || before_.empty()) {
      return;
    }
    for (const std::string& line : std::vector<std::string>{
             "force clear", "delay clear", "set sum " + before_["sum"], "set limit " + before_["limit"],
             "set counters " + before_["sale"] + " " + before_["refund"] + " " + before_["total"],
             "set uid " + before_["uid"], "set tin " + before_["tin"], "set tries " + before_["max_tries"], "insert",
             "await present 10000"}) {
      sim_->send(line);
    }
  }

  // UID and TIN are the ones SetUp() writes to the simulated card.
  static TaxpayerInfo taxpayer() {
    TaxpayerInfo t;
    t.uid = kUid;
    t.tin = "123456789";
    t.common_name = "Example Trade";
    t.organization = "Example Trade";
    t.organizational_unit = "Store 1";
    t.street = "Main Street 1";
    t.locality = "Lakeside";
    t.country = "RS";
    return t;
  }

  void expect_ok(const std::string& line) {
    const std::string answer = sim_->send(line);
    ASSERT_TRUE(SimControl::ok(answer)) << line << " -> " << answer;
  }

  // Goes through the command table by name, as the interface would. The outer optional tells
  // whether the name is known; if not, the expectation fails and an error answer is returned, so
  // the caller never reads an empty optional.
  commands::Answer run_audit(const std::string& media) {
    json::Object args;
    args.emplace("mediaPath", json::Value(media));
    auto a = commands::call_command(app_, "run_local_audit", commands::CommandArgs(json::Value(std::move(args))));
    EXPECT_TRUE(a.has_value());
    return a ? *a : commands::Answer(tl::unexpected(std::string("<not a command>")));
  }
  commands::Answer run_audit() { return run_audit(media_.string()); }

  // The simulator's exchanges whose request starts with `prefix` (upper-case hex).
  std::vector<std::string> exchanges(const std::string& prefix) {
    std::vector<std::string> out;
    std::istringstream words(sim_->send("log"));
    std::string w;
    // Drops the first two words of the answer; the words after them are the exchanges.
    words >> w >> w;
    while (words >> w) {
      if (w.starts_with(prefix)) {
        out.push_back(w);
      }
    }
    return out;
  }

  // First column of the first row. No row and a column without text both come back as nullopt.
  std::optional<std::string> text(const std::string& sql) {
    auto conn = db_->connection();
    EXPECT_TRUE(conn);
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

  fs::path packages_dir() const { return lpfr_data_dir(dir_) / "data" / kUid / "audit" / "packages"; }
  fs::path target() const { return media_ / kUid; }

  // For n = 3 the name is AB12CD34-AB12CD34-3.json. The packages folder must exist already,
  // because opening a stream creates the file but no folders.
  void package(std::uint64_t n, const std::string& content) {
    write_bytes(packages_dir() / (std::string(kUid) + "-" + kUid + "-" + std::to_string(n) + ".json"), content);
  }

  std::optional<SimControl> sim_;
  std::string reader_;
  std::map<std::string, std::string> before_;
  std::optional<Pki> pki_;
  std::optional<Sim> double_;
  fs::path dir_;
  fs::path media_;
  // Declared before app_, so if members are destroyed without a full TearDown() the app still goes
  // before the pool it runs on.
  boost::asio::thread_pool pool_{4};
  std::stop_source stop_;
  std::shared_ptr<EventRecorder> events_ = std::make_shared<EventRecorder>();
  std::shared_ptr<AppHandle> app_;
  std::shared_ptr<Smartcard> card_;
  std::shared_ptr<const Database> db_;
};

}  // namespace lpfr::testing
