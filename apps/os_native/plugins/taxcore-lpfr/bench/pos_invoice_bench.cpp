// POS invoices per second and latency through the real host program: torvik-lpfr-host as a child
// process (softhsm2 token, the TaxCore double on 443, the card simulator behind pcscd), 1, 2 and 4
// closed-loop clients POSTing /api/v3/invoices with unique RequestIds, alone and with a 20 Hz
// GET /api/v3/status poller beside them (its latency reported), with no card delay and with a card that
// takes 150 ms for Sign Invoice and 3 ms for every other instruction. Each figure is also
// given as a ratio to the card floor: the APDUs one POS invoice sends (read from the simulator's log),
// sent back to back over a raw PC/SC handle on the same bench. Prints its figures; it checks nothing.
//
//   TORVIK_CARD_SIM_CONTROL=127.0.0.1:PORT lpfr_pos_invoice_bench [--seconds S]
#include <fmt/format.h>
#include <unistd.h>
#include <winscard.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/host_stack.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace lpfr::testing;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Stats {
  std::vector<double> v;
  [[nodiscard]] double pct(double p) const {
    auto s = v;
    std::sort(s.begin(), s.end());
    return s.empty() ? 0.0 : s[std::min(s.size() - 1, static_cast<std::size_t>(p * static_cast<double>(s.size())))];
  }
  [[nodiscard]] double mean() const {
    double t = 0;
    for (double x : v) {
      t += x;
    }
    return v.empty() ? 0.0 : t / static_cast<double>(v.size());
  }
};

const std::string kSale =
    R"({"invoiceType":"Normal","transactionType":"Sale","cashier":"Bench",)"
    R"("payment":[{"amount":100,"paymentType":"Cash"}],)"
    R"("items":[{"name":"Hleb","quantity":1,"unitPrice":100,"labels":["A"],"totalAmount":100}]})";

std::vector<std::uint8_t> unhex_bytes(const std::string& h) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(h.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// The simulator's log entries ("CAPDU>RAPDU", and markers such as "@on" or "@reset").
std::vector<std::string> log_entries(const std::string& answer) {
  std::vector<std::string> out;
  std::istringstream words(answer);
  std::string w;
  words >> w >> w;  // "ok" and the count
  while (words >> w) {
    out.push_back(w);
  }
  return out;
}

// The command APDUs of the log that can be sent again: markers and a VerifyPIN (its PIN bytes masked
// as "**") are not commands of an invoice.
std::vector<std::string> logged_commands(const std::vector<std::string>& entries) {
  std::vector<std::string> out;
  for (const auto& w : entries) {
    const auto gt = w.find('>');
    if (gt == std::string::npos || gt == 0 || w[0] == '@') {
      continue;
    }
    const std::string c = w.substr(0, gt);
    if (c.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos && c.size() % 2 == 0) {
      out.push_back(c);
    }
  }
  return out;
}

// Waits until the connect's follow-up has asked TaxCore for its initialization commands and the card
// has seen no APDU and no reset for a second (the follow-up reconnects the card after the PIN).
bool await_follow_up(SimControl& sim, const Sim& taxcore) {
  const auto until = Clock::now() + std::chrono::seconds(60);
  while (taxcore.count("commands") == 0) {
    if (Clock::now() > until) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::size_t seen = log_entries(sim.send("log")).size();
  auto quiet_since = Clock::now();
  while (Clock::now() - quiet_since < std::chrono::seconds(1)) {
    if (Clock::now() > until) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (const std::size_t now = log_entries(sim.send("log")).size(); now != seen) {
      seen = now;
      quiet_since = Clock::now();
    }
  }
  return true;
}

struct Floor {
  double per_second = 0;
  Stats per_invoice;  // ms for the whole APDU list of one invoice
  std::vector<Stats> per_apdu;
  std::string error;
};

// The card floor: the APDU list sent back to back on a handle of our own (shared with the host's).
Floor card_floor(const std::string& reader, const std::vector<std::vector<std::uint8_t>>& apdus, double seconds) {
  Floor f;
  SCARDCONTEXT ctx = 0;
  if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &ctx) != SCARD_S_SUCCESS) {
    f.error = "SCardEstablishContext failed";
    return f;
  }
  SCARDHANDLE card = 0;
  DWORD protocol = 0;
  if (SCardConnect(ctx, reader.c_str(), SCARD_SHARE_SHARED, SCARD_PROTOCOL_T1, &card, &protocol) != SCARD_S_SUCCESS) {
    f.error = "SCardConnect failed";
    SCardReleaseContext(ctx);
    return f;
  }
  const auto start = Clock::now();
  const auto until = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  std::vector<std::uint8_t> answer(4096);
  f.per_apdu.resize(apdus.size());
  while (Clock::now() < until || f.per_invoice.v.size() < 3) {
    const auto t0 = Clock::now();
    for (std::size_t k = 0; k < apdus.size(); ++k) {
      const auto& apdu = apdus[k];
      const auto a0 = Clock::now();
      DWORD len = static_cast<DWORD>(answer.size());
      const LONG rc = SCardTransmit(card, SCARD_PCI_T1, apdu.data(), static_cast<DWORD>(apdu.size()), nullptr,
                                    answer.data(), &len);
      if (rc != SCARD_S_SUCCESS || len < 2 || answer[len - 2] != 0x90 || answer[len - 1] != 0x00) {
        f.error = fmt::format("raw APDU failed (rc {:#x}, {} bytes)", static_cast<unsigned long>(rc), len);
        break;
      }
      f.per_apdu[k].v.push_back(ms(Clock::now() - a0));
    }
    if (!f.error.empty()) {
      break;
    }
    f.per_invoice.v.push_back(ms(Clock::now() - t0));
  }
  f.per_second = 1000.0 * static_cast<double>(f.per_invoice.v.size()) / ms(Clock::now() - start);
  SCardDisconnect(card, SCARD_LEAVE_CARD);
  SCardReleaseContext(ctx);
  return f;
}

struct Run {
  double per_second = 0;
  Stats latency;
  int failures = 0;
  std::string first_failure;
  Stats status;  // GET /api/v3/status, ms, when a poller ran beside the clients
  int status_failures = 0;
  std::string first_status_failure;
};

constexpr auto kPollPeriod = std::chrono::milliseconds(50);  // a 20 Hz status poller

// `clients` closed loops for `seconds`, each POST with a RequestId of its own; with `poll`, a status
// poller beside them asks GET /api/v3/status every 50 ms (at once when a GET took longer).
Run drive(std::uint16_t port, int clients, double seconds, const std::string& tag, bool poll) {
  Run r;
  std::vector<Stats> lat(static_cast<std::size_t>(clients));
  std::atomic<int> failures{0};
  std::mutex m;
  const auto start = Clock::now();
  const auto until = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      for (int i = 0; Clock::now() < until; ++i) {
        const auto t0 = Clock::now();
        const auto a = post(port, "/api/v3/invoices", kSale,
                            {{"Content-Type", "application/json"}, {"RequestId", fmt::format("{}-{}-{}", tag, c, i)}});
        if (a.status != 200) {
          if (failures.fetch_add(1) == 0) {
            std::lock_guard g(m);
            r.first_failure = fmt::format("{} {}{}", a.status, a.body, a.error);
          }
          continue;
        }
        lat[static_cast<std::size_t>(c)].v.push_back(ms(Clock::now() - t0));
      }
    });
  }
  std::thread poller;
  if (poll) {
    poller = std::thread([&] {
      auto next = start;
      while (Clock::now() < until) {
        const auto t0 = Clock::now();
        const auto a = get(port, "/api/v3/status");
        const double took = ms(Clock::now() - t0);
        if (a.status != 200 || a.body.find("\"sdcDateTime\"") == std::string::npos) {
          if (r.status_failures++ == 0) {
            r.first_status_failure = fmt::format("{} {}{}", a.status, a.body.substr(0, 200), a.error);
          }
        } else {
          r.status.v.push_back(took);
        }
        next = std::max(next + kPollPeriod, Clock::now());
        std::this_thread::sleep_until(next);
      }
    });
  }
  for (auto& t : threads) {
    t.join();
  }
  const double elapsed = ms(Clock::now() - start);
  if (poller.joinable()) {
    poller.join();
  }
  for (const auto& s : lat) {
    r.latency.v.insert(r.latency.v.end(), s.v.begin(), s.v.end());
  }
  r.per_second = 1000.0 * static_cast<double>(r.latency.v.size()) / elapsed;
  r.failures = failures.load();
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 4;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string_view(argv[i]) == "--seconds") {
      seconds = std::max(0.5, std::atof(argv[i + 1]));
    }
  }
  const char* address = std::getenv("TORVIK_CARD_SIM_CONTROL");
  if (address == nullptr || *address == '\0') {
    fmt::print("POS invoice bench skipped: TORVIK_CARD_SIM_CONTROL is not set\n");
    return 0;
  }
  auto sim = SimControl::from_address(address);
  if (!sim) {
    fmt::print(stderr, "unreadable TORVIK_CARD_SIM_CONTROL\n");
    return 1;
  }
  const char* reader_env = std::getenv("TORVIK_PCSC_READER");
  const std::string reader = reader_env != nullptr && *reader_env != '\0' ? reader_env : "Virtual PCD 00 00";
  const fs::path pki_dir = fs::path(TORVIK_TEST_PKI_DIR) / "card";
  const auto pki = make_card_pki(pki_dir);
  if (pki.empty()) {
    fmt::print(stderr, "make-card-pki failed\n");
    return 1;
  }
  sim->send("insert");
  sim->send("await present 10000");
  const auto before = sim->status();
  if (const auto failed = prepare_host_card(*sim, pki, before)) {
    fmt::print(stderr, "card: {}\n", *failed);
    return 1;
  }
  int rc = 0;
  const fs::path dir = fs::temp_directory_path() / fmt::format("lpfr-pos-invoice-bench-{}", ::getpid());
  fs::create_directories(dir);
  {
    auto taxcore = Sim::start(Pki{pki_dir.string()}, Sim::Options{.port = 443});
    const std::uint16_t port = free_loopback_port();
    auto host = HostProcess::start(TORVIK_LPFR_HOST, host_args(dir / "app", port, pki), host_env(pki), dir);
    if (!taxcore || !host || !host->await_api(port) || post(port, "/api/v3/pin", "1234").body != "\"0100\"") {
      fmt::print(stderr, "the host did not start or refused the PIN\n{}", host ? host->err() : "");
      restore_host_card(*sim, before);
      return 1;
    }
    if (!await_follow_up(*sim, *taxcore)) {
      fmt::print(stderr, "the connect follow-up did not settle within 60 s\n{}", host->err());
      restore_host_card(*sim, before);
      return 1;
    }
    // The APDUs of one POS invoice, as the card saw them.
    sim->send("log clear");
    const auto one = post(port, "/api/v3/invoices", kSale, {{"RequestId", "bench-probe"}});
    const auto commands = logged_commands(log_entries(sim->send("log")));
    std::vector<std::vector<std::uint8_t>> apdus;
    std::string names;
    for (const auto& c : commands) {
      apdus.push_back(unhex_bytes(c));
      names += fmt::format("{}{}", names.empty() ? "" : ", ", c.substr(0, 4));
    }
    if (one.status != 200 || apdus.empty()) {
      fmt::print(stderr, "the probe invoice failed: {} {}\n{}", one.status, one.body, host->err());
      rc = 1;
    }
    fmt::print("POS invoice bench: {} s per run, one POS invoice sends {} APDUs (CLA INS: {})\n", seconds,
               apdus.size(), names);

    struct Delay {
      const char* name;
      std::vector<std::string> lines;
    };
    const std::vector<Delay> delays = {{"no card delay", {"delay clear"}},
                                       {"card delay 150 ms Sign Invoice, 3 ms others",
                                        {"delay clear", "delay all 3", "delay 13 150"}}};
    for (const auto& d : delays) {
      if (rc != 0) {
        break;
      }
      for (const auto& l : d.lines) {
        sim->send(l);
      }
      const Floor floor = card_floor(reader, apdus, seconds);
      if (!floor.error.empty()) {
        fmt::print(stderr, "card floor: {}\n", floor.error);
        rc = 1;
        break;
      }
      fmt::print("\n{}\n", d.name);
      fmt::print("  card floor (raw PC/SC): {:8.1f} invoices/s  per invoice p50 {:.2f} ms  p99 {:.2f} ms\n",
                 floor.per_second, floor.per_invoice.pct(0.5), floor.per_invoice.pct(0.99));
      std::string each;
      for (std::size_t k = 0; k < floor.per_apdu.size(); ++k) {
        each += fmt::format("{}{} {:.2f} ms", k == 0 ? "" : ", ", names.substr(6 * k, 4), floor.per_apdu[k].pct(0.5));
      }
      fmt::print("    per APDU p50: {}\n", each);
      double best = 0;
      for (const bool poll : {false, true}) {
        for (const int clients : {1, 2, 4}) {
          const Run r = drive(port, clients, seconds,
                              fmt::format("bench-{}-{}-{}", &d - delays.data(), poll ? "p" : "n", clients), poll);
          best = std::max(best, r.per_second);
          fmt::print(
              "  {} client{}{}: {:8.1f} invoices/s ({:.3f} of floor)  p50 {:7.2f} ms ({:.2f}x)  p99 {:7.2f} ms "
              "({:.2f}x)  failures {}\n",
              clients, clients == 1 ? " " : "s", poll ? " + 20 Hz status" : "               ", r.per_second,
              r.per_second / floor.per_second, r.latency.pct(0.5), r.latency.pct(0.5) / floor.per_invoice.pct(0.5),
              r.latency.pct(0.99), r.latency.pct(0.99) / floor.per_invoice.pct(0.99), r.failures);
          if (r.failures > 0) {
            fmt::print("    first failure: {}\n", r.first_failure);
          }
          if (poll) {
            fmt::print(
                "    GET /api/v3/status: {} answered, p50 {:.2f} ms  p99 {:.2f} ms  max {:.2f} ms  failures {}\n",
                r.status.v.size(), r.status.pct(0.5), r.status.pct(0.99), r.status.pct(1.0), r.status_failures);
            if (r.status_failures > 0) {
              fmt::print("    first status failure: {}\n", r.first_status_failure);
            }
          }
        }
      }
      // card_lock is held once per invoice, so at the best throughput one invoice's hold is at most
      // 1/throughput; every APDU of the invoice (AmountStatus included) is sent under it.
      double card_under_lock = 0;
      for (const auto& a : floor.per_apdu) {
        card_under_lock += a.mean();
      }
      const double serial = 1000.0 / best;
      fmt::print("  card_lock per invoice at the best throughput: at most {:.2f} ms, of which card APDUs {:.2f} ms: "
                 "at most {:.2f} ms beyond the card\n",
                 serial, card_under_lock, serial - card_under_lock);
    }
    sim->send("delay clear");
    if (const int status = host->stop(); status != 0) {
      fmt::print(stderr, "the host ended with status {}\n", status);
    }
  }
  restore_host_card(*sim, before);
  std::error_code ec;
  fs::remove_all(dir, ec);
  return rc;
}
