// The connection pool on a real file: its limit and time-out, first-come-first-served hand-out, idle
// and lifetime retirement, and what every pooled connection is set up with.
#include "database/pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "database/database.hpp"
#include "support/store_fixture.hpp"

namespace lpfr::sql {
namespace {

using lpfr::testing::failure_text;
using lpfr::testing::rows_of;
using lpfr::testing::TempDir;
using namespace std::chrono_literals;
using Rows = std::vector<std::vector<std::string>>;

// Returns a pool that is ready to use, so tests dereference it without a check. ADD_FAILURE
// records the message but does not leave the function, and with no pool to return the whole test
// process is aborted.
std::shared_ptr<Pool> make_pool(const std::filesystem::path& file, PoolOptions options = {}) {
  auto p = Pool::open(file, std::move(options));
  if (!p) {
    ADD_FAILURE() << p.error().message;
    std::abort();
  }
  return *p;
}

// Starts from the default options and lets the callback change just what the test is about.
// Setting acquire_timeout to 300 ms, for example, leaves max_connections at its default of 10.
template <class F>
PoolOptions options_with(F&& set) {
  PoolOptions o;
  set(o);
  return o;
}

// Polls the condition every 5 ms on the calling thread until it holds or the limit runs out. The
// condition runs many times, so it must have no side effects. The steady clock keeps the limit
// unaffected by changes to the system time.
bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds limit = 5s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) {
      return true;
    }
    std::this_thread::sleep_for(5ms);
  }
  // One last look after the deadline, so a condition that came true during the final sleep still
  // counts.
  return cond();
}

TEST(Pool, OpensItsFirstConnectionAtOnceAndKeepsItIdle) {
  TempDir dir;
  auto pool = make_pool(dir.path() / "p.db");
  EXPECT_EQ(pool->size(), 1u);
  EXPECT_EQ(pool->idle(), 1u);
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "p.db"));
}

TEST(Pool, HandsOutAtMostTenAndTimesOutTheEleventh) {
  TempDir dir;
  auto pool = make_pool(dir.path() / "p.db", options_with([](PoolOptions& o) { o.acquire_timeout = 300ms; }));
  EXPECT_EQ(pool->options().max_connections, 10u);
  std::vector<PooledConnection> held;
  for (int i = 0; i < 10; ++i) {
    auto c = pool->acquire();
    ASSERT_TRUE(c.has_value()) << c.error().message;
    // Keeping the handles stops them from returning at the end of each pass; otherwise the next
    // acquire could reuse the same connection and the limit would never be reached.
    held.push_back(std::move(*c));
  }
  EXPECT_EQ(pool->size(), 10u);
  const auto start = std::chrono::steady_clock::now();
  auto eleventh = pool->acquire();
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(eleventh.has_value());
  EXPECT_EQ(failure_text(eleventh), "pool timed out while waiting for an open connection");
  EXPECT_EQ(LpfrError(eleventh.error()).kind(), LpfrError::Kind::Sql);
  // Just the lower bound is checked: the caller must have waited the full 300 ms, while an upper
  // bound would depend on how busy the machine is.
  EXPECT_GE(waited, 300ms);
  EXPECT_EQ(pool->size(), 10u);
  // A caller that gave up must also leave the queue, or a later return would be offered to nobody.
  EXPECT_EQ(pool->waiting(), 0u);
}

TEST(Pool, AReturnedConnectionGoesToTheCallersInTheOrderTheyAsked) {
  TempDir dir;
  // With a single connection the three threads can be served one after another at most, which
  // makes the order of hand-out visible.
  auto pool = make_pool(dir.path() / "p.db", options_with([](PoolOptions& o) { o.max_connections = 1; }));
  auto acquired = pool->acquire();
  ASSERT_TRUE(acquired.has_value());
  // Held in an optional so that reset() can give the connection back at a chosen moment instead of
  // at the end of the scope.
  std::optional<PooledConnection> first(std::move(*acquired));

  std::mutex m;
  std::vector<int> order;
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i) {
    // The index is captured by value because the loop goes on changing its own copy while the
    // thread runs.
    waiters.emplace_back([&, i] {
      auto c = pool->acquire();
      ASSERT_TRUE(c.has_value()) << c.error().message;
      // The lock is declared after the connection, so it is released first and the connection goes
      // back last. The next waiter cannot be served before this index is recorded, so the vector
      // shows the order of hand-out and not of thread scheduling.
      const std::lock_guard lk(m);
      order.push_back(i);
    });
    // Each waiter is queued before the next one asks.
    ASSERT_TRUE(eventually([&] { return pool->waiting() == static_cast<std::size_t>(i + 1); }));
  }
  first.reset();  // give the connection back
  for (auto& t : waiters) {
    t.join();
  }
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(pool->size(), 1u);
}

TEST(Pool, ClosesConnectionsLeftIdleTooLong) {
  TempDir dir;
  auto pool = make_pool(dir.path() / "p.db", options_with([](PoolOptions& o) { o.idle_timeout = 100ms; }));
  {
    std::vector<PooledConnection> held;
    // The three are held together, which forces three separate connections; the end of the scope
    // then returns them all to the idle set.
    for (int i = 0; i < 3; ++i) {
      held.push_back(std::move(*pool->acquire()));
    }
  }
  EXPECT_EQ(pool->idle(), 3u);
  // No acquire happens during this wait, so the pool has to retire the connections by itself. It
  // goes down to zero: not even the first connection is kept as a minimum.
  EXPECT_TRUE(eventually([&] { return pool->size() == 0; }));
  EXPECT_EQ(pool->idle(), 0u);
  // A new caller gets a new connection.
  auto c = pool->acquire();
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(pool->size(), 1u);
}

TEST(Pool, ReusesAConnectionUntilItsLifetimeIsOver) {
  TempDir dir;
  auto pool = make_pool(dir.path() / "p.db", options_with([](PoolOptions& o) { o.max_lifetime = 300ms; }));
  // A temporary table lives only on the connection that made it: it tells whether one was reused.
  const auto mark = [&] {
    // The handle goes back when the lambda returns, so the next acquire can receive the same
    // connection.
    auto c = pool->acquire();
    ASSERT_TRUE(c.has_value());
    ASSERT_TRUE((*c)->execute_batch("CREATE TEMP TABLE IF NOT EXISTS mark (x);").has_value());
  };
  const auto marked = [&] {
    auto c = pool->acquire();
    // SQLite lists temporary objects per connection: the marked one counts 1, while a fresh one
    // counts 0 and makes this false.
    return rows_of(**c, "SELECT count(*) FROM sqlite_temp_master WHERE name = 'mark'") == Rows{{"1"}};
  };
  mark();
  EXPECT_TRUE(marked());
  // 400 ms is past the 300 ms lifetime, so the marked connection may no longer be handed out and
  // its temporary table is gone with it.
  std::this_thread::sleep_for(400ms);
  EXPECT_FALSE(marked());
}

TEST(Pool, ATransactionLeftOpenIsRolledBackWhenTheConnectionReturns) {
  TempDir dir;
  auto pool = make_pool(dir.path() / "p.db", options_with([](PoolOptions& o) { o.max_connections = 1; }));
  {
    auto c = pool->acquire();
    // The table is created before BEGIN and so commits on its own. It survives the rollback, and
    // the later count can show 0 rows instead of failing on a missing table.
    ASSERT_TRUE((*c)->execute_batch("CREATE TABLE t (a); BEGIN; INSERT INTO t VALUES (1);").has_value());
  }
  auto c = pool->acquire();
  ASSERT_TRUE(c.has_value());
  EXPECT_FALSE((*c)->in_transaction());
  EXPECT_EQ(rows_of(**c, "SELECT count(*) FROM t"), Rows{{"0"}});
}

// A deferred sync holds for its own statements only; a connection that could not be set back to FULL
// (here: a transaction left open, inside which the level cannot change) is closed, not handed out.
TEST(Pool, AConnectionLeftWithoutFullSyncIsNotHandedOutAgain) {
  TempDir dir;
  auto pool = make_pool(dir.path() / "p.db", options_with([](PoolOptions& o) { o.max_connections = 1; }));
  {
    auto c = pool->acquire();
    ASSERT_TRUE(c.has_value());
    Rows during;
    // The return type is spelled out because the empty braces in the body give the compiler
    // nothing to deduce it from.
    auto inside = (*c)->with_deferred_sync([&]() -> SqlResult<void> {
      during = rows_of(**c, "PRAGMA synchronous");
      return {};
    });
    ASSERT_TRUE(inside.has_value());
    // SQLite reports the level as a number: 1 is NORMAL, used while the callback runs, and 2 is
    // FULL, back in force right after it.
    EXPECT_EQ(during, Rows{{"1"}});
    EXPECT_EQ(rows_of(**c, "PRAGMA synchronous"), Rows{{"2"}});
    EXPECT_TRUE((*c)->syncs_every_commit());

    // Both statements succeed, yet the call as a whole fails, because BEGIN leaves a transaction
    // open when the level should be restored.
    auto left = (*c)->with_deferred_sync([&] { return (*c)->execute_batch("CREATE TABLE t (a); BEGIN;"); });
    EXPECT_FALSE(left.has_value()) << "the level cannot be set back inside the open transaction";
    EXPECT_FALSE((*c)->syncs_every_commit());
  }
  // The connection was closed on its return instead of becoming idle, which also frees the only
  // slot for the acquire below.
  EXPECT_EQ(pool->size(), 0u);
  auto c = pool->acquire();
  ASSERT_TRUE(c.has_value());
  EXPECT_TRUE((*c)->syncs_every_commit());
  EXPECT_EQ(rows_of(**c, "PRAGMA synchronous"), Rows{{"2"}});
}

TEST(Pool, AClosedPoolRefusesCallers) {
  TempDir dir;
  auto pool = make_pool(dir.path() / "p.db");
  pool->close();
  // Closing also drops the idle connection that opening the pool had made.
  EXPECT_EQ(pool->size(), 0u);
  EXPECT_EQ(failure_text(pool->acquire()), "attempted to acquire a connection on a closed pool");
}

TEST(Pool, AFileThatCannotBeOpenedFailsAtOnce) {
  TempDir dir;
  // SQLite creates a missing file but not a missing directory. The pool connects while it opens,
  // so the error shows here and not at the first acquire.
  auto p = Pool::open(dir.path() / "missing" / "p.db");
  ASSERT_FALSE(p.has_value());
  EXPECT_EQ(failure_text(p), "error returned from database: (code: 14) unable to open database file");
}

TEST(StorePool, EveryPooledConnectionEnforcesForeignKeys) {
  TempDir dir;
  auto db = Database::open(dir.path());
  ASSERT_TRUE(db.has_value()) << db.error().display();
  // Foreign key enforcement is a per-connection setting in SQLite, off by default. Holding all ten
  // at once makes sure ten different connections are checked, not one of them ten times.
  std::vector<PooledConnection> held;
  for (int i = 0; i < 10; ++i) {
    auto c = db->connection();
    ASSERT_TRUE(c.has_value()) << c.error().display();
    held.push_back(std::move(*c));
  }
  EXPECT_EQ(db->pool().size(), 10u);
  for (auto& c : held) {
    EXPECT_EQ(rows_of(*c, "PRAGMA foreign_keys"), Rows{{"1"}});
    auto r = c->execute(
        "INSERT INTO audit_packages (invoice_id, key, iv, payload, created_at) VALUES (?, 'k', 'i', 'p', 't')", 999);
    ASSERT_FALSE(r.has_value());
    // 787 is SQLite's extended code for a foreign key violation: the base constraint code 19 plus
    // 3 * 256. The fresh store has no invoice 999.
    EXPECT_EQ(failure_text(r), "error returned from database: (code: 787) FOREIGN KEY constraint failed");
    auto r2 = c->execute("INSERT INTO verification_url (uid, verification_url, updated_at) VALUES (?, ?, 't')",
                         "NOSUCHUID", "https://example.invalid/v");
    ASSERT_FALSE(r2.has_value());
    EXPECT_EQ(r2.error().code, 787);
  }
}

TEST(StorePool, ManyCallersAtOnceAllGetThrough) {
  TempDir dir;
  auto db = Database::open(dir.path());
  ASSERT_TRUE(db.has_value()) << db.error().display();
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  // 24 threads share at most 10 connections, so callers have to queue and still succeed within the
  // time-out.
  for (int t = 0; t < 24; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        // A failed write skips the read, so one pass adds at most one failure. The counter is
        // atomic because the threads share it.
        if (!db->set_setting("k" + std::to_string(t), std::to_string(i)) || !db->get_setting("k" + std::to_string(t))) {
          ++failures;
        }
      }
    });
  }
  for (auto& th : threads) {
    th.join();
  }
  EXPECT_EQ(failures.load(), 0);
  EXPECT_LE(db->pool().size(), 10u);
  for (int t = 0; t < 24; ++t) {
    // Each thread writes its own key, so the last of its values 0 to 9 must remain whatever the
    // interleaving.
    EXPECT_EQ(db->get_setting("k" + std::to_string(t)).value(), "9");
  }
}

}  // namespace
}  // namespace lpfr::sql
