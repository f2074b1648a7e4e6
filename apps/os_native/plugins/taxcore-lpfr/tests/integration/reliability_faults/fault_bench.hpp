// Faults around the audit packages' way to TaxCore, shown through the real stack of the audit sweep
// bench (support/audit_sweep_bench.hpp) with the POS API on a free loopback port: the real SQLite store
// file takes faults injected with triggers that RAISE(ABORT), and the card can be taken out while a
// sweep is on its way. Skipped without the simulator's control channel.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/http_client.hpp"
#include "support/audit_sweep_bench.hpp"
#include "sync/remote_commands.hpp"

namespace lpfr::testing {

// The text the fault triggers refuse a statement with.
inline constexpr const char* kRefusal = "store refuses";

// One sale in the POS API's form: bread of 12.34 under label A, paid in cash.
inline constexpr std::string_view kPosSale =
    R"({"invoiceType":"Normal","transactionType":"Sale","cashier":"Ana",)"
    R"("payment":[{"amount":12.34,"paymentType":"Cash"}],)"
    R"("items":[{"name":"Bread","quantity":1,"unitPrice":12.34,"labels":["A"],"totalAmount":12.34}]})";

class FaultBench : public AuditSweepBench {
 protected:
  // Threads enough for the POS API's sales and the sweeps a storm runs beside them.
  FaultBench() : AuditSweepBench(6) {}

  void SetUp() override {
    set_up_signing("h21-reliability-faults", [this](AppOptions& o) {
      o.on_pos_api_listening = [this](const std::string&, int port) { port_ = port; };
    });
    if (!ok()) {
      return;
    }
    ASSERT_TRUE(wait_for([this] { return port_.load() != 0; })) << "the POS API did not listen";
  }

  // The card back: the identity active in the store again, and the connect as the set-up made it.
  void connect_card() {
    auto stored = db_->store_taxpayer_info(bench_taxpayer());
    ASSERT_TRUE(stored) << stored.error().display();
    connect_with_token(bench_taxpayer(), kToken);
  }

  // One sale posted to the POS API as a POS client sends it.
  WireResponse pos_sale(const std::string& request_id) {
    return post(static_cast<std::uint16_t>(port_.load()), "/api/v3/invoices", std::string(kPosSale),
                {{"Content-Type", "application/json"}, {"RequestId", request_id}});
  }

  Result<bool> poll() { return on_pool(poll_commands(lpfr_)); }

  // A trigger that refuses every `event` ("INSERT", "UPDATE OF status", ...) on `table` (WHEN `when`).
  void refuse(const std::string& name, const std::string& event, const std::string& table,
              const std::string& when = "1") {
    sql("CREATE TRIGGER " + name + " BEFORE " + event + " ON " + table + " WHEN " + when +
        " BEGIN SELECT RAISE(ABORT, '" + kRefusal + "'); END");
  }

  std::vector<PackageState> states() {
    std::vector<PackageState> out;
    for (const auto id : ids()) {
      out.push_back(state(id));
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

  // The card's Sign Invoice exchanges since the set-up.
  std::size_t sign_exchanges() { return exchanges("8813").size(); }

  [[nodiscard]] std::filesystem::path uid_dir() const { return dir_ / "lpfr" / "data" / kUid; }
  [[nodiscard]] static std::size_t files_in(const std::filesystem::path& dir) { return names_in(dir).size(); }

  std::atomic<int> port_{0};
};

}  // namespace lpfr::testing
