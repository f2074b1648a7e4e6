/*
 * Runs SQL through the SQLite C API and hands failures back as values. Connection::open configures
 * the handle; prepare gives out a Statement, either lent from the connection's cache or owning its
 * handle, which is bound, stepped, and has its rows copied into Row objects. A Statement points
 * into the connection's heap-held Impl and a Transaction at the Connection object itself, so both
 * must end before it does. Destructors do the clean-up: a Statement goes back to the cache or is
 * finalized, and an open Transaction rolls back.
 */
#include "database/sqlite.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <sqlite3.h>

#include <algorithm>
#include <list>
#include <string>
#include <unordered_map>
#include <utility>

#include "codec/utf8.hpp"
#include "database/log.hpp"

namespace lpfr::sql {

namespace detail {

// One cache entry. `in_use` is true while a Statement holds it, which keeps prepare from lending
// it twice or evicting it.
struct CachedStatement {
  std::string sql;
  sqlite3_stmt* stmt = nullptr;
  bool in_use = false;
};

// Least recently used first out. The index keys view the `sql` of list nodes, which never move.
struct StatementCache {
  std::size_t capacity = 0;
  std::list<CachedStatement> entries;  // front: most recently used
  std::unordered_map<std::string_view, std::list<CachedStatement>::iterator> index;

  // The reset ends a run that stopped partway, and clearing frees the bound copies. The result of
  // sqlite3_reset is ignored because it only repeats the error of the last step.
  void give_back(CachedStatement* entry) noexcept {
    sqlite3_reset(entry->stmt);
    sqlite3_clear_bindings(entry->stmt);
    entry->in_use = false;
  }

  void finalize_all() noexcept {
    for (auto& e : entries) {
      sqlite3_finalize(e.stmt);
    }
    entries.clear();
    index.clear();
  }
};

}  // namespace detail

namespace {

// Call this before anything else touches the handle, since a later call may overwrite its code and
// message. Without a handle the text comes from `rc` alone, and `rc` also stands in when the
// handle reports no error.
SqlFailure last_error(sqlite3* db, int rc) {
  const int code = db != nullptr ? sqlite3_extended_errcode(db) : rc;
  const char* msg = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  return database_error(code != SQLITE_OK ? code : rc, msg != nullptr ? msg : "");
}

// For example, a NULL read by int64("id") gives the reason "mismatched types; expected INTEGER,
// found NULL".
SqlFailure mismatch(std::string_view column, std::string_view expected, const Value& found) {
  return decode_error(
      column, fmt::format("mismatched types; expected {}, found {}", expected, storage_name(storage_of(found))));
}

// Tells whether the text after the first statement holds anything more: "; \n" passes, "; SELECT
// 1" fails at the S. An SQL comment counts as more text and fails too.
bool only_blanks(const char* tail) {
  for (; tail != nullptr && *tail != '\0'; ++tail) {
    if (*tail != ' ' && *tail != '\t' && *tail != '\n' && *tail != '\r' && *tail != ';') {
      return false;
    }
  }
  return true;
}

}  // namespace

SqlFailure database_error(int code, std::string_view message) {
  std::string inner = fmt::format("(code: {}) {}", code, message);
  // Members are initialized left to right, so the full message is built from `inner` before
  // `inner` is moved away.
  return SqlFailure{code, "error returned from database: " + inner, std::move(inner)};
}

SqlFailure decode_error(std::string_view column, std::string_view reason) {
  // Code 0, because the value was refused here and SQLite reported no error.
  return SqlFailure{0, fmt::format("error occurred while decoding column \"{}\": {}", column, reason),
                    std::string(reason)};
}

std::string_view storage_name(Storage s) {
  switch (s) {
    case Storage::Null:
      return "NULL";
    case Storage::Integer:
      return "INTEGER";
    case Storage::Real:
      return "REAL";
    case Storage::Text:
      return "TEXT";
    case Storage::Blob:
      return "BLOB";
  }
  return "NULL";
}

// ---- Row

Row::Row(std::shared_ptr<const std::vector<std::string>> names, std::vector<Value> values)
    : names_(std::move(names)), values_(std::move(values)) {}

// Compares names exactly, case included: a column returned as `ID` is not found as `id`.
std::optional<std::size_t> Row::index_of(std::string_view column) const {
  const auto& n = *names_;
  const auto it = std::find(n.begin(), n.end(), column);
  if (it == n.end()) {
    return std::nullopt;
  }
  return static_cast<std::size_t>(it - n.begin());
}

std::string_view Row::name_at(std::size_t index) const {
  return index < names_->size() ? std::string_view((*names_)[index]) : std::string_view();
}

SqlResult<std::size_t> Row::find(std::string_view column) const {
  if (auto i = index_of(column)) {
    return *i;
  }
  return tl::unexpected(decode_error(column, "no such column in the result"));
}

// The other text readers end here. Nothing is converted: an INTEGER 5 fails instead of reading as
// "5".
SqlResult<std::optional<std::string>> Row::optional_text_at(std::size_t index) const {
  if (index >= values_.size()) {
    return tl::unexpected(decode_error(fmt::format("#{}", index), "no such column in the result"));
  }
  const Value& v = values_[index];
  if (std::holds_alternative<std::monostate>(v)) {
    return std::optional<std::string>();
  }
  if (const auto* s = std::get_if<std::string>(&v)) {
    // SQLite does not check the encoding of the TEXT it stores, so invalid bytes can come back
    // from a row.
    if (!utf8::is_valid(*s)) {
      return tl::unexpected(decode_error(name_at(index), "invalid UTF-8 text"));
    }
    return std::optional<std::string>(*s);
  }
  return tl::unexpected(mismatch(name_at(index), "TEXT", v));
}

SqlResult<std::string> Row::text_at(std::size_t index) const {
  return optional_text_at(index).map([](std::optional<std::string> s) { return s ? std::move(*s) : std::string(); });
}

// A REAL 3.0 fails as well; only the INTEGER storage class is accepted.
SqlResult<std::int64_t> Row::int64_at(std::size_t index) const {
  if (index >= values_.size()) {
    return tl::unexpected(decode_error(fmt::format("#{}", index), "no such column in the result"));
  }
  const Value& v = values_[index];
  if (const auto* i = std::get_if<std::int64_t>(&v)) {
    return *i;
  }
  return tl::unexpected(mismatch(name_at(index), "INTEGER", v));
}

SqlResult<std::string> Row::text(std::string_view column) const {
  return find(column).and_then([this](std::size_t i) { return text_at(i); });
}

SqlResult<std::optional<std::string>> Row::optional_text(std::string_view column) const {
  return find(column).and_then([this](std::size_t i) { return optional_text_at(i); });
}

SqlResult<std::string> Row::non_null_text(std::string_view column) const {
  auto i = find(column);
  if (!i) {
    return tl::unexpected(std::move(i.error()));
  }
  // NULL is caught here because text_at would turn it into the empty text; a stored '' still
  // passes. The unchecked index relies on names_ and values_ having the same length.
  if (std::holds_alternative<std::monostate>(values_[*i])) {
    return tl::unexpected(mismatch(column, "TEXT", values_[*i]));
  }
  return text_at(*i);
}

SqlResult<std::int64_t> Row::int64(std::string_view column) const {
  return find(column).and_then([this](std::size_t i) { return int64_at(i); });
}

SqlResult<std::optional<std::int64_t>> Row::optional_int64(std::string_view column) const {
  auto i = find(column);
  if (!i) {
    return tl::unexpected(std::move(i.error()));
  }
  if (std::holds_alternative<std::monostate>(values_[*i])) {
    return std::optional<std::int64_t>();
  }
  return int64_at(*i).map([](std::int64_t v) { return std::optional<std::int64_t>(v); });
}

SqlResult<Blob> Row::blob(std::string_view column) const {
  auto i = find(column);
  if (!i) {
    return tl::unexpected(std::move(i.error()));
  }
  if (const auto* b = std::get_if<Blob>(&values_[*i])) {
    return *b;
  }
  return tl::unexpected(mismatch(column, "BLOB", values_[*i]));
}

// ---- Statement

Statement::Statement(sqlite3* db, sqlite3_stmt* stmt, detail::StatementCache* cache, detail::CachedStatement* entry,
                     std::chrono::milliseconds slow)
    : db_(db), stmt_(stmt), cache_(cache), entry_(entry), slow_(slow) {}

// Emptying the source matters: its destructor would otherwise give back or finalize a statement
// that this object still uses.
Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      stmt_(std::exchange(other.stmt_, nullptr)),
      cache_(std::exchange(other.cache_, nullptr)),
      entry_(std::exchange(other.entry_, nullptr)),
      slow_(other.slow_) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  // Without this check a self-move would release the statement it is meant to keep.
  if (this != &other) {
    release();
    db_ = std::exchange(other.db_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
    cache_ = std::exchange(other.cache_, nullptr);
    entry_ = std::exchange(other.entry_, nullptr);
    slow_ = other.slow_;
  }
  return *this;
}

Statement::~Statement() { release(); }

// A null stmt_ marks a moved-from or already released object, so repeated calls do nothing. entry_
// decides who ends the handle: the cache keeps a lent one, an uncached one is finalized here.
void Statement::release() noexcept {
  if (stmt_ == nullptr) {
    return;
  }
  if (entry_ != nullptr) {
    cache_->give_back(entry_);
  } else {
    sqlite3_finalize(stmt_);
  }
  stmt_ = nullptr;
  entry_ = nullptr;
  cache_ = nullptr;
}

SqlFailure Statement::failure(int rc) const { return last_error(db_, rc); }

// The measured time includes waiting for another connection's lock, so a quick statement can be
// reported when the file is busy. It only logs; the result is unaffected.
void Statement::warn_if_slow(std::chrono::steady_clock::time_point start) const {
  if (std::chrono::steady_clock::now() - start > slow_) {
    store_logger()->warn("slow statement: execution time exceeded alert threshold");
  }
}

SqlResult<void> Statement::bind_all(std::span<const Param> params) {
  // SQLite refuses to bind to a statement that has been stepped and not reset.
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  const int expected = sqlite3_bind_parameter_count(stmt_);
  // SQLite reads an unbound parameter as NULL, so five values for six placeholders would otherwise
  // run with a silent NULL in the last.
  if (static_cast<std::size_t>(expected) != params.size()) {
    return tl::unexpected(
        database_error(SQLITE_RANGE, fmt::format("statement takes {} parameters, {} given", expected, params.size())));
  }
  for (std::size_t i = 0; i < params.size(); ++i) {
    // SQLite counts parameters from 1, so params[0] goes to position 1.
    const int pos = static_cast<int>(i) + 1;
    const int rc = std::visit(
        [&](const auto& p) -> int {
          using P = std::decay_t<decltype(p)>;
          if constexpr (std::is_same_v<P, std::nullptr_t>) {
            return sqlite3_bind_null(stmt_, pos);
          } else if constexpr (std::is_same_v<P, std::int64_t>) {
            return sqlite3_bind_int64(stmt_, pos, p);
          } else if constexpr (std::is_same_v<P, double>) {
            return sqlite3_bind_double(stmt_, pos, p);
          } else if constexpr (std::is_same_v<P, std::string_view>) {
            // A non-null pointer even for the empty text, so it binds as '' and not as NULL.
            return sqlite3_bind_text64(stmt_, pos, p.empty() ? "" : p.data(), p.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
          } else {
            // A null pointer would bind NULL; a real address with length 0 binds an empty blob.
            static const std::uint8_t kEmpty = 0;
            return sqlite3_bind_blob64(stmt_, pos, p.empty() ? &kEmpty : p.data(), p.size(), SQLITE_TRANSIENT);
          }
        },
        params[i]);
    if (rc != SQLITE_OK) {
      return tl::unexpected(failure(rc));
    }
  }
  return {};
}

// The names are copied because SQLite owns the returned pointers; the shared vector lets the rows
// of one result use a single copy.
std::shared_ptr<const std::vector<std::string>> Statement::column_names() const {
  const int n = sqlite3_column_count(stmt_);
  auto names = std::make_shared<std::vector<std::string>>();
  names->reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    const char* name = sqlite3_column_name(stmt_, i);
    names->emplace_back(name != nullptr ? name : "");
  }
  return names;
}

// Valid only after a step returned SQLITE_ROW and before the next step or reset, which invalidate
// the column pointers; hence the copies.
Row Statement::current_row(const std::shared_ptr<const std::vector<std::string>>& names) const {
  const int n = sqlite3_column_count(stmt_);
  std::vector<Value> values;
  values.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    // The type is asked before any value is read, since a converting read can leave it undefined.
    switch (sqlite3_column_type(stmt_, i)) {
      case SQLITE_INTEGER:
        values.emplace_back(static_cast<std::int64_t>(sqlite3_column_int64(stmt_, i)));
        break;
      case SQLITE_FLOAT:
        values.emplace_back(sqlite3_column_double(stmt_, i));
        break;
      case SQLITE_TEXT: {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
        // Asked after sqlite3_column_text, so it is the length of the UTF-8 form. Using it instead
        // of the terminator keeps embedded NUL characters.
        const auto len = static_cast<std::size_t>(sqlite3_column_bytes(stmt_, i));
        values.emplace_back(std::string(p != nullptr ? p : "", p != nullptr ? len : 0));
        break;
      }
      case SQLITE_BLOB: {
        const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, i));
        const auto len = static_cast<std::size_t>(sqlite3_column_bytes(stmt_, i));
        // SQLite returns a null pointer for a zero-length blob; it stays an empty Blob and does
        // not become NULL.
        values.emplace_back(p != nullptr ? Blob(p, p + len) : Blob());
        break;
      }
      default:
        values.emplace_back(std::monostate());
        break;
    }
  }
  return Row(names, std::move(values));
}

SqlResult<std::int64_t> Statement::execute() {
  const auto start = std::chrono::steady_clock::now();
  int rc = 0;
  while ((rc = sqlite3_step(stmt_)) == SQLITE_ROW) {
  }
  warn_if_slow(start);
  if (rc != SQLITE_DONE) {
    // The failure is captured before the reset, which is itself a call on the same handle.
    SqlFailure f = failure(rc);
    sqlite3_reset(stmt_);
    return tl::unexpected(std::move(f));
  }
  // The count belongs to the connection and its latest INSERT, UPDATE or DELETE, so it is read
  // before anything else runs. A statement of another kind leaves the earlier count standing.
  const auto changes = static_cast<std::int64_t>(sqlite3_changes64(db_));
  sqlite3_reset(stmt_);
  return changes;
}

SqlResult<std::optional<Row>> Statement::fetch_optional() {
  const auto start = std::chrono::steady_clock::now();
  const int rc = sqlite3_step(stmt_);
  warn_if_slow(start);
  if (rc == SQLITE_ROW) {
    // The row is copied out first, because the reset that ends the read also invalidates its
    // columns.
    Row row = current_row(column_names());
    sqlite3_reset(stmt_);
    return std::optional<Row>(std::move(row));
  }
  if (rc == SQLITE_DONE) {
    sqlite3_reset(stmt_);
    return std::optional<Row>();
  }
  SqlFailure f = failure(rc);
  sqlite3_reset(stmt_);
  return tl::unexpected(std::move(f));
}

SqlResult<std::vector<Row>> Statement::fetch_all() {
  std::vector<Row> rows;
  const auto names = column_names();
  const auto start = std::chrono::steady_clock::now();
  int rc = 0;
  while ((rc = sqlite3_step(stmt_)) == SQLITE_ROW) {
    rows.push_back(current_row(names));
  }
  warn_if_slow(start);
  // An error partway discards the rows already collected, so a caller gets the whole result or a
  // failure.
  if (rc != SQLITE_DONE) {
    SqlFailure f = failure(rc);
    sqlite3_reset(stmt_);
    return tl::unexpected(std::move(f));
  }
  sqlite3_reset(stmt_);
  return rows;
}

// ---- Connection

struct Connection::Impl {
  sqlite3* db = nullptr;
  // Statements hold pointers to this cache and its entries. Impl lives on the heap, so moving the
  // Connection leaves them valid.
  detail::StatementCache cache;
  std::chrono::milliseconds slow_statement{};
  bool full_sync = false;

  // Cached statements are finalized before the close. sqlite3_close_v2 puts off the real close
  // while an uncached statement is still open.
  ~Impl() {
    cache.finalize_all();
    if (db != nullptr) {
      sqlite3_close_v2(db);
    }
  }
};

Connection::Connection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Connection::Connection(Connection&& other) noexcept = default;
Connection& Connection::operator=(Connection&& other) noexcept = default;
Connection::~Connection() = default;

SqlResult<Connection> Connection::open(const std::filesystem::path& file, const ConnectionOptions& options) {
  auto impl = std::make_unique<Impl>();
  impl->cache.capacity = options.statement_cache_capacity;
  impl->slow_statement = options.slow_statement;
  // SQLite takes file names as UTF-8 on every platform, whatever the path's native encoding.
  const std::u8string name = file.u8string();
  const int rc = sqlite3_open_v2(reinterpret_cast<const char*>(name.c_str()), &impl->db,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  // A failed open usually still yields a handle; the message is read from it, then Impl's
  // destructor closes it.
  if (rc != SQLITE_OK) {
    return tl::unexpected(last_error(impl->db, rc));
  }
  sqlite3_extended_result_codes(impl->db, 1);
  // Set before the first statement below, so that those wait for a lock too.
  sqlite3_busy_timeout(impl->db, static_cast<int>(options.busy_timeout.count()));
  Connection conn(std::move(impl));
  // FULL: a commit returns once it is on disk, in the write-ahead log as in a rollback journal.
  if (auto r = conn.set_full_sync(true); !r) {
    return tl::unexpected(std::move(r.error()));
  }
  // SQLite keeps this setting per connection and not in the file, so it is applied at each open.
  if (options.foreign_keys) {
    if (auto r = conn.execute_batch("PRAGMA foreign_keys = ON;"); !r) {
      return tl::unexpected(std::move(r.error()));
    }
  }
  // Reading the schema reads the file header: a file that is not a database fails now.
  if (auto r = conn.execute_batch("SELECT count(*) FROM sqlite_master;"); !r) {
    return tl::unexpected(std::move(r.error()));
  }
  return conn;
}

// sqlite3_exec needs a terminated string, hence the copy. Rows are dropped and the cache is not
// used. Statements before the failing one keep their effect unless a surrounding transaction is
// rolled back.
SqlResult<void> Connection::execute_batch(std::string_view sql) {
  const std::string text(sql);
  const int rc = sqlite3_exec(impl_->db, text.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) {
    return tl::unexpected(last_error(impl_->db, rc));
  }
  return {};
}

SqlResult<Statement> Connection::prepare(std::string_view sql) {
  auto& cache = impl_->cache;
  if (auto it = cache.index.find(sql); it != cache.index.end()) {
    auto entry = it->second;
    if (!entry->in_use) {
      // splice relinks the node without moving it, so the iterator in the index and the pointer
      // given to the Statement stay valid.
      cache.entries.splice(cache.entries.begin(), cache.entries, entry);
      entry->in_use = true;
      return Statement(impl_->db, entry->stmt, &cache, &*entry, impl_->slow_statement);
    }
    // The same text is still running further up the stack: use a statement of its own.
  }
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  const int rc =
      sqlite3_prepare_v3(impl_->db, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt, &tail);
  if (rc != SQLITE_OK) {
    return tl::unexpected(last_error(impl_->db, rc));
  }
  // An empty or comment-only text prepares with SQLITE_OK but yields no statement.
  if (stmt == nullptr) {
    return tl::unexpected(database_error(SQLITE_MISUSE, "the SQL text holds no statement"));
  }
  // `tail` points into `sql` just past the first statement. For "SELECT 1; " (10 characters) it
  // stands at offset 9, leaving one blank.
  const std::string rest(tail != nullptr ? tail : "", tail != nullptr ? sql.data() + sql.size() - tail : 0);
  if (!only_blanks(rest.c_str())) {
    sqlite3_finalize(stmt);
    return tl::unexpected(database_error(SQLITE_MISUSE, "the SQL text holds more than one statement"));
  }
  // True here only when the cached entry is in use. The index holds one entry per text, so this
  // second statement stays outside the cache and is finalized by its owner.
  const bool cached_already = cache.index.contains(sql);
  if (cache.capacity == 0 || cached_already) {
    return Statement(impl_->db, stmt, nullptr, nullptr, impl_->slow_statement);
  }
  // Evicts from the back, passing over lent entries. With capacity 2 and entries B, A (front
  // first) where A is in use, B goes although A is older. If all are in use, the new statement is
  // simply not cached.
  while (cache.entries.size() >= cache.capacity) {
    auto victim = std::find_if(cache.entries.rbegin(), cache.entries.rend(),
                               [](const detail::CachedStatement& e) { return !e.in_use; });
    if (victim == cache.entries.rend()) {
      return Statement(impl_->db, stmt, nullptr, nullptr, impl_->slow_statement);
    }
    // A reverse iterator's base() is one past the element it refers to, so prev finds the node
    // itself.
    auto pos = std::prev(victim.base());
    // The index entry goes first, because its key views the text that dies with the list node.
    cache.index.erase(pos->sql);
    sqlite3_finalize(pos->stmt);
    cache.entries.erase(pos);
  }
  cache.entries.push_front(detail::CachedStatement{std::string(sql), stmt, true});
  auto front = cache.entries.begin();
  // The key must view the node's own copy of the text; the caller's `sql` may be gone after this
  // call.
  cache.index.emplace(front->sql, front);
  return Statement(impl_->db, stmt, &cache, &*front, impl_->slow_statement);
}

// IMMEDIATE takes the write lock now, waiting up to the busy timeout, while the plain form takes
// locks as statements need them. SQLite refuses BEGIN inside an open transaction. The result keeps
// this Connection's address, so the Connection must not be moved meanwhile.
SqlResult<Transaction> Connection::begin(TransactionMode mode) {
  const auto r = execute_batch(mode == TransactionMode::Immediate ? "BEGIN IMMEDIATE;" : "BEGIN;");
  if (!r) {
    return tl::unexpected(r.error());
  }
  return Transaction(*this);
}

SqlResult<void> Connection::ping() { return execute_batch("SELECT 1;"); }

SqlResult<void> Connection::set_full_sync(bool full) {
  // Counted as not syncing until FULL is known to be set.
  impl_->full_sync = false;
  auto r = execute_batch(full ? "PRAGMA synchronous = FULL;" : "PRAGMA synchronous = NORMAL;");
  // True only after a successful switch to FULL; after a failed one syncs_every_commit answers
  // false.
  impl_->full_sync = full && r.has_value();
  return r;
}

bool Connection::syncs_every_commit() const { return impl_->full_sync; }

// SQLite turns autocommit off from BEGIN until the COMMIT or ROLLBACK.
bool Connection::in_transaction() const { return sqlite3_get_autocommit(impl_->db) == 0; }

// Meaningful only right after a successful INSERT on this connection; a failed one leaves the
// earlier id in place.
std::int64_t Connection::last_insert_rowid() const {
  return static_cast<std::int64_t>(sqlite3_last_insert_rowid(impl_->db));
}

std::size_t Connection::cached_statements() const { return impl_->cache.entries.size(); }

sqlite3* Connection::handle() const { return impl_->db; }

// ---- Transaction

Transaction::Transaction(Transaction&& other) noexcept : conn_(other.conn_), open_(std::exchange(other.open_, false)) {}

// A destructor has no way to return a failure, so the result is dropped; call rollback() directly
// to see it.
Transaction::~Transaction() {
  if (open_) {
    (void)rollback();
  }
}

SqlResult<void> Transaction::commit() {
  if (!open_) {
    return tl::unexpected(database_error(SQLITE_MISUSE, "the transaction has already ended"));
  }
  // open_ stays true until COMMIT succeeds, since rollback() below would otherwise do nothing. The
  // caller gets the failure of the COMMIT, not that of the rollback.
  auto r = conn_->execute_batch("COMMIT;");
  if (!r) {
    // A failed COMMIT can leave the transaction open (SQLITE_BUSY): end it here.
    (void)rollback();
    return r;
  }
  open_ = false;
  return {};
}

SqlResult<void> Transaction::rollback() {
  if (!open_) {
    return {};
  }
  // Cleared before the attempt, so a failing ROLLBACK is not tried again by the destructor.
  open_ = false;
  if (!conn_->in_transaction()) {
    // SQLite already rolled back (some errors do that by themselves).
    return {};
  }
  return conn_->execute_batch("ROLLBACK;");
}

}  // namespace lpfr::sql
