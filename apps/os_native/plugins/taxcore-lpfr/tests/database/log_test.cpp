// What the store writes to the "lpfr" log: the opening, slow statements and slow acquisitions.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <thread>

#include "database/database.hpp"
#include "database/pool.hpp"
#include "support/store_fixture.hpp"
#include "store_log.hpp"

namespace lpfr {
namespace {

using testing::StoreLog;
using testing::TempDir;
using namespace std::chrono_literals;
using Level = spdlog::level::level_enum;

// Each test builds its StoreLog only after the setup whose lines it doesn't want, then runs the
// action and checks the captured lines by level and text. Slowness comes from the options, a
// lowered limit or a connection held on purpose, so the tests need no large data. The two texts
// here are the messages whose warnings are counted.
constexpr const char* kSlowStatement = "slow statement: execution time exceeded alert threshold";
constexpr const char* kSlowAcquire = "acquired connection, but time to acquire exceeded slow threshold";

TEST(StoreLogging, OpeningLogsThePathAndTheEnd) {
  TempDir dir;
  StoreLog log;
  auto db = Database::open(dir.path());
  ASSERT_TRUE(db.has_value()) << db.error().display();
  const auto file = (dir.path() / "lpfr.db").string();
  EXPECT_EQ(log.lines(), (std::vector<StoreLog::Line>{
                             {Level::debug, "Initializing database at " + file},
                             {Level::info, "Database initialized, migrations applied"},
                         }));
}

TEST(StoreLogging, AFailedOpeningDoesNotClaimSuccess) {
  TempDir dir;
  { std::ofstream(dir.path() / "lpfr.db") << std::string(4096, 'x'); }
  StoreLog log;
  // 4096 bytes of x carry no SQLite header, so the open fails after the file was found.
  ASSERT_FALSE(Database::open(dir.path()).has_value());
  EXPECT_EQ(log.count(Level::info, "Database initialized, migrations applied"), 0u);
}

TEST(StoreLogging, AStatementOverTheThresholdIsReportedOnce) {
  TempDir dir;
  sql::ConnectionOptions quick;
  // A limit of zero makes the query count as slow on a machine of any speed.
  quick.slow_statement = 0ms;
  auto c = sql::Connection::open(dir.path() / "t.db", quick);
  ASSERT_TRUE(c.has_value());
  // Built after the connection is open, so statements run while opening can't add to the count of
  // 1.
  StoreLog log;
  ASSERT_TRUE(c->fetch_all("WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 20000) "
                           "SELECT count(*) FROM n")
                  .has_value());
  EXPECT_EQ(log.count(Level::warn, kSlowStatement), 1u);

  auto normal = sql::Connection::open(dir.path() / "t.db");
  ASSERT_TRUE(normal.has_value());
  ASSERT_TRUE(normal->fetch_optional("SELECT 1").has_value());
  // The count stays at 1: SELECT 1 under the default limit adds no warning.
  EXPECT_EQ(log.count(Level::warn, kSlowStatement), 1u);
}

TEST(StoreLogging, AnAcquisitionOverTheThresholdIsReported) {
  TempDir dir;
  sql::PoolOptions options;
  // With one connection in the pool, a second acquire has to wait until the first is given back.
  options.max_connections = 1;
  options.slow_acquire = 50ms;
  auto pool = sql::Pool::open(dir.path() / "p.db", options);
  ASSERT_TRUE(pool.has_value());
  StoreLog log;
  {
    auto quick = (*pool)->acquire();
    ASSERT_TRUE(quick.has_value());
  }
  EXPECT_EQ(log.count(Level::warn, kSlowAcquire), 0u);

  auto held = (*pool)->acquire();
  ASSERT_TRUE(held.has_value());
  // The optional lets reset() give the connection back at a chosen moment instead of at the end of
  // the scope.
  std::optional<sql::PooledConnection> first(std::move(*held));
  std::thread waiter([&] { EXPECT_TRUE((*pool)->acquire().has_value()); });
  // The waiter is held for about 150 ms against a limit of 50 ms, which leaves room for a thread
  // that starts late.
  std::this_thread::sleep_for(150ms);
  first.reset();
  waiter.join();
  EXPECT_EQ(log.count(Level::warn, kSlowAcquire), 1u);
}

}  // namespace
}  // namespace lpfr
