// The environment-parameters and attention endpoints.
#include <gtest/gtest.h>

#include "support/api_log_capture.hpp"
#include "support/fake_backend.hpp"
#include "server/environment.hpp"

namespace lpfr::pos_api {
namespace {

using testing::ApiLogCapture;
using testing::ApiLogLine;
using testing::FakeBackend;

// The uid is set here but does not belong to the record, so it must be absent from the expected
// JSON. The empty logo must stay in it as an empty string.
Configuration configuration() {
  Configuration c;
  c.uid = "ABCD1234";
  c.organization_name = "Prodavnica d.o.o.";
  c.server_time_zone = "Central Europe Standard Time";
  c.street = "Knez Mihailova 1";
  c.city = "Beograd";
  c.country = "RS";
  c.endpoints.taxpayer_admin_portal = "https://tap.example/";
  c.endpoints.tax_core_api = "https://api.example/";
  c.endpoints.vsdc = "https://vsdc.example/";
  c.endpoints.root = "https://example/";
  c.environment_name = "Sandbox";
  c.logo = "";
  c.ntp_server = "time.example";
  c.supported_languages = {"sr-Cyrl-RS", "en-US"};
  return c;
}

TEST(EnvironmentParameters, RecordKeysAndEndpointsInByteOrder) {
  // Only the endpoints are sorted, and by byte: "taxCoreApi" comes before "taxpayerAdminPortal"
  // because an upper-case C is lower than a p. The other keys follow the order of the record.
  EXPECT_EQ(EnvironmentParameters::from_configuration(configuration()).to_json(),
            R"({"organizationName":"Prodavnica d.o.o.","serverTimeZone":"Central Europe Standard Time",)"
            R"("street":"Knez Mihailova 1","city":"Beograd","country":"RS","environmentName":"Sandbox","logo":"",)"
            R"("ntpServer":"time.example","supportedLanguages":["sr-Cyrl-RS","en-US"],)"
            R"("endpoints":{"root":"https://example/","taxCoreApi":"https://api.example/",)"
            R"("taxpayerAdminPortal":"https://tap.example/","vsdc":"https://vsdc.example/"}})");
}

struct Refusal {
  std::string name;
  bool connected;
  bool present;
  bool pin_verified;
  std::string code;
};

TEST(EnvironmentParametersHandler, CardThenPinThenConfiguration) {
  // The first case has its PIN marked as verified and still gets 1300, which puts the card check
  // before the PIN check. In the last case a connection alone counts as a card, so the refusal is
  // 1500 and not 1300.
  const std::vector<Refusal> cases = {
      {"no card", false, false, true, "1300"},
      {"card, PIN not verified", false, true, false, "1500"},
      {"connected, PIN not verified", true, false, false, "1500"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeBackend b;
    b.connected = c.connected;
    b.present = c.present;
    b.probe_finds_card = true;  // never probed here
    b.pin_verified = c.pin_verified;
    // A usable configuration is in place, so the refusal can only come from the card or the PIN.
    b.configuration = configuration();
    const auto r = environment_parameters_handler(b);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().codes, std::vector<std::string>{c.code});
  }
}

TEST(EnvironmentParametersHandler, NoConfigurationIs2400WithAWarning) {
  ApiLogCapture log;
  FakeBackend b;
  b.connected = true;
  b.pin_verified = true;
  // The look-up itself fails here. The client gets the fixed 2400 message, and the cause goes to
  // the log alone.
  b.configuration = tl::unexpected(LpfrError::smartcard("No configuration found in database. Please connect first."));
  const auto r = environment_parameters_handler(b);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().codes, std::vector<std::string>{"2400"});
  EXPECT_EQ(r.error().message, "SDC device is not fully configured");
  // Exactly one line is expected, because the refusal is not turned into a response here and so
  // adds no Warn line of its own.
  EXPECT_EQ(log.lines(), (std::vector<ApiLogLine>{
                             {spdlog::level::warn,
                              "environment parameters unavailable: Smartcard error: No configuration found in database. "
                              "Please connect first."}}));
}

TEST(EnvironmentParametersHandler, AnswersTheRecord) {
  FakeBackend b;
  // Presence and a verified PIN are enough; connected is left unset on purpose of showing that.
  b.present = true;
  b.pin_verified = true;
  b.configuration = configuration();
  const auto r = environment_parameters_handler(b);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->headers.first("content-type"), "application/json");
  EXPECT_EQ(r->body, EnvironmentParameters::from_configuration(configuration()).to_json());
  // The record comes from the stored configuration, so the request must not cost a card exchange.
  EXPECT_EQ(b.card_commands, 0);
}

TEST(Attention, EmptyAnswer) {
  const auto res = attention_handler();
  EXPECT_EQ(res.status, 200);
  EXPECT_TRUE(res.body.empty());
  // The answer has no body, and so no content type either.
  EXPECT_TRUE(res.headers.all().empty());
}

}  // namespace
}  // namespace lpfr::pos_api
