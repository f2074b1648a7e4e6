// The signing through the real stack (pcscd, vsmartcard's vpcd reader and the card simulator) on a real
// store in a temporary folder. Skipped without the simulator's control channel.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "../card_integration/sim_control.hpp"
#include "database/database.hpp"
#include "models/tax_rates.hpp"
#include "models/taxpayer.hpp"
#include "smartcard/audit.hpp"
#include "smartcard/mod.hpp"
#include "smartcard/signing.hpp"
#include "utils/sdc_time.hpp"
#include "utils/texts.hpp"

namespace lpfr::testing {

// SetUp programs the PIN, UID and TIN into the simulated card, and open() uses the same values for
// the store and the session, so card and store agree.
inline constexpr const char* kPin = "1234";
inline constexpr const char* kUid = "AB12CD34";
inline constexpr const char* kTin = "123456789";
inline constexpr const char* kMrc = "01-0001-WPYB002248200772";
// 2024-03-05T13:30:05.123Z = 1 709 645 405 123 ms = 0x0000018E0ECE9BC3.
inline constexpr std::int64_t kSdcMillis = 1'709'645'405'123;

inline TaxpayerInfo e2e_taxpayer() {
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

// Label "A" is the one the item in e2e_request carries, and valid_from lies before the fixed clock
// kSdcMillis, so the group is already in force. The same group stands first and as the list's
// single entry.
inline TaxRates e2e_rates() {
  TaxRateGroup g;
  g.valid_from = "2024-01-01T00:00:00Z";
  g.group_id = 7;
  g.tax_categories = {TaxCategoryInfo{"VAT", 0, {TaxRateInfo{20.0, "A"}}, 6}};
  return TaxRates{g, {g}};
}

// The sums agree: 1 x 12.34 is the item's total, and the cash payment covers it exactly.
inline InvoiceData e2e_request() {
  InvoiceData r;
  r.cashier = "Ana";
  InvoiceItem it;
  it.name = "Bread";
  it.quantity = ItemNumber::from_number(1.0);
  it.labels = {"A"};
  it.unit_price = ItemNumber::from_number(12.34);
  it.total_amount = ItemNumber::from_number(12.34);
  r.items = {it};
  r.payment = {Payment{12.34, PaymentType::Cash}};
  return r;
}

// SetUp brings the shared simulator to a known state after noting its old values, and TearDown
// writes noted values back. Nothing is opened in SetUp: a test calls open() itself, which lets it
// fork first.
class SigningBench : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* address = std::getenv("TORVIK_CARD_SIM_CONTROL");
    if (address == nullptr || *address == '\0') {
      GTEST_SKIP() << "TORVIK_CARD_SIM_CONTROL is not set (start the bench with scripts/services start ENVFILE)";
    }
    sim_ = SimControl::from_address(address);
    ASSERT_TRUE(sim_) << "unreadable TORVIK_CARD_SIM_CONTROL: " << address;
    const char* reader = std::getenv("TORVIK_PCSC_READER");
    reader_ = reader != nullptr && *reader != '\0' ? reader : "Virtual PCD 00 00";
    expect_ok("insert");
    expect_ok("await present 10000");
    // Must be read before the first "set", or TearDown would put back this test's own values.
    before_ = sim_->status();
    // Drops forced answers and delays that an earlier run may have left behind, before they can
    // disturb the commands and signings below.
    expect_ok("force clear");
    expect_ok("delay clear");
    expect_ok(std::string("set pin ") + kPin);
    expect_ok("set tries " + before_["max_tries"]);
    expect_ok(std::string("set uid ") + kUid);
    expect_ok(std::string("set tin ") + kTin);
    // Sale, refund and total, in that order. With the total at 5, a test's first signing gets
    // number 6, which the expected counters and file names rely on.
    expect_ok("set counters 4 1 5");
    expect_ok("set sum 0");
    expect_ok("set limit 0");
    expect_ok("set idlen 256");
    expect_ok("set last-answer none");
    expect_ok("await present 10000");

    // A writable array, because mkdtemp replaces the X's in place. The store goes into a
    // subfolder, so TearDown has to remove the parent.
    char tmpl[] = "/tmp/l10-e2e-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    base_ = std::filesystem::path(tmpl) / "lpfr";
    // The key cache and the signing hook outlive a single fixture object, so leftovers from an
    // earlier test in this process are cleared.
    clear_taxcore_key_cache_for_testing();
    set_signing_hook_for_testing({});
    set_current_language("en");
  }

  void TearDown() override {
    set_signing_hook_for_testing({});
    // Session first, then database, and both before their folder is deleted, so neither still has
    // files open in it.
    sc_.reset();
    db_.reset();
    if (!base_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(base_.parent_path(), ec);
    }
    // TearDown also runs when SetUp skipped or failed; without a control channel or noted values
    // there is nothing to restore.
    if (!sim_ || before_.empty()) {
      return;
    }
    // Sent without checking the answers, so one refused command doesn't keep the others from being
    // restored.
    sim_->send("force clear");
    sim_->send("delay clear");
    sim_->send("set idlen " + before_["idlen"]);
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
    // A failed ASSERT returns from this helper alone: the caller goes on to its next line, though
    // the test is marked as failed.
    ASSERT_TRUE(SimControl::ok(answer)) << line << " -> " << answer;
  }

  // Opens the store (seeding identity and rates unless told not to) and the card session, PIN
  // verified, identity cached and folder set made.
  void open(bool seed_rates = true) {
    auto db = Database::open(base_);
    ASSERT_TRUE(db) << db.error().display();
    db_ = std::make_unique<Database>(std::move(*db));
    auto stored = db_->store_taxpayer_info(e2e_taxpayer());
    ASSERT_TRUE(stored) << stored.error().display();
    if (seed_rates) {
      auto r = db_->store_tax_rates(kUid, e2e_rates());
      ASSERT_TRUE(r) << r.error().display();
    }
    SmartcardOptions o;
    o.data_dir = base_;
    o.mrc = kMrc;
    SdcTimeOptions clock;
    // A fixed clock makes the signing time the same in each run, whatever the machine's time.
    clock.utc_clock = [] { return Timestamp::from_unix_millis(kSdcMillis); };
    o.sdc_time = std::make_shared<SdcTime>(clock);
    o.selected_reader = reader_;
    sc_ = std::make_unique<Smartcard>(pcsc::system_api(), o);
    auto c = sc_->connect(kPin);
    ASSERT_TRUE(c) << c.error().display();
    sc_->set_taxpayer_info(e2e_taxpayer());
    auto p = sc_->init_paths(kUid);
    ASSERT_TRUE(p) << p.error().display();
  }

  // The simulator's Sign Invoice exchanges, "CAPDU>RAPDU" in upper-case hexadecimal.
  std::vector<std::string> sign_exchanges() {
    std::vector<std::string> out;
    std::istringstream words(sim_->send("log"));
    std::string w;
    // Drops the first two words of the answer; the exchanges are looked for in the words after
    // them.
    words >> w >> w;
    while (words >> w) {
      if (w.starts_with("8813")) {
        out.push_back(w);
      }
    }
    return out;
  }

  // The query must return one row with an integer in its first column, as SELECT COUNT(*) does.
  std::int64_t count(const std::string& sql) {
    auto conn = db_->connection();
    EXPECT_TRUE(conn);
    auto row = (*conn)->fetch_optional(sql);
    EXPECT_TRUE(row && *row);
    return (*(*row)->int64_at(0));
  }

  std::vector<std::string> files_in(const std::filesystem::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    // The error_code overloads don't throw: a missing folder gives an empty list. The names are
    // sorted afterwards because directory order is unspecified.
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      out.push_back(it->path().filename().string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  std::filesystem::path uid_dir() const { return base_ / "data" / kUid; }

  std::optional<SimControl> sim_;
  std::string reader_;
  std::map<std::string, std::string> before_;
  std::filesystem::path base_;
  std::unique_ptr<Database> db_;
  std::unique_ptr<Smartcard> sc_;
};

}  // namespace lpfr::testing
