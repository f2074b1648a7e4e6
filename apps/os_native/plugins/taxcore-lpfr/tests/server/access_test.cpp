// The access rules of the POS API apart from HTTP: the allowed-origins setting, Host values and the
// text a RequestId may hold.
#include <gtest/gtest.h>

#include "server/access.hpp"

namespace lpfr::pos_api {
namespace {

using Origins = std::vector<std::string>;

TEST(AllowedOrigins, TheDesktopOriginAndTheSettingsEntries) {
  // The desktop origin is in the list without a setting and with an empty one.
  EXPECT_EQ(parse_allowed_origins(std::nullopt), (Origins{"torvik://localhost"}));
  EXPECT_EQ(parse_allowed_origins(""), (Origins{"torvik://localhost"}));
  Origins ignored;
  // Commas, spaces and tabs all separate entries. Scheme and host become lower case, the final
  // slash goes, and the repeated address and the repeated desktop origin are listed once.
  EXPECT_EQ(parse_allowed_origins(" HTTPS://Pos.Example:8443/, http://10.0.0.5:3000 ,,\thttp://10.0.0.5:3000 * "
                                  "https://a.example/path pos.example torvik://localhost",
                                  &ignored),
            (Origins{"torvik://localhost", "https://pos.example:8443", "http://10.0.0.5:3000"}));
  // Refused entries are reported in their order: a wildcard, an origin with a path and a name
  // without a scheme.
  EXPECT_EQ(ignored, (Origins{"*", "https://a.example/path", "pos.example"}));
}

TEST(HostAllowed, LoopbackNamesAlwaysAndThisMachinesAddressesWithLanAccess) {
  AccessPolicy off;
  AccessPolicy on;
  on.lan_access = true;
  // The callback compares bare addresses, so "[2001:db8::7]:8989" matches only if brackets and
  // port are taken off first.
  on.is_own_address = [](std::string_view ip) { return ip == "192.0.2.7" || ip == "2001:db8::7"; };
  struct Case {
    std::optional<std::string> host;
    bool off;
    bool on;
  };
  // A missing Host passes but an empty one does not. A name that merely begins with a loopback
  // address is refused, as is a port of six digits.
  const std::vector<Case> cases = {
      {std::nullopt, true, true},       {"127.0.0.1", true, true},          {"localhost:1", true, true},
      {"[::1]", true, true},            {"[::1]:8989", true, true},         {"LOCALHOST", true, true},
      {"192.0.2.7:8989", false, true},  {"[2001:db8::7]:8989", false, true}, {"192.0.2.9", false, false},
      {"10.0.0.1", false, true},        {"evil.example", false, false},     {"127.0.0.1.nip.io", false, false},
      {"localhost:x", false, false},    {"[::1", false, false},             {"0.0.0.0", false, false},
      {"3232235777", false, false},     {"", false, false},                 {"localhost:123456", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host.value_or("(none)"));
    EXPECT_EQ(host_allowed(c.host, off, "10.0.0.1"), c.off);
    EXPECT_EQ(host_allowed(c.host, on, "10.0.0.1"), c.on);  // 10.0.0.1: the address the request came in on
  }
}

TEST(RequestIdText, Utf8WithoutControlCharacters) {
  for (const std::string ok : {"", "R-1", "a b", "ra\xc4\x8dun-1", "\xe2\x82\xac", "~!@#"}) {
    EXPECT_TRUE(is_request_id_text(ok)) << ok;
  }
  // The explicit length keeps the zero byte in the string; without it the text would end at "a"
  // and be valid. The last three are broken UTF-8: a lone lead byte, a byte that UTF-8 never uses
  // and an encoded surrogate.
  for (const std::string& bad : {std::string("a\rb"), std::string("\n"), std::string("a\0", 2), std::string("\t"),
                                std::string("\x7f"), std::string("\xc2\x80"), std::string("\xc2\x9f"),
                                std::string("\xc4"), std::string("\xff"), std::string("\xed\xa0\x80")}) {
    EXPECT_FALSE(is_request_id_text(bad)) << ::testing::PrintToString(bad);
  }
  EXPECT_TRUE(is_request_id_text("\xc2\xa0"));  // U+00A0 is no control character
}

}  // namespace
}  // namespace lpfr::pos_api
