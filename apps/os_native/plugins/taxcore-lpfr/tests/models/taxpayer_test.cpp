// The taxpayer identity read from a store row, and the written forms of it and of the connect answer.
#include "models/taxpayer.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "database/rows.hpp"
#include "database/sqlite.hpp"

namespace lpfr {
namespace {

// Checks a taxpayer record in each form it takes: written as response JSON, read back from that
// JSON, and read from a store row. full() is the shared sample; its quotes, Cyrillic names and
// empty state exercise escaping, UTF-8 and empty text at once. The failure tests build rows by
// hand from kColumns through row(), while the last test takes its row from a real SQLite file.
// ConnectResult is covered in its written form only, with and without an identity.
TaxpayerInfo full() {
  return TaxpayerInfo{.uid = "ABCD1234",
                      .tin = "100000001",
                      .common_name = "Prodavnica \"Zora\"",
                      .given_name = "Ана",
                      .surname = "Петровић",
                      .organizational_unit = "PJ 1",
                      .organization = "Zora d.o.o.",
                      .street = "Knez Mihailova 1/3",
                      .locality = "Beograd",
                      .state = "",
                      .country = "RS"};
}

// The whole text is compared, so key order and the camelCase spelling are part of the contract.
// Only the quotes around Zora are escaped; the Cyrillic letters and the slash in the street pass
// through as they are.
TEST(TaxpayerInfo, IsWrittenWithItsElevenKeysInOrder) {
  EXPECT_EQ(full().to_response_json(),
            R"({"uid":"ABCD1234","tin":"100000001","commonName":"Prodavnica \"Zora\"","givenName":"Ана",)"
            R"("surname":"Петровић","organizationalUnit":"PJ 1","organization":"Zora d.o.o.",)"
            R"("street":"Knez Mihailova 1/3","locality":"Beograd","state":"","country":"RS"})");
}

// A field without a value is written as "" and its key stays; none is dropped or turned into null.
TEST(TaxpayerInfo, AnEmptyRecordIsStillAnObject) {
  EXPECT_EQ(TaxpayerInfo{}.to_response_json(),
            R"({"uid":"","tin":"","commonName":"","givenName":"","surname":"","organizationalUnit":"",)"
            R"("organization":"","street":"","locality":"","state":"","country":""})");
}

TEST(ConnectResult, WithoutIdentityHasNull) {
  // The extra parentheses are needed: the preprocessor would otherwise split the macro's arguments
  // at the comma inside the braces.
  EXPECT_EQ((ConnectResult{.card_inserted = true, .taxpayer_info = std::nullopt}).to_response_json(),
            R"({"cardInserted":true,"taxpayerInfo":null})");
}

// Having an identity depends on the optional being set, not on its content: a record with most
// fields empty still nests as an object, not as null.
TEST(ConnectResult, WithIdentityNestsTheSameObject) {
  TaxpayerInfo t;
  t.uid = "ABCD1234";
  t.tin = "";
  t.country = "RS";
  EXPECT_EQ((ConnectResult{.card_inserted = true, .taxpayer_info = t}).to_response_json(),
            R"({"cardInserted":true,"taxpayerInfo":{"uid":"ABCD1234","tin":"","commonName":"","givenName":"",)"
            R"("surname":"","organizationalUnit":"","organization":"","street":"","locality":"","state":"",)"
            R"("country":"RS"}})");
}

TEST(TaxpayerInfo, ReadsBackWhatItWrites) {
  const auto back = json::from_text<TaxpayerInfo>(full().to_response_json());
  // ASSERT rather than EXPECT, because the next line dereferences the result, which holds no
  // record after a parse error.
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(*back, full());
}

// Names and values belong together by position, so callers pass lists of equal length.
sql::Row row(std::vector<std::string> names, std::vector<sql::Value> values) {
  return sql::Row(std::make_shared<const std::vector<std::string>>(std::move(names)), std::move(values));
}

// The failure test below changes columns by index in this list: 1 is tin, 2 common_name, 4 surname
// and 10 country.
const std::vector<std::string> kColumns = {
    "uid",          "tin",    "common_name", "given_name", "surname", "organizational_unit",
    "organization", "street", "locality",    "state",      "country"};

TEST(TaxpayerInfo, ReadsTheElevenColumnsByNameAndIgnoresTheOthers) {
  // The order differs from kColumns and four foreign columns are mixed in, so a reader going by
  // position would meet the integer id where it wants uid. The values below follow this same
  // order.
  std::vector<std::string> names = {
      "id",      "country",    "locality",    "state", "street", "organization", "organizational_unit",
      "surname", "given_name", "common_name", "tin",   "uid",    "created_at",   "updated_at",
      "active"};
  std::vector<sql::Value> values = {std::int64_t{7},
                                    "RS",
                                    "Beograd",
                                    "",
                                    "Knez Mihailova 1/3",
                                    "Zora d.o.o.",
                                    "PJ 1",
                                    "Петровић",
                                    "Ана",
                                    "Prodavnica \"Zora\"",
                                    "100000001",
                                    "ABCD1234",
                                    "2024-01-01T00:00:00+00:00",
                                    "2024-01-02T00:00:00+00:00",
                                    std::int64_t{1}};
  const auto t = taxpayer_info_from_text_row(row(names, values));
  ASSERT_TRUE(t) << t.error().message;
  EXPECT_EQ(*t, full());
}

TEST(TaxpayerInfo, StopsAtTheFirstColumnThatIsMissingOrNotText) {
  // Valid filler in every column, so that only the column a case alters can cause its error.
  std::vector<sql::Value> texts(kColumns.size(), sql::Value{std::string("x")});

  auto names = kColumns;
  names.erase(names.begin() + 2);  // no common_name
  auto fewer = texts;
  // Ten names are left, so one value goes as well; all are the same "x", and it doesn't matter
  // which.
  fewer.pop_back();
  const auto missing = taxpayer_info_from_text_row(row(names, fewer));
  ASSERT_FALSE(missing);
  EXPECT_EQ(LpfrError(missing.error()).display(),
            "error occurred while decoding column \"common_name\": no such column in the result");

  auto wrong = texts;
  // The digits equal a plausible tin, which shows that an INTEGER is refused and not converted to
  // text.
  wrong[1] = std::int64_t{100000001};  // tin as INTEGER
  wrong[4] = std::int64_t{1};          // surname too; tin is reported, being read first
  const auto integer = taxpayer_info_from_text_row(row(kColumns, wrong));
  ASSERT_FALSE(integer);
  EXPECT_EQ(LpfrError(integer.error()).display(),
            "error occurred while decoding column \"tin\": mismatched types; expected TEXT, found INTEGER");

  auto null = texts;
  // std::monostate stands for SQL NULL. Country is the last of the eleven, so the error appears
  // only after the ten before it were accepted.
  null[10] = std::monostate{};
  const auto absent = taxpayer_info_from_text_row(row(kColumns, null));
  ASSERT_FALSE(absent);
  EXPECT_EQ(LpfrError(absent.error()).display(),
            "error occurred while decoding column \"country\": mismatched types; expected TEXT, found NULL");
}

TEST(TaxpayerInfo, AnEmptyTinComesBackFromTheStoreAsEmptyText) {
  // The process id keeps test processes running at the same time out of each other's file.
  const auto file = std::filesystem::temp_directory_path() / ("lpfr-taxpayer-" + std::to_string(::getpid()) + ".db");
  // CREATE TABLE has no IF NOT EXISTS, so a file left under the same name would make the batch
  // fail.
  std::filesystem::remove(file);
  {
    // The connection lives in this inner block so that it is closed before the file is removed
    // below.
    auto db = sql::Connection::open(file);
    ASSERT_TRUE(db) << db.error().message;
    ASSERT_TRUE(db->execute_batch(
        "CREATE TABLE taxpayer_info (id INTEGER PRIMARY KEY AUTOINCREMENT, uid TEXT NOT NULL UNIQUE, "
        "tin TEXT NOT NULL, common_name TEXT NOT NULL, given_name TEXT NOT NULL, surname TEXT NOT NULL, "
        "organizational_unit TEXT NOT NULL, organization TEXT NOT NULL, street TEXT NOT NULL, "
        "locality TEXT NOT NULL, state TEXT NOT NULL, country TEXT NOT NULL, created_at TEXT, updated_at TEXT, "
        "active INTEGER NOT NULL DEFAULT 1);"
        "INSERT INTO taxpayer_info (uid, tin, common_name, given_name, surname, organizational_unit, "
        "organization, street, locality, state, country) "
        "VALUES ('ABCD1234', '', 'Shop', '', '', '', 'Shop Ltd', '', '', '', 'RS');"));
    // SELECT * brings all fifteen columns. The insert left active to its default of 1, which lets
    // the row match, and left both timestamps NULL, which must not disturb the reading of the
    // eleven.
    auto r = db->fetch_optional("SELECT * FROM taxpayer_info WHERE active = 1 ORDER BY updated_at DESC LIMIT 1");
    ASSERT_TRUE(r) << r.error().message;
    // Two layers are checked: r says whether the query ran, *r whether it found a row. Hence the
    // double dereference below.
    ASSERT_TRUE(r->has_value());
    const auto t = taxpayer_info_from_text_row(**r);
    ASSERT_TRUE(t) << t.error().message;
    EXPECT_EQ(t->tin, "");
    EXPECT_EQ(t->uid, "ABCD1234");
    EXPECT_EQ(t->country, "RS");
    EXPECT_NE(t->to_response_json().find(R"("tin":"")"), std::string::npos);
  }
  std::filesystem::remove(file);
}

}  // namespace
}  // namespace lpfr
