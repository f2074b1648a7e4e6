// The audit road through the real stack: the plugin's own set-up on a temporary folder, the card
// simulator behind pcscd, the TaxCore double on loopback and the real store. The audit-cycle task's
// 120 s sleep is a gate the test opens one pass at a time; the other waits are real and stoppable.
// Skipped without the simulator's control channel.
#pragma once

#include <atomic>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <fstream>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "support/log_capture.hpp"
#include "support/lpfr_bench.hpp"
#include "codec/time_text.hpp"
#include "utils/paths.hpp"

namespace lpfr::testing {

inline constexpr const char* kToken = "tok-h10";

// A sale of one item of `amount` under label A (20 %), paid in cash.
inline std::string invoice_of(const std::string& amount) {
  return R"({"cashier":"Ana","invoiceType":"normal","transactionType":"sale","payment":[{"amount":)" + amount +
         R"(,"paymentType":"cash"}],"items":[{"name":"Bread","quantity":1,"labels":["A"],"unitPrice":)" + amount +
         R"(,"totalAmount":)" + amount + "}]}";
}

// The audit-cycle task's sleeps: the n-th one ends once n passes were released.
struct PassGate {
  std::atomic<int> sleeps{0};
  std::atomic<int> released{0};
};

inline boost::asio::awaitable<void> gated_sleep(std::shared_ptr<PassGate> gate, std::stop_token stop) {
  const int n = ++gate->sleeps;
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  while (!stop.stop_requested() && gate->released.load() < n) {
    timer.expires_after(std::chrono::milliseconds(10));
    co_await timer.async_wait(boost::asio::use_awaitable);
  }
}

class AuditBench : public LpfrBench {
 protected:
  void SetUp() override {
    prepare_card({std::string("set uid ") + kUid, std::string("set tin ") + kTin, "set counters 4 1 5", "set sum 0",
                  "set limit 0", "set idlen 256", "set last-answer none", "await present 10000"});
    start_double(kToken);
    make_dir("h10-audits");
  }

  // The plugin set-up on the folder (after anything a test put into the store first), the identity
  // and tax rates stored, the card connected and the cached token and API address of a connect.
  void start_app() {
    LpfrBench::start_app([gate = gate_, stop = stop_.get_token()](std::chrono::milliseconds d) {
      return d == std::chrono::milliseconds(120'000) ? gated_sleep(gate, stop) : stoppable_sleep(stop, d);
    });
    store_identity();
    connect_to_double(kToken);
  }

  // Lets the audit-cycle task run one pass and waits until it is back asleep.
  void run_one_pass() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (gate_->sleeps.load() <= gate_->released.load() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const int asleep = gate_->sleeps.load();
    ASSERT_GT(asleep, gate_->released.load()) << "the audit-cycle task never went to sleep";
    gate_->released = asleep;
    while (gate_->sleeps.load() == asleep && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GT(gate_->sleeps.load(), asleep) << "the pass did not end within 60 s";
  }

  // The card's exchanges whose request starts with `prefix`, without the power events.
  std::vector<std::string> exchanges(const std::string& prefix = "") {
    auto out = LpfrBench::exchanges(prefix);
    std::erase_if(out, [](const std::string& w) { return w.starts_with("@"); });
    return out;
  }

  std::filesystem::path uid_dir() const { return lpfr_data_dir(dir_) / "data" / kUid; }

  std::shared_ptr<PassGate> gate_ = std::make_shared<PassGate>();
};

}  // namespace lpfr::testing
