// The signing through the real stack (pcscd, vsmartcard's vpcd reader and the card simulator) on a real
// store in a temporary folder. Skipped without the simulator's control channel.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/lpfr_bench.hpp"
#include "signing/audit_package.hpp"
#include "signing/signing.hpp"
#include "utils/texts.hpp"

namespace lpfr::testing {

inline constexpr const char* kMrc = "01-0001-WPYB002248200772";

// The benches' sale, with its cashier.
inline InvoiceData e2e_request() {
  InvoiceData r = bench_sale();
  r.cashier = "Ana";
  return r;
}

class SigningBench : public LpfrBench {
 protected:
  // No scheduler threads: the suite runs the signing on the test's thread and forks.
  SigningBench() : LpfrBench(0) {}

  void SetUp() override {
    prepare_card({std::string("set uid ") + kUid, std::string("set tin ") + kTin, "set counters 4 1 5", "set sum 0",
                  "set limit 0", "set idlen 256", "set last-answer none", "await present 10000"});
    make_dir("l10-e2e");
    if (!ok()) {
      return;
    }
    base_ = dir_ / "lpfr";
    clear_taxcore_key_cache_for_testing();
    set_signing_hook_for_testing({});
    set_current_language("en");
  }

  void TearDown() override {
    set_signing_hook_for_testing({});
    sc_.reset();
    LpfrBench::TearDown();
  }

  // Opens the store (seeding identity and rates unless told not to) and the card session, PIN
  // verified, identity cached and folder set made.
  void open(bool seed_rates = true) {
    auto db = Database::open(base_);
    ASSERT_TRUE(db) << db.error().display();
    db_ = std::make_shared<const Database>(std::move(*db));
    auto stored = db_->store_taxpayer_info(bench_taxpayer());
    ASSERT_TRUE(stored) << stored.error().display();
    if (seed_rates) {
      auto r = db_->store_tax_rates(kUid, bench_rates());
      ASSERT_TRUE(r) << r.error().display();
    }
    state_ = std::make_shared<ProcessorState>(fixed_clock_state(base_));
    SmartcardOptions o = card_on(reader_);
    o.mrc = kMrc;
    sc_ = std::make_unique<Smartcard>(pcsc::system_api(), o);
    auto c = sc_->connect(kPin);
    ASSERT_TRUE(c) << c.error().display();
    sc_->set_taxpayer_info(bench_taxpayer());
    auto p = identify_card(*state_, *sc_, kUid);
    ASSERT_TRUE(p) << p.error().display();
  }

  // The simulator's Sign Invoice exchanges, "CAPDU>RAPDU" in upper-case hexadecimal.
  std::vector<std::string> sign_exchanges() { return exchanges("8813"); }

  std::filesystem::path uid_dir() const { return base_ / "data" / kUid; }

  std::filesystem::path base_;
  std::unique_ptr<Smartcard> sc_;
};

}  // namespace lpfr::testing
