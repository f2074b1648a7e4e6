// A bounded soak of the host program on loopback: torvik-lpfr-host as a child process (softhsm2
// token, the TaxCore double on 443 opening every audit package, the card simulator behind pcscd),
// two POS clients signing sales under unique RequestIds, one polling the status, the PIN entered
// whenever the status asks for it, the card removed and inserted again at a third of the run and
// TaxCore's audit endpoint dropping, refusing and stalling on a schedule. At the end every signed
// sale must be in the store once and opened by the double, the host's RSS flat and its descriptors
// back where they were. Prints its figures; exit status 1 when a check fails.
//
//   TORVIK_CARD_SIM_CONTROL=127.0.0.1:PORT lpfr_soak_bench [--seconds S]   (S at most 300)
#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../tests/host_blackbox/host_stack.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace lpfr::testing;

const std::string kSale = R"({"invoiceType":"Normal","transactionType":"Sale","cashier":"Soak",)"
                          R"("payment":[{"amount":100,"paymentType":"Cash"}],)"
                          R"("items":[{"name":"Hleb","quantity":1,"unitPrice":100,"labels":["A"],"totalAmount":100}]})";

long proc_rss_kib(pid_t pid) {
  std::ifstream in(fmt::format("/proc/{}/status", pid));
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("VmRSS:")) {
      return std::strtol(line.c_str() + 6, nullptr, 10);
    }
  }
  return -1;
}

long proc_fds(pid_t pid) {
  std::error_code ec;
  long n = 0;
  for (fs::directory_iterator it(fmt::format("/proc/{}/fd", pid), ec), end; !ec && it != end; it.increment(ec)) {
    ++n;
  }
  return ec ? -1 : n;
}

long long store_count(const fs::path& file, const char* sql) {
  sqlite3* db = nullptr;
  long long n = -1;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) {
      n = sqlite3_column_int64(st, 0);
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return n;
}

// The invoice numbers in the packages the double opened well (each plaintext names its invoice).
std::set<std::string> opened_invoice_numbers(const Sim& taxcore) {
  std::set<std::string> out;
  const auto lines = taxcore.control("PACKAGES");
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
    if (verdict != "ok") {
      continue;
    }
    const std::string plain = unhex(text);
    const auto at = plain.find("\"invoiceNumber\":\"");
    if (at != std::string::npos) {
      const auto from = at + 17;
      out.insert(plain.substr(from, plain.find('"', from) - from));
    }
  }
  return out;
}

std::string invoice_number_of(const std::string& body) {
  const auto at = body.find("\"invoiceNumber\":\"");
  if (at == std::string::npos) {
    return {};
  }
  const auto from = at + 17;
  return body.substr(from, body.find('"', from) - from);
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 150;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--seconds") {
      seconds = std::clamp(std::atoi(argv[i + 1]), 10, 300);
    }
  }
  const char* address = std::getenv("TORVIK_CARD_SIM_CONTROL");
  if (address == nullptr || *address == '\0') {
    fmt::print("soak: TORVIK_CARD_SIM_CONTROL is not set; skipped\n");
    return 0;
  }
  auto sim = SimControl::from_address(address);
  const auto pki = make_card_pki(fs::path(TORVIK_TEST_PKI_DIR) / "card");
  if (!sim || pki.empty()) {
    fmt::print(stderr, "soak: no simulator or no PKI\n");
    return 1;
  }
  sim->send("insert");
  sim->send("await present 10000");
  const auto before = sim->status();
  if (const auto failed = prepare_card(*sim, pki, before)) {
    fmt::print(stderr, "soak: card preparation failed: {}\n", *failed);
    return 1;
  }
  auto taxcore = Sim::start(Pki{(fs::path(TORVIK_TEST_PKI_DIR) / "card").string()}, Sim::Options{.port = 443});
  if (!taxcore) {
    return 1;
  }
  const std::string key = sim->send("get taxcore-key");
  taxcore->control("AUDITKEY " + key.substr(key.rfind(' ') + 1));

  std::string tmpl = (fs::temp_directory_path() / "lpfr-soak-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) {
    return 1;
  }
  const fs::path dir(tmpl);
  const std::uint16_t port = free_loopback_port();
  auto host = HostProcess::start(TORVIK_LPFR_HOST, host_args(dir / "app", port, pki), host_env(pki), dir);
  if (!host || !host->await_api(port)) {
    fmt::print(stderr, "soak: the host did not start\n{}", host ? host->err() : "");
    return 1;
  }
  const pid_t pid = host->pid();
  post(port, "/api/v3/pin", kHostPin);

  std::atomic<bool> stop{false};
  std::atomic<long> signed_ok{0}, refused{0}, polls{0}, pins{0};
  std::mutex m;
  std::set<std::string> signed_numbers;
  std::map<std::string, std::string> answers;  // RequestId -> body, replayed at the end

  auto pos_client = [&](int id) {
    for (long n = 0; !stop; ++n) {
      const std::string rid = fmt::format("soak-{}-{}", id, n);
      const auto r = post(port, "/api/v3/invoices", kSale, {{"Content-Type", "application/json"}, {"RequestId", rid}});
      if (r.status == 200) {
        ++signed_ok;
        std::lock_guard lock(m);
        signed_numbers.insert(invoice_number_of(r.body));
        answers.emplace(rid, r.body);
      } else {
        ++refused;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    }
  };
  auto status_poller = [&] {
    while (!stop) {
      const auto r = get(port, "/api/v3/status");
      ++polls;
      if (r.status == 200 && r.body.find("\"cardConnected\":true") != std::string::npos &&
          r.body.find("\"isPinRequired\":true") != std::string::npos) {
        post(port, "/api/v3/pin", kHostPin);
        ++pins;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  };

  struct Sample {
    double at;
    long rss;
    long fds;
  };
  std::vector<Sample> samples;
  const auto start = Clock::now();
  const auto elapsed = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };
  samples.push_back({0, proc_rss_kib(pid), proc_fds(pid)});
  std::vector<std::thread> threads;
  threads.emplace_back(pos_client, 1);
  threads.emplace_back(pos_client, 2);
  threads.emplace_back(status_poller);

  // The fault schedule: every 15 s one TaxCore fault on the audit endpoint, in turn; the card out for
  // 5 s at a third of the run.
  const std::vector<std::string> faults = {"SCRIPT audit drop 0 0 -", "SCRIPT audit answer 500 0 -",
                                           "SCRIPT audit stall 0 0 -", "SCRIPT audit truncate 200 0 -"};
  std::size_t next_fault = 0;
  bool card_cycled = false;
  double next_sample = 5;
  double next_fault_at = 15;
  while (elapsed() < seconds) {
    const double t = elapsed();
    if (t >= next_sample) {
      samples.push_back({t, proc_rss_kib(pid), proc_fds(pid)});
      next_sample += 5;
    }
    if (t >= next_fault_at) {
      taxcore->control(faults[next_fault++ % faults.size()]);
      next_fault_at += 15;
    }
    if (!card_cycled && t >= seconds / 3.0) {
      card_cycled = true;
      sim->send("remove");
      std::this_thread::sleep_for(std::chrono::seconds(5));
      sim->send("insert");
      sim->send("await present 10000");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  stop = true;
  for (auto& th : threads) {
    th.join();
  }
  // A few last sales carry the post-sign submission that sends what a fault held back.
  std::set<std::string> opened;
  for (int round = 0; round < 10; ++round) {
    const auto r = post(port, "/api/v3/invoices", kSale,
                        {{"Content-Type", "application/json"}, {"RequestId", fmt::format("soak-flush-{}", round)}});
    if (r.status == 200) {
      ++signed_ok;
      signed_numbers.insert(invoice_number_of(r.body));
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));
    if (static_cast<long long>(opened_invoice_numbers(*taxcore).size()) ==
        store_count(dir / "app" / "lpfr" / "lpfr.db", "SELECT COUNT(*) FROM audit_packages")) {
      break;
    }
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  samples.push_back({elapsed(), proc_rss_kib(pid), proc_fds(pid)});

  // Every answer replays byte for byte.
  long replay_mismatch = 0;
  for (const auto& [rid, body] : answers) {
    const auto r = post(port, "/api/v3/invoices", kSale, {{"Content-Type", "application/json"}, {"RequestId", rid}});
    if (r.status != 200 || r.body != body) {
      ++replay_mismatch;
    }
  }

  const fs::path store = dir / "app" / "lpfr" / "lpfr.db";
  const long long invoices = store_count(store, "SELECT COUNT(*) FROM invoices");
  const long long packages = store_count(store, "SELECT COUNT(*) FROM audit_packages");
  const long long pending = store_count(store, "SELECT COUNT(*) FROM audit_packages WHERE status = 'pending'");
  const long long verified = store_count(store, "SELECT COUNT(*) FROM audit_packages WHERE status = 'verified'");
  const long long failed = store_count(store, "SELECT COUNT(*) FROM audit_packages WHERE status = 'failed'");
  opened = opened_invoice_numbers(*taxcore);
  const long card_total = std::atol(sim->status()["total"].c_str());

  fmt::print(
      "soak: {:.0f} s, {} sales signed, {} refused while the card was out or locked, {} status polls, "
      "{} PIN entries\n",
      elapsed(), signed_ok.load(), refused.load(), polls.load(), pins.load());
  fmt::print(
      "soak: card total counter {}, invoices rows {}, audit_packages rows {} (verified {}, pending {}, "
      "failed {}), invoices opened well by the double {}\n",
      card_total, invoices, packages, verified, pending, failed, opened.size());
  fmt::print("soak: replays that differ {}\n", replay_mismatch);
  for (const auto& s : samples) {
    fmt::print("soak: t={:6.1f} s  VmRSS {} KiB  fds {}\n", s.at, s.rss, s.fds);
  }
  // Flat: the second half's peak within 10 % of the first half's (after start-up, at the 10 s sample).
  long first_half = 0, second_half = 0;
  for (const auto& s : samples) {
    if (s.at >= 10 && s.at < seconds / 2.0) {
      first_half = std::max(first_half, s.rss);
    } else if (s.at >= seconds / 2.0) {
      second_half = std::max(second_half, s.rss);
    }
  }
  const long fds_start = samples.size() > 1 ? samples[1].fds : samples[0].fds;
  const long fds_end = samples.back().fds;
  fmt::print("soak: peak RSS first half {} KiB, second half {} KiB; fds after warm-up {}, at the end {}\n", first_half,
             second_half, fds_start, fds_end);

  bool ok = true;
  const auto check = [&ok](bool c, const std::string& what) {
    if (!c) {
      ok = false;
      fmt::print("soak: FAILED: {}\n", what);
    }
  };
  // A sale whose answer was cut (card pulled after the signature) is still in the store: the rows
  // follow the card's counter, and every answered sale is among them.
  check(static_cast<long long>(signed_numbers.size()) == signed_ok.load(), "each sale has its own invoice number");
  check(invoices == card_total && packages == card_total, "every signature is in the store once");
  check(signed_ok.load() <= card_total, "no answered sale is missing from the card");
  check(failed == 0 && static_cast<long long>(opened.size()) == card_total, "every package opened by the double");
  check(replay_mismatch == 0, "every RequestId replays its answer");
  check(second_half <= first_half + first_half / 10, "RSS flat");
  check(fds_end <= fds_start + 2, "no descriptor leak");

  host->stop();
  taxcore.reset();
  restore_card(*sim, before);
  std::error_code ec;
  fs::remove_all(dir, ec);
  fmt::print("soak: {}\n", ok ? "passed" : "FAILED");
  return ok ? 0 : 1;
}
