// A thin layer over the SQLite 3 C API: connections, prepared statements with positional binding, rows
// read by column name or position, and transactions. Every failure is a value (SqlFailure). Outside
// input reaches SQLite only as a bound parameter: the SQL texts handed to this layer are fixed texts.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <type_traits>
#include <variant>
#include <vector>

#include "error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace lpfr::sql {

template <class T>
using SqlResult = tl::expected<T, SqlFailure>;

// "error returned from database: (code: N) message", N being SQLite's extended result code.
[[nodiscard]] SqlFailure database_error(int code, std::string_view message);
// "error occurred while decoding column \"name\": reason".
[[nodiscard]] SqlFailure decode_error(std::string_view column, std::string_view reason);

using Blob = std::vector<std::uint8_t>;

// One value as SQLite stored it; the alternatives stand in the order of `Storage`.
using Value = std::variant<std::monostate, std::int64_t, double, std::string, Blob>;
enum class Storage : std::uint8_t { Null, Integer, Real, Text, Blob };

[[nodiscard]] inline Storage storage_of(const Value& v) { return static_cast<Storage>(v.index()); }
// "NULL", "INTEGER", "REAL", "TEXT", "BLOB".
[[nodiscard]] std::string_view storage_name(Storage s);

// One result row, copied out of the statement, so it outlives the statement and its connection.
// Readers name the column in their failure; the first failing column ends a record's decoding.
class Row {
 public:
  Row(std::shared_ptr<const std::vector<std::string>> names, std::vector<Value> values);

  [[nodiscard]] std::size_t size() const { return values_.size(); }
  [[nodiscard]] const std::vector<std::string>& names() const { return *names_; }
  [[nodiscard]] const Value& at(std::size_t index) const { return values_.at(index); }
  // The position of the first column of that name.
  [[nodiscard]] std::optional<std::size_t> index_of(std::string_view column) const;

  // Text: TEXT reads as itself (it must be UTF-8), NULL as the empty text; any other kind fails.
  [[nodiscard]] SqlResult<std::string> text(std::string_view column) const;
  // Optional text: NULL reads as absent.
  [[nodiscard]] SqlResult<std::optional<std::string>> optional_text(std::string_view column) const;
  // Text that must be present (NULL fails), such as a JSON column.
  [[nodiscard]] SqlResult<std::string> non_null_text(std::string_view column) const;
  // A 64-bit signed INTEGER; NULL and the other kinds fail.
  [[nodiscard]] SqlResult<std::int64_t> int64(std::string_view column) const;
  [[nodiscard]] SqlResult<std::optional<std::int64_t>> optional_int64(std::string_view column) const;
  [[nodiscard]] SqlResult<Blob> blob(std::string_view column) const;

  // The same readers by position (0-based); the failure names the column at that position.
  [[nodiscard]] SqlResult<std::string> text_at(std::size_t index) const;
  [[nodiscard]] SqlResult<std::optional<std::string>> optional_text_at(std::size_t index) const;
  [[nodiscard]] SqlResult<std::int64_t> int64_at(std::size_t index) const;

 private:
  [[nodiscard]] SqlResult<std::size_t> find(std::string_view column) const;
  [[nodiscard]] std::string_view name_at(std::size_t index) const;

  std::shared_ptr<const std::vector<std::string>> names_;
  std::vector<Value> values_;
};

// A parameter as bound: NULL, INTEGER, REAL, TEXT or BLOB. Texts and blobs are copied by SQLite when
// bound, so the viewed bytes only need to live for the bind call.
using Param = std::variant<std::nullptr_t, std::int64_t, double, std::string_view, std::span<const std::uint8_t>>;

namespace detail {
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
}  // namespace detail

// The bound form of a C++ value: texts, integers (bool as 1 or 0), doubles, blobs, std::nullopt and
// nullptr as NULL, and an optional of any of these (NULL when absent).
template <class T>
Param to_param(const T& v) {
  using U = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<U, std::nullptr_t> || std::is_same_v<U, std::nullopt_t>) {
    return nullptr;
  } else if constexpr (detail::IsOptional<U>::value) {
    return v ? to_param(*v) : Param(nullptr);
  } else if constexpr (std::is_same_v<U, bool>) {
    return std::int64_t{v ? 1 : 0};
  } else if constexpr (std::is_integral_v<U>) {
    static_assert(sizeof(U) < 8 || std::is_signed_v<U>, "64-bit unsigned values do not fit an INTEGER");
    return static_cast<std::int64_t>(v);
  } else if constexpr (std::is_floating_point_v<U>) {
    return static_cast<double>(v);
  } else if constexpr (std::is_convertible_v<const U&, std::string_view>) {
    return std::string_view(v);
  } else if constexpr (std::is_convertible_v<const U&, std::span<const std::uint8_t>>) {
    return std::span<const std::uint8_t>(v);
  } else {
    static_assert(sizeof(U) == 0, "no SQL form for this type");
  }
}

namespace detail {
struct StatementCache;
struct CachedStatement;
}  // namespace detail

// A prepared statement. It borrows its connection and must not outlive it; a statement taken from
// the connection's cache goes back to it, reset and with its bindings cleared, when destroyed.
class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Binds ?1 .. ?N in order, replacing earlier bindings; the count must equal the statement's.
  SqlResult<void> bind_all(std::span<const Param> params);
  template <class... A>
  SqlResult<void> bind(const A&... args) {
    const std::array<Param, sizeof...(A)> params{to_param(args)...};
    return bind_all(params);
  }

  // Runs the statement to its end (rows of a RETURNING clause are read and dropped); the number of
  // rows it inserted, changed or deleted.
  SqlResult<std::int64_t> execute();
  // The first row, or nothing when there is none; the statement is not stepped further.
  SqlResult<std::optional<Row>> fetch_optional();
  SqlResult<std::vector<Row>> fetch_all();

  [[nodiscard]] sqlite3_stmt* handle() const { return stmt_; }

 private:
  friend class Connection;
  Statement(sqlite3* db, sqlite3_stmt* stmt, detail::StatementCache* cache, detail::CachedStatement* entry,
            std::chrono::milliseconds slow);
  void release() noexcept;
  [[nodiscard]] SqlFailure failure(int rc) const;
  [[nodiscard]] Row current_row(const std::shared_ptr<const std::vector<std::string>>& names) const;
  [[nodiscard]] std::shared_ptr<const std::vector<std::string>> column_names() const;
  void warn_if_slow(std::chrono::steady_clock::time_point start) const;

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  detail::StatementCache* cache_ = nullptr;
  detail::CachedStatement* entry_ = nullptr;  // null for a statement outside the cache
  std::chrono::milliseconds slow_{};
};

struct ConnectionOptions {
  // How long a statement waits for a lock held by another connection before it fails.
  std::chrono::milliseconds busy_timeout{5000};
  // Prepared statements kept per connection, least recently used dropped first; 0 keeps none.
  std::size_t statement_cache_capacity = 100;
  bool foreign_keys = true;
  // A statement that runs longer than this is reported at Warn.
  std::chrono::milliseconds slow_statement{1000};
};

enum class TransactionMode : std::uint8_t { Deferred, Immediate };

class Transaction;

// One connection to a database file, opened read-write and created when missing. Not thread-safe: one
// thread at a time (the pool hands each connection to one caller).
class Connection {
 public:
  // Opens by path (never as a URI, so no part of the path is read as a parameter), applies the
  // options and reads the schema, so that a file that is not a database fails here.
  static SqlResult<Connection> open(const std::filesystem::path& file, const ConnectionOptions& options = {});

  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Runs every statement of a fixed SQL text in order, stopping at the first that fails.
  SqlResult<void> execute_batch(std::string_view sql);
  // One statement (a text holding more than one is refused), from the cache when it was prepared before.
  SqlResult<Statement> prepare(std::string_view sql);

  template <class... A>
  SqlResult<std::int64_t> execute(std::string_view sql, const A&... args) {
    return with_statement(
        sql, [](Statement& s) { return s.execute(); }, args...);
  }
  template <class... A>
  SqlResult<std::optional<Row>> fetch_optional(std::string_view sql, const A&... args) {
    return with_statement(
        sql, [](Statement& s) { return s.fetch_optional(); }, args...);
  }
  template <class... A>
  SqlResult<std::vector<Row>> fetch_all(std::string_view sql, const A&... args) {
    return with_statement(
        sql, [](Statement& s) { return s.fetch_all(); }, args...);
  }

  // BEGIN (DEFERRED) or BEGIN IMMEDIATE; the transaction rolls back unless committed.
  SqlResult<Transaction> begin(TransactionMode mode = TransactionMode::Deferred);
  // A trivial statement, to tell that the connection still answers.
  SqlResult<void> ping();

  // Runs `op` (its own statements, outside any transaction) with synchronous=NORMAL: a commit it makes
  // is written to the write-ahead log before it returns, so a crash of this process keeps it, but it
  // reaches the disk only with the next commit that syncs the log (every other commit: FULL) or the
  // next checkpoint, and a power loss before then undoes it. FULL again afterwards; a connection that
  // cannot be set back is not taken back by the pool.
  template <class F>
  auto with_deferred_sync(F&& op) -> std::invoke_result_t<F> {
    if (auto r = set_full_sync(false); !r) {
      return tl::unexpected(std::move(r.error()));
    }
    auto result = std::forward<F>(op)();
    if (auto r = set_full_sync(true); !r && result) {
      return tl::unexpected(std::move(r.error()));
    }
    return result;
  }
  // Whether every commit on this connection syncs the log (synchronous=FULL, as opened).
  [[nodiscard]] bool syncs_every_commit() const;

  [[nodiscard]] bool in_transaction() const;
  [[nodiscard]] std::int64_t last_insert_rowid() const;
  [[nodiscard]] std::size_t cached_statements() const;
  [[nodiscard]] sqlite3* handle() const;

 private:
  struct Impl;
  explicit Connection(std::unique_ptr<Impl> impl);

  SqlResult<void> set_full_sync(bool full);

  template <class F, class... A>
  auto with_statement(std::string_view sql, F&& run, const A&... args) -> decltype(run(std::declval<Statement&>())) {
    auto st = prepare(sql);
    if (!st) {
      return tl::unexpected(std::move(st.error()));
    }
    if (auto b = st->bind(args...); !b) {
      return tl::unexpected(std::move(b.error()));
    }
    return run(*st);
  }

  std::unique_ptr<Impl> impl_;
};

// An open transaction on one connection. Destroyed without a successful commit(), it rolls back.
class [[nodiscard]] Transaction {
 public:
  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();

  SqlResult<void> commit();
  // Rolls back now; a second call, or one after commit(), does nothing.
  SqlResult<void> rollback();

 private:
  friend class Connection;
  explicit Transaction(Connection& conn) : conn_(&conn) {}

  Connection* conn_;
  bool open_ = true;
};

}  // namespace lpfr::sql
