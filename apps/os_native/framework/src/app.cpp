/*
 * Turns what the builder has collected into a running application and returns once the backend's
 * event loop is over. All commands go into one table, the application's plugins start, and the
 * backend then sends each page call through the dispatcher to a handler, whose answer comes back
 * as a Reply. The core object is the handle shared by plugins, set-up steps and pending replies.
 * Its pointer to the backend is guarded by a mutex and cleared by detach(), after which posts,
 * events and late answers are dropped.
 */
#include "torvik/app/app.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <thread>
#include <utility>

#include "core_plugins.hpp"
#include "dispatcher.hpp"
#include "json/text_source.hpp"
#include "json/writer.hpp"
#include "log.hpp"

namespace torvik::app {
namespace {

// Plugin and command names: they become part of "plugin:NAME|command", so no separators.
bool valid_name(std::string_view name) {
  // Plain ASCII ranges, so the locale has no say: "read_file" passes, while "a|b", "a:b" and the
  // empty name fail.
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

// 128 bits from the system's random source, as hexadecimal text.
std::string new_bridge_key() {
  std::random_device source;
  std::string key;
  constexpr char kDigits[] = "0123456789abcdef";
  // Four words of 32 bits, eight digits each from the highest four bits down. Leading zeros stay,
  // so 0x2A gives "0000002a" and the key is 32 characters long whatever the values.
  for (int i = 0; i < 4; ++i) {
    const std::uint32_t word = source();
    for (int shift = 28; shift >= 0; shift -= 4) {
      key.push_back(kDigits[(word >> shift) & 0xF]);
    }
  }
  return key;
}

// Must be owned by a shared_ptr, because share(), emit() and reply_for() build on
// shared_from_this() and weak_from_this(). The thread that constructs it counts as the main thread
// from then on.
class AppCore final : public AppHandle, public std::enable_shared_from_this<AppCore> {
 public:
  AppCore(std::shared_ptr<StateRegistry> state, Backend& backend, std::shared_ptr<EventListeners> listeners)
      : state_(std::move(state)),
        listeners_(std::move(listeners)),
        backend_(&backend),
        main_(std::this_thread::get_id()) {}

  StateRegistry& state() override { return *state_; }

  // Callable from any thread. The lock is held across the backend's post, so detach() cannot clear
  // the pointer halfway through; after detach() the function is destroyed without being run.
  void post(std::function<void()> fn) override {
    std::lock_guard lock(mutex_);
    if (backend_ != nullptr) {
      backend_->post(std::move(fn));
    }
  }

  bool on_main_thread() const override { return std::this_thread::get_id() == main_; }

  // The lock ends with this call and does not protect the returned pointer, hence the main-thread
  // rule. Null also comes back after detach().
  Window* window(std::string_view label) override {
    if (!on_main_thread()) {
      log().error("window lookup off the main thread refused");
      return nullptr;
    }
    std::lock_guard lock(mutex_);
    return backend_ != nullptr ? backend_->window(label) : nullptr;
  }

  void exit() override {
    std::lock_guard lock(mutex_);
    if (backend_ != nullptr) {
      backend_->quit();
    }
  }

  void emit(std::string_view event, std::string payload_json) override {
    // Checked on the caller's thread because listener_payload() pastes this text unquoted into a
    // larger JSON object; a broken payload would break the whole message.
    if (!lpfr::json::parse(payload_json)) {
      log().error("event {} dropped: its payload is not JSON", lpfr::json::quote(event));
      return;
    }
    // The event name is copied, as the view may not outlive the caller. The weak pointer keeps a
    // queued event from prolonging the core's life. The mutex is not recursive, so nothing called
    // during delivery may come back into post(), window() or exit() on this thread.
    post([weak = weak_from_this(), event = std::string(event), payload = std::move(payload_json)] {
      if (auto self = weak.lock()) {
        std::lock_guard lock(self->mutex_);
        if (self->backend_ != nullptr) {
          self->backend_->emit(event, payload);
          // Looked up at delivery, not at emit(), so a listener added in between hears the event
          // too. of_event() returns a copy, which leaves the table unlocked during the callbacks.
          for (const auto& listener : self->listeners_->of_event(event)) {
            self->backend_->call_back(listener.window, listener.callback,
                                      listener_payload(event, listener.id, payload));
          }
        }
      }
    });
  }

  std::shared_ptr<AppHandle> share() override { return shared_from_this(); }

  // The page's answer travels to the main thread whichever thread gives it.
  Reply reply_for(ReplyFn fn) {
    // Goes through post() even when the answer is given on the main thread. Once the core is gone
    // or detached, `fn` is not called at all.
    return Reply([weak = weak_from_this(), fn = std::move(fn)](CommandResult result) {
      if (auto self = weak.lock()) {
        self->post([fn, result = std::move(result)]() mutable { fn(std::move(result)); });
      }
    });
  }

  // The event loop has ended: from now on posts and events are dropped.
  void detach() {
    // Waits for a post or delivery in progress on another thread, so the backend is no longer in
    // use through this object when the call returns.
    std::lock_guard lock(mutex_);
    backend_ = nullptr;
  }

 private:
  std::shared_ptr<StateRegistry> state_;
  std::shared_ptr<EventListeners> listeners_;
  std::mutex mutex_;
  // Not owned. Null after detach(); read and written under mutex_ only.
  Backend* backend_;
  const std::thread::id main_;
};

}  // namespace

Builder::Builder() : state_(std::make_shared<StateRegistry>()) {}

Builder& Builder::plugin(Plugin plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}

// A second call replaces the first step, as with commands() and access_check(); plugin() adds to a
// list instead.
Builder& Builder::setup(SetupStep step) {
  setup_ = std::move(step);
  return *this;
}

Builder& Builder::commands(CommandTable table) {
  commands_ = std::move(table);
  return *this;
}

Builder& Builder::access_check(AccessCheck check) {
  access_ = std::move(check);
  return *this;
}

tl::expected<void, std::string> Builder::run(AppConfig config, std::unique_ptr<Backend> backend) {
  if (!backend) {
    return tl::unexpected(std::string("no backend to run on"));
  }
  if (!errors_.empty()) {
    return tl::unexpected(errors_.front());
  }

  Dispatcher::Commands commands;
  // Since valid names hold no ':' or '|', a bare command cannot collide with a
  // "plugin:NAME|command" entry, and the dispatcher can tell the two kinds apart by the prefix.
  for (const auto& [name, handler] : commands_) {
    if (!valid_name(name)) {
      return tl::unexpected("invalid command name \"" + name + "\"");
    }
    commands.emplace(name, handler);
  }
  std::set<std::string, std::less<>> plugin_names;
  std::vector<std::string> page_scripts;
  // The framework's own plugins come first; an application plugin of one of their names is refused.
  auto listeners = std::make_shared<EventListeners>();
  std::vector<Plugin> all;
  all.push_back(event_plugin(listeners));
  all.push_back(app_plugin(config.version));
  all.push_back(path_plugin());
  for (auto& plugin : backend->platform_plugins()) {
    all.push_back(std::move(plugin));
  }
  for (const auto& plugin : all) {
    plugin_names.insert(plugin.name);
    for (const auto& [name, handler] : plugin.commands) {
      commands.emplace("plugin:" + plugin.name + "|" + name, handler);
    }
  }
  for (const auto& plugin : plugins_) {
    if (!valid_name(plugin.name)) {
      return tl::unexpected("invalid plugin name \"" + plugin.name + "\"");
    }
    if (!plugin_names.insert(plugin.name).second) {
      return tl::unexpected("plugin \"" + plugin.name + "\" registered twice");
    }
    for (const auto& [name, handler] : plugin.commands) {
      if (!valid_name(name)) {
        return tl::unexpected("invalid command name \"" + name + "\" in plugin \"" + plugin.name + "\"");
      }
      // Plugin "notes" with command "read" is stored as "plugin:notes|read".
      commands.emplace("plugin:" + plugin.name + "|" + name, handler);
    }
    if (!plugin.page_script.empty()) {
      page_scripts.push_back(plugin.page_script);
    }
  }

  auto core = std::make_shared<AppCore>(state_, *backend, listeners);
  // Runs in registration order, before the backend starts and before windows exist. The first
  // failure ends the run, and detach() covers handles that earlier plugins may have kept.
  for (auto& plugin : plugins_) {
    if (!plugin.setup) {
      continue;
    }
    if (auto started = plugin.setup(*core); !started) {
      core->detach();
      return tl::unexpected("plugin \"" + plugin.name + "\" failed to start: " + started.error());
    }
  }

  // One key per run, given to both the dispatcher and the backend. The two must match, or the
  // dispatcher refuses calls as not coming from the top frame.
  const std::string key = new_bridge_key();
  auto dispatcher = std::make_shared<const Dispatcher>(DispatcherOptions{backend->origin(), key, "main", access_},
                                                       std::move(commands));
  BackendSetup setup;
  setup.assets = config.assets;
  setup.bridge_key = key;
  setup.page_scripts = std::move(page_scripts);
  setup.on_call = [dispatcher, weak = std::weak_ptr<AppCore>(core)](IncomingCall call, ReplyFn fn) {
    auto self = weak.lock();
    if (!self) {
      fn(tl::unexpected(std::string("the application has ended")));
      return;
    }
    dispatcher->dispatch(call, self->reply_for(std::move(fn)));
  };
  // The bridge numbers callbacks from 1 again in each document, so an entry left from the old one
  // could call an unrelated function of the new page.
  setup.on_document = [listeners](const std::string& window) { listeners->forget_window(window); };
  if (auto started = backend->start(std::move(setup)); !started) {
    core->detach();
    return tl::unexpected(started.error());
  }

  std::optional<std::string> failure;
  // Errors are stored in `failure` because this function cannot return them to run()'s caller. The
  // first window that fails stops the rest, and the set-up step is then skipped.
  backend->run([&] {
    for (const auto& window : config.windows) {
      if (auto made = backend->create_window(window); !made) {
        failure = "cannot open window \"" + window.label + "\": " + made.error();
        backend->quit();
        return;
      }
    }
    if (setup_) {
      if (auto done = setup_(*core); !done) {
        failure = "the application's set-up failed: " + done.error();
        backend->quit();
      }
    }
  });
  // Comes before `backend` is destroyed at the end of this function, since handles from share()
  // may live longer than it.
  core->detach();
  if (failure) {
    return tl::unexpected(*failure);
  }
  return {};
}

}  // namespace torvik::app
