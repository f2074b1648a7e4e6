// The migrations and the migration run on real store files: the schema they leave, the ledger,
// upgrades of stores left by older builds (with the data moves of migrations 6 and 7), and the
// refusals of a ledger that does not match the program.
#include "database/migrations.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "database/database.hpp"
#include "support/store_fixture.hpp"

namespace lpfr {
namespace {

using testing::connect;
using testing::exec;
using testing::failure_text;
using testing::make_store_at_version;
using testing::rows_of;
using testing::TempDir;
using Rows = std::vector<std::vector<std::string>>;

// Opens real store files in temporary folders and compares what the migration run left with the
// fixed tables of expected values below. Upgrade tests build a store with only the first
// migrations applied, put rows in it, open it through Database and read the result back. Refusal
// tests spoil the ledger, a migration's text or the store itself and compare the whole error text.
// An open_ok in a scope of its own closes the store again before a plain connection looks at the
// file.
std::string hex(std::span<const std::uint8_t> bytes) {
  std::string out;
  for (auto b : bytes) {
    out += fmt::format("{:02x}", b);
  }
  return out;
}

// Versions, descriptions and the SHA-384 of each shipped SQL text, as `sha384sum` printed them for the
// texts when they were written. A failure here means a shipped migration was edited: every store it
// was applied to would be refused at its next open.
struct Shipped {
  std::int64_t version;
  std::string description;
  std::string sha384;
};
// Rows are matched by position with the embedded migrations and with the ledger sorted by version,
// so they must stay in version order. A new migration needs its own row at the end; the size of
// this list also sets how many older versions the upgrade test walks through.
const std::vector<Shipped> kShipped = {
    {1, "lpfr tables",
     "ad8355941b461910e87da57e25e0531e001c8e6dcf6c47975a4bb505ba874d4e352d858dc575c9a1a9ce4a2832d1b4cd"},
    {2, "audit cycles",
     "8ad50d9e6bba8938020871198c2434ba08bad336e9dfed155e571149c3338ec308abdedd81f546e3d621afbe608b5fc4"},
    {3, "pos requests",
     "efafb024ad2db29c7af9f6244e79d2b9f02882830279094b4bc3c0fea5b384af23c31aec01685dc1e908bb4bc30d8197"},
    {4, "app settings",
     "e09266fe9fa0b189baee9aa8861b950817521e14124d85150f6e80729f27f02f3eb0993a8521e2d159ceb8f6d3adcd47"},
    {5, "offline pos",
     "68b9b243a6634023bafabe5074827fd64e1a08d74e25bae9161d94a7de25ae8e451e24a08c1c1311ed6229b2a1e180e1"},
    {6, "drop offline pos",
     "40f7ba2979f35c751ffd6a756dd814b93362b382d1993f86dee65cebb9879e7bf641b08d6be2b5bf476aae712fc34066"},
    {7, "audit packages uid",
     "533e12ae110bdd9e1589165c9c354f11472b279c1164dfc5932f08e90cd087efdabffca64382aa5d83d082f4e9274f43"},
    {8, "taxpayer info active",
     "0eefb05dee02b36498d91e00620f7da72b0570700cf0678b46f370b53b25c342264ca3cdde7370ef80ff23e5257f1751"},
    {9, "executed commands",
     "5ff3ca357693488b9da5e48eadde841dce346a97ef192db77f6326c3d32ac008637a89185290ba7cdf55660cdde6d434"},
    {10, "audit packages file name index",
     "0c9ed1b591d4b0c4addc057140ae8328371478c4836b676b4a82bd45a348e7b0019b04d708e5b452ddac1b67ac7958b9"},
    {11, "write-ahead log",
     "a2b2e95bca1973755ba6cf2b2192259edaba2d5f3fdaff9cfe28f7489b73d08cd0f2908339eb68ea6a104e1b946b2684"},
    {12, "signing journal",
     "5a98ce9ffde5c2f7f57d2119e3dfe60a1213e4b5c71418d63890a81298fb7419ad9398fe9ed51b9a0499fa300da9a50a"},
};

TEST(Migrations, TheShippedTextsKeepTheirVersionsDescriptionsAndDigests) {
  const auto all = embedded_migrations();
  // Fatal on purpose: the loop indexes kShipped with the positions of the embedded list, and a
  // longer embedded list would read past its end.
  ASSERT_EQ(all.size(), kShipped.size());
  for (std::size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(all[i].version, kShipped[i].version);
    EXPECT_EQ(all[i].description, kShipped[i].description);
    const auto digest = migration_checksum(all[i].sql);
    ASSERT_TRUE(digest.has_value());
    EXPECT_EQ(hex(*digest), kShipped[i].sha384) << "migration " << all[i].version << " was edited";
  }
}

TEST(Migrations, TheDigestIsSha384OfTheExactBytes) {
  // FIPS 180-2 test vector for "abc".
  EXPECT_EQ(hex(*migration_checksum("abc")),
            "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7");
}

// Opens a store that must open. On failure there is no Database to return, so the reason is
// recorded and the whole test program is aborted; tests that would follow don't run.
Database open_ok(const std::filesystem::path& dir) {
  auto db = Database::open(dir);
  if (!db) {
    ADD_FAILURE() << db.error().display();
    std::abort();
  }
  return std::move(*db);
}

// Gives the failure as "Kind: text", for example "Migrate: migration 3 was previously applied but
// has been modified". An open that succeeds gives "(opened)", so a comparison with an expected
// error fails with a readable value.
std::string open_error(const std::filesystem::path& dir) {
  auto db = Database::open(dir);
  if (db) {
    return "(opened)";
  }
  return fmt::format("{}: {}", kind_name(db.error().kind()), db.error().display());
}

// "name TYPE [NOT NULL] [DEFAULT x] [PK]" per column, in table order.
std::vector<std::string> columns(sql::Connection& c, const std::string& table) {
  std::vector<std::string> out;
  // table_info rows are cid, name, type, notnull, default, pk. The attempts column, with notnull 1
  // and default 0, becomes "attempts INTEGER NOT NULL DEFAULT 0".
  for (const auto& r : rows_of(c, "PRAGMA table_info(" + table + ")")) {
    std::string s = r[1] + " " + r[2];
    if (r[3] == "1") {
      s += " NOT NULL";
    }
    // rows_of shows an SQL NULL as "<null>", which here means the column has no default.
    if (r[4] != "<null>") {
      s += " DEFAULT " + r[4];
    }
    // pk is the column's place in the primary key counted from 1, and 0 for a column outside it,
    // hence the test against "0" and not for "1".
    if (r[5] != "0") {
      s += " PK";
    }
    out.push_back(s);
  }
  return out;
}

struct TableShape {
  std::string name;
  std::vector<std::string> columns;
  std::vector<std::string> foreign_keys;  // "from -> table(to)"
  std::vector<std::string> unique;        // columns with a UNIQUE constraint
};

// The schema after the last migration. A migration that changes a table must be matched here, with
// added columns in their real position, as uid and attempts at the end of audit_packages. The
// ledger table and sqlite_sequence have no entry; only their presence is checked.
const std::vector<TableShape> kTables = {
    {"invoices",
     {"id INTEGER PK", "date_and_time_of_issue TEXT", "cashier TEXT", "buyer_id TEXT", "buyer_cost_center_id TEXT",
      "invoice_number TEXT", "referent_document_number TEXT", "referent_document_dt TEXT", "options TEXT",
      "invoice_type INTEGER NOT NULL", "transaction_type INTEGER NOT NULL", "payment TEXT NOT NULL",
      "items TEXT NOT NULL", "created_at TEXT NOT NULL", "submitted_at TEXT", "status TEXT NOT NULL DEFAULT 'pending'"},
     {},
     {}},
    {"audit_packages",
     {"id INTEGER PK", "invoice_id INTEGER", "key TEXT NOT NULL", "iv TEXT NOT NULL", "payload TEXT NOT NULL",
      "file_path TEXT", "created_at TEXT NOT NULL", "submitted_at TEXT", "status TEXT NOT NULL DEFAULT 'pending'",
      "uid TEXT", "attempts INTEGER NOT NULL DEFAULT 0"},
     {"invoice_id -> invoices(id)"},
     {}},
    {"taxpayer_info",
     {"id INTEGER PK", "uid TEXT NOT NULL", "tin TEXT NOT NULL", "common_name TEXT NOT NULL",
      "given_name TEXT NOT NULL", "surname TEXT NOT NULL", "organizational_unit TEXT NOT NULL",
      "organization TEXT NOT NULL", "street TEXT NOT NULL", "locality TEXT NOT NULL", "state TEXT NOT NULL",
      "country TEXT NOT NULL", "created_at TEXT NOT NULL", "updated_at TEXT NOT NULL",
      "active INTEGER NOT NULL DEFAULT 1"},
     {},
     {"uid"}},
    {"configuration",
     {"id INTEGER PK", "uid TEXT NOT NULL", "organization_name TEXT", "server_time_zone TEXT", "street TEXT",
      "city TEXT", "country TEXT", "endpoints TEXT", "environment_name TEXT", "logo TEXT", "ntp_server TEXT",
      "supported_languages TEXT", "updated_at TEXT NOT NULL"},
     {"uid -> taxpayer_info(uid)"},
     {"uid"}},
    {"tax_rates",
     {"id INTEGER PK", "uid TEXT NOT NULL", "current_tax_rates TEXT NOT NULL", "all_tax_rates TEXT NOT NULL",
      "updated_at TEXT NOT NULL"},
     {"uid -> taxpayer_info(uid)"},
     {"uid"}},
    {"verification_url",
     {"id INTEGER PK", "uid TEXT NOT NULL", "verification_url TEXT NOT NULL", "updated_at TEXT NOT NULL"},
     {"uid -> taxpayer_info(uid)"},
     {"uid"}},
    {"audit_cycles",
     {"id INTEGER PK", "uid TEXT NOT NULL", "last_invoice_number_before_start TEXT", "arp TEXT", "poa TEXT",
      "status TEXT NOT NULL DEFAULT 'open'", "started_at TEXT NOT NULL", "ended_at TEXT"},
     {},
     {}},
    {"pos_requests", {"request_id TEXT PK", "response_json TEXT NOT NULL", "created_at TEXT NOT NULL"}, {}, {}},
    {"app_settings", {"key TEXT PK", "value TEXT NOT NULL", "updated_at TEXT NOT NULL"}, {}, {}},
    {"executed_commands",
     {"command_id TEXT PK", "uid TEXT NOT NULL", "command_type INTEGER NOT NULL", "success INTEGER NOT NULL",
      "executed_at TEXT NOT NULL", "source TEXT NOT NULL"},
     {},
     {}},
    {"pending_signings",
     {"id INTEGER PK", "uid TEXT NOT NULL", "sdc_time INTEGER NOT NULL", "request_id TEXT", "record TEXT NOT NULL",
      "answer TEXT", "created_at TEXT NOT NULL"},
     {},
     {}},
};

// Named index -> "table(columns)".
const std::vector<std::pair<std::string, std::string>> kIndexes = {
    {"idx_audit_cycles_started_at", "audit_cycles(started_at)"},
    {"idx_audit_cycles_status", "audit_cycles(status)"},
    {"idx_audit_cycles_uid", "audit_cycles(uid)"},
    {"idx_audit_packages_created_at", "audit_packages(created_at)"},
    {"idx_audit_packages_file_path_uid", "audit_packages(file_path,uid)"},
    {"idx_audit_packages_status", "audit_packages(status)"},
    {"idx_audit_packages_uid_status", "audit_packages(uid,status)"},
    {"idx_configuration_uid", "configuration(uid)"},
    {"idx_invoices_created_at", "invoices(created_at)"},
    {"idx_invoices_invoice_type", "invoices(invoice_type)"},
    {"idx_invoices_status", "invoices(status)"},
    {"idx_invoices_transaction_type", "invoices(transaction_type)"},
    {"idx_pos_requests_created_at", "pos_requests(created_at)"},
    {"idx_tax_rates_uid", "tax_rates(uid)"},
    {"idx_taxpayer_info_tin", "taxpayer_info(tin)"},
    {"idx_taxpayer_info_uid", "taxpayer_info(uid)"},
    {"idx_verification_url_uid", "verification_url(uid)"},
};

void expect_current_schema(sql::Connection& c) {
  std::vector<std::string> tables;
  for (const auto& r : rows_of(c, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")) {
    tables.push_back(r[0]);
  }
  // sqlite_sequence is SQLite's own table, made along with the first AUTOINCREMENT table. The
  // ledger comes first because an underscore sorts before the lower-case letters.
  EXPECT_EQ(tables, (std::vector<std::string>{"_lpfr_migrations", "app_settings", "audit_cycles", "audit_packages",
                                              "configuration", "executed_commands", "invoices", "pending_signings",
                                              "pos_requests", "sqlite_sequence", "tax_rates", "taxpayer_info", "verification_url"}));
  for (const auto& t : kTables) {
    EXPECT_EQ(columns(c, t.name), t.columns) << t.name;
    std::vector<std::string> fks;
    for (const auto& r : rows_of(c, "PRAGMA foreign_key_list(" + t.name + ")")) {
      // foreign_key_list rows are id, seq, table, from, to, on_update, on_delete, so fields 3, 2
      // and 4 give "uid -> taxpayer_info(uid)".
      fks.push_back(r[3] + " -> " + r[2] + "(" + r[4] + ")");
      EXPECT_EQ(r[5], "NO ACTION") << t.name;  // on update
      EXPECT_EQ(r[6], "NO ACTION") << t.name;  // on delete
    }
    EXPECT_EQ(fks, t.foreign_keys) << t.name;
    std::vector<std::string> unique;
    for (const auto& r : rows_of(c, "PRAGMA index_list(" + t.name + ")")) {
      // Field 3 is the index's origin: "u" for a UNIQUE constraint, "pk" for a primary key, "c"
      // for CREATE INDEX. The automatic index behind the text key of pos_requests is "pk" and so
      // doesn't count as unique here.
      if (r[3] == "u") {
        for (const auto& col : rows_of(c, "PRAGMA index_info(" + r[1] + ")")) {
          unique.push_back(col[2]);
        }
      }
    }
    EXPECT_EQ(unique, t.unique) << t.name;
    // table_info doesn't tell AUTOINCREMENT from a plain integer key, so the stored CREATE text is
    // searched. AUTOINCREMENT keeps SQLite from giving the id of a deleted row to a new one. The
    // match is literal, so the migration must keep this exact spacing.
    if (t.columns.front() == "id INTEGER PK") {
      const auto sql = rows_of(c, "SELECT sql FROM sqlite_master WHERE name = '" + t.name + "'");
      EXPECT_NE(sql.at(0).at(0).find("id INTEGER PRIMARY KEY AUTOINCREMENT"), std::string::npos) << t.name;
    }
  }
  std::vector<std::pair<std::string, std::string>> indexes;
  // Indexes that SQLite makes by itself for UNIQUE and PRIMARY KEY have no SQL text, so the NULL
  // test leaves just those made by CREATE INDEX.
  for (const auto& r : rows_of(c,
                               "SELECT name, tbl_name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL "
                               "ORDER BY name")) {
    std::string cols;
    for (const auto& col : rows_of(c, "PRAGMA index_info(" + r[0] + ")")) {
      // Columns are joined in index order without a space, giving "audit_packages(file_path,uid)".
      // A change of column order therefore fails the comparison, as it would change which lookups
      // the index can serve.
      cols += (cols.empty() ? "" : ",") + col[2];
    }
    indexes.emplace_back(r[0], r[1] + "(" + cols + ")");
    // Plain indexes: neither unique nor partial.
    for (const auto& l : rows_of(c, "PRAGMA index_list(" + r[1] + ")")) {
      // index_list returns the indexes of the whole table, so the row of this one is picked out by
      // name.
      if (l[1] == r[0]) {
        EXPECT_EQ(l[2], "0") << r[0];
        EXPECT_EQ(l[4], "0") << r[0];
      }
    }
  }
  EXPECT_EQ(indexes, kIndexes);
}

// Checks that the ledger holds one successful row for each shipped migration, with its digest, a
// positive run time and a timestamp. Stores begun by make_store_at_version pass through here too,
// so the rows that helper writes must meet the same demands.
void expect_full_ledger(sql::Connection& c) {
  const Rows ledger =
      rows_of(c,
              "SELECT version, description, success, hex(checksum), length(checksum), execution_time, installed_on "
              "FROM _lpfr_migrations ORDER BY version");
  // Fatal because the loop uses the ledger's positions to index kShipped.
  ASSERT_EQ(ledger.size(), kShipped.size());
  const std::regex sqlite_timestamp(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})");
  for (std::size_t i = 0; i < ledger.size(); ++i) {
    const auto& r = ledger[i];
    EXPECT_EQ(r[0], std::to_string(kShipped[i].version));
    EXPECT_EQ(r[1], kShipped[i].description);
    EXPECT_EQ(r[2], "1");
    std::string lower = r[3];
    // SQLite's hex() writes upper-case digits while kShipped holds lower-case ones. The unsigned
    // char parameter keeps the argument in the range tolower accepts.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char ch) { return std::tolower(ch); });
    EXPECT_EQ(lower, kShipped[i].sha384);
    // SHA-384 is 384 bits, which is 48 bytes of blob and 96 hex digits.
    EXPECT_EQ(r[4], "48");
    // The next check would reject -1 too; this one names the migration in its message.
    EXPECT_NE(r[5], "-1") << "execution time of " << r[0];
    EXPECT_GT(std::stoll(r[5]), 0);
    EXPECT_TRUE(std::regex_match(r[6], sqlite_timestamp)) << r[6];
  }
}

TEST(StoreOpen, AFreshOpenCreatesTheFolderTheFileTheSchemaAndTheFullLedger) {
  TempDir dir;
  // Two missing levels, so the open has to create the parent folder as well as the store's own.
  const auto base = dir.path() / "lpfr" / "nested";
  { auto db = open_ok(base); }
  ASSERT_TRUE(std::filesystem::is_regular_file(base / "lpfr.db"));
  auto c = connect(base / "lpfr.db");
  expect_current_schema(c);
  expect_full_ledger(c);
  // Migration 5 makes these tables and indexes and migration 6 drops them, so a fresh store runs
  // through both and must end with none of the four.
  EXPECT_EQ(rows_of(c,
                    "SELECT name FROM sqlite_master WHERE name IN ('local_products', 'offline_sales', "
                    "'idx_local_products_name', 'idx_offline_sales_unsynced')"),
            Rows{});
}

std::string file_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(StoreOpen, ASecondOpenChangesNothing) {
  TempDir dir;
  { auto db = open_ok(dir.path()); }
  // The store was closed at the end of the scope above. On the last close in write-ahead mode
  // SQLite copies the log into the main file, so these bytes are the complete content.
  const std::string before = file_bytes(dir.path() / "lpfr.db");
  Rows ledger_before;
  {
    auto c = connect(dir.path() / "lpfr.db");
    ledger_before = rows_of(c, "SELECT * FROM _lpfr_migrations ORDER BY version");
  }
  { auto db = open_ok(dir.path()); }
  auto c = connect(dir.path() / "lpfr.db");
  EXPECT_EQ(rows_of(c, "SELECT * FROM _lpfr_migrations ORDER BY version"), ledger_before);
  // Compared inside EXPECT_TRUE so that a failure prints the short message and not both files.
  EXPECT_TRUE(file_bytes(dir.path() / "lpfr.db") == before) << "the file changed";
}

TEST(StoreOpen, EveryEarlierVersionUpgradesToTheSameSchemaAndLedger) {
  TempDir fresh;
  { auto db = open_ok(fresh.path()); }
  Rows reference;
  {
    auto c = connect(fresh.path() / "lpfr.db");
    // The stored SQL text is part of the reference, so an upgraded store must match a fresh one
    // down to the wording of each CREATE statement. The ledger table is left out here; its rows
    // are checked by expect_full_ledger.
    reference = rows_of(c,
                        "SELECT type, name, tbl_name, sql FROM sqlite_master WHERE name <> '_lpfr_migrations' "
                        "ORDER BY name");
  }
  // Runs from 0, a store with no migration applied, to 11, a store that lacks just the last of the
  // twelve.
  for (std::size_t applied = 0; applied < kShipped.size(); ++applied) {
    TempDir dir;
    make_store_at_version(dir.path() / "lpfr.db", applied);
    { auto db = open_ok(dir.path()); }
    auto c = connect(dir.path() / "lpfr.db");
    EXPECT_EQ(rows_of(c,
                      "SELECT type, name, tbl_name, sql FROM sqlite_master WHERE name <> '_lpfr_migrations' "
                      "ORDER BY name"),
              reference)
        << "from version " << applied;
    expect_full_ledger(c);
  }
}

TEST(StoreOpen, MigrationSevenFillsThePackageUidFromTheFileNameAndZeroesAttempts) {
  TempDir dir;
  const auto file = dir.path() / "lpfr.db";
  // At version 6 the table has neither uid nor attempts, so the insert below can't name them and
  // the migration has to fill both for rows that already exist.
  make_store_at_version(file, 6);
  {
    auto c = connect(file);
    exec(c,
         "INSERT INTO audit_packages (key, iv, payload, file_path, created_at) VALUES "
         "('k', 'i', 'p', 'A1B2C3D4-A1B2C3D4-17.json', '2024-01-01T00:00:00+00:00'), "
         "('k', 'i', 'p', '-X.json', '2024-01-01T00:00:00+00:00'), "
         "('k', 'i', 'p', 'nodash.json', '2024-01-01T00:00:00+00:00'), "
         "('k', 'i', 'p', NULL, '2024-01-01T00:00:00+00:00');");
  }
  { auto db = open_ok(dir.path()); }
  auto c = connect(file);
  // The uid is the text before the first dash: "A1B2C3D4-A1B2C3D4-17.json" gives "A1B2C3D4". An
  // empty prefix, a name without a dash and a NULL path each give NULL, not an empty string.
  EXPECT_EQ(rows_of(c, "SELECT file_path, uid, attempts FROM audit_packages ORDER BY id"),
            (Rows{{"A1B2C3D4-A1B2C3D4-17.json", "A1B2C3D4", "0"},
                  {"-X.json", "<null>", "0"},
                  {"nodash.json", "<null>", "0"},
                  {"<null>", "<null>", "0"}}));
}

TEST(StoreOpen, MigrationEightMarksEveryExistingTaxpayerActive) {
  TempDir dir;
  const auto file = dir.path() / "lpfr.db";
  // Version 7 is the last one without the active column, so both rows can get their value only
  // from migration 8.
  make_store_at_version(file, 7);
  {
    auto c = connect(file);
    for (const char* uid : {"AAAA1111", "BBBB2222"}) {
      auto r = c.execute(
          "INSERT INTO taxpayer_info (uid, tin, common_name, given_name, surname, organizational_unit, organization, "
          "street, locality, state, country, created_at, updated_at) "
          "VALUES (?, '123456789', 'cn', 'g', 's', 'ou', 'o', 'st', 'l', 'sta', 'RS', 't', 't')",
          uid);
      ASSERT_TRUE(r.has_value()) << r.error().message;
    }
  }
  { auto db = open_ok(dir.path()); }
  auto c = connect(file);
  EXPECT_EQ(rows_of(c, "SELECT uid, active FROM taxpayer_info ORDER BY id"),
            (Rows{{"AAAA1111", "1"}, {"BBBB2222", "1"}}));
}

TEST(StoreOpen, MigrationSixDropsTheOfflineTablesAndOnlyThePosContextSetting) {
  TempDir dir;
  const auto file = dir.path() / "lpfr.db";
  // Version 5 is the one point where the offline tables exist, so the rows below can be inserted
  // at all.
  make_store_at_version(file, 5);
  {
    auto c = connect(file);
    exec(c,
         "INSERT INTO app_settings VALUES ('pos_context', '{\"org\":1}', 't'), ('selected_reader', 'R1', 't'), "
         "('ntp_server', 'time.example:123', 't');"
         "INSERT INTO local_products (id, name, price, updated_at) VALUES ('p1', 'Milk', '1500.00', 't');"
         "INSERT INTO offline_sales (request_id, request_json, response_json, created_at) VALUES ('r1', '{}', '{}', "
         "'t');");
  }
  { auto db = open_ok(dir.path()); }
  auto c = connect(file);
  // Just pos_context goes; the reader and time server settings beside it keep their values.
  EXPECT_EQ(rows_of(c, "SELECT key, value FROM app_settings ORDER BY key"),
            (Rows{{"ntp_server", "time.example:123"}, {"selected_reader", "R1"}}));
  // The patterns match anywhere in the name, so leftover indexes such as
  // idx_offline_sales_unsynced would be found as well as the tables.
  EXPECT_EQ(rows_of(c, "SELECT name FROM sqlite_master WHERE name LIKE '%local_products%' OR name LIKE '%offline%'"),
            Rows{});
}

TEST(StoreRefusals, ALedgerRowForAVersionTheProgramLacks) {
  TempDir dir;
  { auto db = open_ok(dir.path()); }
  {
    auto c = connect(dir.path() / "lpfr.db");
    // The row is marked successful and its checksum has the right length, so the unknown version
    // number is what the run has to object to.
    exec(c,
         "INSERT INTO _lpfr_migrations (version, description, success, checksum, execution_time) "
         "VALUES (99, 'from a newer build', TRUE, zeroblob(48), 5);");
  }
  EXPECT_EQ(open_error(dir.path()),
            "Migrate: migration 99 was previously applied but is missing in the resolved migrations");
}

TEST(StoreRefusals, AModifiedChecksumInTheLedger) {
  TempDir dir;
  { auto db = open_ok(dir.path()); }
  {
    auto c = connect(dir.path() / "lpfr.db");
    exec(c, "UPDATE _lpfr_migrations SET checksum = zeroblob(48) WHERE version = 3;");
  }
  EXPECT_EQ(open_error(dir.path()), "Migrate: migration 3 was previously applied but has been modified");
}

// A store of the previous schema, with packages signed already, gets the file-name index at its
// open, and the replay check of its rows is served by it from then on.
TEST(StoreOpen, AStoreOfThePreviousSchemaGetsTheFileNameIndexAtOpen) {
  TempDir dir;
  const auto file = dir.path() / "lpfr.db";
  // Version 9 is the last schema before migration 10 adds the index.
  make_store_at_version(file, 9);
  {
    auto c = connect(file);
    exec(c,
         "INSERT INTO audit_packages (invoice_id, key, iv, payload, file_path, created_at, status, uid) "
         "VALUES (NULL, 'k', 'i', 'p', 'AB12CD34-AB12CD34-6.json', 't', 'pending', 'AB12CD34');");
  }
  { auto db = open_ok(dir.path()); }
  auto c = connect(file);
  EXPECT_EQ(rows_of(c, "SELECT name FROM sqlite_master WHERE name = 'idx_audit_packages_file_path_uid'"),
            (Rows{{"idx_audit_packages_file_path_uid"}}));
  // INDEXED BY makes SQLite fail the statement if it can't use the named index. A returned row
  // therefore shows both that the index exists and that it can serve this lookup.
  EXPECT_EQ(rows_of(c,
                    "SELECT file_path FROM audit_packages INDEXED BY idx_audit_packages_file_path_uid "
                    "WHERE uid = 'AB12CD34' AND file_path = 'AB12CD34-AB12CD34-6.json'"),
            (Rows{{"AB12CD34-AB12CD34-6.json"}}));
  expect_full_ledger(c);
}

// Readers never wait for the signer: the store keeps a write-ahead log, a store of the previous
// schema included, and every connection of the store syncs each commit.
TEST(StoreOpen, TheStoreKeepsAWriteAheadLogAndSyncsEveryCommit) {
  TempDir dir;
  // Version 10 is the last one before the write-ahead log migration; the check that follows
  // confirms the store really starts with a rollback journal.
  make_store_at_version(dir.path() / "lpfr.db", 10);
  {
    auto c = connect(dir.path() / "lpfr.db");
    EXPECT_EQ(rows_of(c, "PRAGMA journal_mode"), (Rows{{"delete"}}));
  }
  auto db = open_ok(dir.path());
  auto conn = db.connection();
  ASSERT_TRUE(conn.has_value()) << conn.error().display();
  EXPECT_EQ(rows_of(**conn, "PRAGMA journal_mode"), (Rows{{"wal"}}));
  // 2 is FULL, which in write-ahead mode syncs the log at each commit. With 1, NORMAL, the log is
  // synced at checkpoints, and a power cut could lose the latest commits.
  EXPECT_EQ(rows_of(**conn, "PRAGMA synchronous"), (Rows{{"2"}}));
  expect_full_ledger(**conn);
}

TEST(StoreRefusals, AShippedMigrationWhoseTextChangedAfterItWasApplied) {
  TempDir dir;
  const auto file = dir.path() / "lpfr.db";
  make_store_at_version(file, 9);
  std::vector<Migration> edited(embedded_migrations().begin(), embedded_migrations().end());
  // Index 1 is version 2, already applied in a store at version 9. A single added line end is
  // enough to change the digest, even though the SQL means the same.
  const std::string text = std::string(edited[1].sql) + "\n";  // one more line end
  edited[1].sql = text;
  auto c = connect(file);
  // Database::open takes just a folder, so the edited list is handed to the migration run
  // directly.
  auto r = run_migrations(c, edited);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(failure_text(r), "migration 2 was previously applied but has been modified");
}

TEST(StoreRefusals, APartiallyAppliedMigrationIsNamedBeforeAnythingElse) {
  TempDir dir;
  { auto db = open_ok(dir.path()); }
  {
    auto c = connect(dir.path() / "lpfr.db");
    // Three faults at once: versions 4 and 7 are marked as failed and 99 is unknown to the
    // program. The expected message names 4, so failed rows come before missing ones, and the
    // lowest failed version is reported.
    exec(c,
         "UPDATE _lpfr_migrations SET success = FALSE WHERE version IN (4, 7);"
         "INSERT INTO _lpfr_migrations (version, description, success, checksum, execution_time) "
         "VALUES (99, 'x', TRUE, zeroblob(48), 1);");
  }
  EXPECT_EQ(open_error(dir.path()),
            "Migrate: migration 4 is partially applied; fix and remove row from `_lpfr_migrations` table");
}

TEST(StoreRefusals, AMigrationThatFailsHalfwayLeavesNothingAndIsRetriedAtTheNextOpen) {
  TempDir dir;
  const auto file = dir.path() / "lpfr.db";
  make_store_at_version(file, 5);
  {
    auto c = connect(file);
    // Migration 6 drops the offline tables first and deletes the setting last; the trigger fails the delete.
    exec(c,
         "INSERT INTO app_settings VALUES ('pos_context', 'c', 't');"
         "CREATE TRIGGER keep_context BEFORE DELETE ON app_settings BEGIN SELECT RAISE(ABORT, 'kept'); END;");
  }
  // 1811 is SQLite's extended code for a constraint raised by a trigger: 19 for a constraint plus
  // 7 times 256. The text "kept" comes from the trigger's RAISE.
  EXPECT_EQ(open_error(dir.path()),
            "Migrate: while executing migration 6: error returned from database: (code: 1811) kept");
  {
    auto c = connect(file);
    // Five rows with 5 as the highest version: the failed migration 6 left no row, not even one
    // marked as failed, which would make the next open stop as partially applied.
    EXPECT_EQ(rows_of(c, "SELECT max(version), count(*) FROM _lpfr_migrations"), (Rows{{"5", "5"}}));
    // The tables and indexes dropped before the failing delete are all back, so the migration's
    // statements are undone together.
    EXPECT_EQ(
        rows_of(c,
                "SELECT name FROM sqlite_master WHERE name IN ('offline_sales', 'local_products', "
                "'idx_offline_sales_unsynced', 'idx_local_products_name') ORDER BY name"),
        (Rows{{"idx_local_products_name"}, {"idx_offline_sales_unsynced"}, {"local_products"}, {"offline_sales"}}));
    EXPECT_EQ(rows_of(c, "SELECT key FROM app_settings"), (Rows{{"pos_context"}}));
    // With the trigger gone, the next open can run migration 6 again from its start and go on to
    // the later ones.
    exec(c, "DROP TRIGGER keep_context;");
  }
  { auto db = open_ok(dir.path()); }
  auto c = connect(file);
  expect_full_ledger(c);
  expect_current_schema(c);
  EXPECT_EQ(rows_of(c, "SELECT key FROM app_settings"), Rows{});
}

TEST(StoreRefusals, AFileThatIsNotADatabase) {
  TempDir dir;
  {
    std::ofstream out(dir.path() / "lpfr.db", std::ios::binary);
    // 100 times 32 characters make 3200 bytes, well past the 100-byte header at the start of an
    // SQLite file, so the refusal is about the content and not about a short file.
    for (int i = 0; i < 100; ++i) {
      out << "garbage garbage garbage garbage ";
    }
  }
  // 26 is SQLite's code for a file that isn't a database. The kind is Sql, unlike the Migrate of
  // the ledger refusals.
  EXPECT_EQ(open_error(dir.path()), "Sql: error returned from database: (code: 26) file is not a database");
}

TEST(StoreRefusals, AFileWhereTheFolderShouldBe) {
  TempDir dir;
  const auto base = dir.path() / "lpfr";
  {
    std::ofstream out(base);
    out << "x";
  }
  // The path base / "lpfr.db" runs through a regular file, so SQLite can't open it; 14 is its code
  // for that.
  EXPECT_EQ(open_error(base), "Sql: error returned from database: (code: 14) unable to open database file");
  // One level deeper the folder itself can't be created either. The caller still gets SQLite's
  // error 14 and no separate error about the folder.
  EXPECT_EQ(open_error(base / "deeper"), "Sql: error returned from database: (code: 14) unable to open database file");
}

}  // namespace
}  // namespace lpfr
