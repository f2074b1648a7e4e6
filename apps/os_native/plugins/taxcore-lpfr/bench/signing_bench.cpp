// Invoices signed back to back through pcscd, vpcd and the card simulator (no card delay), each with a
// RequestId as a POS sale has, on a real store in a temporary folder: invoices per second, the time of
// one signing (all of it runs under `card_lock`, which its caller holds) split at the card's answer,
// and the syncs per invoice, beside the raw Sign Invoice APDU loop on the same bench (the card floor).
// Prints its figures; it checks nothing.
//
//   TORVIK_CARD_SIM_CONTROL=127.0.0.1:PORT lpfr_signing_bench [--invoices N]
#include <dlfcn.h>
#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "sale_bench.hpp"
#include "database/database.hpp"
#include "smartcard/invoice.hpp"
#include "smartcard/smartcard.hpp"
#include "signing/signing.hpp"
#include "utils/durable_file.hpp"

// Every fsync and fdatasync of the process (SQLite's and ours) passes through here.
namespace {
std::atomic<std::uint64_t> g_fsyncs{0};
}
extern "C" int fsync(int fd) {
  using Fn = int (*)(int);
  static const auto real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "fsync"));
  g_fsyncs.fetch_add(1, std::memory_order_relaxed);
  return real(fd);
}
extern "C" int fdatasync(int fd) {
  using Fn = int (*)(int);
  static const auto real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "fdatasync"));
  g_fsyncs.fetch_add(1, std::memory_order_relaxed);
  return real(fd);
}

namespace {

using namespace lpfr;
using bench::Clock;
using bench::ms;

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

}  // namespace

int main(int argc, char** argv) {
  int n = 100;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string_view(argv[i]) == "--invoices") {
      n = std::max(1, std::atoi(argv[i + 1]));
    }
  }
  spdlog::set_level(spdlog::level::err);
  const auto dir = std::filesystem::temp_directory_path() / fmt::format("lpfr-signing-bench-{}", ::getpid());
  std::optional<std::string> failure;
  auto run = bench::SaleBench::open(dir, failure);
  if (!run) {
    if (!failure) {
      fmt::print("signing bench skipped: TORVIK_CARD_SIM_CONTROL is not set\n");
      return 0;
    }
    fmt::print(stderr, "{}\n", *failure);
    return 1;
  }
  int rc = 0;
  {
    Smartcard& sc = run->card();
    const TaxRateGroup g = testing::bench_rate_group();
    const InvoiceData& req = run->sale();

    // The card floor: the same Sign Invoice APDU, back to back.
    Stats raw;
    const auto raw_start = Clock::now();
    for (int i = 0; i < n; ++i) {
      const auto apdu = build_sign_invoice_apdu_hex(run->state().sdc_time()->now_millis(), run->taxpayer().tin, req, g,
                                                    compute_tax_items(g, req));
      const auto t0 = Clock::now();
      auto a = sc.transmit_hex(*apdu);
      raw.v.push_back(ms(Clock::now() - t0));
      if (!a) {
        fmt::print(stderr, "raw APDU: {}\n", a.error().display());
        return 1;
      }
    }
    const double raw_total = ms(Clock::now() - raw_start);

    // The whole signing; the caller of sign_invoice holds card_lock for all of it.
    Clock::time_point call_start;
    Stats to_answer;
    set_signing_hook_for_testing([&](SigningStep s) -> Result<void> {
      if (s == SigningStep::AnswerPersisted) {
        to_answer.v.push_back(ms(Clock::now() - call_start));
      }
      return {};
    });
    Stats whole;
    const auto syncs0 = g_fsyncs.load();
    const auto ours0 = durable_sync_count();
    const auto full_start = Clock::now();
    // With a RequestId, as every POS sale: the kept answer is part of the signing's writes.
    auto times = run->sign_sales(n, "bench", 0, [&] { call_start = Clock::now(); });
    if (!times) {
      fmt::print(stderr, "sign_invoice: {}\n", times.error().display());
      rc = 1;
    } else {
      whole.v = std::move(*times);
    }
    const double full_total = ms(Clock::now() - full_start);
    set_signing_hook_for_testing({});
    const double syncs = static_cast<double>(g_fsyncs.load() - syncs0) / n;
    const double ours = static_cast<double>(durable_sync_count() - ours0) / n;

    fmt::print("signing bench, {} invoices, no card delay\n", n);
    fmt::print("  raw Sign Invoice APDU loop : {:8.1f} APDU/s   per APDU mean {:.3f} ms  p50 {:.3f}  p95 {:.3f}\n",
               1000.0 * n / raw_total, raw.mean(), raw.pct(0.5), raw.pct(0.95));
    fmt::print("  sign_invoice               : {:8.1f} invoices/s\n", 1000.0 * n / full_total);
    fmt::print("  time under card_lock       : mean {:.3f} ms  p50 {:.3f}  p95 {:.3f}  p99 {:.3f}\n", whole.mean(),
               whole.pct(0.5), whole.pct(0.95), whole.pct(0.99));
    fmt::print("    of which to the answer persisted: mean {:.3f} ms\n", to_answer.mean());
    fmt::print("  fsync+fdatasync per invoice: {:.2f} (durable files {:.2f}, store {:.2f})\n", syncs, ours,
               syncs - ours);
  }
  return rc;
}
