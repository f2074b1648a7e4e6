// The audit package commands through the command table on a processor set up by the plugin's own
// sequence over a temporary data folder: the card simulator behind the real pcscd (for TaxCore's
// public key), the TaxCore double on loopback, which opens every package with TaxCore's private key
// taken from the simulator. The 10 s pause of a pending package is recorded and skipped; the
// background loops' waits last until the stop. Skipped without the simulator's control channel.
#pragma once

#include <gtest/gtest.h>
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
#include <thread>
#include <vector>

#include "../card_integration/sim_control.hpp"
#include "../taxcore/sim.hpp"
#include "app.hpp"
#include "commands.hpp"
#include "database/database.hpp"
#include "json/text_source.hpp"
#include "lib.hpp"
#include "models/taxpayer.hpp"
#include "plugin.hpp"
#include "smartcard/mod.hpp"
#include "taxcore_api.hpp"
#include "utils/log.hpp"

namespace tl {
// Readable failures of the command answers: the text or the error.
inline void PrintTo(const expected<std::string, std::string>& a, std::ostream* os) {
  *os << (a ? "ok " + *a : "error " + a.error());
}
}  // namespace tl

namespace lpfr::testing {

inline constexpr const char* kPin = "1234";
inline constexpr const char* kUid = "AB12CD34";
inline constexpr const char* kTin = "123456789";
inline constexpr const char* kToken = "tok-h14";

// Two cups of tea under label A.
inline constexpr std::string_view kInvoiceData =
    R"({"invoiceType":"normal","transactionType":"sale","payment":[{"amount":10,"paymentType":"cash"}],)"
    R"("items":[{"name":"Tea","quantity":2,"labels":["A"],"unitPrice":5,"totalAmount":10}]})";

// A signed result of total counter 57, with a QR code that the package must not carry.
inline constexpr std::string_view kInvoiceResult =
    R"({"signedBy":"AB12CD34","sdcDateTime":"2026-01-01T10:00:00.000+01:00","invoiceCounter":"57/57ПП",)"
    R"("invoiceNumber":"AB12CD34-AB12CD34-57","verificationQrCode":"R0lGODlh","totalCounter":57,)"
    R"("encryptedInternalData":"AAAA"})";

// The same result as the plaintext must hold it: all 23 keys, absent values null, the QR code empty.
inline constexpr std::string_view kResultInPlaintext =
    R"({"requestedBy":null,"signedBy":"AB12CD34","sdcDateTime":"2026-01-01T10:00:00.000+01:00",)"
    R"("invoiceCounter":"57/57ПП","invoiceCounterExtension":null,"invoiceNumber":"AB12CD34-AB12CD34-57",)"
    R"("verificationUrl":null,"verificationQrCode":"","journal":null,"totalCounter":57,)"
    R"("transactionTypeCounter":null,"totalAmount":null,"encryptedInternalData":"AAAA","signature":null,)"
    R"("taxItems":null,"businessName":null,"locationName":null,"address":null,"tin":null,"district":null,)"
    R"("taxGroupRevision":null,"mrc":null,"messages":null})";

// The scheduler's sleep for the tests: the command's 10 s pause ends at once, every other wait (the
// background loops') lasts until the stop. Every wait asked for is recorded.
class Pauses {
 public:
  static constexpr std::chrono::milliseconds kPending{10'000};

  boost::asio::awaitable<void> sleep(std::chrono::milliseconds d, std::stop_token stop) {
    {
      std::lock_guard l(m_);
      asked_.push_back(d);
    }
    if (d == kPending) {
      co_return;
    }
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    while (!stop.stop_requested()) {
      timer.expires_after(std::chrono::milliseconds(10));
      co_await timer.async_wait(boost::asio::use_awaitable);
    }
  }

  // How many 10 s pauses were asked for.
  [[nodiscard]] std::size_t pending_pauses() const {
    std::lock_guard l(m_);
    std::size_t n = 0;
    for (const auto d : asked_) {
      n += d == kPending ? 1 : 0;
    }
    return n;
  }

 private:
  mutable std::mutex m_;
  std::vector<std::chrono::milliseconds> asked_;
};

class AuditPackageBench : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* address = std::getenv("TORVIK_CARD_SIM_CONTROL");
    if (address == nullptr || *address == '\0') {
      GTEST_SKIP() << "TORVIK_CARD_SIM_CONTROL is not set (run under tools/isolated)";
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

    char tmpl[] = "/tmp/h14-audit-package-commands-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;

    AppOptions o;
    o.scheduler = pool_.get_executor();
    o.app_data_dir = [dir = dir_]() -> Result<std::filesystem::path> { return dir; };
    // Never run: the token is handed in.
    o.openssl_dir = [dir = dir_]() -> Result<std::filesystem::path> { return dir / "openssl"; };
    o.pos_api_port = 0;
    o.stop = stop_.get_token();
    o.sleep = [p = pauses_, stop = stop_.get_token()](std::chrono::milliseconds d) { return p->sleep(d, stop); };
    app_ = AppHandle::create(std::move(o));
    auto set_up = setup_plugin_blocking(app_);
    ASSERT_TRUE(set_up) << set_up.error().display();
    card_ = app_->smartcard();
    ASSERT_TRUE(card_);
    card_->set_selected_reader(reader_name);

    TaxpayerInfo t;
    t.uid = kUid;
    t.tin = kTin;
    t.common_name = "Example Trade";
    t.organization = "Example Trade";
    t.country = "RS";
    auto c = card_->connect(kPin);
    ASSERT_TRUE(c) << c.error().display();
    card_->set_taxpayer_info(t);
    ASSERT_TRUE(card_->init_paths(kUid));
    card_->set_token(TaxcoreToken{kToken, "2099-01-01T00:00:00+00:00"});
    card_->set_api_url(double_->base_url());
    packages_ = dir_ / "lpfr" / "data" / kUid / "audit" / "packages";
    data_ = dir_ / "lpfr" / "data" / kUid / "audit" / "data";
  }

  void TearDown() override {
    stop_.request_stop();
    if (app_) {
      EXPECT_TRUE(app_->wait_background_ended(std::chrono::seconds(20)));
    }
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
    sim_->send("force clear");
    sim_->send("delay clear");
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

  commands::Answer call(std::string_view name, const std::string& args_json = "{}") {
    auto v = json::parse(args_json);
    EXPECT_TRUE(v) << args_json;
    auto a = commands::call_command(app_, name, commands::CommandArgs(v ? *v : json::Value{}));
    EXPECT_TRUE(a.has_value()) << name << " is not a command";
    return a ? *a : commands::Answer(tl::unexpected(std::string("<not a command>")));
  }

  commands::Answer create(std::string_view invoice_data = kInvoiceData,
                          std::string_view invoice_result = kInvoiceResult) {
    return call("create_audit_package", "{\"invoiceData\":" + std::string(invoice_data) +
                                            ",\"invoiceResult\":" + std::string(invoice_result) + "}");
  }

  static std::string read(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

  static void write(const std::filesystem::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
  }

  // Sets a file's last-write time `age` before now.
  static void age(const std::filesystem::path& p, std::chrono::seconds age) {
    std::filesystem::last_write_time(p, std::filesystem::file_time_type::clock::now() - age);
  }

  // The names in audit/packages, sorted.
  std::vector<std::string> package_names() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(packages_, ec)) {
      out.push_back(e.path().filename().string());
    }
    std::sort(out.begin(), out.end());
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

  std::int64_t audit_package_rows() {
    auto conn = card_->database()->connection();
    EXPECT_TRUE(conn);
    auto row = (*conn)->fetch_optional("SELECT COUNT(*) FROM audit_packages");
    EXPECT_TRUE(row && *row);
    return row && *row ? (*row)->int64_at(0).value_or(-1) : -1;
  }

  std::optional<SimControl> sim_;
  std::map<std::string, std::string> before_;
  std::optional<Pki> pki_;
  std::optional<Sim> double_;
  std::filesystem::path dir_;
  std::filesystem::path packages_;
  std::filesystem::path data_;
  std::shared_ptr<Pauses> pauses_ = std::make_shared<Pauses>();
  boost::asio::thread_pool pool_{4};
  std::stop_source stop_;
  std::shared_ptr<AppHandle> app_;
  std::shared_ptr<Smartcard> card_;
};

}  // namespace lpfr::testing
