// One asynchronous mutex per key, made when a key is first locked and dropped when its last holder and
// waiter are gone: callers of one key run one after the other, callers of other keys do not wait.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "utils/async_mutex.hpp"

namespace lpfr {

class KeyedAsyncLock {
  struct Entry {
    AsyncMutex mutex;
    std::size_t users = 0;  // holders and waiters; guarded by the map's lock
  };

 public:
  class [[nodiscard]] Guard {
   public:
    Guard() = default;
    Guard(Guard&& o) noexcept
        : owner_(std::exchange(o.owner_, nullptr)), key_(std::move(o.key_)), inner_(std::move(o.inner_)) {}
    Guard& operator=(Guard&& o) noexcept {
      if (this != &o) {
        release();
        owner_ = std::exchange(o.owner_, nullptr);
        key_ = std::move(o.key_);
        inner_ = std::move(o.inner_);
      }
      return *this;
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { release(); }

    [[nodiscard]] bool owns_lock() const { return owner_ != nullptr; }
    void release() {
      if (auto* o = std::exchange(owner_, nullptr)) {
        // The permit passes to the next waiter first; that waiter still counts as a user.
        inner_.release();
        o->leave(key_);
      }
    }

   private:
    friend class KeyedAsyncLock;
    Guard(KeyedAsyncLock* owner, std::string key, AsyncMutex::Guard inner)
        : owner_(owner), key_(std::move(key)), inner_(std::move(inner)) {}
    KeyedAsyncLock* owner_ = nullptr;
    std::string key_;
    AsyncMutex::Guard inner_;
  };

  KeyedAsyncLock() = default;
  KeyedAsyncLock(const KeyedAsyncLock&) = delete;
  KeyedAsyncLock& operator=(const KeyedAsyncLock&) = delete;
  // Must outlive every guard and waiter.
  ~KeyedAsyncLock() = default;

  // Waits without bound for the key's permit.
  boost::asio::awaitable<Guard> lock(std::string key) {
    Entry* entry = nullptr;
    {
      std::lock_guard l(m_);
      auto& slot = entries_[key];
      if (!slot) {
        slot = std::make_unique<Entry>();
      }
      ++slot->users;
      entry = slot.get();
    }
    auto inner = co_await entry->mutex.lock();
    co_return Guard(this, std::move(key), std::move(inner));
  }

  // Keys with a holder or a waiter.
  [[nodiscard]] std::size_t active_keys() const {
    std::lock_guard l(m_);
    return entries_.size();
  }

 private:
  void leave(const std::string& key) {
    std::lock_guard l(m_);
    auto it = entries_.find(key);
    if (it != entries_.end() && --it->second->users == 0) {
      entries_.erase(it);
    }
  }

  mutable std::mutex m_;
  std::map<std::string, std::unique_ptr<Entry>, std::less<>> entries_;
};

}  // namespace lpfr
