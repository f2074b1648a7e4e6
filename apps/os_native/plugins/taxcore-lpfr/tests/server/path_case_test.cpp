// Lower-casing of the leading path segments, and the exact route matching that follows it.
#include <gtest/gtest.h>

#include "server/pos_api.hpp"
#include "server/path_case.hpp"

namespace lpfr::pos_api {
namespace {

using Segments = std::vector<std::string>;

TEST(LowercasePathSegments, FirstFourPiecesOnly) {
  // The empty piece before the leading slash is the first of the four, so "ABC" is the fifth and
  // keeps its capitals.
  EXPECT_EQ(lowercase_path_segments("/API/V3/INVOICES/ABC/DEF"), (Segments{"", "api", "v3", "invoices", "ABC", "DEF"}));
  // Without a leading slash the count starts at "API", so one more named piece is lowered: "Y"
  // changes and "Z" does not.
  EXPECT_EQ(lowercase_path_segments("API/V3/X/Y/Z"), (Segments{"api", "v3", "x", "y", "Z"}));
  EXPECT_EQ(lowercase_path_segments(""), (Segments{""}));
  // Empty pieces are kept, so joining the pieces with slashes gives back the same path shape,
  // trailing slash included.
  EXPECT_EQ(lowercase_path_segments("/"), (Segments{"", ""}));
  EXPECT_EQ(lowercase_path_segments("/Api/V3/Status/"), (Segments{"", "api", "v3", "status", ""}));
  EXPECT_EQ(lowercase_path_segments("/ÀPI/V3"), (Segments{"", "Àpi", "v3"}));  // only A to Z change
}

TEST(NormalizePathCase, NewPathOnlyWhenSomethingChanges) {
  struct Case {
    std::string path;
    // Here nullopt means that the path is already in its final form.
    std::optional<std::string> result;
  };
  // Capitals count just within the first four pieces. Once one of those changes, the result is the
  // full path, with later pieces such as "AbC-1" copied as they were.
  const std::vector<Case> cases = {
      {"/api/v3/status", std::nullopt},
      {"/API/V3/STATUS", "/api/v3/status"},
      {"/Api/V3/Invoices/AbC-1", "/api/v3/invoices/AbC-1"},
      {"/api/v3/invoices/ABC", std::nullopt},  // capitals only in later pieces
      {"/API/V3/invoices/x/Y", "/api/v3/invoices/x/Y"},
      {"/ÀPI", "/Àpi"},
      {"/Àpi", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalize_path_case(c.path), c.result) << c.path;
  }
}

TEST(FindRoute, ExactPathsMethodsAndAllow) {
  using O = RouteLookup::Outcome;
  struct Case {
    std::string method;
    std::string path;
    O outcome;
    std::string allow;
  };
  // The path decides first: a known path with another method gives WrongMethod and the methods it
  // accepts, while an unknown path gives NoPath and an empty allow. The GET routes tried with HEAD
  // accept it too. The invoice id must be exactly one non-empty piece, so "/api/v3/invoices/" and
  // "/api/v3/invoices/a/b" match nothing.
  const std::vector<Case> cases = {
      {"GET", "/api/v3/attention", O::Found, ""},
      {"HEAD", "/api/v3/attention", O::Found, ""},
      {"GET", "/api/v3/environment-parameters", O::Found, ""},
      {"GET", "/api/v3/status", O::Found, ""},
      {"POST", "/api/v3/pin", O::Found, ""},
      {"POST", "/api/v3/invoices", O::Found, ""},
      {"GET", "/api/v3/invoices/abc", O::Found, ""},
      {"HEAD", "/api/v3/invoices/abc", O::Found, ""},
      {"POST", "/api/v3/status", O::WrongMethod, "GET,HEAD"},
      {"OPTIONS", "/api/v3/invoices", O::WrongMethod, "POST"},
      {"GET", "/api/v3/invoices", O::WrongMethod, "POST"},
      {"GET", "/api/v3/pin", O::WrongMethod, "POST"},
      {"POST", "/api/v3/invoices/abc", O::WrongMethod, "GET,HEAD"},
      {"get", "/api/v3/status", O::WrongMethod, "GET,HEAD"},  // methods are case-sensitive
      {"GET", "/api/v3/status/", O::NoPath, ""},
      {"GET", "/api/v3/invoices/", O::NoPath, ""},
      {"GET", "/api/v3/invoices/a/b", O::NoPath, ""},
      {"GET", "/api/v3/tax-rates", O::NoPath, ""},
      {"GET", "/", O::NoPath, ""},
      {"GET", "/api/v3/STATUS", O::NoPath, ""},  // matching comes after lower-casing
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    const auto r = find_route(c.method, c.path);
    EXPECT_EQ(r.outcome, c.outcome);
    EXPECT_EQ(r.allow, c.allow);
  }
  // The id is returned as it stands in the path: its case is kept and %20 is not decoded to a
  // space.
  EXPECT_EQ(find_route("GET", "/api/v3/invoices/AbC%20d").request_id, "AbC%20d");
  EXPECT_EQ(find_route("GET", "/api/v3/invoices/AbC%20d").route, RouteId::GetInvoice);
}

}  // namespace
}  // namespace lpfr::pos_api
