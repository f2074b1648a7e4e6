// The fiscal store "lpfr.db": its handle (a pool of connections to the file, with the schema brought
// up to date at open) and the query operations on settings, configuration, tax rates, stored POS
// answers, taxpayer rows, audit cycles and executed commands. Each operation takes a connection of its
// own from the pool; the calls block the calling thread (at most ten run at once, further callers wait
// in order).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "codec/time_text.hpp"
#include "database/pool.hpp"
#include "database/sqlite.hpp"
#include "error.hpp"
#include "models/tax_rates.hpp"
#include "models/taxcore_records.hpp"
#include "models/taxpayer.hpp"

namespace lpfr {

// One row of `audit_cycles`.
struct AuditCycle {
  std::int64_t id = 0;
  std::string uid;
  std::optional<std::string> last_invoice_number_before_start;
  std::optional<std::string> arp;
  std::optional<std::string> poa;
  std::string status;  // "open", "invalidated" or "completed"
  std::string started_at;
  std::optional<std::string> ended_at;

  // Reads the columns by name in field order; the first that fails names itself in the error.
  [[nodiscard]] static sql::SqlResult<AuditCycle> from_row(const sql::Row& row);
  friend bool operator==(const AuditCycle&, const AuditCycle&) = default;
};

// One row of `audit_packages`, as the sweep reads it. A created_at or submitted_at text that is not
// RFC 3339 reads as the Unix epoch.
struct AuditPackageRow {
  std::int64_t id = 0;
  std::optional<std::int64_t> invoice_id;
  std::string key;
  std::string iv;
  std::string payload;
  std::optional<std::string> file_path;  // the package file name, not a path
  Timestamp created_at;
  std::optional<Timestamp> submitted_at;
  std::string status;  // "pending", "verified", "audited" or "failed"
  std::optional<std::string> uid;
  std::int64_t attempts = 0;

  [[nodiscard]] static sql::SqlResult<AuditPackageRow> from_row(const sql::Row& row);
  friend bool operator==(const AuditPackageRow&, const AuditPackageRow&) = default;
};

struct DatabaseOptions {
  sql::PoolOptions pool;
  // The source of the times the operations write; the system clock when empty.
  std::function<Timestamp()> clock;
};

inline constexpr std::string_view kDatabaseFileName = "lpfr.db";

class Database {
 public:
  // Opens (creating the folder and the file when missing) "lpfr.db" in `base_dir`, makes its first
  // connection and applies the missing migrations. Failures: LpfrError::Sql for the file and the
  // connection, LpfrError::Migrate for the migration run (the pool is closed then).
  [[nodiscard]] static Result<Database> open(const std::filesystem::path& base_dir, DatabaseOptions options = {});

  // ---- Settings (`app_settings`)
  [[nodiscard]] Result<std::optional<std::string>> get_setting(std::string_view key) const;
  [[nodiscard]] Result<void> set_setting(std::string_view key, std::string_view value) const;

  // ---- TaxCore data of one card UID (`configuration`, `tax_rates`)
  [[nodiscard]] Result<std::optional<Configuration>> get_configuration(std::string_view uid) const;
  // Stored JSON that does not read fails with LpfrError::Json, the group in effect read first.
  [[nodiscard]] Result<std::optional<TaxRates>> get_tax_rates(std::string_view uid) const;
  // Replaces both JSON texts and the time of the UID's row. The UID must have a `taxpayer_info` row
  // (foreign key), else LpfrError::Sql.
  [[nodiscard]] Result<void> store_tax_rates(std::string_view uid, const TaxRates& rates) const;
  // Upserts the UID's configuration row (the `uid` inside the record is not used); endpoints and
  // languages as compact JSON. The UID must have a `taxpayer_info` row (foreign key).
  [[nodiscard]] Result<void> store_configuration(std::string_view uid, const Configuration& config) const;
  // Upserts the UID's verification URL base, stored as given.
  [[nodiscard]] Result<void> store_verification_url(std::string_view uid, std::string_view url) const;

  // ---- Stored answers to POS requests (`pos_requests`)
  [[nodiscard]] Result<std::optional<std::string>> get_pos_response(std::string_view request_id) const;
  // Keeps the first answer stored for a RequestId; a later one for the same id changes nothing.
  [[nodiscard]] Result<void> store_pos_response(std::string_view request_id, std::string_view response_json) const;

  // ---- Taxpayer rows (`taxpayer_info`.`active`)
  // The active row updated last (the card connected most recently), when one is active.
  [[nodiscard]] Result<std::optional<TaxpayerInfo>> get_active_taxpayer() const;
  // Records the identity of the card being connected, in one transaction: every other UID's row is
  // deactivated, and the UID's row is inserted, or updated and reactivated keeping its `created_at`.
  // On failure neither statement has taken effect.
  [[nodiscard]] Result<void> store_taxpayer_info(const TaxpayerInfo& info) const;
  [[nodiscard]] Result<void> deactivate_taxpayer(std::string_view uid) const;
  [[nodiscard]] Result<void> deactivate_all_taxpayers() const;

  // ---- Audit cycles
  // Invalidates the UID's open cycles and opens a new one, in one transaction: on failure nothing
  // has changed.
  [[nodiscard]] Result<void> start_audit_cycle(std::string_view uid,
                                               std::optional<std::string_view> last_invoice_number_before_start,
                                               std::optional<std::string_view> arp) const;
  [[nodiscard]] Result<std::optional<AuditCycle>> get_open_audit_cycle(std::string_view uid) const;
  [[nodiscard]] Result<std::optional<AuditCycle>> get_latest_audit_cycle(std::string_view uid) const;
  // Closes every open cycle of the UID with the proof of audit; the number of rows changed.
  [[nodiscard]] Result<std::int64_t> complete_audit_cycle(std::string_view poa, std::string_view ended_at,
                                                          std::string_view uid) const;
  // Start time of the newest cycle of any UID.
  [[nodiscard]] Result<std::optional<std::string>> get_last_audit_start() const;

  // ---- Audit packages
  // The package file name's row becomes 'audited', whatever its status was.
  [[nodiscard]] Result<void> mark_package_audited(std::string_view file_name) const;
  // The UID's 'pending' rows with fewer than `max_attempts` refusals, oldest created_at first; a row that
  // cannot be read is left out with a Warn naming its id.
  [[nodiscard]] Result<std::vector<AuditPackageRow>> get_pending_audit_packages(std::string_view uid,
                                                                              std::int64_t max_attempts) const;
  // The ids of the rows get_pending_audit_packages would answer, in its order.
  [[nodiscard]] Result<std::vector<std::int64_t>> get_pending_audit_package_ids(std::string_view uid,
                                                                               std::int64_t max_attempts) const;
  // The row `id` while it is still 'pending'; none once it is not, or when it cannot be read (a Warn
  // names it, as above).
  [[nodiscard]] Result<std::optional<AuditPackageRow>> get_pending_audit_package(std::int64_t id) const;
  // Sets the row's status and submitted_at (`time` in the store's form).
  [[nodiscard]] Result<void> mark_audit_package(std::int64_t id, std::string_view status, std::string_view time) const;
  // The rows `ids` get `status` and submitted_at `time` in one transaction: all of them or, on a
  // failure, none. The number of rows changed.
  [[nodiscard]] Result<std::int64_t> mark_audit_packages(std::span<const std::int64_t> ids, std::string_view status,
                                                         std::string_view time) const;
  // One more refusal of the row, at `time`: the new attempts value. LpfrError::Sql also when no row has `id`.
  [[nodiscard]] Result<std::int64_t> increment_audit_attempts(std::int64_t id, std::string_view time) const;
  // The UID's 'pending' rows with `max_attempts` refusals or more become 'failed': the file names of
  // the rows changed, those without one left out.
  [[nodiscard]] Result<std::vector<std::string>> retire_exhausted_audit_packages(std::string_view uid,
                                                                               std::int64_t max_attempts) const;
  // The file names of the UID's given-up ('failed') rows, oldest first; rows without one left out.
  [[nodiscard]] Result<std::vector<std::string>> given_up_audit_packages(std::string_view uid) const;
  // The UID's given-up rows, and pending rows with `max_attempts` refusals or more, pending again with
  // no refusal counted: an operator sends them once more. The number of rows changed.
  [[nodiscard]] Result<std::int64_t> reopen_given_up_audit_packages(std::string_view uid,
                                                                    std::int64_t max_attempts) const;
  // The 'pending' or 'failed' row of the package file `file_name` becomes 'verified' at `time`; the
  // number of rows changed (0 when none is such).
  [[nodiscard]] Result<std::int64_t> mark_audit_package_file_verified(std::string_view file_name,
                                                                      std::string_view time) const;

  // ---- Executed TaxCore commands
  // A repeated command_id overwrites success, executed_at and source, and keeps uid and command_type.
  [[nodiscard]] Result<void> record_executed_command(std::string_view command_id, std::string_view uid,
                                                     std::int64_t command_type, bool success,
                                                     std::string_view executed_at, std::string_view source) const;
  // When the command last succeeded; absent when never run or when its latest run failed.
  [[nodiscard]] Result<std::optional<std::string>> get_command_executed_at(std::string_view command_id) const;

  // A connection from the pool, for statements that other modules own (invoice and audit-package
  // rows, counts). Keep it only for the statements of one operation.
  [[nodiscard]] Result<sql::PooledConnection> connection() const;
  // Runs `op(sql::Connection&)`, which answers a Result, on a connection of its own from the pool,
  // kept until `op` returns; a connection the pool cannot lend fails the operation with its error.
  template <class F>
  auto with_connection(F&& op) const -> std::invoke_result_t<F, sql::Connection&> {
    auto conn = pool_->acquire();
    if (!conn) {
      return tl::unexpected(LpfrError(std::move(conn.error())));
    }
    return std::forward<F>(op)(**conn);
  }
  [[nodiscard]] sql::Pool& pool() const { return *pool_; }
  // Now, from the clock, in the store's time form.
  [[nodiscard]] std::string now_text() const;

 private:
  Database(std::shared_ptr<sql::Pool> pool, std::function<Timestamp()> clock)
      : pool_(std::move(pool)), clock_(std::move(clock)) {}

  [[nodiscard]] Result<std::optional<std::string>> fetch_text(std::string_view sql, std::string_view column,
                                                              std::string_view arg) const;

  std::shared_ptr<sql::Pool> pool_;
  std::function<Timestamp()> clock_;
};

// The statement of `store_pos_response` on a connection the caller holds (inside its transaction):
// the first answer of a RequestId is kept, a later one changes nothing.
[[nodiscard]] sql::SqlResult<std::int64_t> insert_pos_response(sql::Connection& conn, std::string_view request_id,
                                                               std::string_view response_json,
                                                               std::string_view created_at);

// A lookup of the signing road or the audit sweep and the index that must serve it on a store of any
// size ("INTEGER PRIMARY KEY" for the row id).
struct IndexedStatement {
  std::string_view sql;
  std::string_view index;
};

// The audit-package and POS-answer lookups of this module, for the query-plan check.
[[nodiscard]] std::vector<IndexedStatement> store_lookups();

// The result of a settings or start-time read as an optional text; a failed read counts as absent and
// its error is dropped unreported (start-up falls back to its defaults).
[[nodiscard]] std::optional<std::string> setting_or_none(Result<std::optional<std::string>> read);

// The `file_path` of each row of an audit-package statement with "RETURNING file_path", in row order;
// NULL reads as the empty text, a value that is not text is left out.
[[nodiscard]] std::vector<std::string> collect_file_paths(const std::vector<sql::Row>& rows);

}  // namespace lpfr
