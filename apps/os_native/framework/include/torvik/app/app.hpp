// Assembling and running the application: plugins, shared state, the set-up step, the application's
// own commands, then the windows and the event loop.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <tl/expected.hpp>
#include <vector>

#include "torvik/app/assets.hpp"
#include "torvik/app/backend.hpp"
#include "torvik/app/ipc.hpp"
#include "torvik/app/plugin.hpp"
#include "torvik/app/state.hpp"

namespace torvik::app {

struct AppConfig {
  std::vector<WindowConfig> windows;  // created once the event loop is ready
  std::shared_ptr<const AssetSource> assets;
  std::string version;  // what "plugin:app|version" answers
};

// Decides whether a call may run; the error text is what the page gets. Called for every well-formed
// call before the framework's own checks (top frame, window "main", the application's origin), which
// refuse whatever the hook lets through that fails them.
using AccessCheck = std::function<tl::expected<void, std::string>(const CallContext&)>;

// The application's set-up step: runs once on the main thread after the windows exist.
using SetupStep = std::function<SetupResult(AppHandle&)>;

class Builder {
 public:
  Builder();

  Builder& plugin(Plugin plugin);
  // Each type once; a second registration makes run() fail.
  template <class T>
  Builder& manage(std::shared_ptr<T> value) {
    if (!state_->manage<T>(std::move(value))) {
      errors_.emplace_back("shared state of one type registered twice");
    }
    return *this;
  }
  Builder& setup(SetupStep step);
  // The application's own commands, called by bare name.
  Builder& commands(CommandTable table);
  Builder& access_check(AccessCheck check);

  // On the calling thread, which is the main thread from here on: runs the plugins' set-ups in
  // registration order, starts the backend, runs the event loop, creates the windows of `config`,
  // then runs the set-up step. Returns when the loop ends, or at once with the error that stopped it.
  [[nodiscard]] tl::expected<void, std::string> run(AppConfig config, std::unique_ptr<Backend> backend);

 private:
  std::vector<Plugin> plugins_;
  std::shared_ptr<StateRegistry> state_;
  SetupStep setup_;
  CommandTable commands_;
  AccessCheck access_;
  std::vector<std::string> errors_;
};

}  // namespace torvik::app
