// A pool of connections to one database file: at most `max_connections` open at once, handed out to
// one caller each, in the order the callers asked; idle connections are closed after a while and
// connections are retired at a maximum age.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "database/sqlite.hpp"

namespace lpfr::sql {

struct PoolOptions {
  std::size_t max_connections = 10;
  // How long acquire() waits for a connection before it fails.
  std::chrono::milliseconds acquire_timeout{std::chrono::seconds(30)};
  // An acquire() that took longer than this is reported at Warn.
  std::chrono::milliseconds slow_acquire{std::chrono::seconds(2)};
  // An idle connection left unused this long is closed (none is kept open for its own sake).
  std::chrono::milliseconds idle_timeout{std::chrono::seconds(600)};
  // A connection this old is closed instead of being handed out again.
  std::chrono::milliseconds max_lifetime{std::chrono::seconds(1800)};
  // Ping an idle connection before handing it out; one that fails is discarded.
  bool test_before_acquire = true;
  ConnectionOptions connection;
};

// "pool timed out while waiting for an open connection".
[[nodiscard]] SqlFailure pool_timed_out();
// "attempted to acquire a connection on a closed pool".
[[nodiscard]] SqlFailure pool_closed();

class Pool;

namespace detail {
struct PoolEntry {
  Connection conn;
  std::chrono::steady_clock::time_point created;
  std::chrono::steady_clock::time_point idle_since;
};
}  // namespace detail

// A connection on loan from the pool; it goes back when this is destroyed. A transaction left open
// on it is rolled back first.
class PooledConnection {
 public:
  PooledConnection(PooledConnection&&) noexcept = default;
  PooledConnection& operator=(PooledConnection&& other) noexcept;
  PooledConnection(const PooledConnection&) = delete;
  PooledConnection& operator=(const PooledConnection&) = delete;
  ~PooledConnection();

  Connection& operator*() { return entry_->conn; }
  Connection* operator->() { return &entry_->conn; }

 private:
  friend class Pool;
  PooledConnection(std::shared_ptr<Pool> pool, std::unique_ptr<detail::PoolEntry> entry)
      : pool_(std::move(pool)), entry_(std::move(entry)) {}

  void give_back() noexcept;

  std::shared_ptr<Pool> pool_;
  std::unique_ptr<detail::PoolEntry> entry_;
};

class Pool : public std::enable_shared_from_this<Pool> {
 public:
  // Makes the pool and its first connection, which goes straight back to it as idle, so that an
  // unusable file fails here and not at the first query.
  static SqlResult<std::shared_ptr<Pool>> open(std::filesystem::path file, PoolOptions options = {});

  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;
  ~Pool();

  // Blocks until a connection is free (an idle one, or a new one while fewer than the maximum are
  // open), for at most the acquire time-out. Callers are served first come, first served.
  SqlResult<PooledConnection> acquire();

  // Closes the idle connections and refuses further acquire() calls; connections on loan are
  // closed when they come back.
  void close();

  // Connections open (idle, on loan or being opened).
  [[nodiscard]] std::size_t size() const;
  [[nodiscard]] std::size_t idle() const;
  // Callers waiting in acquire().
  [[nodiscard]] std::size_t waiting() const;
  [[nodiscard]] const PoolOptions& options() const { return options_; }

 private:
  struct Token {};

 public:
  Pool(Token, std::filesystem::path file, PoolOptions options);

 private:
  friend class PooledConnection;
  using Clock = std::chrono::steady_clock;

  SqlResult<PooledConnection> acquire_until(Clock::time_point deadline);
  void give_back(std::unique_ptr<detail::PoolEntry> entry) noexcept;
  [[nodiscard]] bool expired(const detail::PoolEntry& e, Clock::time_point now) const;
  void reap();

  const std::filesystem::path file_;
  const PoolOptions options_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;                      // a connection or an open slot came free, or the queue moved
  std::condition_variable reaper_wake_;                  // the idle set changed, or the pool is going away
  std::deque<std::unique_ptr<detail::PoolEntry>> idle_;  // back: most recently returned
  std::size_t open_ = 0;
  std::deque<std::uint64_t> queue_;  // tickets of the waiting callers, in arrival order
  std::uint64_t next_ticket_ = 0;
  bool closed_ = false;
  bool stopping_ = false;
  std::thread reaper_;
};

}  // namespace lpfr::sql
