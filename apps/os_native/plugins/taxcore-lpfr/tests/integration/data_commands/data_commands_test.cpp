// The store statistics and TaxCore data commands through the command table, on a processor set up on
// a fresh folder; TaxCore is the double on loopback.
#include <gtest/gtest.h>

#include <string>

#include "support/lpfr_bench.hpp"

namespace tl {
// Readable failures of the command answers: the text or the error.
inline void PrintTo(const expected<std::string, std::string>& a, std::ostream* os) {
  *os << (a ? "ok " + *a : "error " + a.error());
}
}  // namespace tl

namespace lpfr {
namespace {

// Needs no simulated card: tests write the rows they need straight into the database and then ask
// through the command table. The fixture starts on a fresh folder each time, so counts begin at
// zero.
class DataCommands : public testing::LpfrBench {
 protected:
  void SetUp() override {
    // Keeps a proxy configured in the environment from catching the requests to the double on
    // loopback. It is set before the application starts.
    setenv("NO_PROXY", "127.0.0.1", 1);
    make_dir("lpfr-data-commands");
    start_app({});
  }

  void exec(const std::string& sql) {
    auto conn = db_->connection();
    ASSERT_TRUE(conn);
    ASSERT_TRUE((*conn)->execute_batch(sql)) << sql;
  }

  // The values are joined into the SQL text without quoting, so they must not contain a single
  // quote. `active` is 1 for the card in use and 0 for others.
  void add_taxpayer(const std::string& uid, int active) {
    exec("INSERT INTO taxpayer_info (uid, tin, common_name, given_name, surname, organizational_unit, organization, "
         "street, locality, state, country, created_at, updated_at, active) VALUES ('" +
         uid + "', '123456789', 'cn', 'g', 's', 'ou', 'o', 'st', 'l', 'state', 'RS', '2026-01-01T00:00:00+00:00', "
               "'2026-01-01T00:00:00+00:00', " +
         std::to_string(active) + ")");
  }

  // An invoice row is written without a uid, which is why the statistics count invoices across all
  // cards.
  void add_invoice(const std::string& status) {
    exec("INSERT INTO invoices (invoice_type, transaction_type, payment, items, created_at, status) VALUES (0, 0, "
         "'[]', '[]', '2026-01-01T00:00:00+00:00', '" +
         status + "')");
  }

  // An empty uid is stored as NULL. A row with the empty text as its uid, which the statistics
  // treat differently, has to be inserted by hand.
  void add_package(const std::string& uid, const std::string& status) {
    exec("INSERT INTO audit_packages (key, iv, payload, created_at, status, uid) VALUES ('k', 'i', 'p', "
         "'2026-01-01T00:00:00+00:00', '" +
         status + "', " + (uid.empty() ? std::string("NULL") : "'" + uid + "'") + ")");
  }
};

TEST_F(DataCommands, AnEmptyStoreCountsNothing) {
  EXPECT_EQ(call("get_db_stats"),
            commands::Answer(R"({"total_invoices":0,"pending_invoices":0,"total_audit_packages":0,)"
                             R"("pending_audit_packages":0,"failed_audit_packages":0})"));
}

TEST_F(DataCommands, PackageCountsAreTheActiveCardsAndInvoiceCountsEveryCards) {
  add_taxpayer("AAAA1111", 1);
  add_taxpayer("BBBB2222", 0);
  add_invoice("pending");
  add_invoice("pending");
  add_invoice("verified");
  add_package("AAAA1111", "pending");
  add_package("AAAA1111", "failed");
  add_package("AAAA1111", "verified");
  add_package("AAAA1111", "audited");
  add_package("BBBB2222", "pending");
  add_package("BBBB2222", "failed");
  // The total covers all six packages, but pending and failed count those of AAAA1111 alone, one
  // each. Its verified and audited packages show up in the total and nowhere else.
  EXPECT_EQ(call("get_db_stats"),
            commands::Answer(R"({"total_invoices":3,"pending_invoices":2,"total_audit_packages":6,)"
                             R"("pending_audit_packages":1,"failed_audit_packages":1})"));
}

TEST_F(DataCommands, WithoutAnActiveTaxpayerOnlyPackagesOfTheEmptyUidCount) {
  add_taxpayer("AAAA1111", 0);
  add_package("AAAA1111", "pending");
  add_package("", "pending");  // NULL uid: not the empty text either
  exec("INSERT INTO audit_packages (key, iv, payload, created_at, status, uid) VALUES ('k', 'i', 'p', "
       "'2026-01-01T00:00:00+00:00', 'failed', '')");
  // With no active taxpayer the uid compared is the empty text. The failed package with uid ''
  // matches, while the NULL one does not, since NULL equals nothing in SQL. That gives 0 pending
  // and 1 failed out of 3.
  EXPECT_EQ(call("get_db_stats"),
            commands::Answer(R"({"total_invoices":0,"pending_invoices":0,"total_audit_packages":3,)"
                             R"("pending_audit_packages":0,"failed_audit_packages":1})"));
}

TEST_F(DataCommands, AFailingCountAnswersTheSqlLayersText) {
  exec("DROP TABLE audit_packages");
  auto a = call("get_db_stats");
  ASSERT_FALSE(a);
  // Looks for the part of the message that comes from SQLite, so the test does not depend on any
  // wording put around it.
  EXPECT_NE(a.error().find("no such table: audit_packages"), std::string::npos) << a.error();
}

TEST_F(DataCommands, ConfigurationComesFromTheActiveTaxpayersRow) {
  // The refusals follow the order of the lookups: without an active taxpayer there is no uid to
  // search by, and with one the configuration row itself is still missing.
  EXPECT_EQ(call("get_configuration"),
            commands::Answer(tl::unexpected(
                std::string("Smartcard error: No taxpayer info found in database. Please connect first."))));
  add_taxpayer("AAAA1111", 1);
  EXPECT_EQ(call("get_configuration"),
            commands::Answer(tl::unexpected(
                std::string("Smartcard error: No configuration found in database. Please connect first."))));
  // Endpoints and languages are stored as JSON text in one column each and come back as an object
  // and an array. Street and logo are left NULL on purpose.
  exec("INSERT INTO configuration (uid, organization_name, server_time_zone, street, city, country, endpoints, "
       "environment_name, logo, ntp_server, supported_languages, updated_at) VALUES ('AAAA1111', 'Org', "
       "'Europe/Belgrade', NULL, 'Beograd', 'RS', '{\"taxpayerAdminPortal\":\"https://portal\",\"taxCoreApi\":"
       "\"https://api\",\"vsdc\":\"https://vsdc\",\"root\":\"https://root\"}', 'Sandbox', NULL, 'time.example', '[\"sr-Cyrl-RS\",\"en-US\"]', "
       "'2026-01-01T00:00:00+00:00')");
  EXPECT_EQ(call("get_configuration"),
            commands::Answer(
                // A NULL text column reads as the empty text.
                R"({"uid":"AAAA1111","organizationName":"Org","serverTimeZone":"Europe/Belgrade","street":"",)"
                R"("city":"Beograd","country":"RS","endpoints":{"taxpayerAdminPortal":"https://portal",)"
                R"("taxCoreApi":"https://api","vsdc":"https://vsdc","root":"https://root"},"environmentName":"Sandbox","logo":"","ntpServer":"time.example",)"
                R"("supportedLanguages":["sr-Cyrl-RS","en-US"]})"));
}

TEST_F(DataCommands, WithoutAnApiAddressTaxcoreIsNotAsked) {
  // The address is normally learned by connecting, which this fixture never does. No double is
  // started either, so the refusal has to come before any request.
  const auto refused =
      commands::Answer(tl::unexpected(std::string("Smartcard error: API URL not available. Please connect first.")));
  EXPECT_EQ(call("get_tax_rates"), refused);
  EXPECT_EQ(call("get_environments"), refused);
}

TEST_F(DataCommands, TaxRatesAndEnvironmentsAreTaxcoresAnswersUnchangedAndNotStored) {
  auto pki = testing::test_pki();
  ASSERT_TRUE(pki);
  taxcore_api::ClientSettings s;
  s.ca_bundle = pki->file("ca.pem");
  taxcore_api::set_client_settings(s);
  auto sim = testing::Sim::start(*pki, {});
  ASSERT_TRUE(sim);
  // Stands in for a connect, which would have set the address. The trailing slash matches the form
  // that the connect tests get from the card certificate.
  card_->set_api_url(sim->base_url() + "/");

  const std::string group =
      R"({"validFrom":"2026-01-01T00:00:00+00:00","groupId":7,"taxCategories":[{"name":"VAT","categoryType":0,)"
      R"("taxRates":[{"rate":20.0,"label":"A"}],"orderId":1}]})";
  sim->script("tax-rates", "answer", 200, R"({"currentTaxRates":)" + group + R"(,"allTaxRates":[)" + group + "]}");
  auto rates = call("get_tax_rates");
  ASSERT_TRUE(rates) << rates.error();
  // Compared as text, so key order and number format count too: a rate of 20.0 must not come back
  // as 20.
  EXPECT_EQ(*rates, R"({"currentTaxRates":)" + group + R"(,"allTaxRates":[)" + group + "]}");

  sim->script("environments", "answer", 200,
              R"([{"name":"Sandbox","url":"https://sb","description":"test","environmentName":"SB"}])");
  EXPECT_EQ(call("get_environments"),
            commands::Answer(R"([{"name":"Sandbox","url":"https://sb","description":"test","environmentName":"SB"}])"));

  sim->script("tax-rates", "answer", 503, "down");
  // The error joins the status code, its reason phrase and the body of the answer, here "down".
  EXPECT_EQ(call("get_tax_rates"), commands::Answer(tl::unexpected(std::string(
                                       "Smartcard error: Tax rates request failed with status: 503 Service "
                                       "Unavailable - down"))));

  auto conn = state_->database()->connection();
  ASSERT_TRUE(conn);
  auto row = (*conn)->fetch_optional("SELECT COUNT(*) AS n FROM tax_rates");
  ASSERT_TRUE(row && *row);
  // Asking through this command leaves the table empty even after a successful answer, unlike
  // connect, which stores the rates it fetches.
  EXPECT_EQ(*(*row)->int64("n"), 0);
}

}  // namespace
}  // namespace lpfr
