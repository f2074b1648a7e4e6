// The desktop program's start-up: `run` assembles the application on the window framework (logging,
// dialog, opener, updater and fiscal processor plugins, the shared SdcEndpoint, the set-up step and
// the application's commands), builds the compiled-in context on a thread of its own and gives the
// main thread to the event loop. A failure before the loop runs ends the process with status 101.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "torvik/app/app.hpp"
#include "torvik/app/dialog.hpp"
#include "torvik/shell/context.hpp"

namespace torvik::shell {

inline constexpr std::size_t kContextThreadStackBytes = 8'388'608;
inline constexpr int kStartFailureExitStatus = 101;
inline constexpr std::string_view kStartLogTarget = "torvik_lib";

// Main thread; returns when the event loop has ended.
void run();

// What the set-up step is given besides the running application.
struct SetupInputs {
  std::string version;                                          // of the package information
  tl::expected<std::filesystem::path, std::string> log_dir;    // the application log folder, or why not
};

// Writes the start record, installs the crash hook when the log folder is known and titles the window
// "main"; every problem is logged at Warn and passed over, so it always succeeds.
app::SetupResult setup_app(app::AppHandle& app, const SetupInputs& inputs);

// Parts of the start-up that tests replace; empty members keep the program's own.
struct RunHooksForTesting {
  std::function<tl::expected<AppContext, std::string>()> generate_context;
  // Given the embedded assets, returns what the scheme serves instead.
  std::function<std::shared_ptr<const app::AssetSource>(std::shared_ptr<const app::AssetSource>)> assets;
  app::CommandTable extra_commands;  // beside the application's own
  app::SetupStep after_setup;        // runs right after setup_app
  app::DialogOptions dialogs;        // of the plugin "dialog"
};
void run_for_testing(RunHooksForTesting hooks);

}  // namespace torvik::shell
