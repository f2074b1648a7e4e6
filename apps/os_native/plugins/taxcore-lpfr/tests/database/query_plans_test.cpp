// The lookups of the signing road and of the audit sweep are served by an index, whatever the store's
// size: the planner's own plan (EXPLAIN QUERY PLAN) of each names the index it must use and scans no
// table.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "database/database.hpp"
#include "database/invoice_rows.hpp"
#include "support/store_fixture.hpp"

namespace lpfr {
namespace {

using testing::connect;
using testing::exec;
using testing::TempDir;

std::vector<IndexedStatement> all_lookups() {
  std::vector<IndexedStatement> out = store_lookups();
  for (const auto& s : signing_lookups()) {
    out.push_back(s);
  }
  return out;
}

// What is wrong with the plan of `s` on `c`, or none: a full scan of a table, or no step that uses the
// statement's index.
std::optional<std::string> plan_fault(sql::Connection& c, const IndexedStatement& s) {
  // The plan does not depend on the values; each parameter gets one of the right number.
  const std::string text = fmt::format("EXPLAIN QUERY PLAN {}", s.sql);
  const std::string_view v = "x";
  sql::SqlResult<std::vector<sql::Row>> rows = tl::unexpected(SqlFailure{0, "more parameters than checked", {}});
  switch (std::count(s.sql.begin(), s.sql.end(), '?')) {
    case 0:
      rows = c.fetch_all(text);
      break;
    case 1:
      rows = c.fetch_all(text, v);
      break;
    case 2:
      rows = c.fetch_all(text, v, v);
      break;
    case 3:
      rows = c.fetch_all(text, v, v, v);
      break;
    default:
      break;
  }
  if (!rows) {
    return "cannot be planned: " + rows.error().message;
  }
  std::string plan;
  bool uses_index = false;
  bool scans = false;
  for (const auto& row : *rows) {
    auto detail = row.text("detail");
    if (!detail) {
      return "a plan row without detail";
    }
    plan += *detail + "; ";
    scans = scans || detail->starts_with("SCAN ");
    uses_index = uses_index || detail->find(fmt::format("INDEX {} ", s.index)) != std::string::npos ||
                 (s.index == "INTEGER PRIMARY KEY" && detail->find("USING INTEGER PRIMARY KEY") != std::string::npos);
  }
  if (scans || !uses_index) {
    return fmt::format("plan \"{}\" does not use {} alone", plan, s.index);
  }
  return std::nullopt;
}

class QueryPlans : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = Database::open(dir_.path());
    ASSERT_TRUE(db.has_value()) << db.error().display();
  }
  TempDir dir_;
};

TEST_F(QueryPlans, EveryLookupOfTheSigningRoadAndTheSweepUsesItsIndex) {
  auto c = connect(dir_.path() / "lpfr.db");
  const auto lookups = all_lookups();
  ASSERT_GE(lookups.size(), 10u);
  for (const auto& s : lookups) {
    EXPECT_EQ(plan_fault(c, s), std::nullopt) << s.sql;
  }
}

// The check is only worth its name if it notices: without the file-name index the replay check of
// every signing and the marks by file name fall back to reading all the card's rows.
TEST_F(QueryPlans, ADroppedIndexIsNoticed) {
  auto c = connect(dir_.path() / "lpfr.db");
  exec(c, "DROP INDEX idx_audit_packages_file_path_uid;");
  std::size_t faults = 0;
  for (const auto& s : all_lookups()) {
    if (s.index == "idx_audit_packages_file_path_uid") {
      EXPECT_NE(plan_fault(c, s), std::nullopt) << s.sql;
      ++faults;
    }
  }
  EXPECT_GE(faults, 4u);
}

}  // namespace
}  // namespace lpfr
