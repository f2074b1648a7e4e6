// The SQL layer on a real database file: typed column reads and their failures, positional binding,
// SQLite's errors as values, the statement cache and transactions.
#include "database/sqlite.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "database/json_column.hpp"
#include "support/store_fixture.hpp"

namespace lpfr::sql {
namespace {

using lpfr::testing::connect;
using lpfr::testing::exec;
using lpfr::testing::failure_text;
using lpfr::testing::rows_of;
using lpfr::testing::TempDir;

// Exercises the SQL layer directly, below the store: typed reads of a row, binding, error values,
// the statement cache, transactions and the opening of files. Tests on the fixture share one
// connection to a new file in a temporary folder, fill it with exec() and compare rows as text
// through rows_of(). Tests that depend on how a connection is opened make their own. Failures come
// back as values, so tests compare their text, and in places their code and cause, instead of
// catching exceptions.
class SqliteTest : public ::testing::Test {
 protected:
  TempDir dir_;
  // Must stay below dir_: members are built in order of declaration, and the path comes from dir_.
  // They are destroyed in reverse, so the connection closes before its folder goes.
  Connection conn_ = connect(dir_.path() / "t.db");

  // The query has to yield a row. The row is moved out of the result, so the test can go on
  // reading it after the statement is finished.
  Row one_row(std::string_view sql) {
    auto r = conn_.fetch_optional(sql);
    EXPECT_TRUE(r.has_value()) << r.error().message;
    EXPECT_TRUE(r->has_value());
    return std::move(**r);
  }
};

// One column for each storage type, an empty text, and a text that is not UTF-8: the cast relabels
// the bytes without checking them, and 0xff cannot occur in UTF-8. Positions run from 0 for n to 6
// for bad.
constexpr std::string_view kKinds =
    "SELECT NULL AS n, 7 AS i, 1.5 AS r, 'abc' AS t, x'0102' AS b, '' AS e, CAST(x'ff41' AS TEXT) AS bad";

// Turns a typed result into one comparable text, choosing the branch by type at compile time. An
// optional without a value prints "absent", which keeps it apart from an empty text, printed as
// "text: ". The last branch takes whatever has a size(), here the blobs.
template <class T>
std::string show(const SqlResult<T>& r) {
  if (!r) {
    return "error: " + r.error().message;
  }
  if constexpr (std::is_same_v<T, std::string>) {
    return "text: " + *r;
  } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
    return *r ? "text: " + **r : std::string("absent");
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    return "int: " + std::to_string(*r);
  } else if constexpr (std::is_same_v<T, std::optional<std::int64_t>>) {
    return *r ? "int: " + std::to_string(**r) : std::string("absent");
  } else {
    return "blob of " + std::to_string(r->size());
  }
}

// The three text readers differ on NULL: text gives an empty string, optional_text gives absent,
// and non_null_text fails. There is no conversion between types, so the integer 7 is refused as
// text and 1.5 is refused as an integer.
TEST_F(SqliteTest, TypedReadsAcceptTheirKindAndNameTheColumnWhenTheyFail) {
  const Row row = one_row(kKinds);
  struct Case {
    std::string reader;
    std::string column;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"text", "t", "text: abc"},
      {"text", "n", "text: "},
      {"text", "e", "text: "},
      {"text", "i",
       "error: error occurred while decoding column \"i\": mismatched types; expected TEXT, found INTEGER"},
      {"text", "r", "error: error occurred while decoding column \"r\": mismatched types; expected TEXT, found REAL"},
      {"text", "b", "error: error occurred while decoding column \"b\": mismatched types; expected TEXT, found BLOB"},
      {"text", "bad", "error: error occurred while decoding column \"bad\": invalid UTF-8 text"},
      {"text", "zz", "error: error occurred while decoding column \"zz\": no such column in the result"},
      {"optional_text", "n", "absent"},
      {"optional_text", "t", "text: abc"},
      {"optional_text", "e", "text: "},
      {"optional_text", "b",
       "error: error occurred while decoding column \"b\": mismatched types; expected TEXT, found BLOB"},
      {"non_null_text", "t", "text: abc"},
      {"non_null_text", "n",
       "error: error occurred while decoding column \"n\": mismatched types; expected TEXT, found NULL"},
      {"int64", "i", "int: 7"},
      {"int64", "n",
       "error: error occurred while decoding column \"n\": mismatched types; expected INTEGER, found NULL"},
      {"int64", "t",
       "error: error occurred while decoding column \"t\": mismatched types; expected INTEGER, found TEXT"},
      {"int64", "r",
       "error: error occurred while decoding column \"r\": mismatched types; expected INTEGER, found REAL"},
      {"optional_int64", "n", "absent"},
      {"optional_int64", "i", "int: 7"},
      {"blob", "b", "blob of 2"},
      {"blob", "t", "error: error occurred while decoding column \"t\": mismatched types; expected BLOB, found TEXT"},
  };
  // The reader is picked by its name in the table, and a name not listed in these branches falls
  // through to blob.
  for (const auto& c : cases) {
    std::string got;
    if (c.reader == "text") {
      got = show(row.text(c.column));
    } else if (c.reader == "optional_text") {
      got = show(row.optional_text(c.column));
    } else if (c.reader == "non_null_text") {
      got = show(row.non_null_text(c.column));
    } else if (c.reader == "int64") {
      got = show(row.int64(c.column));
    } else if (c.reader == "optional_int64") {
      got = show(row.optional_int64(c.column));
    } else {
      got = show(row.blob(c.column));
    }
    EXPECT_EQ(got, c.expected) << c.reader << "(" << c.column << ")";
  }
}

// Positions start at 0, so 1 is the column i, and the error uses that name rather than the number.
// Position 9 lies beyond the seven columns and has no name, hence "#9".
TEST_F(SqliteTest, PositionalReadsNameTheColumnAtThatPosition) {
  const Row row = one_row(kKinds);
  EXPECT_EQ(show(row.text_at(3)), "text: abc");
  EXPECT_EQ(show(row.int64_at(1)), "int: 7");
  EXPECT_EQ(show(row.text_at(1)),
            "error: error occurred while decoding column \"i\": mismatched types; expected TEXT, found INTEGER");
  EXPECT_EQ(show(row.optional_text_at(0)), "absent");
  EXPECT_EQ(show(row.text_at(9)), "error: error occurred while decoding column \"#9\": no such column in the result");
}

TEST_F(SqliteTest, ADecodeErrorIsAnSqlFailureWithTheReasonAsCause) {
  const Row row = one_row(kKinds);
  const SqlFailure f = row.int64("t").error();
  // Code 0 marks a failure of this layer rather than one reported by SQLite. The cause holds the
  // reason without the sentence about the column.
  EXPECT_EQ(f.code, 0);
  EXPECT_EQ(f.cause, "mismatched types; expected INTEGER, found TEXT");
  EXPECT_EQ(LpfrError(f).kind(), LpfrError::Kind::Sql);
}

TEST_F(SqliteTest, JsonColumnsMustHoldOneWholeValue) {
  // The first text ends in two blanks and a line feed, which may follow a value.
  const Row row =
      one_row("SELECT '[\"en\",\"sr\"]  \n' AS ok, '[\"en\"' AS cut, '[\"en\"] x' AS tail, NULL AS n, 5 AS i");
  using Texts = json::ListOf<json::Str>;
  auto ok = read_json_column<Texts>(row, "ok");
  ASSERT_TRUE(ok.has_value()) << ok.error().message;
  EXPECT_EQ(*ok, (std::vector<std::string>{"en", "sr"}));
  // Positions count from 1: the cut text ["en" ends after its 5th character, and in ["en"] x the
  // stray x is the 8th.
  EXPECT_EQ(failure_text(read_json_column<Texts>(row, "cut")),
            "error occurred while decoding column \"cut\": EOF while parsing a list at line 1 column 5");
  EXPECT_EQ(failure_text(read_json_column<Texts>(row, "tail")),
            "error occurred while decoding column \"tail\": trailing characters at line 1 column 8");
  EXPECT_EQ(failure_text(read_json_column<Texts>(row, "n")),
            "error occurred while decoding column \"n\": mismatched types; expected TEXT, found NULL");
  EXPECT_EQ(failure_text(read_json_column<Texts>(row, "i")),
            "error occurred while decoding column \"i\": mismatched types; expected TEXT, found INTEGER");
}

TEST_F(SqliteTest, BoundValuesArriveVerbatimAndNeverAsSql) {
  exec(conn_, "CREATE TABLE t (a, b, c, d, e, f);");
  // Pasted into the statement, this would close the literal and drop the table. Bound, it must
  // come back as the same text, with the table still there to select from.
  const std::string hostile = "x'); DROP TABLE t; --";
  const std::vector<std::uint8_t> bytes{0x00, 0xFF};
  // Covers the less obvious bindings: an optional without a value becomes NULL, "" stays a text of
  // length 0, true becomes 1, and the smallest 64-bit integer keeps its value. The bytes start
  // with a zero, so they must be bound by length and not up to the first zero.
  auto r = conn_.execute("INSERT INTO t VALUES (?, ?, ?, ?, ?, ?)", hostile, std::optional<std::string>(), "", true,
                         std::numeric_limits<std::int64_t>::min(), bytes);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(*r, 1);
  EXPECT_EQ(
      rows_of(conn_, "SELECT a, typeof(b), typeof(c), length(c), d, e, hex(f) FROM t"),
      (std::vector<std::vector<std::string>>{{hostile, "null", "text", "0", "1", "-9223372036854775808", "00FF"}}));
  // A double is stored as REAL, and an optional that holds a value binds like the value itself.
  auto r2 = conn_.execute("INSERT INTO t (a, b) VALUES (?, ?)", 2.5, std::optional<std::string_view>("s"));
  ASSERT_TRUE(r2.has_value()) << r2.error().message;
  EXPECT_EQ(rows_of(conn_, "SELECT typeof(a), b FROM t WHERE rowid = 2"),
            (std::vector<std::vector<std::string>>{{"real", "s"}}));
}

TEST_F(SqliteTest, AWrongNumberOfParametersIsRefused) {
  exec(conn_, "CREATE TABLE t (a, b);");
  // SQLite would treat an unbound parameter as NULL and run the statement, so the layer has to
  // compare the counts itself.
  EXPECT_EQ(failure_text(conn_.execute("INSERT INTO t VALUES (?, ?)", 1)),
            "error returned from database: (code: 25) statement takes 2 parameters, 1 given");
}

// Extended codes hold the primary code in the low byte: 1299 is 5 * 256 + 19 and 1555 is 6 * 256 +
// 19, both constraint failures (19) with the kind of constraint above it.
TEST_F(SqliteTest, DatabaseErrorsCarryTheExtendedCodeAndSqlitesMessage) {
  exec(conn_, "CREATE TABLE t (k TEXT PRIMARY KEY, x TEXT NOT NULL);");
  struct Case {
    std::string sql;
    int code;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"SELECT * FROM nope", 1, "error returned from database: (code: 1) no such table: nope"},
      {"INSERT INTO t (k) VALUES ('a')", 1299,
       "error returned from database: (code: 1299) NOT NULL constraint failed: t.x"},
      {"INSERT INTO t VALUES ('k1', 'y')", 1555,
       "error returned from database: (code: 1555) UNIQUE constraint failed: t.k"},
  };
  // Puts k1 in place so that the last case collides with it on the primary key.
  ASSERT_TRUE(conn_.execute("INSERT INTO t VALUES ('k1', 'x')").has_value());
  for (const auto& c : cases) {
    auto r = conn_.execute(c.sql);
    ASSERT_FALSE(r.has_value()) << c.sql;
    EXPECT_EQ(r.error().code, c.code) << c.sql;
    EXPECT_EQ(failure_text(r), c.message);
    // The cause is the message without its leading sentence, so it still begins with the code in
    // brackets.
    EXPECT_EQ(r.error().cause, c.message.substr(std::string("error returned from database: ").size()));
  }
}

TEST_F(SqliteTest, PrepareRefusesATextWithTwoStatements) {
  exec(conn_, "CREATE TABLE t (a);");
  // SQLite compiles the first statement of a text and hands back the rest, which would go
  // unnoticed without this check. The refusal comes before anything runs, as the zero count shows.
  EXPECT_EQ(failure_text(conn_.execute("INSERT INTO t VALUES (1); DELETE FROM t")),
            "error returned from database: (code: 21) the SQL text holds more than one statement");
  EXPECT_EQ(rows_of(conn_, "SELECT count(*) FROM t"), (std::vector<std::vector<std::string>>{{"0"}}));
}

TEST_F(SqliteTest, StatementsAreCachedPerTextAndReusableWhileOneIsStillHeld) {
  exec(conn_, "CREATE TABLE t (a); INSERT INTO t VALUES (1), (2);");
  // Taken after the set-up, so the check below counts the new text alone, whatever the cache held
  // before.
  const std::size_t before = conn_.cached_statements();
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(conn_.fetch_all("SELECT a FROM t WHERE a > ?", 0).has_value());
  }
  EXPECT_EQ(conn_.cached_statements(), before + 1);

  // The held statement keeps its bindings while the same text runs again beside it.
  auto held = conn_.prepare("SELECT a FROM t WHERE a > ?");
  ASSERT_TRUE(held.has_value());
  ASSERT_TRUE(held->bind(1).has_value());
  // The inner run binds 0 and sees both rows, while the held statement is still bound to 1 and
  // later returns just the row with 2. If both shared one compiled statement, the inner binding
  // would overwrite the outer one.
  auto inner = conn_.fetch_all("SELECT a FROM t WHERE a > ?", 0);
  ASSERT_TRUE(inner.has_value());
  EXPECT_EQ(inner->size(), 2u);
  auto outer = held->fetch_all();
  ASSERT_TRUE(outer.has_value());
  ASSERT_EQ(outer->size(), 1u);
  EXPECT_EQ(*(*outer)[0].int64("a"), 2);
}

// With room for two, running 1, 2, 1, 3 makes 2 the least recently used text when 3 arrives, since
// 1 was used again in between. The check itself looks at the number of entries.
TEST(SqliteCache, KeepsAtMostItsCapacityDroppingTheLeastRecentlyUsed) {
  TempDir dir;
  ConnectionOptions options;
  options.statement_cache_capacity = 2;
  auto c = Connection::open(dir.path() / "t.db", options);
  ASSERT_TRUE(c.has_value());
  for (const char* sql : {"SELECT 1", "SELECT 2", "SELECT 1", "SELECT 3"}) {
    ASSERT_TRUE(c->fetch_optional(sql).has_value());
  }
  EXPECT_EQ(c->cached_statements(), 2u);
}

TEST_F(SqliteTest, ExecuteCountsChangedRowsAndFetchAllReadsReturningRows) {
  exec(conn_, "CREATE TABLE t (id INTEGER PRIMARY KEY, p TEXT); INSERT INTO t (p) VALUES ('a'), (NULL), ('c');");
  // The row with NULL is left out by the WHERE clause, so two of the three rows count as changed.
  EXPECT_EQ(conn_.execute("UPDATE t SET p = p || '!' WHERE p IS NOT NULL").value(), 2);
  // Moves the ids 1, 2 and 3 to 11, 12 and 13, which is why the next insert below gets 14. The
  // NULL row comes back here as well, so three rows are expected.
  auto rows = conn_.fetch_all("UPDATE t SET id = id + 10 RETURNING p");
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->size(), 3u);
  EXPECT_EQ(rows->at(0).names(), std::vector<std::string>{"p"});
  ASSERT_TRUE(conn_.execute("INSERT INTO t (p) VALUES ('d')").has_value());
  EXPECT_EQ(conn_.last_insert_rowid(), 14);
}

TEST_F(SqliteTest, ATransactionRollsBackUnlessCommitted) {
  exec(conn_, "CREATE TABLE t (a);");
  {
    // Nothing ends this transaction by name: leaving the block destroys tx, and that must undo the
    // insert and take the connection out of the transaction.
    auto tx = conn_.begin();
    ASSERT_TRUE(tx.has_value());
    ASSERT_TRUE(conn_.execute("INSERT INTO t VALUES (1)").has_value());
    EXPECT_TRUE(conn_.in_transaction());
  }
  EXPECT_FALSE(conn_.in_transaction());
  EXPECT_EQ(rows_of(conn_, "SELECT count(*) FROM t"), (std::vector<std::vector<std::string>>{{"0"}}));
  {
    // Immediate takes SQLite's write lock at the start instead of at the first write.
    auto tx = conn_.begin(TransactionMode::Immediate);
    ASSERT_TRUE(tx.has_value());
    ASSERT_TRUE(conn_.execute("INSERT INTO t VALUES (2)").has_value());
    ASSERT_TRUE(tx->commit().has_value());
    // A second commit is an error, since the caller would otherwise believe that later work had
    // been saved.
    EXPECT_EQ(failure_text(tx->commit()), "error returned from database: (code: 21) the transaction has already ended");
  }
  {
    auto tx = conn_.begin();
    ASSERT_TRUE(conn_.execute("INSERT INTO t VALUES (3)").has_value());
    ASSERT_TRUE(tx->rollback().has_value());
    // Unlike commit, a repeated rollback succeeds: there is nothing left to undo. Of the three
    // inserted values, 2 alone remains at the end.
    ASSERT_TRUE(tx->rollback().has_value());
  }
  EXPECT_EQ(rows_of(conn_, "SELECT a FROM t"), (std::vector<std::vector<std::string>>{{"2"}}));
}

TEST(SqliteOpen, AFileThatIsNotADatabaseIsRefusedAtOpen) {
  TempDir dir;
  const auto file = dir.path() / "junk.db";
  {
    std::ofstream out(file, std::ios::binary);
    // The text has 32 characters, so the file grows to 8192 bytes, well past the 100 bytes of
    // SQLite's file header.
    for (int i = 0; i < 256; ++i) {
      out << "this is no database, only text. ";
    }
  }
  // SQLite itself puts off reading the file until it is first used, so open has to touch the
  // database for the error to appear here and not at some later query.
  auto c = Connection::open(file);
  ASSERT_FALSE(c.has_value());
  EXPECT_EQ(failure_text(c), "error returned from database: (code: 26) file is not a database");
}

// SQLite keeps this setting per connection and not in the file, and it is normally off, so it has
// to be switched on at each open. The insert then shows it at work, as no row in p has the id 5.
TEST(SqliteOpen, ForeignKeysAreEnforcedOnEveryOpenedConnection) {
  TempDir dir;
  auto c = connect(dir.path() / "t.db");
  EXPECT_EQ(rows_of(c, "PRAGMA foreign_keys"), (std::vector<std::vector<std::string>>{{"1"}}));
  exec(c, "CREATE TABLE p (id INTEGER PRIMARY KEY); CREATE TABLE k (p INTEGER, FOREIGN KEY (p) REFERENCES p (id));");
  EXPECT_EQ(failure_text(c.execute("INSERT INTO k VALUES (5)")),
            "error returned from database: (code: 787) FOREIGN KEY constraint failed");
}

TEST(SqliteOpen, APathIsNeverReadAsAUri) {
  TempDir dir;
  // With URI names on, "?mode=ro" would be a parameter; here it is part of the file name.
  const auto file = dir.path() / "file:x.db?mode=ro";
  auto c = Connection::open(file);
#ifdef _WIN32
  // Windows refuses "?" in a file name: the open fails, and no URI's file was opened instead.
  ASSERT_FALSE(c.has_value());
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "x.db"));
  // A colon in a Windows file name introduces a named stream, so a partly accepted path could
  // leave a file called "file" behind.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "file"));
#else
  ASSERT_TRUE(c.has_value()) << c.error().message;
  // Creating a table forces a write, which a connection opened with mode=ro would refuse.
  exec(*c, "CREATE TABLE t (a);");
  EXPECT_TRUE(std::filesystem::exists(file));
#endif
}

}  // namespace
}  // namespace lpfr::sql
