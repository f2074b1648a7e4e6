/*
 * Keeps the plugin's SQLite store: settings, configuration, tax rates, taxpayers, audit cycles and
 * packages, POS responses and executed commands. Database::open prepares the file, builds the pool
 * and runs the migrations before a Database exists. The methods then borrow a connection through
 * with_connection, run one of the statements below with bound values and turn SQL failures into
 * LpfrError. Where several writes belong together they share one immediate transaction. Times
 * written from the store's own clock come from now_text, while some audit and command methods take
 * the time from the caller.
 */
#include "database/database.hpp"
#include "utils/private_files.hpp"

#include <spdlog/spdlog.h>

#include <chrono>
#include <system_error>
#include <utility>

#include "database/log.hpp"
#include "database/migrations.hpp"
#include "database/rows.hpp"
#include "json/record.hpp"

namespace lpfr {
namespace {

constexpr std::string_view kGetSetting = "SELECT value FROM app_settings WHERE key = ?";
// A key has one row: writing it again replaces the value and the time instead of failing on the
// conflict.
constexpr std::string_view kSetSetting =
    "INSERT INTO app_settings (key, value, updated_at)\n"
    "VALUES (?, ?, ?)\n"
    "ON CONFLICT(key) DO UPDATE SET\n"
    "value = excluded.value,\n"
    "updated_at = excluded.updated_at";
constexpr std::string_view kGetConfiguration = "SELECT * FROM configuration WHERE uid = ?";
constexpr std::string_view kGetTaxRates = "SELECT current_tax_rates, all_tax_rates FROM tax_rates WHERE uid = ?";
constexpr std::string_view kStoreTaxRates =
    "INSERT INTO tax_rates (uid, current_tax_rates, all_tax_rates, updated_at)\n"
    "VALUES (?, ?, ?, ?)\n"
    "ON CONFLICT(uid) DO UPDATE SET\n"
    "current_tax_rates = excluded.current_tax_rates,\n"
    "all_tax_rates = excluded.all_tax_rates,\n"
    "updated_at = excluded.updated_at";
constexpr std::string_view kStoreConfiguration =
    "INSERT INTO configuration (\n"
    "uid, organization_name, server_time_zone, street, city, country, endpoints,\n"
    "environment_name, logo, ntp_server, supported_languages, updated_at\n"
    ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)\n"
    "ON CONFLICT(uid) DO UPDATE SET\n"
    "organization_name = excluded.organization_name,\n"
    "server_time_zone = excluded.server_time_zone,\n"
    "street = excluded.street,\n"
    "city = excluded.city,\n"
    "country = excluded.country,\n"
    "endpoints = excluded.endpoints,\n"
    "environment_name = excluded.environment_name,\n"
    "logo = excluded.logo,\n"
    "ntp_server = excluded.ntp_server,\n"
    "supported_languages = excluded.supported_languages,\n"
    "updated_at = excluded.updated_at";
constexpr std::string_view kStoreVerificationUrl =
    "INSERT INTO verification_url (uid, verification_url, updated_at)\n"
    "VALUES (?, ?, ?)\n"
    "ON CONFLICT(uid) DO UPDATE SET\n"
    "verification_url = excluded.verification_url,\n"
    "updated_at = excluded.updated_at";
// The status condition leaves completed and invalidated cycles alone, so a repeated completion
// changes no row and keeps the first poa and end time.
constexpr std::string_view kCompleteAuditCycle =
    "UPDATE audit_cycles SET status = 'completed', poa = ?, ended_at = ? WHERE uid = ? AND status = 'open'";
constexpr std::string_view kMarkPackageAudited = "UPDATE audit_packages SET status = 'audited' WHERE file_path = ?";
// The limit is exclusive: with a limit of 3, pending rows at 0, 1 and 2 attempts are returned and
// a row at 3 is not. The oldest package comes first.
constexpr std::string_view kPendingAuditPackages =
    "SELECT * FROM audit_packages WHERE status = 'pending' AND uid = ? AND attempts < ? ORDER BY created_at ASC";
// The submission walks the pending rows by id, one row in memory at a time, whatever the backlog.
constexpr std::string_view kPendingAuditPackageIds =
    "SELECT id FROM audit_packages WHERE status = 'pending' AND uid = ? AND attempts < ? ORDER BY created_at ASC";
// The status is tested again because a row may have been settled between the listing of the ids
// and its turn.
constexpr std::string_view kPendingAuditPackageById = "SELECT * FROM audit_packages WHERE id = ? AND status = 'pending'";
// There is no condition on the old status, so the row takes the new one whatever it was before.
constexpr std::string_view kMarkAuditPackage = "UPDATE audit_packages SET status = ?, submitted_at = ? WHERE id = ?";
// Adding and reading back happen in one statement, so the number returned is the one this update
// produced, not that of another writer.
constexpr std::string_view kIncrementAuditAttempts =
    "UPDATE audit_packages SET attempts = attempts + 1, submitted_at = ? WHERE id = ? RETURNING attempts";
// This is the counterpart of the attempts < ? test in the pending queries: with a limit of 3, a
// pending row at 3 or more becomes 'failed' and one at 2 stays pending. Both need the same limit,
// or rows would be left in between or retired while they still have tries.
constexpr std::string_view kRetireExhaustedAuditPackages =
    "UPDATE audit_packages SET status = 'failed' WHERE status = 'pending' AND uid = ? AND attempts >= ? "
    "RETURNING file_path";
constexpr std::string_view kGivenUpAuditPackages =
    "SELECT file_path FROM audit_packages WHERE status = 'failed' AND uid = ? AND file_path IS NOT NULL "
    "ORDER BY created_at ASC, id ASC";
// The status list lets the (uid, status) index pick the rows; the condition after it decides.
constexpr std::string_view kReopenGivenUpAuditPackages =
    "UPDATE audit_packages SET status = 'pending', attempts = 0 WHERE uid = ? AND status IN ('failed', 'pending') "
    "AND (status = 'failed' OR attempts >= ?) RETURNING id";
// A package that was given up can still become verified, as well as a pending one. Rows in other
// statuses keep them and are not returned.
constexpr std::string_view kMarkAuditPackageFileVerified =
    "UPDATE audit_packages SET status = 'verified', submitted_at = ? WHERE file_path = ? AND status IN "
    "('pending', 'failed') RETURNING id";
constexpr std::string_view kGetPosResponse = "SELECT response_json FROM pos_requests WHERE request_id = ?";
// The first response stored for a request id wins. A repeat inserts nothing and raises no error,
// so later reads keep giving the first answer.
constexpr std::string_view kStorePosResponse =
    "INSERT INTO pos_requests (request_id, response_json, created_at)\n"
    "VALUES (?, ?, ?)\n"
    "ON CONFLICT(request_id) DO NOTHING";
// Should more than one row be active, the one stored last is taken.
constexpr std::string_view kActiveTaxpayer =
    "SELECT * FROM taxpayer_info WHERE active = 1 ORDER BY updated_at DESC LIMIT 1";
constexpr std::string_view kDeactivateOtherTaxpayers = "UPDATE taxpayer_info SET active = 0 WHERE uid != ?";
// The update part sets active = 1 as well, so a known taxpayer who was deactivated becomes active
// again when stored.
constexpr std::string_view kUpsertTaxpayer =
    "INSERT INTO taxpayer_info (\n"
    "uid, tin, common_name, given_name, surname, organizational_unit, organization,\n"
    "street, locality, state, country, created_at, updated_at, active\n"
    ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 1)\n"
    "ON CONFLICT(uid) DO UPDATE SET\n"
    "active = 1,\n"
    "tin = excluded.tin,\n"
    "common_name = excluded.common_name,\n"
    "given_name = excluded.given_name,\n"
    "surname = excluded.surname,\n"
    "organizational_unit = excluded.organizational_unit,\n"
    "organization = excluded.organization,\n"
    "street = excluded.street,\n"
    "locality = excluded.locality,\n"
    "state = excluded.state,\n"
    "country = excluded.country,\n"
    "updated_at = excluded.updated_at";
constexpr std::string_view kDeactivateTaxpayer = "UPDATE taxpayer_info SET active = 0 WHERE uid = ?";
constexpr std::string_view kDeactivateAllTaxpayers = "UPDATE taxpayer_info SET active = 0";
constexpr std::string_view kInvalidateOpenCycles =
    "UPDATE audit_cycles SET status = 'invalidated', ended_at = ? WHERE uid = ? AND status = 'open'";
constexpr std::string_view kInsertCycle =
    "INSERT INTO audit_cycles (\n"
    "uid, last_invoice_number_before_start, arp, poa, status, started_at, ended_at\n"
    ") VALUES (?, ?, ?, NULL, 'open', ?, NULL)";
constexpr std::string_view kOpenCycle =
    "SELECT * FROM audit_cycles WHERE uid = ? AND status = 'open' ORDER BY id DESC LIMIT 1";
constexpr std::string_view kLatestCycle = "SELECT * FROM audit_cycles WHERE uid = ? ORDER BY id DESC LIMIT 1";
// No uid is bound: this is the newest cycle of any taxpayer, chosen by id and not by its start
// time.
constexpr std::string_view kLastAuditStart = "SELECT started_at FROM audit_cycles ORDER BY id DESC LIMIT 1";
// A repeated command id keeps its first uid and command type, while the outcome, time and source
// are those of the latest run. A failure followed by a success therefore reads as a success, and
// the reverse as a failure.
constexpr std::string_view kRecordCommand =
    "INSERT INTO executed_commands (command_id, uid, command_type, success, executed_at, source)\n"
    "VALUES (?, ?, ?, ?, ?, ?)\n"
    "ON CONFLICT(command_id) DO UPDATE SET\n"
    "success = excluded.success,\n"
    "executed_at = excluded.executed_at,\n"
    "source = excluded.source";
// A command whose latest recorded run failed gives no row, so to the reader it looks like one that
// was never executed.
constexpr std::string_view kCommandExecutedAt =
    "SELECT executed_at FROM executed_commands WHERE command_id = ? AND success = 1";

// Pairs audit package and POS lookups with the index or key named for them; store_lookups() hands
// the pairs out. The statements are shared constants, so an edit to their text shows here by
// itself, but a renamed index has to be changed by hand.
constexpr IndexedStatement kStoreLookups[] = {
    {kMarkPackageAudited, "idx_audit_packages_file_path_uid"},
    {kMarkAuditPackageFileVerified, "idx_audit_packages_file_path_uid"},
    {kPendingAuditPackages, "idx_audit_packages_uid_status"},
    {kPendingAuditPackageIds, "idx_audit_packages_uid_status"},
    {kPendingAuditPackageById, "INTEGER PRIMARY KEY"},
    {kMarkAuditPackage, "INTEGER PRIMARY KEY"},
    {kIncrementAuditAttempts, "INTEGER PRIMARY KEY"},
    {kRetireExhaustedAuditPackages, "idx_audit_packages_uid_status"},
    {kGivenUpAuditPackages, "idx_audit_packages_uid_status"},
    {kReopenGivenUpAuditPackages, "idx_audit_packages_uid_status"},
    {kGetPosResponse, "sqlite_autoindex_pos_requests_1"},
};

LpfrError sql_error(SqlFailure f) { return LpfrError(std::move(f)); }

// Keeps the value and wraps only the error, so a SQL result can be returned directly from a method
// that answers with LpfrError.
template <class T>
Result<T> lift(sql::SqlResult<T>&& r) {
  return std::move(r).map_error(sql_error);
}

// The row count is dropped, so a statement that matched no row still counts as success. Methods
// whose callers need the count use lift instead.
Result<void> done(sql::SqlResult<std::int64_t>&& r) {
  if (!r) {
    return tl::unexpected(sql_error(std::move(r.error())));
  }
  return {};
}

// The record of the one row a query returned, or absent when it returned none.
template <class T>
Result<std::optional<T>> decode_optional(sql::SqlResult<std::optional<sql::Row>>&& row,
                                         sql::SqlResult<T> (*decode)(const sql::Row&)) {
  if (!row) {
    return tl::unexpected(sql_error(std::move(row.error())));
  }
  // A missing row is a successful empty answer and is settled before decode runs, as decode needs
  // a row to read.
  if (!*row) {
    return std::optional<T>();
  }
  // The decoded record is wrapped in an optional while a decode failure stays an error, so a
  // damaged row is not mistaken for an absent one.
  return lift(decode(**row).map([](T v) { return std::optional<T>(std::move(v)); }));
}

Result<std::optional<AuditCycle>> decode_cycle(sql::SqlResult<std::optional<sql::Row>>&& row) {
  return decode_optional(std::move(row), &AuditCycle::from_row);
}

}  // namespace

sql::SqlResult<AuditCycle> AuditCycle::from_row(const sql::Row& row) {
  AuditCycle c;
  auto id = row.int64("id");
  if (!id) {
    return tl::unexpected(std::move(id.error()));
  }
  c.id = *id;
  // The type of the field picks the read: a std::string goes through text() and the others through
  // optional_text(). Changing a member's type in AuditCycle therefore also changes how its column
  // is read.
  const auto read = [&row](std::string_view column, auto& field) -> sql::SqlResult<void> {
    using F = std::remove_cvref_t<decltype(field)>;
    if constexpr (std::is_same_v<F, std::string>) {
      auto v = row.text(column);
      if (!v) {
        return tl::unexpected(std::move(v.error()));
      }
      field = std::move(*v);
    } else {
      auto v = row.optional_text(column);
      if (!v) {
        return tl::unexpected(std::move(v.error()));
      }
      field = std::move(*v);
    }
    return {};
  };
  // and_then runs its step only when the one before succeeded, so reading stops at the first
  // column that fails and that column's error is returned.
  sql::SqlResult<void> r =
      read("uid", c.uid)
          .and_then([&] { return read("last_invoice_number_before_start", c.last_invoice_number_before_start); })
          .and_then([&] { return read("arp", c.arp); })
          .and_then([&] { return read("poa", c.poa); })
          .and_then([&] { return read("status", c.status); })
          .and_then([&] { return read("started_at", c.started_at); })
          .and_then([&] { return read("ended_at", c.ended_at); });
  if (!r) {
    return tl::unexpected(std::move(r.error()));
  }
  return c;
}

// The folder and file come first, then the pool, then the migrations; a Database is returned only
// when the schema is up to date. Both preparation results are ignored on purpose, since a real
// problem surfaces when the pool opens the file.
Result<Database> Database::open(const std::filesystem::path& base_dir, DatabaseOptions options) {
  // A folder or file that cannot be made shows as the file that cannot be opened, in SQLite's own words.
  // The file is made for its owner only before SQLite sees it: SQLite gives its journal and
  // write-ahead files the mode of the store file, whatever the umask.
  (void)ensure_private_dir(base_dir);
  const auto file = base_dir / kDatabaseFileName;
  (void)create_private_file(file);
  store_logger()->debug("Initializing database at {}", file.string());
  auto pool = sql::Pool::open(file, std::move(options.pool));
  if (!pool) {
    return tl::unexpected(sql_error(std::move(pool.error())));
  }
  // Declared outside the block so that the outcome outlives the connection, which has to be back
  // in the pool before the pool is closed on a failure.
  tl::expected<void, MigrateFailure> migrated;
  {
    // One connection for the whole run; it goes back to the pool at the end of this block.
    auto conn = (*pool)->acquire();
    if (!conn) {
      (*pool)->close();
      return tl::unexpected(sql_error(std::move(conn.error())));
    }
    migrated = run_migrations(**conn, embedded_migrations());
  }
  if (!migrated) {
    (*pool)->close();
    return tl::unexpected(LpfrError(std::move(migrated.error())));
  }
  store_logger()->info("Database initialized, migrations applied");
  // A caller can supply its own clock, for instance for fixed times; an empty function falls back
  // to the system clock.
  auto clock = options.clock
                   ? std::move(options.clock)
                   : std::function<Timestamp()>([] { return Timestamp::from_sys(std::chrono::system_clock::now()); });
  return Database(std::move(*pool), std::move(clock));
}

// Writers call this once, before they borrow a connection, and reuse the text, so all time columns
// of one write agree.
std::string Database::now_text() const { return format_store_utc(clock_()); }

// Hands the pooled connection to the caller, who holds it until the PooledConnection is destroyed.
Result<sql::PooledConnection> Database::connection() const { return lift(pool_->acquire()); }

// The statement must take exactly one bound value and its select list must contain the named
// column. The answer has three forms: an error, an empty optional when no row matched, or the
// text.
Result<std::optional<std::string>> Database::fetch_text(std::string_view sql, std::string_view column,
                                                        std::string_view arg) const {
  return with_connection([&](sql::Connection& conn) -> Result<std::optional<std::string>> {
    auto row = conn.fetch_optional(sql, arg);
    if (!row) {
      return tl::unexpected(sql_error(std::move(row.error())));
    }
    if (!*row) {
      return std::optional<std::string>();
    }
    return lift((*row)->text(column).map([](std::string s) { return std::optional<std::string>(std::move(s)); }));
  });
}

Result<std::optional<std::string>> Database::get_setting(std::string_view key) const {
  return fetch_text(kGetSetting, "value", key);
}

Result<void> Database::set_setting(std::string_view key, std::string_view value) const {
  const std::string now = now_text();
  return with_connection(
      [&](sql::Connection& conn) -> Result<void> { return done(conn.execute(kSetSetting, key, value, now)); });
}

Result<std::optional<Configuration>> Database::get_configuration(std::string_view uid) const {
  return with_connection([&](sql::Connection& conn) -> Result<std::optional<Configuration>> {
    return decode_optional(conn.fetch_optional(kGetConfiguration, uid), &configuration_from_row);
  });
}

Result<std::optional<TaxRates>> Database::get_tax_rates(std::string_view uid) const {
  // The connection goes back before the JSON is read.
  auto fetched = with_connection([&](sql::Connection& conn) -> Result<std::optional<sql::Row>> {
    // The row is returned by value, so it can still be read after the connection has gone back.
    return lift(conn.fetch_optional(kGetTaxRates, uid));
  });
  if (!fetched) {
    return tl::unexpected(std::move(fetched.error()));
  }
  std::optional<sql::Row>& row = *fetched;
  if (!row) {
    return std::optional<TaxRates>();
  }
  auto current_text = row->text("current_tax_rates");
  if (!current_text) {
    return tl::unexpected(sql_error(std::move(current_text.error())));
  }
  auto all_text = row->text("all_tax_rates");
  if (!all_text) {
    return tl::unexpected(sql_error(std::move(all_text.error())));
  }
  // Both texts have to parse. Damaged JSON in either column is returned as an error and not as
  // missing rates, so a caller can tell it from a uid that has no row.
  auto current = parse_tax_rate_group_json(*current_text);
  if (!current) {
    return tl::unexpected(LpfrError(std::move(current.error())));
  }
  auto all = parse_tax_rate_groups_json(*all_text);
  if (!all) {
    return tl::unexpected(LpfrError(std::move(all.error())));
  }
  return std::optional<TaxRates>(TaxRates{std::move(*current), std::move(*all)});
}

// Both JSON texts are built before a connection is borrowed, which keeps the time it is held down
// to the write. Storing again for the same uid replaces both columns together.
Result<void> Database::store_tax_rates(std::string_view uid, const TaxRates& rates) const {
  const std::string now = now_text();
  // The JSON writers cannot fail: a number that JSON cannot hold is written as null.
  const std::string current = rates.current_tax_rates.to_json();
  const std::string all = tax_rate_groups_to_json(rates.all_tax_rates);
  return with_connection([&](sql::Connection& conn) -> Result<void> {
    return done(conn.execute(kStoreTaxRates, uid, current, all, now));
  });
}

Result<void> Database::store_configuration(std::string_view uid, const Configuration& config) const {
  const std::string now = now_text();
  // The JSON writers cannot fail: every member is a text.
  const std::string endpoints = config.endpoints.to_json();
  const std::string languages = json::to_text(config.supported_languages);
  return with_connection([&](sql::Connection& conn) -> Result<void> {
    // The twelve values are bound by position and must follow the column list of the statement,
    // from uid to updated_at. Endpoints and languages each fill one column as JSON text.
    return done(conn.execute(kStoreConfiguration, uid, config.organization_name, config.server_time_zone, config.street,
                             config.city, config.country, endpoints, config.environment_name, config.logo,
                             config.ntp_server, languages, now));
  });
}

Result<void> Database::store_verification_url(std::string_view uid, std::string_view url) const {
  const std::string now = now_text();
  return with_connection(
      [&](sql::Connection& conn) -> Result<void> { return done(conn.execute(kStoreVerificationUrl, uid, url, now)); });
}

Result<std::optional<std::string>> Database::get_pos_response(std::string_view request_id) const {
  return fetch_text(kGetPosResponse, "response_json", request_id);
}

// Works on the caller's connection, so the insert can be part of a transaction that is already
// open there. The time is passed in for the same reason: the caller can use one value for all its
// writes.
sql::SqlResult<std::int64_t> insert_pos_response(sql::Connection& conn, std::string_view request_id,
                                                 std::string_view response_json, std::string_view created_at) {
  return conn.execute(kStorePosResponse, request_id, response_json, created_at);
}

// Success does not mean that this text was stored: if the request id already has a row, the
// earlier response stays and the new one is dropped.
Result<void> Database::store_pos_response(std::string_view request_id, std::string_view response_json) const {
  const std::string now = now_text();
  return with_connection([&](sql::Connection& conn) -> Result<void> {
    return done(insert_pos_response(conn, request_id, response_json, now));
  });
}

Result<std::optional<TaxpayerInfo>> Database::get_active_taxpayer() const {
  return with_connection([&](sql::Connection& conn) -> Result<std::optional<TaxpayerInfo>> {
    return decode_optional(conn.fetch_optional(kActiveTaxpayer), &taxpayer_info_from_row);
  });
}

// Makes this taxpayer the active one. With A active, storing B first sets A to 0 and then inserts
// or updates B with active = 1.
Result<void> Database::store_taxpayer_info(const TaxpayerInfo& info) const {
  const std::string now = now_text();
  return with_connection([&](sql::Connection& conn) -> Result<void> {
    // One transaction covers both updates, so a reader does not see the state in between, where
    // the others are off and this one is not yet on. Each failure returns before the commit.
    auto tx = conn.begin(sql::TransactionMode::Immediate);
    if (!tx) {
      return tl::unexpected(sql_error(std::move(tx.error())));
    }
    if (auto r = conn.execute(kDeactivateOtherTaxpayers, info.uid); !r) {
      return tl::unexpected(sql_error(std::move(r.error())));
    }
    // created_at and updated_at get the same time; on a conflict the row keeps its first created_at.
    if (auto r = conn.execute(kUpsertTaxpayer, info.uid, info.tin, info.common_name, info.given_name, info.surname,
                              info.organizational_unit, info.organization, info.street, info.locality, info.state,
                              info.country, now, now);
        !r) {
      return tl::unexpected(sql_error(std::move(r.error())));
    }
    return lift(tx->commit());
  });
}

// The row is kept and only its flag changes; updated_at is not touched and still tells when the
// taxpayer was last stored. An unknown uid is not an error.
Result<void> Database::deactivate_taxpayer(std::string_view uid) const {
  return with_connection(
      [&](sql::Connection& conn) -> Result<void> { return done(conn.execute(kDeactivateTaxpayer, uid)); });
}

Result<void> Database::deactivate_all_taxpayers() const {
  return with_connection(
      [&](sql::Connection& conn) -> Result<void> { return done(conn.execute(kDeactivateAllTaxpayers)); });
}

// Ends the open cycles of this uid as 'invalidated' and inserts a new open one, in that order, so
// the new row is not invalidated itself. The same time ends the old cycle and starts the new one.
// The new row's poa stays NULL until complete_audit_cycle fills it.
Result<void> Database::start_audit_cycle(std::string_view uid,
                                         std::optional<std::string_view> last_invoice_number_before_start,
                                         std::optional<std::string_view> arp) const {
  const std::string now = now_text();
  return with_connection([&](sql::Connection& conn) -> Result<void> {
    // IMMEDIATE takes the write lock up front, so the two statements never meet a lock upgrade.
    auto tx = conn.begin(sql::TransactionMode::Immediate);
    if (!tx) {
      return tl::unexpected(sql_error(std::move(tx.error())));
    }
    if (auto r = conn.execute(kInvalidateOpenCycles, now, uid); !r) {
      return tl::unexpected(sql_error(std::move(r.error())));
    }
    if (auto r = conn.execute(kInsertCycle, uid, last_invoice_number_before_start, arp, now); !r) {
      return tl::unexpected(sql_error(std::move(r.error())));
    }
    return lift(tx->commit());
  });
}

Result<std::optional<AuditCycle>> Database::get_open_audit_cycle(std::string_view uid) const {
  return with_connection([&](sql::Connection& conn) -> Result<std::optional<AuditCycle>> {
    return decode_cycle(conn.fetch_optional(kOpenCycle, uid));
  });
}

// Completed and invalidated cycles count here too, so this can return a cycle when
// get_open_audit_cycle returns none.
Result<std::optional<AuditCycle>> Database::get_latest_audit_cycle(std::string_view uid) const {
  return with_connection([&](sql::Connection& conn) -> Result<std::optional<AuditCycle>> {
    return decode_cycle(conn.fetch_optional(kLatestCycle, uid));
  });
}

// Returns the number of cycles closed, so 0 tells the caller that this uid had no open cycle. The
// end time is the caller's and not the store's clock.
Result<std::int64_t> Database::complete_audit_cycle(std::string_view poa, std::string_view ended_at,
                                                   std::string_view uid) const {
  return with_connection([&](sql::Connection& conn) -> Result<std::int64_t> {
    return lift(conn.execute(kCompleteAuditCycle, poa, ended_at, uid));
  });
}

// Matches on the file_path column alone, whatever the uid or the current status. A name without a
// row still counts as success.
Result<void> Database::mark_package_audited(std::string_view file_name) const {
  return with_connection(
      [&](sql::Connection& conn) -> Result<void> { return done(conn.execute(kMarkPackageAudited, file_name)); });
}

// All columns are read first and checked afterwards, unlike in AuditCycle::from_row. If both key
// and status fail, the error for key is returned because it comes first in the list.
sql::SqlResult<AuditPackageRow> AuditPackageRow::from_row(const sql::Row& row) {
  // A time that does not read is the epoch, as the sweep only orders and reports by it.
  const auto time_or_epoch = [](const std::string& text) {
    auto t = parse_rfc3339(text);
    return t ? *t : Timestamp{};
  };
  AuditPackageRow r;
  auto id = row.int64("id");
  auto invoice_id = row.optional_int64("invoice_id");
  auto key = row.text("key");
  auto iv = row.text("iv");
  auto payload = row.text("payload");
  auto file_path = row.optional_text("file_path");
  auto created_at = row.text("created_at");
  auto submitted_at = row.optional_text("submitted_at");
  auto status = row.text("status");
  auto uid = row.optional_text("uid");
  auto attempts = row.int64("attempts");
  // The first column in field order that fails names itself.
  for (const SqlFailure* f : {id ? nullptr : &id.error(), invoice_id ? nullptr : &invoice_id.error(),
                              key ? nullptr : &key.error(), iv ? nullptr : &iv.error(),
                              payload ? nullptr : &payload.error(), file_path ? nullptr : &file_path.error(),
                              created_at ? nullptr : &created_at.error(),
                              submitted_at ? nullptr : &submitted_at.error(), status ? nullptr : &status.error(),
                              uid ? nullptr : &uid.error(), attempts ? nullptr : &attempts.error()}) {
    // A null entry stands for a column that was read, so the first non-null one is the error to
    // report.
    if (f != nullptr) {
      return tl::unexpected(*f);
    }
  }
  // Past the check each result holds a value, so it can be dereferenced without another test.
  r.id = *id;
  r.invoice_id = *invoice_id;
  r.key = std::move(*key);
  r.iv = std::move(*iv);
  r.payload = std::move(*payload);
  r.file_path = std::move(*file_path);
  r.created_at = time_or_epoch(*created_at);
  // A package without a submission time keeps the field empty; the epoch is used only for a text
  // that is there but does not parse.
  if (*submitted_at) {
    r.submitted_at = time_or_epoch(**submitted_at);
  }
  r.status = std::move(*status);
  r.uid = std::move(*uid);
  r.attempts = *attempts;
  return r;
}

// Loads the matching rows whole, payloads included, so memory grows with the backlog. Walking
// get_pending_audit_package_ids with get_pending_audit_package holds one row at a time.
Result<std::vector<AuditPackageRow>> Database::get_pending_audit_packages(std::string_view uid,
                                                                         std::int64_t max_attempts) const {
  return with_connection([&](sql::Connection& conn) -> Result<std::vector<AuditPackageRow>> {
    auto rows = conn.fetch_all(kPendingAuditPackages, uid, max_attempts);
    if (!rows) {
      return tl::unexpected(sql_error(std::move(rows.error())));
    }
    std::vector<AuditPackageRow> out;
    out.reserve(rows->size());
    for (const auto& row : *rows) {
      auto r = AuditPackageRow::from_row(row);
      if (!r) {
        // One damaged row must not hold back the others; it stays as it is and is named on every run.
        const auto id = row.int64("id");
        store_logger()->warn("audit package {} cannot be read and is left out of the submission: {}",
                             id ? std::to_string(*id) : std::string("?"), sql_error(std::move(r.error())).display());
        continue;
      }
      out.push_back(std::move(*r));
    }
    return out;
  });
}

// The list is a snapshot, oldest package first, and a package can change status before its turn.
// Each id is therefore meant to be loaded through get_pending_audit_package, which tests the
// status again.
Result<std::vector<std::int64_t>> Database::get_pending_audit_package_ids(std::string_view uid,
                                                                         std::int64_t max_attempts) const {
  return with_connection([&](sql::Connection& conn) -> Result<std::vector<std::int64_t>> {
    auto rows = conn.fetch_all(kPendingAuditPackageIds, uid, max_attempts);
    if (!rows) {
      return tl::unexpected(sql_error(std::move(rows.error())));
    }
    std::vector<std::int64_t> out;
    out.reserve(rows->size());
    for (const auto& row : *rows) {
      auto id = row.int64("id");
      // An unreadable id fails the whole list, since without it the row could not be loaded or
      // named later.
      if (!id) {
        return tl::unexpected(sql_error(std::move(id.error())));
      }
      out.push_back(*id);
    }
    return out;
  });
}

// An empty answer means that the id is unknown, that the row is no longer pending, or that it is
// damaged; only the last case is logged. The attempts limit is not tested again here.
Result<std::optional<AuditPackageRow>> Database::get_pending_audit_package(std::int64_t id) const {
  return with_connection([&](sql::Connection& conn) -> Result<std::optional<AuditPackageRow>> {
    auto row = conn.fetch_optional(kPendingAuditPackageById, id);
    if (!row) {
      return tl::unexpected(sql_error(std::move(row.error())));
    }
    if (!*row) {
      return std::optional<AuditPackageRow>();
    }
    auto r = AuditPackageRow::from_row(**row);
    if (!r) {
      // One damaged row must not hold back the others; it stays as it is and is named on every run.
      store_logger()->warn("audit package {} cannot be read and is left out of the submission: {}", id,
                           sql_error(std::move(r.error())).display());
      return std::optional<AuditPackageRow>();
    }
    return std::optional<AuditPackageRow>(std::move(*r));
  });
}

// Sets the status and the submission time together. An id without a row changes nothing and is
// still a success.
Result<void> Database::mark_audit_package(std::int64_t id, std::string_view status, std::string_view time) const {
  return with_connection(
      [&](sql::Connection& conn) -> Result<void> { return done(conn.execute(kMarkAuditPackage, status, time, id)); });
}

// Marks all the ids in one transaction and returns the sum of the rows changed. For ids 4 and 9,
// where 9 has no row, the result is 1. An id given twice is counted twice, as the update does not
// look at the old status.
Result<std::int64_t> Database::mark_audit_packages(std::span<const std::int64_t> ids, std::string_view status,
                                                   std::string_view time) const {
  // An empty list ends here, before a connection is borrowed or the write lock is taken.
  if (ids.empty()) {
    return std::int64_t{0};
  }
  return with_connection([&](sql::Connection& conn) -> Result<std::int64_t> {
    auto tx = conn.begin(sql::TransactionMode::Immediate);
    if (!tx) {
      return tl::unexpected(sql_error(std::move(tx.error())));
    }
    std::int64_t changed = 0;
    for (const std::int64_t id : ids) {
      auto r = conn.execute(kMarkAuditPackage, status, time, id);
      if (!r) {
        return tl::unexpected(sql_error(std::move(r.error())));
      }
      changed += *r;
    }
    // The count is returned only after the commit succeeded, so it does not report changes that
    // were not kept.
    if (auto c = tx->commit(); !c) {
      return tl::unexpected(sql_error(std::move(c.error())));
    }
    return changed;
  });
}

// Returns the counter after the addition: a row at 2 attempts gives 3, which the caller can
// compare with its limit.
Result<std::int64_t> Database::increment_audit_attempts(std::int64_t id, std::string_view time) const {
  return with_connection([&](sql::Connection& conn) -> Result<std::int64_t> {
    auto row = conn.fetch_optional(kIncrementAuditAttempts, time, id);
    if (!row) {
      return tl::unexpected(sql_error(std::move(row.error())));
    }
    // A missing row is an error here, not an empty answer, because there is no counter to return.
    if (!*row) {
      return tl::unexpected(sql_error(sql::decode_error("attempts", "no audit package row has this id")));
    }
    return lift((*row)->int64_at(0));
  });
}

// Turns exhausted pending packages into 'failed' and returns the file names of those changed by
// this very call; a second call does not return them again.
Result<std::vector<std::string>> Database::retire_exhausted_audit_packages(std::string_view uid,
                                                                          std::int64_t max_attempts) const {
  return with_connection([&](sql::Connection& conn) -> Result<std::vector<std::string>> {
    auto rows = conn.fetch_all(kRetireExhaustedAuditPackages, uid, max_attempts);
    if (!rows) {
      return tl::unexpected(sql_error(std::move(rows.error())));
    }
    std::vector<std::string> names;
    for (const auto& row : *rows) {
      // A row without a readable file name is retired all the same but left out, so the list can
      // be shorter than the number of rows changed.
      if (auto name = row.optional_text_at(0); name && *name) {
        names.push_back(std::move(**name));
      }
    }
    return names;
  });
}

// Changes nothing and lists the failed packages of this uid that have a file name, including those
// retired by earlier calls, with the id settling ties in creation time.
Result<std::vector<std::string>> Database::given_up_audit_packages(std::string_view uid) const {
  return with_connection([&](sql::Connection& conn) -> Result<std::vector<std::string>> {
    auto rows = conn.fetch_all(kGivenUpAuditPackages, uid);
    if (!rows) {
      return tl::unexpected(sql_error(std::move(rows.error())));
    }
    std::vector<std::string> names;
    for (const auto& row : *rows) {
      if (auto name = row.optional_text_at(0); name && *name) {
        names.push_back(std::move(**name));
      }
    }
    return names;
  });
}

// Gives packages a fresh start with 0 attempts and returns how many. With a limit of 3, a failed
// row is reopened at any count and a pending row at 3 is too, while a pending row at 2 keeps its
// count and is not included.
Result<std::int64_t> Database::reopen_given_up_audit_packages(std::string_view uid, std::int64_t max_attempts) const {
  return with_connection([&](sql::Connection& conn) -> Result<std::int64_t> {
    auto rows = conn.fetch_all(kReopenGivenUpAuditPackages, uid, max_attempts);
    if (!rows) {
      return tl::unexpected(sql_error(std::move(rows.error())));
    }
    return static_cast<std::int64_t>(rows->size());
  });
}

// Records that the package in this file was verified, whatever its uid. The result is the number
// of rows changed, and 0 means that no pending or failed row has this path.
Result<std::int64_t> Database::mark_audit_package_file_verified(std::string_view file_name,
                                                                std::string_view time) const {
  return with_connection([&](sql::Connection& conn) -> Result<std::int64_t> {
    auto rows = conn.fetch_all(kMarkAuditPackageFileVerified, time, file_name);
    if (!rows) {
      return tl::unexpected(sql_error(std::move(rows.error())));
    }
    return static_cast<std::int64_t>(rows->size());
  });
}

// Looks across all taxpayers, so the answer may belong to another uid than the current one. It is
// empty until a first cycle has been started.
Result<std::optional<std::string>> Database::get_last_audit_start() const {
  return with_connection([&](sql::Connection& conn) -> Result<std::optional<std::string>> {
    auto row = conn.fetch_optional(kLastAuditStart);
    if (!row) {
      return tl::unexpected(sql_error(std::move(row.error())));
    }
    if (!*row) {
      return std::optional<std::string>();
    }
    return lift((*row)->text_at(0).map([](std::string s) { return std::optional<std::string>(std::move(s)); }));
  });
}

// The execution time is the caller's and is stored as given. Recording the same command id again
// updates its row and does not add a second one.
Result<void> Database::record_executed_command(std::string_view command_id, std::string_view uid,
                                               std::int64_t command_type, bool success, std::string_view executed_at,
                                               std::string_view source) const {
  return with_connection([&](sql::Connection& conn) -> Result<void> {
    return done(conn.execute(kRecordCommand, command_id, uid, command_type, success, executed_at, source));
  });
}

// Returns a time only if the recorded run succeeded; an unknown command and a failed one both give
// an empty answer.
Result<std::optional<std::string>> Database::get_command_executed_at(std::string_view command_id) const {
  return fetch_text(kCommandExecutedAt, "executed_at", command_id);
}

std::vector<IndexedStatement> store_lookups() { return {std::begin(kStoreLookups), std::end(kStoreLookups)}; }

// A read error and a setting that was never written both become empty, so this suits only callers
// that treat the two alike. The error itself is lost here.
std::optional<std::string> setting_or_none(Result<std::optional<std::string>> read) {
  return read ? std::move(*read) : std::nullopt;
}

// Keeps the order of the rows but skips, without a log line, those whose file_path cannot be read
// as text, so positions in the result need not match positions in the input.
std::vector<std::string> collect_file_paths(const std::vector<sql::Row>& rows) {
  std::vector<std::string> paths;
  paths.reserve(rows.size());
  for (const auto& row : rows) {
    if (auto p = row.text("file_path")) {
      paths.push_back(std::move(*p));
    }
  }
  return paths;
}

}  // namespace lpfr
