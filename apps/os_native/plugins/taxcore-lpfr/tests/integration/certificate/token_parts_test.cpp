// The pieces of the token request that need no server: the host, its check, the request text, the
// certificate argument, the reading of the tool's output and the expiry test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "smartcard/token.hpp"
#include "support.hpp"

namespace lpfr {
namespace {

using spdlog::level::debug;
using spdlog::level::warn;
using testing::LogCapture;
using testing::LogLine;

TEST(TokenHost, DropsTheSchemesAndEverythingFromTheFirstSlash) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://api.taxcore.example/", "api.taxcore.example"},
      {"https://api.taxcore.example/api/v3/", "api.taxcore.example"},
      {"https://https://host", "host"},
      {"https://http://host/x", "host"},
      {"http://https://host/x", "https:"},  // "https://" only leads before "http://"
      {"api.example/path", "api.example"},
      {"127.0.0.1", "127.0.0.1"},
      {"", ""},
  };
  for (const auto& [url, host] : cases) {
    EXPECT_EQ(token_host(url), host) << url;
  }
}

TEST(TokenHost, OnlyHostNamesAndAddressesPass) {
  struct Case {
    std::string host;
    bool ok;
    bool ip;
  };
  const std::vector<Case> cases = {
      {"localhost", true, false},
      {"api.sandbox.taxcore.online", true, false},
      {"a-b.example", true, false},
      {"127.0.0.1", true, true},
      {"10.20.30.40", true, true},
      {"", false, false},
      {"host\r\nX-Evil: 1", false, false},
      {"host\n", false, false},
      {"user@host", false, false},
      {"host:8443", false, false},
      {"ho st", false, false},
      {"host\t", false, false},
      {"-connect", false, false},
      {"a..b", false, false},
      {"host.", false, false},
      {"-host.example", false, false},
      {"host-.example", false, false},
      {"h\xC3\xB6st", false, false},
      {"256.1.1.1", false, false},
      {"127.1", false, false},
      {"01.2.3.4", false, false},
      {std::string(64, 'a') + ".example", false, false},
      {"[::1]", false, false},
  };
  for (const auto& c : cases) {
    const auto r = check_token_host(c.host);
    EXPECT_EQ(r.has_value(), c.ok) << c.host;
    // Name and address flag exist only in a successful result, so the ip column of a refused row
    // is never compared.
    if (r) {
      EXPECT_EQ(r->name, c.host);
      EXPECT_EQ(r->is_ip, c.ip) << c.host;
    }
  }
  // The refused text is quoted with its line breaks escaped as backslash letters, which keeps the
  // message on one line.
  EXPECT_EQ(check_token_host("host\r\nX: 1").error().display(),
            "Smartcard error: TaxCore API URL holds no usable host name: \"host\\r\\nX: 1\"");
}

TEST(TokenRequestParts, TextIsTheFixedGetWithItsHeaders) {
  // The closing empty line matters beyond HTTP: TlsServer counts a request as complete only once
  // it has read "\r\n\r\n", and answers only then.
  EXPECT_EQ(token_request_text("api.example"),
            "GET /api/v3/sdc/token HTTP/1.1\r\n"
            "Host: api.example\r\n"
            "Accept: application/json\r\n"
            "Content-Type: application/json\r\n"
            "Connection: close\r\n"
            "\r\n");
}

TEST(TokenRequestParts, CertificateArgumentUsesForwardSlashesWithoutTheLongPathPrefix) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"(C:\Users\ana\AppData\lpfr\data\TVK1\cert.pem)", "C:/Users/ana/AppData/lpfr/data/TVK1/cert.pem"},
      {R"(\\?\C:\lpfr\data\TVK1\cert.pem)", "C:/lpfr/data/TVK1/cert.pem"},
      {"/home/ana/.local/share/lpfr/data/TVK1/cert.pem", "/home/ana/.local/share/lpfr/data/TVK1/cert.pem"},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(certificate_argument(in), out);
  }
}

TEST(TokenRequestParts, ArgumentsAreTheTwelveThenThePinSourceAndTheVerification) {
  const std::vector<std::string> twelve = {"s_client", "-connect",      "api.example:443",
                                           "-engine",  "pkcs11",        "-keyform",
                                           "engine",   "-key",          "pkcs11:id=%00;type=private",
                                           "-cert",    "C:/c/cert.pem", "-quiet"};
  // With default settings no CA option appears, and the false address flag selects
  // -verify_hostname. Whole vectors are compared, so the order is pinned too.
  auto expected = twelve;
  expected.insert(expected.end(), {"-brief", "-pass", "fd:3", "-verify_return_error", "-verify_hostname", "api.example"});
  EXPECT_EQ(token_request_arguments({"api.example", false}, "C:/c/cert.pem", "fd:3", {}), expected);

  // An address is checked as an address; a bundle file replaces the system's store.
  testing::TempDir tmp;
  const auto bundle = tmp.path() / "ca.pem";
  testing::write_file(bundle, "x");
  auto with_ip = twelve;
  // Index 2 is the host and port after -connect, the only one of the twelve that depends on the
  // host.
  with_ip[2] = "127.0.0.1:443";
  with_ip.insert(with_ip.end(), {"-brief", "-pass", "file:\\\\.\\pipe\\p", "-verify_return_error", "-verify_ip", "127.0.0.1",
                                 "-CAfile", bundle.string(), "-no-CApath", "-no-CAstore"});
  EXPECT_EQ(token_request_arguments({"127.0.0.1", true}, "C:/c/cert.pem", "file:\\\\.\\pipe\\p",
                                    TokenRequestSettings{.ca_bundle = bundle}),
            with_ip);

  // A folder of hashed certificates.
  const auto args = token_request_arguments({"api.example", false}, "C:/c/cert.pem", "fd:3",
                                            TokenRequestSettings{.ca_bundle = tmp.path()});
  // Only the last four arguments differ in kind from the file case: the same setting now gives
  // -CApath, and the default file is switched off instead of the default folder.
  EXPECT_EQ(std::vector<std::string>(args.end() - 4, args.end()),
            (std::vector<std::string>{"-CApath", tmp.path().string(), "-no-CAfile", "-no-CAstore"}));
}

TEST(TokenOutput, TheTokenIsTheTextFromTheFirstOpeningToTheLastClosingBrace) {
  const TaxcoreToken token{"eyJ0b2tlbiI.x", "2031-02-03T04:05:06Z"};
  // The third output shows why the last brace counts: it ends in "}}", and stopping at the first
  // closing brace would cut the object off inside "extra". It also has bytes that are not UTF-8
  // before the object, swapped keys and an unknown field.
  const std::vector<std::string> outputs = {
      R"({"token":"eyJ0b2tlbiI.x","expiresAt":"2031-02-03T04:05:06Z"})",
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n"
      R"({"token":"eyJ0b2tlbiI.x","expiresAt":"2031-02-03T04:05:06Z"})"
      "\r\nread R BLOCK\nclosed\n",
      "depth=0 CN = localhost\nverify return:1\n\xFF\xFE\n"
      R"({"expiresAt":"2031-02-03T04:05:06Z","token":"eyJ0b2tlbiI.x","extra":{"a":1}})",
  };
  for (const auto& out : outputs) {
    const auto r = read_token_output(out);
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(*r, token);
  }
}

TEST(TokenOutput, OutputWithoutAnObjectOrWithABadOneIsRefused) {
  // "} only {" holds both braces, but the last closing one comes before the first opening one, so
  // there is nothing to cut out.
  for (const std::string out : {"", "HTTP/1.1 502 Bad Gateway\r\n\r\n", "} only {", "{ unclosed"}) {
    const auto r = read_token_output(out);
    ASSERT_FALSE(r) << out;
    EXPECT_EQ(r.error().display(), "Smartcard error: No valid JSON response found") << out;
  }
  const auto missing = read_token_output(R"(x {"token":"abc"} y)");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), LpfrError::Kind::Json);
  // The column counts within the cut-out text, not the whole output: {"token":"abc"} is 15
  // characters long, and the leading "x " is not included.
  EXPECT_EQ(missing.error().display(), "missing field `expiresAt` at line 1 column 15");
  // Two objects: from the first "{" to the last "}" is not one JSON value.
  const auto two = read_token_output(R"({"token":"a","expiresAt":"b"} {"token":"c","expiresAt":"d"})");
  ASSERT_FALSE(two);
  EXPECT_EQ(two.error().kind(), LpfrError::Kind::Json);
}

class Expiry : public ::testing::Test {
 protected:
  // 2030-01-01T00:00:00Z
  static constexpr Timestamp kNow{1893456000, 0};
  // GoogleTest builds a new fixture for each test, so the captured lines start empty every time.
  LogCapture log{"lpfr::taxcore"};
};

TEST_F(Expiry, ATokenIsUsableOnlyMoreThan300SecondsBeforeItsExpiry) {
  struct Case {
    const char* expires_at;
    bool expired;
  };
  // The limit is 00:05:00Z, 300 seconds after kNow. One nanosecond more is enough to be usable, so
  // fractions must not be dropped, and offsets are converted before comparing. The last row shows
  // that a space and a small "z" are read as well.
  const std::vector<Case> cases = {
      {"2030-01-01T00:05:00Z", true},   // exactly 300 s
      {"2030-01-01T00:05:01Z", false},  // 301 s
      {"2030-01-01T00:05:00.000000001Z", false},
      {"2030-01-01T01:05:00+01:00", true},  // the same instant as 00:05:00Z
      {"2030-01-01T01:05:01+01:00", false},
      {"2029-12-31T23:00:00Z", true},
      {"2030-01-01 00:06:00z", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(token_expired({"t", c.expires_at}, kNow), c.expired) << c.expires_at;
  }
}

TEST_F(Expiry, AnExpiredTokenIsLoggedWithBothTimes) {
  EXPECT_TRUE(token_expired({"t", "2030-01-01T01:05:00+01:00"}, kNow));
  // The expiry is logged converted to UTC, 01:05:00+01:00 as 00:05:00Z. It says "expired" although
  // five minutes remain, because the 300-second margin is already applied.
  EXPECT_EQ(log.lines(),
            (std::vector<LogLine>{{debug, "Stored token expired at 2030-01-01T00:05:00Z, now 2030-01-01T00:00:00Z"}}));
}

TEST_F(Expiry, AnExpiryThatDoesNotReadCountsAsExpired) {
  // The first text lacks only its offset. Read as UTC it would leave 600 seconds and be usable, so
  // the test shows that no zone is assumed.
  for (const char* text : {"2030-01-01T00:10:00", "soon", ""}) {
    EXPECT_TRUE(token_expired({"t", text}, kNow)) << text;
  }
  // The parentheses make three copies of one line, one warning per text; no debug line about an
  // expired token may be added.
  EXPECT_EQ(log.lines(), (std::vector<LogLine>(3, LogLine{warn, "Could not parse token expiry"})));
}

}  // namespace
}  // namespace lpfr
