// The signing road on a store that has grown for years: invoices signed through pcscd, vpcd and the
// card simulator (no card delay), each with a RequestId, on one store grown in turn to 1,000, 20,000
// and 200,000 signed invoices. The store starts from rows the signing itself wrote; the growth copies
// those rows by SQL (invoice, audit package with its payload, kept POS answer, each with a name of its
// own). At each size: the time of one sale (all of it under `card_lock`) and of one lookup of a kept
// answer by RequestId (what GET /api/v3/invoices/{RequestId} reads), p50 and p99. Prints its figures;
// it checks nothing.
//
//   TORVIK_CARD_SIM_CONTROL=127.0.0.1:PORT lpfr_large_store_bench [--sizes 1000,20000,200000]
//       [--sales N] [--gets N] [--dir FOLDER]
#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "database/database.hpp"
#include "sale_bench.hpp"

namespace {

using namespace lpfr;
using bench::Clock;
using bench::ms;

double pct(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// Copies of the first signed invoice's three rows, `count` of them (?2), numbered from `first` (?1): a
// package file name and a RequestId of their own each, the same UID, status 'verified' as an old row
// has. The copied invoices take the ids after the highest one (?3).
constexpr std::string_view kCopyInvoices =
    "WITH RECURSIVE n(i) AS (SELECT ?1 UNION ALL SELECT i + 1 FROM n WHERE i < ?1 + ?2 - 1) "
    "INSERT INTO invoices (id, date_and_time_of_issue, cashier, buyer_id, buyer_cost_center_id, invoice_number, "
    "referent_document_number, referent_document_dt, options, invoice_type, transaction_type, payment, items, "
    "created_at, submitted_at, status) "
    "SELECT ?3 + n.i - ?1 + 1, t.date_and_time_of_issue, t.cashier, t.buyer_id, t.buyer_cost_center_id, "
    "t.invoice_number, t.referent_document_number, t.referent_document_dt, t.options, t.invoice_type, "
    "t.transaction_type, t.payment, t.items, t.created_at, t.created_at, 'verified' "
    "FROM n, (SELECT * FROM invoices ORDER BY id LIMIT 1) t";
constexpr std::string_view kCopyPackages =
    "WITH RECURSIVE n(i) AS (SELECT ?1 UNION ALL SELECT i + 1 FROM n WHERE i < ?1 + ?2 - 1) "
    "INSERT INTO audit_packages (invoice_id, key, iv, payload, file_path, created_at, submitted_at, status, uid, "
    "attempts) "
    "SELECT ?3 + n.i - ?1 + 1, t.key, t.iv, t.payload, t.uid || '-' || t.uid || '-' || (1000000000 + n.i) || '.json', "
    "t.created_at, t.created_at, 'verified', t.uid, 0 "
    "FROM n, (SELECT * FROM audit_packages ORDER BY id LIMIT 1) t";
constexpr std::string_view kCopyAnswers =
    "WITH RECURSIVE n(i) AS (SELECT ?1 UNION ALL SELECT i + 1 FROM n WHERE i < ?1 + ?2 - 1) "
    "INSERT INTO pos_requests (request_id, response_json, created_at) "
    "SELECT 'seed-' || n.i, t.response_json, t.created_at FROM n, (SELECT * FROM pos_requests ORDER BY "
    "created_at LIMIT 1) t";

Result<std::int64_t> count_packages(const Database& db) {
  return db.with_connection([](sql::Connection& c) -> Result<std::int64_t> {
    auto row = c.fetch_optional("SELECT count(*) FROM audit_packages");
    if (!row || !*row) {
      return tl::unexpected(LpfrError(row ? sql::decode_error("count", "no row") : row.error()));
    }
    return (*row)->int64_at(0).map_error([](SqlFailure f) { return LpfrError(std::move(f)); });
  });
}

Result<void> copy_rows(const Database& db, std::int64_t first, std::int64_t count) {
  return db.with_connection([&](sql::Connection& c) -> Result<void> {
    auto tx = c.begin(sql::TransactionMode::Immediate);
    if (!tx) {
      return tl::unexpected(tx.error());
    }
    auto top = c.fetch_optional("SELECT max(id) FROM invoices");
    if (!top || !*top) {
      return tl::unexpected(LpfrError(top ? sql::decode_error("max", "no row") : top.error()));
    }
    auto highest = (*top)->int64_at(0);
    if (!highest) {
      return tl::unexpected(highest.error());
    }
    for (const std::string_view sql : {kCopyInvoices, kCopyPackages}) {
      if (auto r = c.execute(sql, first, count, *highest); !r) {
        return tl::unexpected(r.error());
      }
    }
    if (auto r = c.execute(kCopyAnswers, first, count); !r) {
      return tl::unexpected(r.error());
    }
    if (auto r = tx->commit(); !r) {
      return tl::unexpected(r.error());
    }
    return {};
  });
}

std::vector<std::int64_t> parse_sizes(std::string_view text) {
  std::vector<std::int64_t> out;
  while (!text.empty()) {
    const auto comma = text.find(',');
    const auto part = text.substr(0, comma);
    std::int64_t v = 0;
    const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), v);
    if (ec != std::errc() || end != part.data() + part.size() || v <= 0) {
      return {};
    }
    out.push_back(v);
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::int64_t> sizes = {1000, 20000, 200000};
  int sales = 200;
  int gets = 2000;
  std::filesystem::path base = std::filesystem::temp_directory_path();
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view a = argv[i];
    if (a == "--sizes") {
      sizes = parse_sizes(argv[i + 1]);
    } else if (a == "--sales") {
      sales = std::max(1, std::atoi(argv[i + 1]));
    } else if (a == "--gets") {
      gets = std::max(1, std::atoi(argv[i + 1]));
    } else if (a == "--dir") {
      base = argv[i + 1];
    }
  }
  if (sizes.empty() || !std::is_sorted(sizes.begin(), sizes.end())) {
    fmt::print(stderr, "--sizes: ascending counts, comma-separated\n");
    return 2;
  }
  spdlog::set_level(spdlog::level::err);
  const auto dir = base / fmt::format("lpfr-large-store-bench-{}", ::getpid());
  std::optional<std::string> failure;
  auto run = bench::SaleBench::open(dir, failure);
  if (!run) {
    if (!failure) {
      fmt::print("large-store bench skipped: TORVIK_CARD_SIM_CONTROL is not set\n");
      return 0;
    }
    fmt::print(stderr, "{}\n", *failure);
    return 1;
  }
  int rc = 0;
  {
    const Database& store = run->db();
    fmt::print("large-store bench: {} sales and {} lookups by RequestId per size, no card delay\n", sales, gets);
    std::int64_t seeded = 0;
    int signed_count = 0;
    std::mt19937_64 random(42);
    for (const std::int64_t size : sizes) {
      auto have = count_packages(store);
      if (!have) {
        fmt::print(stderr, "count: {}\n", have.error().display());
        rc = 1;
        break;
      }
      if (*have == 0) {
        // The rows the copies are made of.
        if (auto r = run->sign_sales(1, "real", 0); !r) {
          fmt::print(stderr, "sign_invoice: {}\n", r.error().display());
          rc = 1;
          break;
        }
        ++signed_count;
        *have = 1;
      }
      const auto grow_start = Clock::now();
      if (size > *have) {
        if (auto r = copy_rows(store, seeded, size - *have); !r) {
          fmt::print(stderr, "copy: {}\n", r.error().display());
          rc = 1;
          break;
        }
        seeded += size - *have;
      }
      const double grow_ms = ms(Clock::now() - grow_start);

      auto sale = run->sign_sales(sales, "real", signed_count);
      if (!sale) {
        fmt::print(stderr, "sign_invoice: {}\n", sale.error().display());
        rc = 1;
        break;
      }
      signed_count += sales;
      std::vector<double> get;
      std::uniform_int_distribution<std::int64_t> pick(0, std::max<std::int64_t>(0, seeded - 1));
      for (int i = 0; i < gets; ++i) {
        const std::string id = seeded > 0 ? fmt::format("seed-{}", pick(random)) : "real-0";
        const auto t0 = Clock::now();
        auto r = store.get_pos_response(id);
        get.push_back(ms(Clock::now() - t0));
        if (!r || !*r) {
          fmt::print(stderr, "lookup of {} found nothing\n", id);
          rc = 1;
          break;
        }
      }
      if (rc != 0) {
        break;
      }
      fmt::print(
          "  {:7} invoices (grown in {:.0f} ms): sale p50 {:7.3f} ms  p99 {:7.3f} ms   GET by RequestId p50 "
          "{:.3f} ms  p99 {:.3f} ms\n",
          size, grow_ms, pct(*sale, 0.5), pct(*sale, 0.99), pct(get, 0.5), pct(get, 0.99));
    }
  }
  return rc;
}
