/*
 * Lends connections under one mutex that guards the idle deque, the open count, the ticket queue
 * and the closed flag. A caller takes a ticket, waits until it is first and a connection or slot
 * is free, then gets a PooledConnection whose destruction leads back to Pool::give_back. That
 * either parks the entry as idle or drops it, and wakes the waiters. A reaper thread closes idle
 * entries that expire. Pinging, opening and rolling back run without the mutex, so open_ must
 * already count a connection during that work.
 */
#include "database/pool.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "database/log.hpp"

namespace lpfr::sql {

SqlFailure pool_timed_out() { return SqlFailure{0, "pool timed out while waiting for an open connection", {}}; }

SqlFailure pool_closed() { return SqlFailure{0, "attempted to acquire a connection on a closed pool", {}}; }

// ---- PooledConnection

PooledConnection& PooledConnection::operator=(PooledConnection&& other) noexcept {
  // The current loan goes back before the new one is taken over; without the self check, assigning
  // an object to itself would give its own connection away.
  if (this != &other) {
    give_back();
    pool_ = std::move(other.pool_);
    entry_ = std::move(other.entry_);
  }
  return *this;
}

PooledConnection::~PooledConnection() { give_back(); }

void PooledConnection::give_back() noexcept {
  // A moved-from object holds null pointers, so its destructor returns nothing.
  if (pool_ && entry_) {
    pool_->give_back(std::move(entry_));
  }
  // Reset comes last: this may be the final reference, and the pool must outlive the call above.
  pool_.reset();
}

// ---- Pool

Pool::Pool(Token, std::filesystem::path file, PoolOptions options)
    : file_(std::move(file)), options_(std::move(options)) {
  // The thread captures a plain pointer; a shared_ptr here would keep the pool alive for good. The
  // destructor's join makes the plain pointer sufficient.
  reaper_ = std::thread([this] { reap(); });
}

Pool::~Pool() {
  {
    // Setting stopping_ under the mutex keeps the reaper from missing the wake-up between its
    // check and its wait.
    const std::lock_guard lk(mutex_);
    stopping_ = true;
    closed_ = true;
  }
  reaper_wake_.notify_all();
  changed_.notify_all();
  reaper_.join();
}

SqlResult<std::shared_ptr<Pool>> Pool::open(std::filesystem::path file, PoolOptions options) {
  auto pool = std::make_shared<Pool>(Token{}, std::move(file), std::move(options));
  // The loan ends with this if statement, so the connection is already idle when the pool is
  // returned.
  if (auto first = pool->acquire(); !first) {
    return tl::unexpected(std::move(first.error()));
  }
  return pool;
}

// Either limit suffices. The comparison includes equality because the reaper wakes at exactly the
// moment a limit is reached.
bool Pool::expired(const detail::PoolEntry& e, Clock::time_point now) const {
  return now - e.idle_since >= options_.idle_timeout || now - e.created >= options_.max_lifetime;
}

SqlResult<PooledConnection> Pool::acquire() {
  const auto start = Clock::now();
  auto got = acquire_until(start + options_.acquire_timeout);
  if (got && Clock::now() - start > options_.slow_acquire) {
    store_logger()->warn("acquired connection, but time to acquire exceeded slow threshold");
  }
  return got;
}

SqlResult<PooledConnection> Pool::acquire_until(Clock::time_point deadline) {
  std::unique_lock lk(mutex_);
  if (closed_) {
    return tl::unexpected(pool_closed());
  }
  const std::uint64_t ticket = next_ticket_++;
  queue_.push_back(ticket);
  // Call with the mutex held. The ticket is erased by value, since a caller that times out may
  // stand mid-queue, and all waiters are woken because each tests for its own ticket.
  const auto leave_queue = [&] {
    std::erase(queue_, ticket);
    changed_.notify_all();
  };

  for (;;) {
    // The condition is tested once more at the deadline, so a caller whose turn has come by then
    // still proceeds.
    const bool ready = changed_.wait_until(lk, deadline, [&] {
      return closed_ || (queue_.front() == ticket && (!idle_.empty() || open_ < options_.max_connections));
    });
    if (closed_) {
      leave_queue();
      return tl::unexpected(pool_closed());
    }
    if (!ready) {
      leave_queue();
      return tl::unexpected(pool_timed_out());
    }

    // First in line: the others wait while this caller checks or opens a connection.
    if (!idle_.empty()) {
      auto entry = std::move(idle_.back());
      idle_.pop_back();
      bool usable = !expired(*entry, Clock::now());
      if (usable && options_.test_before_acquire) {
        lk.unlock();
        usable = entry->conn.ping().has_value();
        lk.lock();
      }
      if (!usable) {
        // The slot is freed but the ticket stays in front, so this caller retries with the next
        // idle entry or opens a new connection.
        --open_;
        lk.unlock();
        entry.reset();
        lk.lock();
        continue;
      }
      leave_queue();
      return PooledConnection(shared_from_this(), std::move(entry));
    }

    // The slot is reserved before unlocking: with a maximum of 10 and 9 open, the count is 10
    // while the file is being opened. A failed open gives it back.
    ++open_;
    lk.unlock();
    auto conn = Connection::open(file_, options_.connection);
    lk.lock();
    if (!conn) {
      --open_;
      leave_queue();
      return tl::unexpected(std::move(conn.error()));
    }
    leave_queue();
    const auto now = Clock::now();
    return PooledConnection(shared_from_this(),
                            std::make_unique<detail::PoolEntry>(detail::PoolEntry{std::move(*conn), now, now}));
  }
}

void Pool::give_back(std::unique_ptr<detail::PoolEntry> entry) noexcept {
  bool keep = true;
  // The rollback and the sync check run before the mutex is taken; a connection that fails either
  // is dropped.
  if (entry->conn.in_transaction()) {
    keep = entry->conn.execute_batch("ROLLBACK;").has_value();
  }
  // Every connection handed out syncs each commit.
  keep = keep && entry->conn.syncs_every_commit();
  const auto now = Clock::now();
  std::unique_lock lk(mutex_);
  keep = keep && !closed_ && now - entry->created < options_.max_lifetime;
  if (!keep) {
    --open_;
    changed_.notify_all();
    lk.unlock();
    entry.reset();
    return;
  }
  entry->idle_since = now;
  idle_.push_back(std::move(entry));
  changed_.notify_all();
  reaper_wake_.notify_all();
}

void Pool::close() {
  // Declared outside the locked block, so the connections are closed after the mutex is released.
  std::deque<std::unique_ptr<detail::PoolEntry>> dropped;
  {
    const std::lock_guard lk(mutex_);
    closed_ = true;
    // Must precede the swap, which leaves idle_ empty.
    open_ -= idle_.size();
    dropped.swap(idle_);
  }
  changed_.notify_all();
  reaper_wake_.notify_all();
}

std::size_t Pool::size() const {
  const std::lock_guard lk(mutex_);
  return open_;
}

std::size_t Pool::idle() const {
  const std::lock_guard lk(mutex_);
  return idle_.size();
}

// Also counts the caller in front while it pings or opens a connection.
std::size_t Pool::waiting() const {
  const std::lock_guard lk(mutex_);
  return queue_.size();
}

void Pool::reap() {
  std::unique_lock lk(mutex_);
  while (!stopping_) {
    const auto now = Clock::now();
    std::vector<std::unique_ptr<detail::PoolEntry>> dead;
    for (auto it = idle_.begin(); it != idle_.end();) {
      if (expired(**it, now)) {
        dead.push_back(std::move(*it));
        it = idle_.erase(it);
        --open_;
      } else {
        ++it;
      }
    }
    // Closing happens unlocked, so idle_ may have changed and is scanned again.
    if (!dead.empty()) {
      changed_.notify_all();
      lk.unlock();
      dead.clear();
      lk.lock();
      continue;
    }
    if (idle_.empty()) {
      reaper_wake_.wait(lk);
      continue;
    }
    // Sleeps until the earliest expiry. With the default limits, an entry created at 0 s and idle
    // since 1500 s is due at min(2100, 1800) = 1800 s.
    auto next = Clock::time_point::max();
    for (const auto& e : idle_) {
      next = std::min({next, e->idle_since + options_.idle_timeout, e->created + options_.max_lifetime});
    }
    reaper_wake_.wait_until(lk, next);
  }
}

}  // namespace lpfr::sql
