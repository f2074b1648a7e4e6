// The one reason-phrase table, at its edges and at the rows the POS API and the TaxCore client spell
// or leave out in their own way.
#include <gtest/gtest.h>

#include <optional>
#include <string_view>
#include <vector>

#include "http/status_text.hpp"

namespace lpfr::http {
namespace {

TEST(StatusText, Table) {
  const std::vector<std::pair<long, std::optional<std::string_view>>> cases = {
      {100, "Continue"},
      {103, "Early Hints"},
      {200, "OK"},
      {203, "Non-Authoritative Information"},
      {306, std::nullopt},
      {404, "Not Found"},
      {418, "I'm a teapot"},
      {425, "Too Early"},
      {451, "Unavailable For Legal Reasons"},
      {511, "Network Authentication Required"},
      {0, std::nullopt},
      {299, std::nullopt},
      {599, std::nullopt},
      {-404, std::nullopt},
      {65536 + 200, std::nullopt},
  };
  for (const auto& [status, phrase] : cases) {
    SCOPED_TRACE(status);
    EXPECT_EQ(reason_phrase(status), phrase);
  }
}

}  // namespace
}  // namespace lpfr::http
