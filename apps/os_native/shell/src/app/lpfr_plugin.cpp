/*
 * Joins the fiscal processor to the desktop framework as a plugin. Its set-up step creates and
 * starts the processor, then stores the handle in a slot that the command handlers share; until
 * that has succeeded they refuse their calls. Commands answer later through a callback, and events
 * travel the other way, from the processor to the page.
 */
#include "torvik/shell/lpfr_plugin.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <exception>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "processor/app_handle.hpp"
#include "build_config.hpp"
#include "commands/table.hpp"
#include "error.hpp"
#include "processor/fiscal_processor.hpp"
#include "setup.hpp"
#include "server/lan_access.hpp"
#include "smartcard/smartcard.hpp"
#include "torvik/shell/folders.hpp"
#include "utils/log.hpp"

namespace torvik::shell {
namespace {

namespace fs = std::filesystem;

constexpr int kSchedulerThreads = 4;

class Scheduler {
 public:
  // The work guard keeps run() from returning while no task is queued; without it the threads
  // could end before the first task arrives.
  Scheduler() : work_(boost::asio::make_work_guard(io_)) {
    for (int i = 0; i < kSchedulerThreads; ++i) {
      threads_.emplace_back([this] {
        while (true) {
          try {
            // A normal return means the context was stopped or ran out of work, so the thread
            // ends. After an exception the loop calls run() again, which Asio allows without a
            // restart.
            io_.run();
            return;
          } catch (const std::exception& e) {
            // A task that threw must not take the scheduler with it.
            lpfr::named_logger("torvik_lib")->error("a scheduler task failed: {}", e.what());
          }
        }
      });
    }
  }
  boost::asio::io_context& io() { return io_; }

 private:
  // The context must be declared before the guard, which is built from it.
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
};

// The fiscal processor's events go to the page's listeners while the application runs, and nowhere
// once it has ended.
class FrameworkEvents final : public lpfr::EventSink {
 public:
  explicit FrameworkEvents(std::weak_ptr<app::AppHandle> app) : app_(std::move(app)) {}
  void emit(std::string_view event, std::string payload_json) override {
    if (auto app = app_.lock()) {
      app->emit(event, std::move(payload_json));
    }
  }

 private:
  // A weak reference, so the event sink does not keep the application alive.
  std::weak_ptr<app::AppHandle> app_;
};

// The fiscal processor's handle, set once by the plugin's set-up and read by every command.
class HandleSlot {
 public:
  void set(std::shared_ptr<lpfr::AppHandle> handle) {
    std::lock_guard lock(mutex_);
    handle_ = std::move(handle);
  }
  [[nodiscard]] std::shared_ptr<lpfr::AppHandle> get() const {
    // The caller gets its own shared reference, so the handle stays valid after the lock is
    // released.
    std::lock_guard lock(mutex_);
    return handle_;
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<lpfr::AppHandle> handle_;
};

lpfr::LpfrError runtime_error(std::string text) {
  return lpfr::LpfrError(lpfr::RuntimeFailure{std::move(text), std::nullopt});
}

// An absent folder function stays an empty one; wrapping it would give a function that looks
// usable but throws when called.
std::function<lpfr::Result<fs::path>()> as_lpfr_folder(FolderFn fn, std::string_view unknown) {
  if (!fn) {
    return {};
  }
  return [fn = std::move(fn), unknown = std::string(unknown)]() -> lpfr::Result<fs::path> {
    auto folder = fn();
    if (!folder) {
      return tl::unexpected(runtime_error(unknown + ": " + folder.error()));
    }
    return *folder;
  };
}

app::SetupResult set_up(const LpfrPluginOptions& options, HandleSlot& slot, app::AppHandle& framework) {
  lpfr::AppOptions o;
  // A scheduler given in the options wins; the process-wide one is asked for only without it.
  o.scheduler = options.scheduler ? options.scheduler : process_scheduler();
  o.events = std::make_shared<FrameworkEvents>(framework.share());
  o.app_data_dir = as_lpfr_folder(options.app_data_dir, "the application data folder is unknown");
  o.openssl_dir = as_lpfr_folder(options.openssl_dir, "the openssl resource folder is unknown");
  o.log_dir = as_lpfr_folder(options.log_dir, "the application log folder is unknown");
  o.pos_api_port = options.pos_api_port;
  auto handle = lpfr::AppHandle::create(std::move(o));
  // Blocks until the processor's set-up has finished. On failure the slot stays empty and nothing
  // is registered with the framework.
  if (auto started = lpfr::setup_plugin_blocking(handle); !started) {
    return tl::unexpected(started.error().display());
  }
  // The same objects under the framework's registry, for the shell's own users of them.
  framework.state().manage(handle->smartcard());
  framework.state().manage(handle->taxcore());
  framework.state().manage(handle->lan_access());
  // Comes last: the handle is moved away here, and commands see it only once the processor has
  // started and its parts are registered.
  slot.set(std::move(handle));
  return {};
}

}  // namespace

// The first call starts the threads and later calls share them; the local static makes a
// concurrent first call harmless.
boost::asio::any_io_executor process_scheduler() {
  // Never destroyed: its threads and tasks end with the process.
  static Scheduler* const scheduler = new Scheduler();
  return scheduler->io().get_executor();
}

app::Plugin build_plugin() {
  LpfrPluginOptions options;
  options.app_data_dir = []() -> tl::expected<fs::path, std::string> {
    // Resolved when called, not when the plugin is built, so an unknown folder becomes that call's
    // error.
    auto folders = resolve_app_folders(build::kIdentifier);
    if (!folders) {
      return tl::unexpected(std::move(folders.error()));
    }
    return folders->data;
  };
  options.openssl_dir = []() -> tl::expected<fs::path, std::string> { return resolve_openssl_dir(); };
  options.log_dir = []() -> tl::expected<fs::path, std::string> {
    auto folders = resolve_app_folders(build::kIdentifier);
    if (!folders) {
      return tl::unexpected(std::move(folders.error()));
    }
    return folders->logs;
  };
  return build_plugin(std::move(options));
}

app::Plugin build_plugin(LpfrPluginOptions options) {
  // Shared by the handlers and the set-up step, so the slot lives as long as any of them.
  auto slot = std::make_shared<HandleSlot>();
  app::Plugin plugin;
  plugin.name = std::string(lpfr::kPluginName);
  for (const std::string_view name : lpfr::commands::command_names()) {
    // The name is captured as a view, so the characters behind command_names() must outlive the
    // handlers.
    plugin.commands.add(std::string(name), [slot, name](const app::Json& args, const app::CallContext&,
                                                        app::Reply reply) {
      auto handle = slot->get();
      if (!handle) {
        reply.fail(lpfr::LpfrError::smartcard("The fiscal processor is not set up").display());
        return;
      }
      // The answer comes from a scheduler thread; the Reply carries it to the main thread.
      const bool started = lpfr::commands::dispatch_command(
          handle, name, lpfr::commands::CommandArgs(args),
          [reply](lpfr::commands::Answer answer) { reply(std::move(answer)); });
      // The callback holds its own copy of the reply, so this one can still report a command that
      // was not started.
      if (!started) {
        reply.fail("Command " + std::string(name) + " not found");
      }
    });
  }
  // Runs later than the registration above, which is why the handlers look the handle up at each
  // call instead of capturing it.
  plugin.setup = [options = std::move(options), slot](app::AppHandle& framework) {
    return set_up(options, *slot, framework);
  };
  return plugin;
}

}  // namespace torvik::shell
