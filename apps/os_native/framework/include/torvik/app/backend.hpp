// The platform side of the framework: event loop, windows with their web views, the application's
// origin and the transport of calls and events. One implementation per platform (WebKitGTK here).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "torvik/app/assets.hpp"
#include "torvik/app/ipc.hpp"
#include "torvik/app/plugin.hpp"
#include "torvik/app/window.hpp"

namespace torvik::app {

struct WindowConfig {
  std::string label = "main";
  std::string title;
  int width = 800;
  int height = 600;
  std::string url = "index.html";  // entry path under the application's origin
};

// One message from a page's bridge, with what the backend itself knows of its sender.
struct IncomingCall {
  std::string window;   // label of the window whose web view received it
  std::string origin;   // origin of the window's top-frame document, "null" when it has none
  std::string message;  // the bridge's message text (empty when the message was not text)
};

// Answers one incoming call; called at most once, on the main thread.
using ReplyFn = std::function<void(CommandResult)>;

struct BackendSetup {
  std::shared_ptr<const AssetSource> assets;
  // Secret of this run, written into the bridge of top frames only; see Dispatcher.
  std::string bridge_key;
  std::vector<std::string> page_scripts;
  // Main thread, for every message of every window.
  std::function<void(IncomingCall, ReplyFn)> on_call;
  // Main thread: the window's top frame has a new document, or the window has closed; what the old
  // document registered (its callbacks) is gone.
  std::function<void(const std::string& window)> on_document;
};

class Backend {
 public:
  virtual ~Backend() = default;

  // The application's own origin, e.g. "torvik://localhost".
  [[nodiscard]] virtual std::string origin() const = 0;

  // Once, before the first window.
  virtual tl::expected<void, std::string> start(BackendSetup setup) = 0;
  virtual tl::expected<Window*, std::string> create_window(const WindowConfig& config) = 0;
  // The open window with this label, or null.
  [[nodiscard]] virtual Window* window(std::string_view label) = 0;

  // Runs the event loop on the calling thread, the main thread; `on_ready` runs once inside it.
  // Returns when the last window has closed or quit() was called.
  virtual void run(std::function<void()> on_ready) = 0;
  // Any thread.
  virtual void quit() = 0;
  // Any thread; `fn` runs later on the main thread, or is dropped once the backend is gone.
  virtual void post(std::function<void()> fn) = 0;
  [[nodiscard]] virtual bool on_main_thread() const = 0;

  // The framework's plugins that need the platform's own objects (such as "webview", the web view's
  // inspector); registered beside the platform-free core plugins, before the application's.
  [[nodiscard]] virtual std::vector<Plugin> platform_plugins() { return {}; }

  // Main thread: hands the event to the listeners of every window showing the application's origin.
  virtual void emit(std::string_view event, std::string_view payload_json) = 0;
  // Main thread: calls the callback the page of `window` registered under `callback` with the JSON
  // value; nothing happens when the window or the callback is gone.
  virtual void call_back(std::string_view window, std::uint64_t callback, std::string_view payload_json) {
    (void)window;
    (void)callback;
    (void)payload_json;
  }
};

}  // namespace torvik::app
