/*
 * Provides the commands for listening to native events, reading the version, finding user folders
 * and joining paths. Handlers read their JSON arguments through small helpers and answer with JSON
 * text or an error text. Event registrations live in one locked table: listen and unlisten change
 * it for the calling window, the application core reads it to deliver events, and a window's
 * entries are dropped when its document goes.
 */
#include "core_plugins.hpp"

#include <glib.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <utility>

#include "json/writer.hpp"

namespace torvik::app {
namespace {

// Points into `args`, so it is valid only as long as they are. Null means absent or not a string;
// callers use args.find() to choose between the two error texts.
const std::string* text_arg(const Json& args, std::string_view key) {
  const Json* v = args.find(key);
  return v != nullptr && v->is_string() ? &v->as_string() : nullptr;
}

// The number 7 gives 7, and 0 is accepted; -7, 7.5 and the text "7" give nothing.
std::optional<std::uint64_t> id_arg(const Json& args, std::string_view key) {
  const Json* v = args.find(key);
  // Non-negative integers only; a fraction or a sign is no id.
  if (v == nullptr || v->kind() != lpfr::json::Kind::U64) {
    return std::nullopt;
  }
  return v->as_u64();
}

std::string missing(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " missing required key " + std::string(key);
}

std::string invalid(std::string_view command, std::string_view key, std::string_view why) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(why);
}

// Describes what valid_event_name() accepts; change the two together.
constexpr std::string_view kEventNameRule =
    "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.";

// Folder numbers as the page's path module has them; only the user's own folders are answered here.
std::optional<std::string> user_folder(std::uint64_t kind) {
  // GLib keeps ownership of the returned text, so it is copied and not freed. It is null when the
  // user has no such folder configured.
  auto special = [](GUserDirectory d) -> std::optional<std::string> {
    const gchar* dir = g_get_user_special_dir(d);
    if (dir == nullptr) {
      return std::nullopt;
    }
    return std::string(dir);
  };
  const std::filesystem::path home = g_get_home_dir();
  switch (kind) {
    case 1:
      return special(G_USER_DIRECTORY_MUSIC);
    case 2:
      return std::string(g_get_user_cache_dir());
    case 3:
      return std::string(g_get_user_config_dir());
    // Both numbers lead to the same data folder.
    case 4:
    case 5:
      return std::string(g_get_user_data_dir());
    case 6:
      return special(G_USER_DIRECTORY_DOCUMENTS);
    // With home /home/u and no download folder configured, 7 gives /home/u/Downloads. The folder
    // is neither checked nor created here. The other configured folders have no such fallback and
    // end as "unknown path".
    case 7:
      // Saving must find a folder even where the desktop names none.
      return special(G_USER_DIRECTORY_DOWNLOAD).value_or((home / "Downloads").string());
    case 8:
      return special(G_USER_DIRECTORY_PICTURES);
    case 9:
      return special(G_USER_DIRECTORY_PUBLIC_SHARE);
    case 10:
      return special(G_USER_DIRECTORY_VIDEOS);
    case 12:
      return std::string(g_get_tmp_dir());
    case 18:
      return special(G_USER_DIRECTORY_DESKTOP);
    case 21:
      return home.string();
    case 23:
      return special(G_USER_DIRECTORY_TEMPLATES);
    default:
      return std::nullopt;
  }
}

}  // namespace

// Ids start at 1 and are not reused after a removal, so an outdated id cannot end a newer
// listener.
std::uint64_t EventListeners::add(std::string window, std::string event, std::uint64_t callback) {
  std::lock_guard lock(mutex_);
  const std::uint64_t id = next_++;
  entries_.push_back(Entry{id, std::move(window), std::move(event), callback});
  return id;
}

bool EventListeners::remove(std::string_view window, std::string_view event, std::uint64_t id) {
  std::lock_guard lock(mutex_);
  // The id alone is unique; window and event must match as well, so that one window cannot end
  // another's listener by guessing its number.
  auto it = std::find_if(entries_.begin(), entries_.end(),
                         [&](const Entry& e) { return e.id == id && e.window == window && e.event == event; });
  if (it == entries_.end()) {
    return false;
  }
  entries_.erase(it);
  return true;
}

void EventListeners::forget_window(std::string_view window) {
  std::lock_guard lock(mutex_);
  std::erase_if(entries_, [&](const Entry& e) { return e.window == window; });
}

// A copy in registration order. The lock is released on return, so the caller can run callbacks
// that add or remove listeners.
std::vector<EventListeners::Entry> EventListeners::of_event(std::string_view event) const {
  std::lock_guard lock(mutex_);
  std::vector<Entry> out;
  std::copy_if(entries_.begin(), entries_.end(), std::back_inserter(out),
               [&](const Entry& e) { return e.event == event; });
  return out;
}

std::string listener_payload(std::string_view event, std::uint64_t id, std::string_view payload_json) {
  // The name is quoted but the payload is inserted as it is, so it must be valid JSON already;
  // AppCore::emit() checks that. Event "saved", id 3 and payload 5 give
  // {"event":"saved","id":3,"payload":5}.
  return "{\"event\":" + lpfr::json::quote(event) + ",\"id\":" + std::to_string(id) +
         ",\"payload\":" + std::string(payload_json) + "}";
}

bool valid_event_name(std::string_view name) {
  // "file/saved:1" passes; "a b", the empty name and names with non-ASCII bytes fail.
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
           c == ':' || c == '_';
  });
}

// The caller must pass the same table that the application core delivers from, or registrations
// would never be heard.
Plugin event_plugin(std::shared_ptr<EventListeners> listeners) {
  Plugin plugin;
  plugin.name = "event";
  plugin.commands.add("listen", [listeners](const Json& args, const CallContext& call, Reply reply) {
    const std::string* event = text_arg(args, "event");
    if (event == nullptr) {
      reply.fail(args.find("event") ? invalid("listen", "event", "expected a string") : missing("listen", "event"));
      return;
    }
    if (!valid_event_name(*event)) {
      reply.fail(invalid("listen", "event", kEventNameRule));
      return;
    }
    // Only delivery to every window is offered: the target says so or is left out.
    if (const Json* target = args.find("target"); target != nullptr && !target->is_null()) {
      // A narrower target is refused rather than ignored, because the page would otherwise receive
      // events it had not asked for. A null target counts as left out.
      const Json* kind = target->is_object() ? target->find("kind") : nullptr;
      if (kind == nullptr || !kind->is_string() || kind->as_string() != "Any") {
        reply.fail(invalid("listen", "target", "only the target {kind: \"Any\"} is supported"));
        return;
      }
    }
    const auto handler = id_arg(args, "handler");
    if (!handler) {
      reply.fail(args.find("handler") ? invalid("listen", "handler", "expected a callback id")
                                      : missing("listen", "handler"));
      return;
    }
    // The window comes from the call's context, not from the arguments, so a page registers only
    // for its own window. The answer is the listener id, which the page needs for unlisten.
    reply.ok(std::to_string(listeners->add(call.window, *event, *handler)));
  });
  plugin.commands.add("unlisten", [listeners](const Json& args, const CallContext& call, Reply reply) {
    // The naming rule is not applied here: a name that listen would have refused matches no entry.
    const std::string* event = text_arg(args, "event");
    if (event == nullptr) {
      reply.fail(args.find("event") ? invalid("unlisten", "event", "expected a string") : missing("unlisten", "event"));
      return;
    }
    const auto id = id_arg(args, "eventId");
    if (!id) {
      reply.fail(args.find("eventId") ? invalid("unlisten", "eventId", "expected a listener id")
                                      : missing("unlisten", "eventId"));
      return;
    }
    // Ending a listener that has ended already is not an error.
    listeners->remove(call.window, *event, *id);
    // The page parses every answer as JSON, so "no value" has to be the text null.
    reply.ok("null");
  });
  return plugin;
}

Plugin app_plugin(std::string version) {
  Plugin plugin;
  plugin.name = "app";
  // Quoted because an answer must be JSON text, not the bare version.
  plugin.commands.add("version", immediate([version = std::move(version)](const Json&) -> CommandResult {
                        return lpfr::json::quote(version);
                      }));
  return plugin;
}

Plugin path_plugin() {
  Plugin plugin;
  plugin.name = "path";
  plugin.commands.add("resolve_directory", immediate([](const Json& args) -> CommandResult {
                        const Json* directory = args.find("directory");
                        if (directory == nullptr) {
                          return tl::unexpected(missing("resolve_directory", "directory"));
                        }
                        const auto kind = id_arg(args, "directory");
                        if (!kind) {
                          return tl::unexpected(invalid("resolve_directory", "directory", "expected a folder number"));
                        }
                        // Empty for a number with no folder behind it, such as 11, and for a
                        // folder the user has not configured; the page gets the same error for
                        // both.
                        auto folder = user_folder(*kind);
                        if (!folder) {
                          return tl::unexpected(std::string("unknown path"));
                        }
                        return lpfr::json::quote(*folder);
                      }));
  plugin.commands.add("join", immediate([](const Json& args) -> CommandResult {
                        const Json* paths = args.find("paths");
                        if (paths == nullptr) {
                          return tl::unexpected(missing("join", "paths"));
                        }
                        if (!paths->is_array()) {
                          return tl::unexpected(invalid("join", "paths", "expected a list of texts"));
                        }
                        // An absolute part discards what came before it: "a", "b" gives "a/b", but
                        // "a", "/b" gives "/b". Dots are not resolved, so "a", "../b" gives
                        // "a/../b". An empty list gives an empty text, and an empty last part adds
                        // a slash.
                        std::filesystem::path joined;
                        for (const Json& part : paths->as_array()) {
                          if (!part.is_string()) {
                            return tl::unexpected(invalid("join", "paths", "expected a list of texts"));
                          }
                          joined /= part.as_string();
                        }
                        return lpfr::json::quote(joined.string());
                      }));
  return plugin;
}

}  // namespace torvik::app
