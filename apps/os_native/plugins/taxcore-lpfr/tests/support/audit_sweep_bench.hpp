// The bench of the suites that follow audit packages from the signing to TaxCore through the real
// stack: an application set up by the plugin's own sequence over a temporary data folder, the card
// simulator behind the real pcscd for signing, the TaxCore double on loopback (which opens every
// package with TaxCore's key taken from the simulator), and a sleep the test opens pass by pass.
// Helpers sign through the command table, run a sweep and read the audit_packages rows. Skipped
// without the simulator's control channel.
#pragma once

#include <atomic>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/log_capture.hpp"
#include "support/lpfr_bench.hpp"
#include "utils/log.hpp"

namespace lpfr::testing {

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

// The back-offs' clock: the steady clock moved on by what the test adds.
class TestClock {
 public:
  std::chrono::steady_clock::time_point now() const { return start_ + std::chrono::milliseconds(offset_ms_.load()); }
  void advance(std::chrono::milliseconds d) { offset_ms_ += d.count(); }

 private:
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::atomic<std::int64_t> offset_ms_{0};
};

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

class AuditSweepBench : public LpfrBench {
 protected:
  explicit AuditSweepBench(std::size_t threads = 4) : LpfrBench(threads) {}

  // The simulator cleared with the bench identity and counters at zero, the double sharing TaxCore's
  // key, the application over a fresh "/tmp/<dir_prefix>-XXXXXX" with its background tasks behind
  // gate_, the identity stored and the card connected with kToken. `adjust` sets what else a suite
  // needs of the application.
  void set_up_signing(const std::string& dir_prefix, const std::function<void(AppOptions&)>& adjust = {}) {
    prepare_card({std::string("set uid ") + kUid, std::string("set tin ") + kTin, "set counters 0 0 0", "set sum 0",
                  "set limit 0", "log clear"});
    start_double(kToken);
    share_audit_key();
    make_dir(dir_prefix);
    if (!ok()) {
      return;
    }
    named_logger("lpfr")->set_level(spdlog::level::debug);
    start_app([gate = gate_, stop = stop_.get_token()](std::chrono::milliseconds d) { return gate->sleep(d, stop); },
              [dir = dir_, &adjust, clock = clock_](AppOptions& o) {
                // Never run: the tests hand the token in, so the token tool is not needed.
                o.openssl_dir = [dir]() -> Result<std::filesystem::path> { return dir / "openssl"; };
                o.clock = [clock] { return clock->now(); };
                if (adjust) {
                  adjust(o);
                }
              });
    store_identity();
    connect_with_token(bench_taxpayer(), kToken);
  }

  void use_double() { card_->set_api_url(double_->base_url()); }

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

  // A run as the background sweep makes it (the operator's command is `call`).
  Result<std::uint64_t> sweep() {
    return on_pool(lpfr_->submit_pending_audit_packages(SubmissionCaller::Background));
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

  // {"key":K,"iv":I,"payload":P} of a row, as the sweep must send it.
  std::string row_body(std::int64_t id) {
    auto conn = db_->connection();
    EXPECT_TRUE(conn);
    auto row = (*conn)->fetch_optional(
        "SELECT '{\"key\":\"' || key || '\",\"iv\":\"' || iv || '\",\"payload\":\"' || payload "
        "|| '\"}' FROM audit_packages WHERE id = ?",
        id);
    EXPECT_TRUE(row && *row);
    return row && *row ? (*row)->text_at(0).value_or("?") : "?";
  }

  std::shared_ptr<PassGate> gate_ = std::make_shared<PassGate>();
  std::shared_ptr<TestClock> clock_ = std::make_shared<TestClock>();
};

}  // namespace lpfr::testing
