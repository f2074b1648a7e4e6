#include "torvik/shell/startup.hpp"

#include <pthread.h>
#include <spdlog/spdlog.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <system_error>
#include <utility>

#include "build_config.hpp"
#include "crash_hook.hpp"
#include "torvik/app/dialog.hpp"
#include "torvik/app/gtk_backend.hpp"
#include "torvik/app/opener.hpp"
#include "torvik/logging/service.hpp"
#include "torvik/shell/app_commands.hpp"
#include "torvik/shell/file_write.hpp"
#include "torvik/shell/folders.hpp"
#include "torvik/shell/lpfr_plugin.hpp"
#include "torvik/shell/sdc_endpoint.hpp"
#include "torvik/shell/updater.hpp"
#include "utils/log.hpp"
#include "utils/private_files.hpp"
#include "utils/process_guard.hpp"

namespace torvik::shell {
namespace {

using ContextResult = tl::expected<AppContext, std::string>;

// One line on standard error, then the process ends at once: other threads (the scheduler's) may be
// running, so no destructor of this process may run after this point.
[[noreturn]] void fatal(std::string message) {
  for (char& c : message) {
    if (c == '\n' || c == '\r') {
      c = ' ';
    }
  }
  if (auto logger = spdlog::default_logger()) {
    logger->flush();
  }
  std::fflush(nullptr);  // standard output and the log files
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(kStartFailureExitStatus);
}

// The plugin "log". A folder or file that cannot be opened fails its set-up, so the start-up ends as a
// failed plugin initialisation.
app::Plugin logging_plugin(const tl::expected<AppFolders, std::string>& folders) {
  auto failing = [](std::string why) {
    app::Plugin plugin;
    plugin.name = "log";
    plugin.setup = [why = std::move(why)](app::AppHandle&) -> app::SetupResult { return tl::unexpected(why); };
    return plugin;
  };
  if (!folders) {
    return failing("the application log folder is unknown: " + folders.error());
  }
  logging::ServiceOptions options;
  options.log_dir = folders->logs;
  auto service = logging::LogService::start(std::move(options));
  if (!service) {
    return failing(std::move(service.error()));
  }
  app::Plugin plugin = logging::log_plugin(*service);
  // Installed as the first plugin's set-up, so every later set-up's records reach the log files.
  plugin.setup = [service = *service, own = std::move(plugin.setup)](app::AppHandle& app) -> app::SetupResult {
    service->install();
    return own ? own(app) : app::SetupResult{};
  };
  return plugin;
}

// The opener opens what the compiled-in scope admits: its "url" and "path" entries.
app::OpenerOptions opener_options(const AccessList& list) {
  app::OpenerOptions options;
  if (auto it = list.global_scopes.find("opener"); it != list.global_scopes.end()) {
    for (const ScopeEntry& entry : it->second.allow) {
      if (auto url = entry.find("url"); url != entry.end()) {
        options.scope.urls.push_back(url->second);
      }
      if (auto path = entry.find("path"); path != entry.end()) {
        options.scope.paths.push_back(path->second);
      }
    }
  }
  return options;
}

struct ContextJob {
  std::function<ContextResult()> build;
  ContextResult result = tl::unexpected(std::string("the context thread gave no result"));
};

void* context_thread_main(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  try {
    job->result = job->build();
  } catch (const std::exception& e) {
    job->result = tl::unexpected(std::string(e.what()));
  } catch (...) {
    job->result = tl::unexpected(std::string("an unknown failure"));
  }
  return nullptr;
}

// The generated context is large enough to need more than a default thread stack while it is built.
AppContext context_on_own_thread(std::function<ContextResult()> build) {
  ContextJob job{std::move(build)};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, kContextThreadStackBytes);
  pthread_t thread{};
  if (rc == 0) {
    rc = pthread_create(&thread, &attr, context_thread_main, &job);
  }
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    fatal("unable to create thread with 8MiB stack: " + std::system_category().message(rc));
  }
  pthread_setname_np(thread, "torvik-context");
  pthread_join(thread, nullptr);
  if (!job.result) {
    fatal("creating the generated application context failed: " + job.result.error());
  }
  return std::move(*job.result);
}

// The application's data folder (named by its identifier) and its log folder are made for their owner
// only; ones an earlier build left open to other users are narrowed here, with one Info line. Only
// these two: a folder above them is not the program's.
void close_to_other_users(const AppFolders& folders) {
  const auto log = lpfr::named_logger(std::string(kStartLogTarget));
  int narrowed = 0;
  for (const std::filesystem::path& folder : {folders.data, folders.logs}) {
    if (auto done = lpfr::narrow_to_owner(folder); !done) {
      log->warn("could not close {} to other users: {}", folder.string(), done.error().display());
    } else if (*done) {
      ++narrowed;
    }
  }
  if (narrowed > 0) {
    log->info("the application data folder {} was open to other users; now only its owner may use it",
              folders.data.string());
  }
}

void run_application(RunHooksForTesting hooks) {
  // Before anything reads a secret; no log output exists yet, so a failure goes to standard error.
  if (auto guarded = lpfr::refuse_core_dumps(); !guarded) {
    std::fprintf(stderr, "torvik: core dumps stay possible: %s\n", guarded.error().display().c_str());
  }
  const tl::expected<AppFolders, std::string> folders = resolve_app_folders(build::kIdentifier);
  tl::expected<std::filesystem::path, std::string> log_dir =
      folders ? tl::expected<std::filesystem::path, std::string>(folders->logs) : tl::unexpected(folders.error());

  app::Builder builder;
  builder.plugin(logging_plugin(folders));
  // write_file_bytes writes what the save dialog handed back in this run, besides the program's folders.
  std::shared_ptr<WriteScope> write_scope = program_write_scope();
  app::DialogOptions dialogs = std::move(hooks.dialogs);
  dialogs.saved = [write_scope, also = std::move(dialogs.saved)](const std::string& path) {
    write_scope->note_saved(path);
    if (also) {
      also(path);
    }
  };
  builder.plugin(app::dialog_plugin(std::move(dialogs)));
  builder.plugin(app::opener_plugin(opener_options(compiled_access_list())));
  builder.plugin(updater::updater_plugin());
  builder.plugin(build_plugin());
  auto sdc_endpoint = std::make_shared<SdcEndpoint>();
  builder.manage(sdc_endpoint);

  // The version is the context's, built further down; the set-up step runs long after that.
  auto version = std::make_shared<std::string>();
  builder.setup([version, log_dir, folders, after = std::move(hooks.after_setup)](app::AppHandle& app) {
    auto done = setup_app(app, SetupInputs{*version, log_dir});
    if (folders) {
      close_to_other_users(*folders);
    }
    if (after) {
      if (auto extra = after(app); !extra) {
        return extra;
      }
    }
    return done;
  });

  // sdc_request runs on the process's scheduler and shares the registered endpoint.
  app::CommandTable commands = app_command_table(sdc_endpoint, process_scheduler(), write_scope);
  for (const auto& [name, handler] : hooks.extra_commands) {
    commands.add(name, handler);
  }
  builder.commands(std::move(commands));

  AppContext context = context_on_own_thread(hooks.generate_context ? std::move(hooks.generate_context)
                                                                    : std::function<ContextResult()>(generate_context));
  *version = context.package.version;
  builder.access_check(access_check(*context.access));
  app::AppConfig config = app_config(context);
  if (hooks.assets) {
    config.assets = hooks.assets(std::move(config.assets));
  }

  auto backend = app::make_gtk_backend();
  if (!backend) {
    fatal("running the application failed: " + backend.error());
  }
  if (auto ran = builder.run(std::move(config), std::move(*backend)); !ran) {
    fatal("running the application failed: " + ran.error());
  }
}

}  // namespace

app::SetupResult setup_app(app::AppHandle& app, const SetupInputs& inputs) {
  const auto log = lpfr::named_logger(std::string(kStartLogTarget));
  log->info("torvik desktop started (v{})", inputs.version);
  if (inputs.log_dir) {
    install_crash_hook(*inputs.log_dir);
  } else {
    log->warn("no log dir, panics will not be reported: {}", inputs.log_dir.error());
  }
  if (app::Window* window = app.window("main"); window != nullptr) {
    if (auto titled = window->set_title("Torvik (" + inputs.version + ")"); !titled) {
      log->warn("failed to set window title: {}", titled.error());
    }
  }
  return {};
}

void run() { run_application({}); }

void run_for_testing(RunHooksForTesting hooks) { run_application(std::move(hooks)); }

}  // namespace torvik::shell
