#include "database/migrations.hpp"

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <utility>

namespace lpfr {
namespace {

// The SQL texts below are hashed byte for byte into every store's ledger. Do not edit a shipped
// text, not even its comments or white space: add a new migration instead.
constexpr std::string_view kMigration1 = R"sql(CREATE TABLE IF NOT EXISTS invoices (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    date_and_time_of_issue TEXT,
    cashier TEXT,
    buyer_id TEXT,
    buyer_cost_center_id TEXT,
    invoice_number TEXT,
    referent_document_number TEXT,
    referent_document_dt TEXT,
    options TEXT,
    invoice_type INTEGER NOT NULL,
    transaction_type INTEGER NOT NULL,
    payment TEXT NOT NULL,
    items TEXT NOT NULL,
    created_at TEXT NOT NULL,
    submitted_at TEXT,
    status TEXT NOT NULL DEFAULT 'pending'
);

CREATE TABLE IF NOT EXISTS audit_packages (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    invoice_id INTEGER,
    key TEXT NOT NULL,
    iv TEXT NOT NULL,
    payload TEXT NOT NULL,
    file_path TEXT,
    created_at TEXT NOT NULL,
    submitted_at TEXT,
    status TEXT NOT NULL DEFAULT 'pending',
    FOREIGN KEY (invoice_id) REFERENCES invoices (id)
);

CREATE TABLE IF NOT EXISTS taxpayer_info (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    uid TEXT NOT NULL UNIQUE,
    tin TEXT NOT NULL,
    common_name TEXT NOT NULL,
    given_name TEXT NOT NULL,
    surname TEXT NOT NULL,
    organizational_unit TEXT NOT NULL,
    organization TEXT NOT NULL,
    street TEXT NOT NULL,
    locality TEXT NOT NULL,
    state TEXT NOT NULL,
    country TEXT NOT NULL,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS configuration (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    uid TEXT NOT NULL UNIQUE,
    organization_name TEXT,
    server_time_zone TEXT,
    street TEXT,
    city TEXT,
    country TEXT,
    endpoints TEXT,
    environment_name TEXT,
    logo TEXT,
    ntp_server TEXT,
    supported_languages TEXT,
    updated_at TEXT NOT NULL,
    FOREIGN KEY (uid) REFERENCES taxpayer_info (uid)
);

CREATE TABLE IF NOT EXISTS tax_rates (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    uid TEXT NOT NULL UNIQUE,
    current_tax_rates TEXT NOT NULL,
    all_tax_rates TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    FOREIGN KEY (uid) REFERENCES taxpayer_info (uid)
);

CREATE TABLE IF NOT EXISTS verification_url (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    uid TEXT NOT NULL UNIQUE,
    verification_url TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    FOREIGN KEY (uid) REFERENCES taxpayer_info (uid)
);

CREATE INDEX IF NOT EXISTS idx_invoices_status ON invoices (status);
CREATE INDEX IF NOT EXISTS idx_invoices_created_at ON invoices (created_at);
CREATE INDEX IF NOT EXISTS idx_invoices_invoice_type ON invoices (invoice_type);
CREATE INDEX IF NOT EXISTS idx_invoices_transaction_type ON invoices (transaction_type);
CREATE INDEX IF NOT EXISTS idx_audit_packages_status ON audit_packages (status);
CREATE INDEX IF NOT EXISTS idx_audit_packages_created_at ON audit_packages (created_at);
CREATE INDEX IF NOT EXISTS idx_taxpayer_info_uid ON taxpayer_info (uid);
CREATE INDEX IF NOT EXISTS idx_taxpayer_info_tin ON taxpayer_info (tin);
CREATE INDEX IF NOT EXISTS idx_configuration_uid ON configuration (uid);
CREATE INDEX IF NOT EXISTS idx_tax_rates_uid ON tax_rates (uid);
CREATE INDEX IF NOT EXISTS idx_verification_url_uid ON verification_url (uid);
)sql";

constexpr std::string_view kMigration2 =
    R"sql(-- Only the proof of audit that covers the latest Start Audit is valid, so a new cycle
-- invalidates any cycle of the same UID that is still open.
CREATE TABLE IF NOT EXISTS audit_cycles (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    uid TEXT NOT NULL,
    last_invoice_number_before_start TEXT,
    arp TEXT,
    poa TEXT,
    status TEXT NOT NULL DEFAULT 'open',
    started_at TEXT NOT NULL,
    ended_at TEXT
);

CREATE INDEX IF NOT EXISTS idx_audit_cycles_uid ON audit_cycles (uid);
CREATE INDEX IF NOT EXISTS idx_audit_cycles_status ON audit_cycles (status);
CREATE INDEX IF NOT EXISTS idx_audit_cycles_started_at ON audit_cycles (started_at);
)sql";

constexpr std::string_view kMigration3 =
    R"sql(-- The answer sent for each point-of-sale request that carried a RequestId, so that a
-- re-sent request gets the same answer instead of a second signature.
CREATE TABLE IF NOT EXISTS pos_requests (
    request_id TEXT PRIMARY KEY,
    response_json TEXT NOT NULL,
    created_at TEXT NOT NULL
);

CREATE INDEX IF NOT EXISTS idx_pos_requests_created_at ON pos_requests (created_at);
)sql";

constexpr std::string_view kMigration4 = R"sql(-- The processor's own settings, those not tied to a taxpayer UID.
CREATE TABLE IF NOT EXISTS app_settings (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
)sql";

constexpr std::string_view kMigration5 =
    R"sql(-- Product catalogue snapshot taken from the back-end service while online.
CREATE TABLE IF NOT EXISTS local_products (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    price TEXT NOT NULL,
    fiscal_tax TEXT,
    gtin TEXT,
    unit TEXT,
    code INTEGER,
    product_type TEXT,
    updated_at TEXT NOT NULL
);

CREATE INDEX IF NOT EXISTS idx_local_products_name ON local_products (name);

-- Sales signed locally while offline and not yet reported to the back-end service.
CREATE TABLE IF NOT EXISTS offline_sales (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    request_id TEXT NOT NULL UNIQUE,
    organization_id TEXT,
    user_id TEXT,
    request_json TEXT NOT NULL,
    response_json TEXT NOT NULL,
    created_at TEXT NOT NULL,
    synced_at TEXT,
    sync_error TEXT
);

CREATE INDEX IF NOT EXISTS idx_offline_sales_unsynced ON offline_sales (synced_at) WHERE synced_at IS NULL;
)sql";

constexpr std::string_view kMigration6 =
    R"sql(-- The point-of-sale data (catalogue snapshot, point-of-sale context, offline-sale upload
-- queue) moved to the application's own local storage; the processor keeps only fiscal
-- data. The fiscal record of every signed sale remains in pos_requests and audit_packages.
DROP INDEX IF EXISTS idx_offline_sales_unsynced;
DROP TABLE IF EXISTS offline_sales;
DROP INDEX IF EXISTS idx_local_products_name;
DROP TABLE IF EXISTS local_products;

DELETE FROM app_settings WHERE key = 'pos_context';
)sql";

constexpr std::string_view kMigration7 =
    R"sql(-- Audit packages are tied to the UID of the secure element that signed them: after a card
-- is replaced, the old card's packages can never be verified and must not block the queue.
-- attempts lets a package that TaxCore keeps refusing be retired.
ALTER TABLE audit_packages ADD COLUMN uid TEXT;
ALTER TABLE audit_packages ADD COLUMN attempts INTEGER NOT NULL DEFAULT 0;

-- Package file names are UID-UID-counter.json, so the text before the first '-' is the UID.
UPDATE audit_packages
SET uid = substr(file_path, 1, instr(file_path, '-') - 1)
WHERE uid IS NULL
AND file_path IS NOT NULL
AND instr(file_path, '-') > 1;

CREATE INDEX IF NOT EXISTS idx_audit_packages_uid_status ON audit_packages (uid, status);
)sql";

constexpr std::string_view kMigration8 =
    R"sql(-- A card taken out keeps its taxpayer_info row, and with it the configuration, tax rates
-- and verification URL needed to sign offline when it comes back; it only loses active.
ALTER TABLE taxpayer_info ADD COLUMN active INTEGER NOT NULL DEFAULT 1;
)sql";

constexpr std::string_view kMigration9 =
    R"sql(-- Every TaxCore command run, online or from removable media, so that each runs once.
CREATE TABLE IF NOT EXISTS executed_commands (
    command_id TEXT PRIMARY KEY,
    uid TEXT NOT NULL,
    command_type INTEGER NOT NULL,
    success INTEGER NOT NULL,
    executed_at TEXT NOT NULL,
    source TEXT NOT NULL
);
)sql";

constexpr std::string_view kMigration10 =
    R"sql(-- The signing's replay check and the marks by package file name look one row up by its file
-- name; without an index each read every package row of the card through its payload's overflow
-- pages. The file name leads, so the marks that know no UID are served as well.
CREATE INDEX IF NOT EXISTS idx_audit_packages_file_path_uid ON audit_packages (file_path, uid);
)sql";

constexpr std::string_view kMigration11 =
    R"sql(-- Readers never wait for the signer, and a commit costs one sync of the log: the store keeps a
-- write-ahead log. Every connection sets synchronous=FULL, so a commit is on disk once it returns.
PRAGMA journal_mode = WAL;
)sql";

constexpr std::string_view kMigration12 =
    R"sql(-- The signing journal: a row is committed before the card is asked to sign (the signing's
-- record: UID, SDC time, archive name, language, APDU, tax rate group, request and RequestId), the
-- card's raw answer is written to it as soon as it is back, and the row is deleted in the
-- transaction that stores the invoice's rows. A row left here is completed at the next signing.
-- The table holds only the signings in flight, so its lookups need no index.
CREATE TABLE IF NOT EXISTS pending_signings (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    uid TEXT NOT NULL,
    sdc_time INTEGER NOT NULL,
    request_id TEXT,
    record TEXT NOT NULL,
    answer TEXT,
    created_at TEXT NOT NULL
);
)sql";

constexpr Migration kMigrations[] = {
    {1, "lpfr tables", kMigration1},
    {2, "audit cycles", kMigration2},
    {3, "pos requests", kMigration3},
    {4, "app settings", kMigration4},
    {5, "offline pos", kMigration5},
    {6, "drop offline pos", kMigration6},
    {7, "audit packages uid", kMigration7},
    {8, "taxpayer info active", kMigration8},
    {9, "executed commands", kMigration9},
    {10, "audit packages file name index", kMigration10},
    {11, "write-ahead log", kMigration11, false},
    {12, "signing journal", kMigration12},
};

constexpr std::string_view kCreateLedger =
    "CREATE TABLE IF NOT EXISTS _lpfr_migrations (\n"
    "    version BIGINT PRIMARY KEY,\n"
    "    description TEXT NOT NULL,\n"
    "    installed_on TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,\n"
    "    success BOOLEAN NOT NULL,\n"
    "    checksum BLOB NOT NULL,\n"
    "    execution_time BIGINT NOT NULL\n"
    ");";
constexpr std::string_view kFirstUnfinished =
    "SELECT version FROM _lpfr_migrations WHERE success = false ORDER BY version LIMIT 1";
constexpr std::string_view kApplied = "SELECT version, checksum FROM _lpfr_migrations ORDER BY version";
constexpr std::string_view kRecord =
    "INSERT INTO _lpfr_migrations (version, description, success, checksum, execution_time) "
    "VALUES (?, ?, TRUE, ?, -1)";
constexpr std::string_view kRecordTime = "UPDATE _lpfr_migrations SET execution_time = ? WHERE version = ?";

MigrateFailure run_failure(const SqlFailure& e) {
  return MigrateFailure{"while executing migrations: " + e.message, e.message};
}

MigrateFailure migration_failure(std::int64_t version, const SqlFailure& e) {
  return MigrateFailure{fmt::format("while executing migration {}: {}", version, e.message), e.message};
}

MigrateFailure refusal(std::string message) { return MigrateFailure{std::move(message), std::nullopt}; }

// Steps 1 to 4 of applying one migration: its batch and its ledger row commit together or not at all.
// The result is the time from the start of the batch to the end of the commit, in nanoseconds.
tl::expected<std::int64_t, SqlFailure> apply(sql::Connection& conn, const Migration& m, const Checksum& checksum) {
  const auto start = std::chrono::steady_clock::now();
  // A text that cannot run inside a transaction runs before it; such a text is safe to run again
  // should the ledger row not follow.
  if (!m.in_transaction) {
    if (auto r = conn.execute_batch(m.sql); !r) {
      return tl::unexpected(std::move(r.error()));
    }
  }
  auto tx = conn.begin();
  if (!tx) {
    return tl::unexpected(std::move(tx.error()));
  }
  if (m.in_transaction) {
    if (auto r = conn.execute_batch(m.sql); !r) {
      return tl::unexpected(std::move(r.error()));
    }
  }
  if (auto r = conn.execute(kRecord, m.version, m.description, std::span<const std::uint8_t>(checksum)); !r) {
    return tl::unexpected(std::move(r.error()));
  }
  if (auto r = tx->commit(); !r) {
    return tl::unexpected(std::move(r.error()));
  }
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
}

// The crypto library loads its configuration on first use, and the state that load leaves on the
// loading thread is freed only with the main thread's: so it is loaded here, at program start on the
// main thread, and never first on a worker (the store's checksums are the process's first use).
[[maybe_unused]] const bool kCryptoLoadedAtStart = OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr) == 1;

}  // namespace

std::span<const Migration> embedded_migrations() { return kMigrations; }

std::optional<Checksum> migration_checksum(std::string_view sql) {
  Checksum out{};
  unsigned int len = 0;
  if (EVP_Digest(sql.data(), sql.size(), out.data(), &len, EVP_sha384(), nullptr) != 1 || len != out.size()) {
    return std::nullopt;
  }
  return out;
}

tl::expected<void, MigrateFailure> run_migrations(sql::Connection& conn, std::span<const Migration> migrations) {
  if (auto r = conn.execute_batch(kCreateLedger); !r) {
    return tl::unexpected(run_failure(r.error()));
  }

  auto unfinished = conn.fetch_optional(kFirstUnfinished);
  if (!unfinished) {
    return tl::unexpected(run_failure(unfinished.error()));
  }
  if (*unfinished) {
    auto version = (*unfinished)->int64_at(0);
    if (!version) {
      return tl::unexpected(run_failure(version.error()));
    }
    return tl::unexpected(refusal(fmt::format("migration {} is partially applied; fix and remove row from `{}` table",
                                              *version, kMigrationLedger)));
  }

  auto rows = conn.fetch_all(kApplied);
  if (!rows) {
    return tl::unexpected(run_failure(rows.error()));
  }
  std::map<std::int64_t, sql::Blob> applied;
  for (const auto& row : *rows) {
    auto version = row.int64("version");
    if (!version) {
      return tl::unexpected(run_failure(version.error()));
    }
    auto checksum = row.blob("checksum");
    if (!checksum) {
      return tl::unexpected(run_failure(checksum.error()));
    }
    applied.emplace(*version, std::move(*checksum));
  }

  for (const auto& [version, checksum] : applied) {
    const bool known =
        std::any_of(migrations.begin(), migrations.end(), [v = version](const Migration& m) { return m.version == v; });
    if (!known) {
      return tl::unexpected(refusal(
          fmt::format("migration {} was previously applied but is missing in the resolved migrations", version)));
    }
  }

  for (const Migration& m : migrations) {
    const auto checksum = migration_checksum(m.sql);
    if (!checksum) {
      return tl::unexpected(refusal(fmt::format("migration {}: the SHA-384 digest could not be computed", m.version)));
    }
    if (auto it = applied.find(m.version); it != applied.end()) {
      if (!std::equal(it->second.begin(), it->second.end(), checksum->begin(), checksum->end())) {
        return tl::unexpected(
            refusal(fmt::format("migration {} was previously applied but has been modified", m.version)));
      }
      continue;
    }
    const auto nanos = apply(conn, m, *checksum);
    if (!nanos) {
      return tl::unexpected(migration_failure(m.version, nanos.error()));
    }
    // Outside the transaction: a process that ends before this leaves -1 in the ledger.
    if (auto r = conn.execute(kRecordTime, *nanos, m.version); !r) {
      return tl::unexpected(run_failure(r.error()));
    }
  }
  return {};
}

}  // namespace lpfr
