// The store's queries on the records kept per card UID, through the pool of a freshly opened store:
// the TaxCore configuration, the tax rates and the taxpayer rows. Rows the code under test reads are
// written here with plain SQL, so that a reader is never checked only against its own writer.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "database/database.hpp"
#include "database/rows.hpp"
#include "support/store_fixture.hpp"

namespace lpfr {
namespace {

using testing::exec;
using testing::failure_text;
using testing::rows_of;
using testing::TempDir;
using Rows = std::vector<std::vector<std::string>>;

// Rows go in through run() or a borrowed connection as plain SQL, or through the store's own
// writers. They come back through the store's getters, and query() shows the raw column texts.
// Where a test checks a timestamp the store wrote, at() has set the clock first, as an offset in
// seconds and nanoseconds from 2024-05-01T10:00:00. Both the configuration tests and the tax rate
// tests lean on a taxpayer row inserted beforehand. Failures are checked by kind and by full text,
// so a reworded message or a changed read order in the store shows up here.
class RecordQueriesTest : public testing::ClockedStoreTest {};

// Leaves out id and active, so the table's defaults fill them. The row counts as active that way:
// a later test finds it through get_active_taxpayer without setting the flag.
constexpr std::string_view kTaxpayerA =
    "INSERT INTO taxpayer_info (uid, tin, common_name, given_name, surname, organizational_unit, organization, "
    "street, locality, state, country, created_at, updated_at) VALUES ('A1B2C3D4', '100200300', 'Shop One', "
    "'Ana', 'Anić', 'Retail', 'Shop d.o.o.', 'Bulevar 1', 'Beograd', 'Srbija', 'RS', "
    "'2024-01-01T00:00:00+00:00', '2024-01-01T00:00:00+00:00');";

// ---- Configuration

constexpr std::string_view kEndpoints =
    R"({"taxpayerAdminPortal":"https://tap.example/","taxCoreApi":"https://api.example/",)"
    R"("vsdc":"https://vsdc.example/","root":"https://example/"})";

// The decoded counterpart of the row that insert_row() writes, with kEndpoints taken apart into
// its four addresses. Change a value here and there together. Tests that alter a column copy this
// value and change the matching field, so the remaining fields are still compared.
Configuration example_configuration() {
  return Configuration{
      "A1B2C3D4",
      "Shop d.o.o.",
      "Central Europe Standard Time",
      "Bulevar 1",
      "Beograd",
      "RS",
      ConfigurationEndpoints{"https://tap.example/", "https://api.example/", "https://vsdc.example/",
                             "https://example/"},
      "Sandbox",
      "https://example/logo.png",
      "time.example",
      {"sr-Cyrl-RS", "en-US"},
  };
}

class ConfigurationQueryTest : public RecordQueriesTest {
 protected:
  // The taxpayer row goes in before the configuration row, so the UID is already known to the
  // store when its configuration arrives.
  void SetUp() override {
    RecordQueriesTest::SetUp();
    run(kTaxpayerA);
    insert_row();
  }

  // Also called in mid-test, after the old row has been deleted. A failed ASSERT leaves just this
  // helper; the test that called it runs on with the failure recorded.
  void insert_row() {
    auto c = db().connection();
    ASSERT_TRUE(c.has_value());
    // The endpoints are bound as a parameter, so their JSON goes in as it stands, while the
    // language list is written inside the SQL literal.
    auto r = (*c)->execute(
        "INSERT INTO configuration (uid, organization_name, server_time_zone, street, city, country, endpoints, "
        "environment_name, logo, ntp_server, supported_languages, updated_at) "
        "VALUES ('A1B2C3D4', 'Shop d.o.o.', 'Central Europe Standard Time', 'Bulevar 1', 'Beograd', 'RS', ?, "
        "'Sandbox', 'https://example/logo.png', 'time.example', '[\"sr-Cyrl-RS\",\"en-US\"]', "
        "'2024-05-01T09:00:00+00:00')",
        kEndpoints);
    ASSERT_TRUE(r.has_value()) << r.error().message;
  }
};

// Absence is a successful result holding nullopt, not an error, so a caller can tell a card
// without a configuration from a query that failed.
TEST_F(ConfigurationQueryTest, AStoredConfigurationReadsBackWholeAndAnUnknownUidIsAbsent) {
  auto c = db().get_configuration("A1B2C3D4");
  ASSERT_TRUE(c.has_value()) << c.error().display();
  EXPECT_EQ(*c, example_configuration());
  EXPECT_EQ(db().get_configuration("E5F6A7B8").value(), std::nullopt);
  // UIDs are compared as stored, letter case included.
  EXPECT_EQ(db().get_configuration("a1b2c3d4").value(), std::nullopt);
}

TEST_F(ConfigurationQueryTest, NullTextsReadAsEmptyAndJsonMayBeFollowedByWhiteSpace) {
  // The list column becomes a blank, an empty array, a blank, then carriage return, line feed and
  // tab, so white space is tried on both sides of the value. No WHERE is needed, as the table
  // holds one row.
  run("UPDATE configuration SET organization_name = NULL, logo = NULL, "
      "supported_languages = ' [] ' || char(13, 10, 9);");
  Configuration expected = example_configuration();
  expected.organization_name = "";
  expected.logo = "";
  expected.supported_languages = {};
  EXPECT_EQ(db().get_configuration("A1B2C3D4").value(), expected);
}

// A column of the wrong storage type is refused before its content is parsed as JSON, and both
// faults are reported under the column's name. The JSON positions count from 1: in ["sr",1] the
// number is the 7th character, and in the endpoints text without root the closing brace, where the
// missing field is noticed, is the 55th.
TEST_F(ConfigurationQueryTest, ColumnsThatDoNotReadFailTheQueryNamingTheFirstOfThem) {
  struct Case {
    // A SET fragment, spliced into the UPDATE as it stands, so a case can damage several columns
    // at once.
    std::string update;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"endpoints = NULL",
       "error occurred while decoding column \"endpoints\": mismatched types; expected TEXT, found NULL"},
      {"endpoints = '{'",
       "error occurred while decoding column \"endpoints\": EOF while parsing an object at line 1 "
       "column 1"},
      {R"(endpoints = '{"taxpayerAdminPortal":"a","taxCoreApi":"b","vsdc":"c"}')",
       "error occurred while decoding column \"endpoints\": missing field `root` at line 1 column 55"},
      {"endpoints = x'7b7d'",
       "error occurred while decoding column \"endpoints\": mismatched types; expected TEXT, found BLOB"},
      {R"(supported_languages = '["sr",1]')",
       "error occurred while decoding column \"supported_languages\": invalid type: integer `1`, expected a string "
       "at line 1 column 7"},
      {R"(supported_languages = '"en"')",
       "error occurred while decoding column \"supported_languages\": invalid type: string \"en\", expected a "
       "sequence at line 1 column 4"},
      {"supported_languages = NULL",
       "error occurred while decoding column \"supported_languages\": mismatched types; expected TEXT, found NULL"},
      {"logo = x'00'", "error occurred while decoding column \"logo\": mismatched types; expected TEXT, found BLOB"},
      // Read in the record's order: street comes before endpoints and ends the decoding.
      {"street = x'00', endpoints = NULL",
       "error occurred while decoding column \"street\": mismatched types; expected TEXT, found BLOB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.update);
    // A fresh row for the next case: damage left from an earlier one, such as a NULL in endpoints,
    // would be met first and hide the fault in supported_languages.
    run("DELETE FROM configuration;");
    insert_row();
    run("UPDATE configuration SET " + c.update + ";");
    auto r = db().get_configuration("A1B2C3D4");
    ASSERT_FALSE(r.has_value());
    // Malformed JSON inside a configuration column also counts as an Sql failure, because it is
    // reported as a column that could not be decoded. The tax rate reader below differs: it gives
    // Json for the same kind of fault.
    EXPECT_EQ(r.error().kind(), LpfrError::Kind::Sql);
    EXPECT_EQ(failure_text(r), c.expected);
  }
}

TEST_F(ConfigurationQueryTest, TheDecoderReadsByNameWhateverTheColumnOrderAndTakesANullUidAsAbsent) {
  auto c = db().connection();
  ASSERT_TRUE(c.has_value());
  // The columns come in the exact reverse of the record's field order, so a decoder that went by
  // position would put texts into the wrong fields. The uid is replaced by NULL under the same
  // name.
  auto row = (*c)->fetch_optional(
      "SELECT supported_languages, ntp_server, logo, environment_name, endpoints, country, city, street, "
      "server_time_zone, organization_name, NULL AS uid FROM configuration");
  // Two levels are checked: the query ran, and it found a row.
  ASSERT_TRUE(row.has_value() && row->has_value());
  Configuration expected = example_configuration();
  // The uid is an optional field, so its NULL becomes nullopt, unlike organization_name and logo,
  // whose NULL reads as an empty text.
  expected.uid = std::nullopt;
  auto decoded = configuration_from_row(**row);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().message;
  EXPECT_EQ(*decoded, expected);
}

// ---- Tax rates

constexpr std::string_view kGroup4 = R"({"validFrom":"2023-01-01T00:00:00+00:00","groupId":4,"taxCategories":[]})";
// Compared with the stored column byte for byte, so key order, the missing blanks and the number
// form all matter: 20.0 keeps its decimal part, and the label Ђ is written as itself, not as an
// escape.
constexpr std::string_view kGroup5 =
    R"({"validFrom":"2024-01-01T00:00:00+00:00","groupId":5,"taxCategories":[)"
    R"({"name":"VAT","categoryType":0,"taxRates":[{"rate":20.0,"label":"Ђ"},{"rate":10.5,"label":"Е"}],"orderId":1},)"
    R"({"name":"Excise","categoryType":2,"taxRates":[{"rate":0.25,"label":"F"}],"orderId":4}]})";

// The parsed form of kGroup4; its empty category list must be written as [] and not left out.
TaxRateGroup group4() { return TaxRateGroup{"2023-01-01T00:00:00+00:00", 4, {}}; }

// The parsed form of kGroup5. The braces follow the JSON keys in order: name, categoryType, the
// rate and label pairs, then orderId.
TaxRateGroup group5() {
  return TaxRateGroup{"2024-01-01T00:00:00+00:00",
                      5,
                      {
                          TaxCategoryInfo{"VAT", 0, {{20.0, "Ђ"}, {10.5, "Е"}}, 1},
                          TaxCategoryInfo{"Excise", 2, {{0.25, "F"}}, 4},
                      }};
}

// Checks the writer against literal text first and the reader second, so an error made alike in
// both cannot cancel itself out.
TEST_F(RecordQueriesTest, StoredTaxRatesAreCompactJsonAndReadBack) {
  run(kTaxpayerA);
  // A taxpayer row alone gives no rates: the result is a success without a value.
  EXPECT_EQ(db().get_tax_rates("A1B2C3D4").value(), std::nullopt);
  const TaxRates rates{group5(), {group4(), group5()}};
  // The second argument is in nanoseconds: 7,000,000 of them are 7 milliseconds, which the stored
  // time shows as .007.
  at(0, 7'000'000);
  ASSERT_TRUE(db().store_tax_rates("A1B2C3D4", rates).has_value());
  EXPECT_EQ(query("SELECT id, uid, current_tax_rates, all_tax_rates, updated_at FROM tax_rates"),
            (Rows{{"1", "A1B2C3D4", std::string(kGroup5), "[" + std::string(kGroup4) + "," + std::string(kGroup5) + "]",
                   "2024-05-01T10:00:00.007+00:00"}}));
  EXPECT_EQ(db().get_tax_rates("A1B2C3D4").value(), rates);
}

// The id staying 1 shows that the existing row is updated rather than a second one added. The time
// moves from 10:00 to 11:00 with the 3600 seconds set on the clock, and both JSON columns take the
// new values.
TEST_F(RecordQueriesTest, StoringTaxRatesAgainReplacesTheUidsOneRowAndAnEmptyListIsAnEmptyArray) {
  run(kTaxpayerA);
  at(0);
  ASSERT_TRUE(db().store_tax_rates("A1B2C3D4", TaxRates{group5(), {group4(), group5()}}).has_value());
  at(3600);
  ASSERT_TRUE(db().store_tax_rates("A1B2C3D4", TaxRates{group4(), {}}).has_value());
  EXPECT_EQ(query("SELECT id, current_tax_rates, all_tax_rates, updated_at FROM tax_rates"),
            (Rows{{"1", std::string(kGroup4), "[]", "2024-05-01T11:00:00+00:00"}}));
  EXPECT_EQ(db().get_tax_rates("A1B2C3D4").value(), (TaxRates{group4(), {}}));
}

// Code 787 is SQLite's extended code for a foreign key violation. The count afterwards shows that
// the refused store left no row behind.
TEST_F(RecordQueriesTest, TaxRatesOfAUidWithoutTaxpayerRowAreRefusedByTheForeignKey) {
  auto r = db().store_tax_rates("E5F6A7B8", TaxRates{group4(), {group4()}});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), LpfrError::Kind::Sql);
  EXPECT_EQ(failure_text(r), "error returned from database: (code: 787) FOREIGN KEY constraint failed");
  EXPECT_EQ(query("SELECT count(*) FROM tax_rates"), Rows{{"0"}});
  // A deactivated card keeps its row, so its rates can still be stored.
  run(kTaxpayerA);
  // Deactivation leaves the parent row in the table, and the foreign key asks for its existence,
  // not for its active flag.
  ASSERT_TRUE(db().deactivate_taxpayer("A1B2C3D4").has_value());
  EXPECT_TRUE(db().store_tax_rates("A1B2C3D4", TaxRates{group4(), {}}).has_value());
}

// Two kinds of failure are told apart. A column of the wrong storage type is an Sql failure that
// names the column, while a text that is not the expected JSON is a Json failure carrying just the
// parser's message and position. For example, the cut text {"validFrom":"x" ends after 16
// characters, hence column 16.
TEST_F(RecordQueriesTest, StoredTaxRatesThatDoNotReadFailWithTheReadersText) {
  run(kTaxpayerA);
  struct Case {
    std::string current;  // SQL expressions of the two columns
    std::string all;
    LpfrError::Kind kind;
    std::string expected;
  };
  // kGroup4 as an SQL text literal. Plain quotes around it are enough because the JSON holds no
  // single quote.
  const std::string g4 = "'" + std::string(kGroup4) + "'";
  const std::vector<Case> cases = {
      {R"('{"validFrom":"x"')", "'[]'", LpfrError::Kind::Json, "EOF while parsing an object at line 1 column 16"},
      // The group in effect is read first; a list is its positional form, here without its three fields.
      {"'[]'", "'['", LpfrError::Kind::Json,
       "invalid length 0, expected struct TaxRateGroup with 3 elements at line 1 column 2"},
      {g4, "'{}'", LpfrError::Kind::Json, "invalid type: map, expected a sequence at line 1 column 1"},
      {g4, R"('[{"validFrom":"x","groupId":1}]')", LpfrError::Kind::Json,
       "missing field `taxCategories` at line 1 column 30"},
      {g4, "'[] x'", LpfrError::Kind::Json, "trailing characters at line 1 column 4"},
      {"x'7b7d'", "'[]'", LpfrError::Kind::Sql,
       "error occurred while decoding column \"current_tax_rates\": mismatched types; expected TEXT, found BLOB"},
      {g4, "x'5b5d'", LpfrError::Kind::Sql,
       "error occurred while decoding column \"all_tax_rates\": mismatched types; expected TEXT, found BLOB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.current + " / " + c.all);
    // The two expressions are spliced in unbound, so a case can supply a BLOB literal as well as a
    // text. The 't' is no real time, yet get_tax_rates reads such a row without complaint at the
    // end of this test.
    run("DELETE FROM tax_rates; INSERT INTO tax_rates (uid, current_tax_rates, all_tax_rates, updated_at) "
        "VALUES ('A1B2C3D4', " +
        c.current + ", " + c.all + ", 't');");
    auto r = db().get_tax_rates("A1B2C3D4");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), c.kind);
    EXPECT_EQ(failure_text(r), c.expected);
  }
  // Only blanks, tabs and line ends may follow the value.
  run("DELETE FROM tax_rates; INSERT INTO tax_rates (uid, current_tax_rates, all_tax_rates, updated_at) "
      "VALUES ('A1B2C3D4', " +
      g4 + " || char(32, 9, 13, 10), '[]', 't');");
  // A space, tab, carriage return and line feed after the value are accepted, where the x in the
  // case "[] x" above was refused at column 4.
  EXPECT_EQ(db().get_tax_rates("A1B2C3D4").value(), (TaxRates{group4(), {}}));
}

// ---- Taxpayer rows

TaxpayerInfo taxpayer(std::string uid, std::string organization) {
  // The fixed values repeat those of kTaxpayerA and of the SQL inserts below, so a row written by
  // SQL compares equal to this record once its UID and organization match.
  return TaxpayerInfo{std::move(uid),          "100200300", "Shop One", "Ana",    "Anić", "Retail",
                      std::move(organization), "Bulevar 1", "Beograd",  "Srbija", "RS"};
}

TEST_F(RecordQueriesTest, TheActiveTaxpayerIsTheActiveRowUpdatedLast) {
  // With no taxpayer rows at all, the answer is an empty success.
  EXPECT_EQ(db().get_active_taxpayer().value(), std::nullopt);
  auto c = db().connection();
  ASSERT_TRUE(c.has_value());
  // Writes updated_at and active directly, past the store's clock and its rule of one active row.
  // That allows two active rows at once, which store_taxpayer_info would not leave behind.
  const auto add = [&](std::string_view uid, std::string_view organization, std::string_view updated_at, int active) {
    auto r = (*c)->execute(
        "INSERT INTO taxpayer_info (uid, tin, common_name, given_name, surname, organizational_unit, organization, "
        "street, locality, state, country, created_at, updated_at, active) "
        "VALUES (?, '100200300', 'Shop One', 'Ana', 'Anić', 'Retail', ?, 'Bulevar 1', 'Beograd', 'Srbija', 'RS', "
        "'2024-01-01T00:00:00+00:00', ?, ?)",
        uid, organization, updated_at, active);
    ASSERT_TRUE(r.has_value()) << r.error().message;
  };
  // This row carries the latest time of the three but is inactive, so it must stay out of the
  // answer here and after the other two are added.
  add("A1B2C3D4", "First d.o.o.", "2024-05-01T10:00:00.500+00:00", 0);
  EXPECT_EQ(db().get_active_taxpayer().value(), std::nullopt);
  // Two active rows: the later update wins, not the later row. A whole second sorts before a fraction
  // of it, so the store's time form orders as text.
  add("E5F6A7B8", "Second d.o.o.", "2024-05-01T10:00:00.250+00:00", 1);
  // In text order the times part at the character after the seconds: "+" sorts before ".", so
  // 10:00:00+00:00 comes before 10:00:00.250+00:00. This row is inserted last and still loses.
  add("C9D0E1F2", "Third d.o.o.", "2024-05-01T10:00:00+00:00", 1);
  EXPECT_EQ(db().get_active_taxpayer().value(), taxpayer("E5F6A7B8", "Second d.o.o."));
  // With the winner switched off, the remaining active row takes its place.
  ASSERT_TRUE(db().deactivate_taxpayer("E5F6A7B8").has_value());
  EXPECT_EQ(db().get_active_taxpayer().value(), taxpayer("C9D0E1F2", "Third d.o.o."));
}

TEST_F(RecordQueriesTest, AnActiveTaxpayerRowThatDoesNotReadNamesItsFirstBadColumn) {
  run(kTaxpayerA);
  // Both columns are damaged, and country is set first in the statement, yet surname is reported:
  // the decoder's field order decides, not the order of the SET list.
  run("UPDATE taxpayer_info SET country = x'5253', surname = x'00';");
  auto r = db().get_active_taxpayer();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), LpfrError::Kind::Sql);
  EXPECT_EQ(failure_text(r),
            "error occurred while decoding column \"surname\": mismatched types; expected TEXT, found BLOB");
}

TEST_F(RecordQueriesTest, StoringATaxpayerMakesItTheOnlyActiveRowAndKeepsTheFirstCreationTime) {
  at(0);
  ASSERT_TRUE(db().store_taxpayer_info(taxpayer("A1B2C3D4", "First d.o.o.")).has_value());
  // SELECT * also pins the table's own layout, from the id in front to the active flag at the end.
  // On a first store, created_at and updated_at are equal.
  EXPECT_EQ(query("SELECT * FROM taxpayer_info"),
            (Rows{{"1", "A1B2C3D4", "100200300", "Shop One", "Ana", "Anić", "Retail", "First d.o.o.", "Bulevar 1",
                   "Beograd", "Srbija", "RS", "2024-05-01T10:00:00+00:00", "2024-05-01T10:00:00+00:00", "1"}}));
  // A minute later a second card is stored, and that alone must switch the first one off.
  at(60);
  ASSERT_TRUE(db().store_taxpayer_info(taxpayer("E5F6A7B8", "Second d.o.o.")).has_value());
  EXPECT_EQ(db().get_active_taxpayer().value(), taxpayer("E5F6A7B8", "Second d.o.o."));

  // The first card comes back with a changed certificate: its row is updated in place.
  at(120, 1'000);
  TaxpayerInfo again = taxpayer("A1B2C3D4", "Renamed d.o.o.");
  again.tin = "100200399";
  again.street = "Nova 2";
  ASSERT_TRUE(db().store_taxpayer_info(again).has_value());
  // Row 1 keeps its id and its created_at of 10:00 while the certificate fields change. Row 2
  // loses its active flag but keeps updated_at at 10:01, so being replaced by another card does
  // not count as an update of the row.
  EXPECT_EQ(query("SELECT id, uid, tin, organization, street, created_at, updated_at, active FROM taxpayer_info "
                  "ORDER BY id"),
            (Rows{{"1", "A1B2C3D4", "100200399", "Renamed d.o.o.", "Nova 2", "2024-05-01T10:00:00+00:00",
                   "2024-05-01T10:02:00.000001+00:00", "1"},
                  {"2", "E5F6A7B8", "100200300", "Second d.o.o.", "Bulevar 1", "2024-05-01T10:01:00+00:00",
                   "2024-05-01T10:01:00+00:00", "0"}}));
  EXPECT_EQ(db().get_active_taxpayer().value(), again);
}

TEST_F(RecordQueriesTest, AFailedTaxpayerStoreChangesNothing) {
  at(0);
  ASSERT_TRUE(db().store_taxpayer_info(taxpayer("A1B2C3D4", "First d.o.o.")).has_value());
  // RAISE(ABORT) undoes just the failing INSERT and leaves an open transaction standing, so the
  // first card stays active only if the store rolls back its whole transaction. Code 1811 is
  // SQLite's extended code for a constraint raised by a trigger.
  run("CREATE TRIGGER no_new_card BEFORE INSERT ON taxpayer_info BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  at(60);
  auto r = db().store_taxpayer_info(taxpayer("E5F6A7B8", "Second d.o.o."));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), LpfrError::Kind::Sql);
  EXPECT_EQ(failure_text(r), "error returned from database: (code: 1811) refused");
  // The first card's deactivation went back with the refused insert.
  EXPECT_EQ(query("SELECT uid, active, updated_at FROM taxpayer_info"),
            (Rows{{"A1B2C3D4", "1", "2024-05-01T10:00:00+00:00"}}));
  EXPECT_EQ(db().get_active_taxpayer().value(), taxpayer("A1B2C3D4", "First d.o.o."));
}

// Uses the store's writers alone: the row made by store_taxpayer_info satisfies the foreign key of
// the rates, and storing the same card a second time must leave those rates readable.
TEST_F(RecordQueriesTest, ATaxpayerRowIsTheParentOfTheUidsTaxRates) {
  at(0);
  ASSERT_TRUE(db().store_taxpayer_info(taxpayer("A1B2C3D4", "First d.o.o.")).has_value());
  ASSERT_TRUE(db().store_tax_rates("A1B2C3D4", TaxRates{group5(), {group5()}}).has_value());
  // Reconnecting updates the parent row in place, so the rates stay attached to it.
  at(60);
  ASSERT_TRUE(db().store_taxpayer_info(taxpayer("A1B2C3D4", "First d.o.o.")).has_value());
  EXPECT_EQ(db().get_tax_rates("A1B2C3D4").value(), (TaxRates{group5(), {group5()}}));
}

}  // namespace
}  // namespace lpfr
