// Helpers shared by the store tests: direct connections to a store file for building fixtures and inspecting what the code under test wrote.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "database/database.hpp"
#include "database/migrations.hpp"
#include "database/sqlite.hpp"
#include "error.hpp"
#include "support/temp_dir.hpp"

namespace lpfr::testing {

// The failure's text, or "(succeeded)", so that a test never reads the error of a success.
template <class T>
std::string failure_text(const sql::SqlResult<T>& r) {
  return r ? std::string("(succeeded)") : r.error().message;
}
template <class T>
std::string failure_text(const Result<T>& r) {
  return r ? std::string("(succeeded)") : r.error().display();
}
template <class T>
std::string failure_text(const tl::expected<T, MigrateFailure>& r) {
  return r ? std::string("(succeeded)") : r.error().message;
}

inline sql::Connection connect(const std::filesystem::path& file) {
  auto c = sql::Connection::open(file);
  if (!c) {
    ADD_FAILURE() << "cannot open " << file << ": " << c.error().message;
    std::abort();
  }
  return std::move(*c);
}

inline void exec(sql::Connection& c, std::string_view sql) {
  auto r = c.execute_batch(sql);
  ASSERT_TRUE(r.has_value()) << r.error().message << "\n in: " << sql;
}

// All rows of a query whose columns are read as text (NULL as "<null>", integers in decimal).
inline std::vector<std::vector<std::string>> rows_of(sql::Connection& c, std::string_view sql) {
  std::vector<std::vector<std::string>> out;
  auto rows = c.fetch_all(sql);
  if (!rows) {
    ADD_FAILURE() << rows.error().message << "\n in: " << sql;
    return out;
  }
  for (const auto& row : *rows) {
    std::vector<std::string> cells;
    for (std::size_t i = 0; i < row.size(); ++i) {
      const auto& v = row.at(i);
      if (std::holds_alternative<std::monostate>(v)) {
        cells.emplace_back("<null>");
      } else if (const auto* n = std::get_if<std::int64_t>(&v)) {
        cells.push_back(std::to_string(*n));
      } else if (const auto* s = std::get_if<std::string>(&v)) {
        cells.push_back(*s);
      } else if (const auto* d = std::get_if<double>(&v)) {
        cells.push_back(std::to_string(*d));
      } else {
        cells.emplace_back("<blob>");
      }
    }
    out.push_back(std::move(cells));
  }
  return out;
}

// A store built by applying only the first `count` embedded migrations, as an older build left it.
inline void make_store_at_version(const std::filesystem::path& file, std::size_t count) {
  auto c = connect(file);
  const auto all = embedded_migrations();
  auto r = run_migrations(c, all.first(count));
  ASSERT_TRUE(r.has_value()) << r.error().message;
}

// A store opened in a temporary folder on a clock the test moves (seconds after 2024-05-01T10:00:00Z).
class ClockedStoreTest : public ::testing::Test {
 protected:
  static constexpr std::int64_t kBase = 1714557600;

  void SetUp() override {
    DatabaseOptions options;
    options.clock = [this] { return Timestamp{kBase + seconds_.load(), nanos_.load()}; };
    auto db = Database::open(dir_.path(), std::move(options));
    ASSERT_TRUE(db.has_value()) << db.error().display();
    db_.emplace(std::move(*db));
  }

  void at(std::int64_t seconds_after_base, std::uint32_t nanos = 0) {
    seconds_ = seconds_after_base;
    nanos_ = nanos;
  }

  std::vector<std::vector<std::string>> query(std::string_view sql) {
    auto c = db().connection();
    EXPECT_TRUE(c.has_value());
    return rows_of(**c, sql);
  }

  void run(std::string_view sql) {
    auto c = db().connection();
    ASSERT_TRUE(c.has_value());
    exec(**c, sql);
  }

  const Database& db() const { return *db_; }

  TempDir dir_;
  std::atomic<std::int64_t> seconds_{0};
  std::atomic<std::uint32_t> nanos_{0};
  std::optional<Database> db_;
};

}  // namespace lpfr::testing
