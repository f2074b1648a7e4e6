/*
 * Checks the JSON forms of the configuration with its endpoints, the environment list and the
 * token. Fixtures are read into structs and written back, then compared with a second fixture,
 * since the text received and the text handed on differ in form. Refusals go through a helper that
 * yields the message, which is compared in full with its position. Many refused texts have several
 * faults, so the tables also fix which fault is reported first.
 */
#include "models/taxcore_records.hpp"

#include <gtest/gtest.h>

#include <string>

#include "json/writer.hpp"
#include "test_data.hpp"

namespace lpfr {
namespace {

using testing::read_test_data;

// Gives the message of a refusal, or a marker that no message equals when the text was accepted.
// The unnamed namespace keeps this copy local, so the helper of the same name in the command tests
// does not clash with it.
template <class T>
std::string error_of(const Result<T>& r) {
  if (r) {
    return "(accepted)";
  }
  EXPECT_EQ(r.error().kind(), LpfrError::Kind::Json);
  return r.error().display();
}

TEST(ConfigurationJson, PayloadIsWrittenBackAsTheCommandResult) {
  auto c = parse_configuration_json(read_test_data("taxcore/configuration_payload.json"));
  ASSERT_TRUE(c.has_value()) << c.error().display();
  // The fixture carries no uid, and that is accepted because uid is optional. The logo is a
  // required string and may be empty, so "" is a value here and not a sign of absence.
  EXPECT_FALSE(c->uid.has_value());
  EXPECT_EQ(c->logo, "");
  EXPECT_EQ(c->endpoints.tax_core_api, "https://api.sandbox.example/");
  EXPECT_EQ(c->to_response_json(), read_test_data("taxcore/configuration_response.json"));

  // Puts a uid in front of the fixture: substr(1) drops its opening brace and the new prefix
  // supplies one. This works as long as the fixture begins directly with the brace.
  auto with_uid = parse_configuration_json(R"({"uid":"AB12CD34",)" +
                                           read_test_data("taxcore/configuration_payload.json").substr(1));
  ASSERT_TRUE(with_uid.has_value()) << with_uid.error().display();
  EXPECT_EQ(with_uid->uid, "AB12CD34");
  EXPECT_TRUE(with_uid->to_response_json().starts_with(R"({"uid":"AB12CD34","organizationName":)"));
}

// The text is compact and lists its members in declaration order, so it must come back unchanged.
// That shows an empty uid is written as null and not dropped, and an empty language list as [].
TEST(ConfigurationJson, NullUidAndEmptyLanguages) {
  const std::string text =
      R"({"uid":null,"organizationName":"O","serverTimeZone":"Z","street":"S","city":"C","country":"RS",)"
      R"("endpoints":{"taxpayerAdminPortal":"p","taxCoreApi":"a","vsdc":"v","root":"r"},)"
      R"("environmentName":"E","logo":"L","ntpServer":"N","supportedLanguages":[]})";
  auto c = parse_configuration_json(text);
  ASSERT_TRUE(c.has_value()) << c.error().display();
  EXPECT_FALSE(c->uid.has_value());
  EXPECT_TRUE(c->supported_languages.empty());
  EXPECT_EQ(c->to_response_json(), text);
}

// The eleven entries follow the declaration order, and the endpoints are themselves an array of
// four inside it. Giving each entry its own letter makes a shifted field visible: "n" is the tenth
// entry and must land in ntp_server.
TEST(ConfigurationJson, PositionalForm) {
  auto c = parse_configuration_json(R"([null,"o","t","s","c","r",["p","a","v","r"],"e","l","n",[]])");
  ASSERT_TRUE(c.has_value()) << c.error().display();
  EXPECT_FALSE(c->uid.has_value());
  EXPECT_EQ(c->organization_name, "o");
  EXPECT_EQ(c->endpoints, (ConfigurationEndpoints{"p", "a", "v", "r"}));
  EXPECT_EQ(c->ntp_server, "n");
}

TEST(ConfigurationJson, Refusals) {
  struct Case {
    std::string text;
    const char* error;
  };
  std::string capitalised = read_test_data("taxcore/configuration_payload.json");
  // 18 is the length of the key with both quotes. Were the key not in the fixture, find would
  // return npos and replace would throw.
  capitalised.replace(capitalised.find("\"organizationName\""), 18, "\"OrganizationName\"");
  const Case cases[] = {
      {R"({"logo":null})", "invalid type: null, expected a string at line 1 column 12"},
      {R"({"ntpServer":null})", "invalid type: null, expected a string at line 1 column 17"},
      {R"({"uid":5})", "invalid type: integer `5`, expected a string at line 1 column 8"},
      {R"({"supportedLanguages":["sr",5]})", "invalid type: integer `5`, expected a string at line 1 column 29"},
      {R"({"supportedLanguages":"sr"})", "invalid type: string \"sr\", expected a sequence at line 1 column 26"},
      {R"({"city":"a","city":"a"})", "duplicate field `city` at line 1 column 18"},
      {R"({"endpoints":"x"})",
       "invalid type: string \"x\", expected struct ConfigurationEndpoints at line 1 column 16"},
      {R"({"endpoints":null})", "invalid type: null, expected struct ConfigurationEndpoints at line 1 column 17"},
      {R"({"endpoints":{"vsdc":"v","root":"r","taxCoreApi":"a"}})",
       "missing field `taxpayerAdminPortal` at line 1 column 53"},
      {R"({"uid":"u"})", "missing field `organizationName` at line 1 column 11"},
      {capitalised, "missing field `organizationName` at line 19 column 1"},
      {R"([])", "invalid length 0, expected struct Configuration with 11 elements at line 1 column 2"},
      {R"([null,"o"])", "invalid length 2, expected struct Configuration with 11 elements at line 1 column 10"},
      {R"([null,"o","t","s","c","r",["p","a","v","r"],"e","l","n",[],1])", "trailing characters at line 1 column 60"},
      {R"([null,"o","t","s","c","r",["p","a","v"]])",
       "invalid length 3, expected struct ConfigurationEndpoints with 4 elements at line 1 column 39"},
      {R"("configuration")",
       "invalid type: string \"configuration\", expected struct Configuration at line 1 column 15"},
      {read_test_data("taxcore/configuration_payload.json") + "{}", "trailing characters at line 20 column 1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(parse_configuration_json(c.text)), c.error) << c.text;
  }
}

// The two writers give different orders on purpose of the check: to_json keeps the declaration
// order, while the JSON value comes out sorted by key. The sorting goes by bytes, so taxCoreApi
// precedes taxpayerAdminPortal because a capital C is below a small p. Code that compares the
// texts must not mix the two.
TEST(ConfigurationEndpointsJson, BothWrittenFormsAndTheStoredColumn) {
  const ConfigurationEndpoints e{"https://tap/", "https://api/", "https://vsdc/", "https://root/"};
  EXPECT_EQ(
      e.to_json(),
      R"({"taxpayerAdminPortal":"https://tap/","taxCoreApi":"https://api/","vsdc":"https://vsdc/","root":"https://root/"})");
  EXPECT_EQ(
      json::write(e.to_json_value()),
      R"({"root":"https://root/","taxCoreApi":"https://api/","taxpayerAdminPortal":"https://tap/","vsdc":"https://vsdc/"})");
  // Reads the declaration-order form back through the parser that takes the endpoints alone,
  // outside a configuration.
  auto back = parse_configuration_endpoints_json(e.to_json());
  ASSERT_TRUE(back.has_value()) << back.error().display();
  EXPECT_EQ(*back, e);
  EXPECT_EQ(error_of(parse_configuration_endpoints_json(R"({"taxpayerAdminPortal":1})")),
            "invalid type: integer `1`, expected a string at line 1 column 24");
}

// Reads the answer as a list and writes the list and a single entry. The second entry has a
// Cyrillic description, which must come through both directions as UTF-8.
TEST(EnvironmentsJson, AnswerIsReadAndWrittenAsAList) {
  auto list = parse_environments_json(read_test_data("taxcore/environments_answer.json"));
  ASSERT_TRUE(list.has_value()) << list.error().display();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[1], (Environment{"Production", "https://api.example", "Живо окружење", "Production"}));
  EXPECT_EQ(environments_to_json(*list), read_test_data("taxcore/environments_response.json"));
  EXPECT_EQ(
      (*list)[0].to_json(),
      R"({"name":"Sandbox","url":"https://api.sandbox.example","description":"Test environment","environmentName":"Sandbox"})");

  auto empty = parse_environments_json("[]");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
  EXPECT_EQ(environments_to_json({}), "[]");
}

TEST(EnvironmentsJson, Refusals) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Faults inside an element are reported at their place in the whole text, not counted from the
  // element's start: the short array in the third text closes at column 14. The other members do
  // not stand in for a missing description.
  const Case cases[] = {
      {R"({"name":"a"})", "invalid type: map, expected a sequence at line 1 column 1"},
      {R"([{"name":"n","url":"u","environmentName":"e"}])", "missing field `description` at line 1 column 45"},
      {R"([["n","u","d"]])", "invalid length 3, expected struct Environment with 4 elements at line 1 column 14"},
      {R"([5])", "invalid type: integer `5`, expected struct Environment at line 1 column 2"},
      {"[] x", "trailing characters at line 1 column 4"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(parse_environments_json(c.text)), c.error) << c.text;
  }
}

// The order in the input is free, and line breaks between members and after the object are
// allowed. The output is compact with the token first, whichever order came in.
TEST(TaxcoreTokenJson, ReadInAnyOrderAndWrittenTokenFirst) {
  auto t = parse_taxcore_token_json("{\"expiresAt\":\"2024-05-01T10:00:00Z\",\n\"token\":\"abc.def\"}\r\n");
  ASSERT_TRUE(t.has_value()) << t.error().display();
  EXPECT_EQ(t->token, "abc.def");
  EXPECT_EQ(t->expires_at, "2024-05-01T10:00:00Z");
  EXPECT_EQ(t->to_json(), R"({"token":"abc.def","expiresAt":"2024-05-01T10:00:00Z"})");
  EXPECT_EQ(TaxcoreToken::to_response_json(*t), R"({"token":"abc.def","expiresAt":"2024-05-01T10:00:00Z"})");
  // No token is written as the JSON literal null, so the answer is still valid JSON and not an
  // empty text.
  EXPECT_EQ(TaxcoreToken::to_response_json(std::nullopt), "null");

  auto positional = parse_taxcore_token_json(R"(["t","e"])");
  ASSERT_TRUE(positional.has_value());
  EXPECT_EQ(*positional, (TaxcoreToken{"t", "e"}));
}

TEST(TaxcoreTokenJson, Refusals) {
  struct Case {
    std::string bytes;
    const char* error;
  };
  // After a complete token nothing but whitespace may follow, so a second object directly behind
  // it is refused at column 49, one past the first one's end. The last two texts hold broken
  // UTF-8: ff cannot occur in it at all, and c3 opens a two-byte character but is followed by the
  // closing quote. Both are reported at column 11, where the bad byte stands.
  const Case cases[] = {
      {R"({"token":"t","expiresAt":"2024-01-01T00:00:00Z"} x)", "trailing characters at line 1 column 50"},
      {R"({"token":"t","expiresAt":"2024-01-01T00:00:00Z"}{"token":"u"})", "trailing characters at line 1 column 49"},
      {R"({"expiresAt":5})", "invalid type: integer `5`, expected a string at line 1 column 14"},
      {R"({"token":"t"})", "missing field `expiresAt` at line 1 column 13"},
      {R"(["t"])", "invalid length 1, expected struct TaxcoreToken with 2 elements at line 1 column 5"},
      {R"(true)", "invalid type: boolean `true`, expected struct TaxcoreToken at line 1 column 4"},
      {"{\"token\":\"\xff\",\"expiresAt\":\"e\"}", "invalid unicode code point at line 1 column 11"},
      {"{\"token\":\"\xc3\",\"expiresAt\":\"e\"}", "invalid unicode code point at line 1 column 11"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(parse_taxcore_token_json(c.bytes)), c.error) << c.bytes;
  }
}

}  // namespace
}  // namespace lpfr
