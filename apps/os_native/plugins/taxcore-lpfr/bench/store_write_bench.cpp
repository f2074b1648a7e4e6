// The store's cost of one signed invoice: the rows a signing writes (its signing journal row, the
// card's answer into it, then the replay check, the invoice, its audit package, the kept POS answer and
// the journal row's deletion in one transaction) on a real "lpfr.db", timed per invoice,
// with the syncs SQLite asks of the file system counted by a VFS that wraps the default one. Two other arrangements
// of the same rows are measured beside it for comparison. Prints its figures; it checks nothing.
//
//   lpfr_store_write_bench [--invoices N] [--warmup N] [--dir FOLDER] [--keep]
#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#ifdef __linux__
#include <sys/vfs.h>
#endif

#include "database/database.hpp"
#include "database/invoice_rows.hpp"
#include "database/log.hpp"
#include "database/signing_journal.hpp"
#include "support/wrapping_vfs.hpp"

namespace {

using lpfr::Database;
using lpfr::Result;

// ---- Syncs and written bytes per kind of file, counted by an observer of the wrapping VFS.

using FileKind = lpfr::testing::VfsFileKind;

struct Counters {
  std::atomic<std::uint64_t> syncs[4] = {};
  std::atomic<std::uint64_t> bytes[4] = {};
  // The unix VFS also syncs the folder on the first sync of a journal it has just created, and on
  // deleting a file when asked to; neither shows as an xSync.
  std::atomic<std::uint64_t> folder_syncs{0};
  std::atomic<std::uint64_t> journals_created{0};

  void reset() {
    for (int i = 0; i < 4; ++i) {
      syncs[i] = 0;
      bytes[i] = 0;
    }
    folder_syncs = 0;
    journals_created = 0;
  }
};

Counters g_counters;

class CountingObserver final : public lpfr::testing::VfsObserver {
 public:
  void opened(const std::string& name, FileKind kind, bool created) override {
    if (created && (kind == FileKind::Journal || kind == FileKind::Wal)) {
      ++g_counters.journals_created;
      const std::lock_guard lk(mutex_);
      folder_sync_pending_.insert(name);
    }
  }
  void writing(const std::string&, FileKind kind, sqlite3_file*, const void*, int n, sqlite3_int64) override {
    g_counters.bytes[static_cast<int>(kind)] += static_cast<std::uint64_t>(n);
  }
  void syncing(const std::string& name, FileKind kind) override {
    ++g_counters.syncs[static_cast<int>(kind)];
    const std::lock_guard lk(mutex_);
    if (folder_sync_pending_.erase(name) > 0) {
      ++g_counters.folder_syncs;
    }
  }
  void deleting(const std::string&, bool sync_folder) override {
    if (sync_folder) {
      ++g_counters.folder_syncs;
    }
  }

 private:
  std::mutex mutex_;
  std::set<std::string> folder_sync_pending_;
};

CountingObserver g_observer;

// Makes the counting VFS the default, so that every connection the store opens goes through it.
bool install_counting_vfs() { return lpfr::testing::install_wrapping_vfs(g_observer); }

// ---- The rows of one signed invoice, of the sizes a one-item receipt with a QR code gives.

// The replay check the signing makes before it writes the rows (the store's own statement).
constexpr std::string_view kFindPackage = "SELECT invoice_id FROM audit_packages WHERE uid = ? AND file_path = ?";
constexpr std::string_view kInsertInvoice =
    "INSERT INTO invoices (date_and_time_of_issue, cashier, buyer_id, buyer_cost_center_id, invoice_number, "
    "referent_document_number, referent_document_dt, options, invoice_type, transaction_type, payment, items, "
    "created_at, status) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
constexpr std::string_view kInsertAuditPackage =
    "INSERT INTO audit_packages (invoice_id, key, iv, payload, file_path, created_at, status, uid) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?)";
// The same statement as the store's own `store_pos_response`, for the variant that runs it inside
// the signing transaction.
constexpr std::string_view kInsertPosRequest =
    "INSERT INTO pos_requests (request_id, response_json, created_at) VALUES (?, ?, ?) "
    "ON CONFLICT(request_id) DO NOTHING";

constexpr std::string_view kUid = "A1B2C3D4";
constexpr std::string_view kPayment = R"([{"amount":120.0,"paymentType":"Cash"}])";
constexpr std::string_view kItems =
    R"([{"gtin":"8600000000017","name":"Hleb beli 500g","quantity":1.0,"unitPrice":120.0,"labels":["Ђ"],)"
    R"("totalAmount":120.0}])";
constexpr std::string_view kOptions = R"({"omitQRCodeGen":"0","omitTextualRepresentation":"0"})";

struct Payloads {
  std::string key = std::string(344, 'K');        // Base64 of an RSA-2048 encrypted AES key
  std::string iv = std::string(24, 'I');          // Base64 of a 16-byte IV
  std::string payload = std::string(4096, 'P');   // Base64 of the AES-encrypted audit record
  std::string response = std::string(9216, 'R');  // the POS answer: journal and a GIF QR code in Base64
  std::string record = std::string(1536, 'J');    // the signing's record: request, rates and APDU
  std::string answer = std::string(1024, 'A');    // the card's raw answer in hexadecimal
};

struct InvoiceWrite {
  std::string request_id;
  std::string file_path;
};

Result<void> lift(lpfr::sql::SqlResult<std::int64_t>&& r) {
  if (!r) {
    return tl::unexpected(lpfr::LpfrError(std::move(r.error())));
  }
  return {};
}

Result<void> insert_invoice_and_package(lpfr::sql::Connection& c, const Database& db, const Payloads& p,
                                        const InvoiceWrite& w) {
  if (auto seen = c.fetch_optional(kFindPackage, kUid, w.file_path); !seen) {
    return tl::unexpected(lpfr::LpfrError(std::move(seen.error())));
  }
  const std::string now = db.now_text();
  auto r = lift(c.execute(kInsertInvoice, "2024-05-01T10:00:00+02:00", "Kasir 1", std::nullopt, std::nullopt,
                          "POS-000123", std::nullopt, std::nullopt, kOptions, 0, 0, kPayment, kItems, now, "pending"));
  if (!r) {
    return r;
  }
  const std::int64_t invoice_id = c.last_insert_rowid();
  return lift(
      c.execute(kInsertAuditPackage, invoice_id, p.key, p.iv, p.payload, w.file_path, db.now_text(), "pending", kUid));
}

lpfr::InvoiceData bench_request() {
  lpfr::InvoiceData r;
  r.date_and_time_of_issue = "2024-05-01T10:00:00+02:00";
  r.cashier = "Kasir 1";
  r.invoice_number = "POS-000123";
  lpfr::InvoiceItem it;
  it.gtin = "8600000000017";
  it.name = "Hleb beli 500g";
  it.quantity = lpfr::ItemNumber::from_number(1.0);
  it.labels = {"A"};
  it.unit_price = lpfr::ItemNumber::from_number(120.0);
  it.total_amount = lpfr::ItemNumber::from_number(120.0);
  r.items = {it};
  r.payment = {lpfr::Payment{120.0, lpfr::PaymentType::Cash}};
  return r;
}

// What one signing writes, as built, through the store's own operations: the journal row before the
// card, the card's answer after it, then the replay check, the invoice, its audit package, the kept
// POS answer and the journal row's deletion in one transaction.
Result<void> signing_path(const Database& db, const Payloads& p, const InvoiceWrite& w) {
  static const lpfr::InvoiceData request = bench_request();
  const lpfr::AuditPackage package{p.key, p.iv, p.payload};
  auto row = lpfr::insert_pending_signing(db, kUid, 1'714'557'600'000, w.request_id, p.record);
  if (!row) {
    return tl::unexpected(std::move(row.error()));
  }
  if (auto kept = lpfr::keep_signing_answer(db, *row, p.answer, lpfr::AnswerDurability::WithNextCommit); !kept) {
    return kept;
  }
  auto rows = lpfr::insert_signed_invoice_rows(db, request, package, w.file_path, kUid,
                                               lpfr::KeptPosAnswer{w.request_id, p.response}, *row);
  if (!rows) {
    return tl::unexpected(std::move(rows.error()));
  }
  return {};
}

// Every row in a commit of its own.
Result<void> three_commits(const Database& db, const Payloads& p, const InvoiceWrite& w) {
  {
    auto c = db.connection();
    if (!c) {
      return tl::unexpected(std::move(c.error()));
    }
    if (auto r = insert_invoice_and_package(**c, db, p, w); !r) {
      return r;
    }
  }
  return db.store_pos_response(w.request_id, p.response);
}

// The three rows in one commit.
Result<void> one_commit(const Database& db, const Payloads& p, const InvoiceWrite& w) {
  auto c = db.connection();
  if (!c) {
    return tl::unexpected(std::move(c.error()));
  }
  auto tx = (*c)->begin(lpfr::sql::TransactionMode::Immediate);
  if (!tx) {
    return tl::unexpected(lpfr::LpfrError(std::move(tx.error())));
  }
  if (auto r = insert_invoice_and_package(**c, db, p, w); !r) {
    return r;
  }
  if (auto r = lift((*c)->execute(kInsertPosRequest, w.request_id, p.response, db.now_text())); !r) {
    return r;
  }
  if (auto r = tx->commit(); !r) {
    return tl::unexpected(lpfr::LpfrError(std::move(r.error())));
  }
  return {};
}

struct Variant {
  std::string_view name;
  int commits;
  Result<void> (*write)(const Database&, const Payloads&, const InvoiceWrite&);
};

constexpr Variant kVariants[] = {
    {"signing path: journal row, card's answer, then invoice, audit package, POS answer and the journal "
     "row's end in one transaction",
     3, signing_path},
    {"each row committed on its own", 3, three_commits},
    {"all three rows in one transaction", 1, one_commit},
};

// ---- Measurement

struct Options {
  int invoices = 200;
  int warmup = 5;
  std::filesystem::path dir = std::filesystem::temp_directory_path();
  bool keep = false;
};

std::optional<int> parse_count(std::string_view text) {
  int v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || v < 0 || v > 1'000'000) {
    return std::nullopt;
  }
  return v;
}

std::optional<Options> parse_args(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    const bool has_value = i + 1 < argc;
    if (a == "--invoices" && has_value) {
      const auto n = parse_count(argv[++i]);
      if (!n || *n == 0) {
        return std::nullopt;
      }
      o.invoices = *n;
    } else if (a == "--warmup" && has_value) {
      const auto n = parse_count(argv[++i]);
      if (!n) {
        return std::nullopt;
      }
      o.warmup = *n;
    } else if (a == "--dir" && has_value) {
      o.dir = argv[++i];
    } else if (a == "--keep") {
      o.keep = true;
    } else {
      return std::nullopt;
    }
  }
  return o;
}

std::string file_system_of(const std::filesystem::path& dir) {
#ifdef __linux__
  struct statfs s {};
  if (::statfs(dir.c_str(), &s) != 0) {
    return "unknown";
  }
  switch (static_cast<unsigned long>(s.f_type)) {
    case 0xEF53UL:
      return "ext2/3/4";
    case 0x58465342UL:
      return "xfs";
    case 0x9123683EUL:
      return "btrfs";
    case 0x01021994UL:
      return "tmpfs (syncs cost nothing here)";
    case 0x794C7630UL:
      return "overlayfs";
    default:
      return fmt::format("type {:#x}", static_cast<unsigned long>(s.f_type));
  }
#else
  (void)dir;
  return "unknown";
#endif
}

double percentile(const std::vector<double>& sorted, double q) {
  if (sorted.empty()) {
    return 0.0;
  }
  const auto i = static_cast<std::size_t>(q * static_cast<double>(sorted.size() - 1) + 0.5);
  return sorted[std::min(i, sorted.size() - 1)];
}

std::string pragma_text(const Database& db, std::string_view sql) {
  auto c = db.connection();
  if (!c) {
    return "?";
  }
  auto row = (*c)->fetch_optional(sql);
  if (!row || !*row) {
    return "?";
  }
  const auto& v = (*row)->at(0);
  if (const auto* s = std::get_if<std::string>(&v)) {
    return *s;
  }
  if (const auto* n = std::get_if<std::int64_t>(&v)) {
    return std::to_string(*n);
  }
  return "?";
}

bool run_variant(const Variant& v, const Options& o, const std::filesystem::path& folder, bool describe_store) {
  auto db = Database::open(folder);
  if (!db) {
    std::fprintf(stderr, "cannot open the store in %s: %s\n", folder.c_str(), db.error().display().c_str());
    return false;
  }
  if (describe_store) {
    const char* synchronous_names[] = {"OFF", "NORMAL", "FULL", "EXTRA"};
    const std::string sync = pragma_text(*db, "PRAGMA synchronous");
    const auto level = parse_count(sync);
    fmt::print("SQLite {}, journal_mode={}, synchronous={}{}, page size {}\n", sqlite3_libversion(),
               pragma_text(*db, "PRAGMA journal_mode"), sync,
               level && *level < 4 ? fmt::format(" ({})", synchronous_names[*level]) : std::string(),
               pragma_text(*db, "PRAGMA page_size"));
  }
  const Payloads payloads;
  const int total = o.warmup + o.invoices;
  std::vector<double> ms;
  ms.reserve(static_cast<std::size_t>(o.invoices));
  std::chrono::steady_clock::duration elapsed{};
  for (int i = 0; i < total; ++i) {
    if (i == o.warmup) {
      g_counters.reset();
    }
    const InvoiceWrite w{fmt::format("bench-{:06}", i), fmt::format("{0}-{0}-{1}.json", kUid, i + 1)};
    const auto start = std::chrono::steady_clock::now();
    auto r = v.write(*db, payloads, w);
    const auto took = std::chrono::steady_clock::now() - start;
    if (!r) {
      std::fprintf(stderr, "invoice %d failed: %s\n", i, r.error().display().c_str());
      return false;
    }
    if (i >= o.warmup) {
      elapsed += took;
      ms.push_back(std::chrono::duration<double, std::milli>(took).count());
    }
  }
  std::sort(ms.begin(), ms.end());
  const double n = o.invoices;
  const double total_ms = std::chrono::duration<double, std::milli>(elapsed).count();
  const auto per = [n](const std::atomic<std::uint64_t>& c) { return static_cast<double>(c.load()) / n; };
  const auto db_i = static_cast<int>(FileKind::Database);
  const auto jn_i = static_cast<int>(FileKind::Journal);
  const auto wal_i = static_cast<int>(FileKind::Wal);
  const auto other_i = static_cast<int>(FileKind::Other);
  const double xsyncs = per(g_counters.syncs[db_i]) + per(g_counters.syncs[jn_i]) + per(g_counters.syncs[wal_i]) +
                        per(g_counters.syncs[other_i]);
  const double bytes = per(g_counters.bytes[db_i]) + per(g_counters.bytes[jn_i]) + per(g_counters.bytes[wal_i]) +
                       per(g_counters.bytes[other_i]);

  fmt::print("\n{} ({} commit{} per invoice)\n", v.name, v.commits, v.commits == 1 ? "" : "s");
  fmt::print("  time per invoice   mean {:.3f} ms, p50 {:.3f}, p95 {:.3f}, p99 {:.3f}, max {:.3f}; {:.0f} invoices/s\n",
             total_ms / n, percentile(ms, 0.50), percentile(ms, 0.95), percentile(ms, 0.99), ms.back(),
             total_ms > 0 ? n * 1000.0 / total_ms : 0.0);
  fmt::print("  xSync per invoice  {:.2f} (database {:.2f}, journal {:.2f}, wal {:.2f}, other {:.2f})\n", xsyncs,
             per(g_counters.syncs[db_i]), per(g_counters.syncs[jn_i]), per(g_counters.syncs[wal_i]),
             per(g_counters.syncs[other_i]));
  fmt::print("  folder syncs       {:.2f} per invoice ({:.2f} journals created)\n", per(g_counters.folder_syncs),
             per(g_counters.journals_created));
  fmt::print("  fsync calls        {:.2f} per invoice (xSync + folder syncs)\n", xsyncs + per(g_counters.folder_syncs));
  fmt::print("  bytes written      {:.1f} KiB per invoice (database {:.1f}, journal {:.1f})\n", bytes / 1024.0,
             per(g_counters.bytes[db_i]) / 1024.0, per(g_counters.bytes[jn_i]) / 1024.0);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = parse_args(argc, argv);
  if (!options) {
    std::fprintf(stderr, "usage: %s [--invoices N] [--warmup N] [--dir FOLDER] [--keep]\n", argv[0]);
    return 2;
  }
  // The store's own lines would only break up the figures; its warnings (slow statements) still show.
  lpfr::store_logger()->set_level(spdlog::level::warn);
  if (!install_counting_vfs()) {
    std::fprintf(stderr, "cannot install the counting VFS\n");
    return 1;
  }
  std::string tmpl = (options->dir / "lpfr-store-bench-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::filesystem::path root = tmpl;
  fmt::print(
      "Store write path of one signed invoice: {} invoices per variant after {} warm-up, each variant on a "
      "fresh store\nfolder {} on {}\n",
      options->invoices, options->warmup, root.string(), file_system_of(root));
  bool ok = true;
  bool first = true;
  int index = 0;
  for (const Variant& v : kVariants) {
    ok = run_variant(v, *options, root / fmt::format("store-{}", ++index), first) && ok;
    first = false;
  }
  if (!options->keep) {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  } else {
    fmt::print("\nstores kept in {}\n", root.string());
  }
  return ok ? 0 : 1;
}
