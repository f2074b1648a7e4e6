// The one glob matcher against the cases of both its users: the opener's URL and path scopes and the
// access list's window and web view labels.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "utils/glob.hpp"

namespace lpfr {
namespace {

TEST(Glob, Table) {
  struct Case {
    std::string pattern;
    std::string text;
    bool match;
  };
  const std::vector<Case> cases = {
      {"", "", true},
      {"", "a", false},
      {"*", "", true},
      {"*", "anything at all", true},
      {"main", "main", true},
      {"main", "main2", false},
      {"main*", "main-2", true},
      {"?ain", "main", true},
      {"?", "", false},
      {"a*b*c", "a-b-x-c", true},
      {"a*b*c", "a-c-b", false},
      {"**", "x", true},
      {"https://*.torvik.rs/*", "https://docs.torvik.rs/a/b", true},
      {"https://*.torvik.rs/*", "https://torvik.rs/a", false},
      {"/home/*/Downloads/*", "/home/ana/Downloads/r.pdf", true},
      {"*.pdf", "r.pdf.exe", false},
      {"[a]", "a", false},
      {"\\*", "\\x", true},
      {"*a*a*a*a*b", std::string(200, 'a'), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern + " ~ " + c.text);
    EXPECT_EQ(glob_match(c.pattern, c.text), c.match);
  }
}

}  // namespace
}  // namespace lpfr
