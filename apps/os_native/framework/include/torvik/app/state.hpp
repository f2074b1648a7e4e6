// Shared state registered once per type and looked up by type, for the life of the application.
#pragma once

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <type_traits>
#include <typeindex>
#include <unordered_map>
#include <utility>

namespace torvik::app {

// Thread-safe. Each entry carries its own locking; the registry only hands out the shared object.
class StateRegistry {
 public:
  // Registers `value` as the T; false, and nothing changes, when a T is registered already or
  // `value` is null.
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    // typeid drops const, so `const T` and `T` would share one entry.
    static_assert(!std::is_const_v<T> && !std::is_volatile_v<T>, "register the plain type");
    if (!value) {
      return false;
    }
    std::unique_lock lock(mutex_);
    return items_.try_emplace(std::type_index(typeid(T)), std::move(value)).second;
  }

  // The registered T, or null.
  template <class T>
  [[nodiscard]] std::shared_ptr<T> get() const {
    static_assert(!std::is_const_v<T> && !std::is_volatile_v<T>, "look up the plain type");
    std::shared_lock lock(mutex_);
    auto it = items_.find(std::type_index(typeid(T)));
    return it == items_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }

 private:
  mutable std::shared_mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> items_;
};

}  // namespace torvik::app
