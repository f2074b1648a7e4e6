// What plugins and the application's set-up step get from the framework, and what a plugin is.
// Standard and JSON types only (see ipc.hpp).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "torvik/app/ipc.hpp"
#include "torvik/app/state.hpp"
#include "torvik/app/window.hpp"

namespace torvik::app {

// The running application. emit, post, exit and state are callable from any thread; window only on
// the main thread. Once the event loop has ended, posts and events are dropped.
class AppHandle : public EventSink {
 public:
  [[nodiscard]] virtual StateRegistry& state() = 0;

  // Runs `fn` later on the main thread.
  virtual void post(std::function<void()> fn) = 0;
  [[nodiscard]] virtual bool on_main_thread() const = 0;

  // The open window with this label, or null. The pointer is valid until the window closes.
  [[nodiscard]] virtual Window* window(std::string_view label) = 0;

  // Ends the event loop.
  virtual void exit() = 0;

  // The same handle, kept alive for code that outlives the call it was given to (threads, tasks).
  [[nodiscard]] virtual std::shared_ptr<AppHandle> share() = 0;
};

using SetupResult = tl::expected<void, std::string>;

struct Plugin {
  // Its commands are called as "plugin:" + name + "|" + command; letters, digits, '-' and '_'.
  std::string name;
  CommandTable commands;
  // Runs once on the main thread while the application is built, in registration order, before the
  // event loop and the windows exist; an error stops the start-up.
  std::function<SetupResult(AppHandle&)> setup;
  // Script run in the top frame of every page at document start, after the framework's bridge.
  std::string page_script;
};

}  // namespace torvik::app
