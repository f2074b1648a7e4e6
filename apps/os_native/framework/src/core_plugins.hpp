// The framework's own plugins, registered by every application: "event" (native listeners of the
// page's callbacks), "app" (the version) and "path" (the user's folders, joining paths). Commands
// that the permission sets grant but nothing calls are left out and answer "Command X not found".
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "torvik/app/plugin.hpp"

namespace torvik::app {

// Listeners that pages registered through "plugin:event|listen". Thread-safe.
class EventListeners {
 public:
  struct Entry {
    std::uint64_t id;
    std::string window;
    std::string event;
    std::uint64_t callback;  // the page's callback id
  };

  std::uint64_t add(std::string window, std::string event, std::uint64_t callback);
  // False when no such listener of that event in that window is known.
  bool remove(std::string_view window, std::string_view event, std::uint64_t id);
  // The window's document has gone: its callbacks with it.
  void forget_window(std::string_view window);
  [[nodiscard]] std::vector<Entry> of_event(std::string_view event) const;

 private:
  mutable std::mutex mutex_;
  std::uint64_t next_ = 1;
  std::vector<Entry> entries_;
};

// What one native listener's callback gets: {"event": name, "id": listener id, "payload": value}.
[[nodiscard]] std::string listener_payload(std::string_view event, std::uint64_t id, std::string_view payload_json);

// Event names: letters, digits, '-', '/', ':' and '_', not empty.
[[nodiscard]] bool valid_event_name(std::string_view name);

[[nodiscard]] Plugin event_plugin(std::shared_ptr<EventListeners> listeners);
[[nodiscard]] Plugin app_plugin(std::string version);
// Folder numbers of resolve_directory as the page's path module numbers them (7 is the downloads folder).
[[nodiscard]] Plugin path_plugin();

}  // namespace torvik::app
