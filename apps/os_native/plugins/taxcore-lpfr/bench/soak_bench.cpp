// A bounded soak of the host program on loopback: torvik-lpfr-host as a child process (softhsm2
// token, the TaxCore double on 443 opening every audit package, the card simulator behind pcscd),
// two POS clients signing sales under unique RequestIds, one polling the status, the PIN entered
// whenever the status asks for it, the card removed and inserted again at a third of the run and
// TaxCore's audit endpoint dropping, refusing, stalling and cutting answers on a schedule (each an
// outage the host waits out with a back-off shortened to 3 s for the run). Then the
// drain an operator would do: the traffic and the faults stop and submit_pending_audit_packages is
// called through the host's command table (its SIGUSR1 test hook) until nothing is pending. At the
// end every signed sale must be in the store once and opened by the double, the host's RSS flat and
// its descriptors back where they were. Prints its figures; exit status 1 when a check fails.
// The clients keep a pace (R sales a second between them, a busy shop's many tills): as fast as the
// card goes, a fast machine would sign four times what a slow one does and leave more to drain than
// the drain's bound allows, so the run would measure the machine instead of the host.
//
//   TORVIK_CARD_SIM_CONTROL=127.0.0.1:PORT lpfr_soak_bench [--seconds S] [--drain-seconds D] [--rate R]
//   (S from 10 to 300, default 150; D from 10 to 300, default 120; R from 1 to 1000, default 40)
#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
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

#include "support/host_stack.hpp"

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

// The invoice numbers the store holds: each package's file is named after its invoice ("UID-UID-N.json"),
// and only packages tied to an invoices row count.
std::set<std::string> store_invoice_numbers(const fs::path& file) {
  std::set<std::string> out;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* st = nullptr;
    const char* sql = "SELECT p.file_path FROM audit_packages p JOIN invoices i ON i.id = p.invoice_id";
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK) {
      while (sqlite3_step(st) == SQLITE_ROW) {
        const auto* text = sqlite3_column_text(st, 0);
        const fs::path name = text == nullptr ? fs::path() : fs::path(reinterpret_cast<const char*>(text));
        out.insert(name.stem().string());
      }
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return out;
}

// The answers the host's drain hook logged so far, in order ("3", "0", "error: ...").
std::vector<std::string> drain_answers(const HostProcess& host) {
  static const std::string kMark = "test hook: submit_pending_audit_packages answered ";
  std::vector<std::string> out;
  std::istringstream in(host.err());
  for (std::string line; std::getline(in, line);) {
    if (const auto at = line.find(kMark); at != std::string::npos) {
      out.push_back(line.substr(at + kMark.size()));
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
  int drain_seconds = 120;
  int rate = 40;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--seconds") {
      seconds = std::clamp(std::atoi(argv[i + 1]), 10, 300);
    } else if (std::string(argv[i]) == "--drain-seconds") {
      drain_seconds = std::clamp(std::atoi(argv[i + 1]), 10, 300);
    } else if (std::string(argv[i]) == "--rate") {
      rate = std::clamp(std::atoi(argv[i + 1]), 1, 1000);
    }
  }
  const auto services = CardAndTaxcore::start(fs::path(TORVIK_TEST_PKI_DIR) / "card");
  if (!services) {
    fmt::print("soak: TORVIK_CARD_SIM_CONTROL is not set; skipped\n");
    return 0;
  }
  if (!services->failure().empty()) {
    fmt::print(stderr, "soak: {}\n", services->failure());
    return 1;
  }
  const SimControl* sim = &services->sim();
  const Sim* taxcore = &services->taxcore();
  const auto& pki = services->pki();

  std::string tmpl = (fs::temp_directory_path() / "lpfr-soak-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) {
    return 1;
  }
  const fs::path dir(tmpl);
  const std::uint16_t port = free_loopback_port();
  auto env = host_env(pki);
  env["TORVIK_TEST_HOOKS"] = "1";
  // Each fault below makes the host wait before it submits again; 3 s instead of the sweep's 300 s,
  // so that the run goes through a whole outage and its recovery every 15 s.
  env["TORVIK_TEST_SUBMISSION_BACKOFF_MS"] = "3000";
  auto host = HostProcess::start(TORVIK_LPFR_HOST, host_args(dir / "app", port, pki), env, dir);
  if (!host || !host->await_api(port)) {
    fmt::print(stderr, "soak: the host did not start\n{}", host ? host->err() : "");
    return 1;
  }
  const pid_t pid = host->pid();
  post(port, "/api/v3/pin", kPin);

  std::atomic<bool> stop{false};
  std::atomic<long> signed_ok{0}, refused{0}, polls{0}, pins{0};
  std::mutex m;
  std::set<std::string> signed_numbers;
  std::map<std::string, std::string> answers;  // RequestId -> body, replayed at the end

  // Each of the two clients at half the rate; one that fell behind (a slow answer, a refusal) starts
  // again from now rather than catching up in a burst.
  const auto pace = std::chrono::microseconds(2'000'000 / rate);
  auto pos_client = [&](int id) {
    auto next = std::chrono::steady_clock::now();
    for (long n = 0; !stop; ++n) {
      next = std::max(next + pace, std::chrono::steady_clock::now());
      std::this_thread::sleep_until(next);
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
        post(port, "/api/v3/pin", kPin);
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
  const double traffic_end = elapsed();
  const fs::path store = dir / "app" / "lpfr" / "lpfr.db";
  const char* kPendingSql = "SELECT COUNT(*) FROM audit_packages WHERE status = 'pending'";
  const long long pending_at_stop = store_count(store, kPendingSql);

  // The drain: no traffic, and TaxCore back: the faults scripted but not yet met are dropped (each would
  // end a run as an outage, and a stall holds one for its whole bound). Then the command until nothing
  // is pending. A call answers 0 at once while a post-sign run still holds the sweep, so a call that
  // verified nothing is repeated after a pause.
  taxcore->control("UNSCRIPT audit");
  const auto drain_start = Clock::now();
  const auto drain_until = drain_start + std::chrono::seconds(drain_seconds);
  long drain_calls = 0, drain_verified = 0, drain_errors = 0;
  long long pending = pending_at_stop;
  // A signature whose POS answer timed out can still be storing its rows: the drain also waits until the
  // store holds as many packages as the card counted.
  const auto settled = [&] {
    return pending == 0 && store_count(store, "SELECT COUNT(*) FROM audit_packages") ==
                               std::atoll(sim->status()["total"].c_str());
  };
  while (!settled() && Clock::now() < drain_until) {
    const std::size_t seen = drain_answers(*host).size();
    ::kill(pid, SIGUSR1);
    ++drain_calls;
    std::vector<std::string> answers_now;
    while (Clock::now() < drain_until) {
      answers_now = drain_answers(*host);
      if (answers_now.size() > seen) {
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (answers_now.size() > seen) {
      const std::string& a = answers_now[seen];
      if (a.starts_with("error")) {
        ++drain_errors;
        fmt::print("soak: drain call {} answered {}\n", drain_calls, a);
      } else {
        drain_verified += std::atol(a.c_str());
      }
      if (a == "0" || a.starts_with("error")) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
      }
    }
    pending = store_count(store, kPendingSql);
  }
  const double drain_took = std::chrono::duration<double>(Clock::now() - drain_start).count();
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

  const long long invoices = store_count(store, "SELECT COUNT(*) FROM invoices");
  const long long packages = store_count(store, "SELECT COUNT(*) FROM audit_packages");
  pending = store_count(store, kPendingSql);
  const long long verified = store_count(store, "SELECT COUNT(*) FROM audit_packages WHERE status = 'verified'");
  const long long failed = store_count(store, "SELECT COUNT(*) FROM audit_packages WHERE status = 'failed'");
  const std::set<std::string> opened = opened_invoice_numbers(*taxcore);
  const std::set<std::string> stored = store_invoice_numbers(store);
  const long answered_missing = std::count_if(signed_numbers.begin(), signed_numbers.end(),
                                              [&](const std::string& n) { return stored.count(n) == 0; });
  const bool stored_all_opened = stored == opened;
  const long card_total = std::atol(sim->status()["total"].c_str());

  fmt::print(
      "soak: {:.0f} s, {} sales signed (paced at {} a second), {} refused while the card was out or locked, {} "
      "status polls, {} PIN entries\n",
      elapsed(), signed_ok.load(), rate, refused.load(), polls.load(), pins.load());
  fmt::print(
      "soak: card total counter {}, invoices rows {}, audit_packages rows {} (verified {}, pending {}, "
      "failed {}), invoices opened well by the double {}\n",
      card_total, invoices, packages, verified, pending, failed, opened.size());
  fmt::print(
      "soak: drain after {:.0f} s of traffic: {} pending at the stop, {} command calls ({} errors) verified {} in "
      "{:.1f} s, {} pending at the end\n",
      traffic_end, pending_at_stop, drain_calls, drain_errors, drain_verified, drain_took, pending);
  fmt::print("soak: answered sales missing from the store {}; store invoices = invoices opened by the double: {}\n",
             answered_missing, stored_all_opened ? "yes" : "no");
  fmt::print("soak: replays that differ {}\n", replay_mismatch);
  for (const auto& s : samples) {
    fmt::print("soak: t={:6.1f} s  VmRSS {} KiB  fds {}\n", s.at, s.rss, s.fds);
  }
  // Flat: after the 10 s warm-up the traffic time falls in thirds. The first still fills the caches as
  // the store grows (SQLite's page cache per pooled connection), so the last third is held against the
  // middle one: its median within 10 % (a median, so one allocation burst at a sample does not decide).
  // The drain's end sample counts with the last third. Peaks are printed beside them.
  const double third = (seconds - 10) / 3.0;
  std::vector<long> thirds[3];
  long peak[3] = {0, 0, 0};
  long fds_peak[3] = {0, 0, 0};
  for (const auto& s : samples) {
    if (s.at < 10) {
      continue;
    }
    const int k = std::min(2, static_cast<int>((s.at - 10) / third));
    thirds[k].push_back(s.rss);
    peak[k] = std::max(peak[k], s.rss);
    fds_peak[k] = std::max(fds_peak[k], s.fds);
  }
  const auto median = [](std::vector<long> v) {
    if (v.empty()) {
      return 0L;
    }
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
  };
  const long middle_median = median(thirds[1]);
  const long last_median = median(thirds[2]);
  // The warm-up sample: the first at 10 s or later.
  const auto warm = std::find_if(samples.begin(), samples.end(), [](const Sample& s) { return s.at >= 10; });
  const Sample& warmed = warm != samples.end() ? *warm : samples.back();
  // Descriptors come and go with the traffic (the clients' connections, TaxCore's, the store's pooled
  // connections and their WAL files): a sample can fall on a quiet moment or a busy one, so the end is held
  // against the most seen in the first third, when every pool is already in use. A descriptor kept per
  // sale or per outage grows past it by the end.
  const long fds_start = warmed.fds;
  const long fds_first_third = std::max(fds_peak[0], fds_start);
  const long fds_end = samples.back().fds;
  fmt::print(
      "soak: VmRSS after warm-up {} KiB; thirds of the traffic: peaks {} / {} / {} KiB, medians of the middle and "
      "last thirds {} / {} KiB; end {} KiB; fds after warm-up {}, most in the first third {}, at the end {}\n",
      warmed.rss, peak[0], peak[1], peak[2], middle_median, last_median, samples.back().rss, fds_start,
      fds_first_third, fds_end);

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
  check(answered_missing == 0, "every answered sale is in the store");
  check(pending == 0 && failed == 0 && verified == card_total, "every package verified after the drain");
  check(stored_all_opened && static_cast<long long>(opened.size()) == card_total,
        "every stored invoice opened well by the double");
  check(replay_mismatch == 0, "every RequestId replays its answer");
  check(!thirds[1].empty() && !thirds[2].empty() && last_median <= middle_median + middle_median / 10, "RSS flat");
  check(fds_end <= fds_first_third + 2, "no descriptor leak");

  host->stop();
  std::error_code ec;
  fs::remove_all(dir, ec);
  fmt::print("soak: {}\n", ok ? "passed" : "FAILED");
  return ok ? 0 : 1;
}
