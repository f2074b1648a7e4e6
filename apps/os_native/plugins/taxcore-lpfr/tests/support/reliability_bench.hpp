// The host program as a POS client sees it, with the faults of a real shop around it: the host
// started as a child process (and killed, and started again), the card simulator behind the real
// pcscd, the TaxCore double on 127.0.0.1:443 and the store read directly with SQLite.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/card_sim.hpp"
#include "support/host_stack.hpp"

namespace lpfr::testing {

namespace fs = std::filesystem;

inline const std::string kReliabilityHost = TORVIK_LPFR_HOST;

inline const std::string kSaleBody =
    R"({"invoiceType":"Normal","transactionType":"Sale","cashier":"Ana",)"
    R"("payment":[{"amount":100,"paymentType":"Cash"}],)"
    R"("items":[{"name":"Hleb","quantity":1,"unitPrice":100,"labels":["A"],"totalAmount":100}]})";

inline fs::path make_reliability_dir() {
  std::string tmpl = (fs::temp_directory_path() / "lpfr-reliability-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) {
    return {};
  }
  return fs::path(tmpl);
}

// One integer from the store file (a fresh connection each time, as another process would read it).
inline long long store_count(const fs::path& db_file, const std::string& sql) {
  sqlite3* db = nullptr;
  long long n = -1;
  if (sqlite3_open_v2(db_file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) {
      n = sqlite3_column_int64(st, 0);
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return n;
}

inline bool store_exec(const fs::path& db_file, const std::string& sql) {
  sqlite3* db = nullptr;
  bool ok = false;
  if (sqlite3_open_v2(db_file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(db, 5000);
    ok = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  sqlite3_close(db);
  return ok;
}

class ReliabilityBench : public CardSimTest {
 protected:
  void SetUp() override {
    take_card();
    if (!ok()) {
      return;
    }
    pki_ = make_card_pki(fs::path(TORVIK_TEST_PKI_DIR) / "card");
    ASSERT_FALSE(pki_.empty()) << "make-card-pki failed";
    before_ = sim_->status();
    ASSERT_FALSE(before_.empty());
    if (const auto failed = prepare_host_card(*sim_, pki_, before_)) {
      FAIL() << *failed;
    }
    taxcore_ = Sim::start(Pki{(fs::path(TORVIK_TEST_PKI_DIR) / "card").string()}, Sim::Options{.port = 443});
    ASSERT_TRUE(taxcore_);
    dir_ = make_reliability_dir();
    ASSERT_FALSE(dir_.empty());
    port_ = free_loopback_port();
  }

  void TearDown() override {
    if (host_.pid() > 0) {
      (void)host_.stop();
    }
    if (HasFailure() && !dir_.empty()) {
      std::cerr << "host log:\n" << host_.err();
    }
    taxcore_.reset();
    if (sim_ && !before_.empty()) {
      restore_host_card(*sim_, before_);
    }
    if (!dir_.empty()) {
      std::error_code ec;
      fs::remove_all(dir_, ec);
    }
  }

  // Starts the host on the bench's data folder; `extra` adds to its environment.
  void start_host(const std::map<std::string, std::string>& extra = {}) {
    auto env = host_env(pki_);
    env.insert(extra.begin(), extra.end());
    auto host = HostProcess::start(kReliabilityHost, host_args(dir_ / "app", port_, pki_), env, dir_);
    ASSERT_TRUE(host);
    host_ = std::move(*host);
    ASSERT_TRUE(host_.await_api(port_)) << host_.err();
  }

  std::string taxcore(const std::string& line) {
    const auto lines = taxcore_->control(line);
    return lines.empty() ? std::string() : lines.front();
  }

  WireResponse enter_pin() { return post(port_, "/api/v3/pin", kPin); }

  WireResponse invoice(const std::string& request_id, const std::string& body = kSaleBody) {
    return post(port_, "/api/v3/invoices", body, {{"Content-Type", "application/json"}, {"RequestId", request_id}});
  }

  [[nodiscard]] fs::path store_file() const { return dir_ / "app" / "lpfr" / "lpfr.db"; }
  [[nodiscard]] long long count(const std::string& sql) const { return store_count(store_file(), sql); }

  std::map<std::string, std::string> pki_;
  std::optional<Sim> taxcore_;
  fs::path dir_;
  std::uint16_t port_ = 0;
  HostProcess host_;
};

}  // namespace lpfr::testing
