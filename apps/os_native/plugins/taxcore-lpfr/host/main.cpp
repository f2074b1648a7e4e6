// torvik-lpfr-host: the fiscal processor without a window. It builds the application handle over a
// small thread pool (the process-wide scheduler), runs the plugin set-up and then serves the POS API
// until SIGINT or SIGTERM. The set-up's failure ends it with exit status 1 and the error's text.
#include <fmt/format.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "processor/app_handle.hpp"
#include "audit/audit_cycle.hpp"
#include "commands/table.hpp"
#include "error.hpp"
#include "setup.hpp"
#include "smartcard/proof_of_audit.hpp"
#include "signing/signing.hpp"
#include "utils/log.hpp"
#include "utils/openssl_dir.hpp"
#include "utils/process_guard.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kAppIdentifier = "rs.torvik.app";
constexpr int kDefaultPort = 8989;
constexpr int kSchedulerThreads = 4;
constexpr int kExitUsage = 2;

constexpr std::string_view kUsage =
    "usage: torvik-lpfr-host [--data-dir DIR] [--port N] [--openssl-dir DIR]\n"
    "\n"
    "Starts the Torvik fiscal processor without a window: the TaxCore card over PC/SC, the store and\n"
    "the POS API under /api/v3 on 127.0.0.1 (all addresses while LAN access is on). Runs until SIGINT\n"
    "or SIGTERM.\n"
    "\n"
    "  --data-dir DIR     the application data folder (its \"lpfr\" folder holds the store); default\n"
    "                     TORVIK_APP_DATA_DIR, else $XDG_DATA_HOME/rs.torvik.app, else\n"
    "                     ~/.local/share/rs.torvik.app\n"
    "  --port N           the POS API port (default 8989)\n"
    "  --openssl-dir DIR  the folder of the openssl tool and its openssl.cnf for the TaxCore token;\n"
    "                     default TORVIK_OPENSSL_DIR, else the folder holding openssl on PATH (/usr/bin)\n"
    "  --help             this text\n";

struct HostOptions {
  std::optional<fs::path> data_dir;
  std::optional<fs::path> openssl_dir;
  int port = kDefaultPort;
};

std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') {
    return std::nullopt;
  }
  return std::string(v);
}

[[noreturn]] void usage_error(const std::string& what) {
  fmt::print(stderr, "torvik-lpfr-host: {}\n{}", what, kUsage);
  std::exit(kExitUsage);
}

std::optional<int> parse_port(std::string_view text) {
  int port = -1;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (ec != std::errc{} || end != text.data() + text.size() || port < 0 || port > 65535) {
    return std::nullopt;
  }
  return port;
}

// "--name value" and "--name=value".
HostOptions parse_options(int argc, char** argv) {
  HostOptions o;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      fmt::print("{}", kUsage);
      std::exit(0);
    }
    std::string_view name = arg;
    std::optional<std::string_view> value;
    if (const auto eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
    }
    if (name != "--data-dir" && name != "--port" && name != "--openssl-dir") {
      usage_error(fmt::format("unknown option: {}", arg));
    }
    if (!value) {
      if (i + 1 >= argc) {
        usage_error(fmt::format("{} needs a value", name));
      }
      value = argv[++i];
    }
    if (value->empty()) {
      usage_error(fmt::format("{} needs a value", name));
    }
    if (name == "--port") {
      const auto port = parse_port(*value);
      if (!port) {
        usage_error(fmt::format("--port takes a number from 0 to 65535, got: {}", *value));
      }
      o.port = *port;
    } else if (name == "--data-dir") {
      o.data_dir = fs::path(*value);
    } else {
      o.openssl_dir = fs::path(*value);
    }
  }
  return o;
}

// Made absolute at start-up, so that the folders do not move with a later change of directory.
fs::path absolute_or_same(const fs::path& p) {
  std::error_code ec;
  auto abs = fs::absolute(p, ec);
  return ec ? p : abs;
}

// The per-user application-data folder: the option, TORVIK_APP_DATA_DIR, then the XDG data home
// (only an absolute XDG_DATA_HOME counts) joined with the application identifier.
lpfr::Result<fs::path> resolve_app_data_dir(const HostOptions& o) {
  if (o.data_dir) {
    return absolute_or_same(*o.data_dir);
  }
  if (auto env = env_text("TORVIK_APP_DATA_DIR")) {
    return absolute_or_same(fs::path(*env));
  }
  if (auto xdg = env_text("XDG_DATA_HOME"); xdg && fs::path(*xdg).is_absolute()) {
    return fs::path(*xdg) / kAppIdentifier;
  }
  if (auto home = env_text("HOME")) {
    return fs::path(*home) / ".local" / "share" / kAppIdentifier;
  }
  return tl::unexpected(lpfr::LpfrError(lpfr::RuntimeFailure{"the application data folder is unknown", std::nullopt}));
}

// The folder of the openssl tool: the option, TORVIK_OPENSSL_DIR, the first PATH entry that holds an
// executable "openssl", else /usr/bin.
fs::path resolve_openssl_dir(const HostOptions& o) {
  if (o.openssl_dir) {
    return absolute_or_same(*o.openssl_dir);
  }
  return lpfr::openssl_dir_from_environment();
}

// Console logging in the application's line form: date, time, level and target in brackets. Set
// before any target's logger exists, since those are cloned from the default one.
void configure_logging() {
  auto sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>();
  auto logger = std::make_shared<spdlog::logger>("", std::move(sink));
  logger->set_pattern("[%Y-%m-%d][%H:%M:%S][%l][%n] %v");
  logger->set_level(spdlog::level::info);
  logger->flush_on(spdlog::level::debug);
  spdlog::set_default_logger(std::move(logger));
}

boost::asio::awaitable<void> timer_sleep(std::chrono::milliseconds d) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, d);
  boost::system::error_code ec;
  co_await timer.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
}

bool test_hooks_on() { return env_text("TORVIK_TEST_HOOKS") == "1"; }

// Test runs only: a positive number of milliseconds from the environment variable `name`.
std::optional<std::chrono::milliseconds> test_milliseconds(const char* name) {
  const auto text = env_text(name);
  if (!test_hooks_on() || !text) {
    return std::nullopt;
  }
  int ms = 0;
  const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), ms);
  if (ec != std::errc{} || end != text->data() + text->size() || ms <= 0) {
    return std::nullopt;
  }
  return std::chrono::milliseconds(ms);
}

// TORVIK_TEST_KILL_AT_AUDIT_STEP names a proof-of-audit step at which the process kills itself.
void install_audit_step_hook(const std::shared_ptr<spdlog::logger>& log) {
  const auto step_name = env_text("TORVIK_TEST_KILL_AT_AUDIT_STEP");
  if (!step_name) {
    return;
  }
  for (int i = 0; i <= static_cast<int>(lpfr::audit::ProofOfAuditStep::CommandRecorded); ++i) {
    const auto step = static_cast<lpfr::audit::ProofOfAuditStep>(i);
    if (lpfr::audit::proof_of_audit_step_name(step) == *step_name) {
      log->warn("test hook: the process kills itself at proof-of-audit step {}", *step_name);
      lpfr::audit::set_proof_of_audit_hook_for_testing([step](lpfr::audit::ProofOfAuditStep s) {
        if (s == step) {
          std::raise(SIGKILL);
        }
      });
      return;
    }
  }
  log->error("test hook: no proof-of-audit step is named {}", *step_name);
}

// Test runs only (TORVIK_TEST_HOOKS=1): TORVIK_TEST_KILL_AT_STEP names a signing step at which the
// process kills itself with SIGKILL, as a power cut there would, for the crash-recovery tests.
void install_test_hooks(const std::shared_ptr<spdlog::logger>& log) {
  if (!test_hooks_on()) {
    return;
  }
  install_audit_step_hook(log);
  const auto step_name = env_text("TORVIK_TEST_KILL_AT_STEP");
  if (!step_name) {
    return;
  }
  for (int i = 0; i <= static_cast<int>(lpfr::SigningStep::Finished); ++i) {
    const auto step = static_cast<lpfr::SigningStep>(i);
    if (lpfr::signing_step_name(step) == *step_name) {
      log->warn("test hook: the process kills itself at signing step {}", *step_name);
      lpfr::set_signing_hook_for_testing([step](lpfr::SigningStep s) -> lpfr::Result<void> {
        if (s == step) {
          std::raise(SIGKILL);
        }
        return {};
      });
      return;
    }
  }
  log->error("test hook: no signing step is named {}", *step_name);
}

}  // namespace

int main(int argc, char** argv) {
  const HostOptions options = parse_options(argc, argv);
  configure_logging();
  const auto log = lpfr::named_logger("torvik");
  if (auto guarded = lpfr::refuse_core_dumps(); !guarded) {
    log->warn("core dumps stay possible: {}", guarded.error().display());
  }
  install_test_hooks(log);

  boost::asio::io_context io;
  auto work = boost::asio::make_work_guard(io);
  std::promise<int> stop_signal;
  auto stopped = stop_signal.get_future();
  boost::asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([&stop_signal](const boost::system::error_code& ec, int signal_number) {
    if (!ec) {
      stop_signal.set_value(signal_number);
    }
  });

  std::vector<std::thread> pool;
  for (int i = 0; i < kSchedulerThreads; ++i) {
    pool.emplace_back([&io, log] {
      while (true) {
        try {
          io.run();
          return;
        } catch (const std::exception& e) {
          // A task that threw must not take the scheduler with it.
          log->error("a scheduler task failed: {}", e.what());
        }
      }
    });
  }
  const auto stop_pool = [&] {
    work.reset();
    io.stop();
    for (auto& t : pool) {
      t.join();
    }
  };

  std::stop_source stop;
  const lpfr::Result<fs::path> app_data_dir = resolve_app_data_dir(options);
  const fs::path openssl_dir = resolve_openssl_dir(options);
  lpfr::AppOptions app_options;
  app_options.scheduler = io.get_executor();
  app_options.app_data_dir = [app_data_dir] { return app_data_dir; };
  app_options.openssl_dir = [openssl_dir]() -> lpfr::Result<fs::path> { return openssl_dir; };
  app_options.pos_api_port = options.port;
  app_options.on_pos_api_listening = [log](const std::string& host, int port) {
    log->info("POS API listening on http://{}:{}/api/v3", host, port);
  };
  app_options.stop = stop.get_token();
  // TORVIK_TEST_AUDIT_PASS_MS replaces the audit-cycle task's 120 s between passes.
  if (const auto pass = test_milliseconds("TORVIK_TEST_AUDIT_PASS_MS")) {
    log->warn("test hook: the audit cycle passes every {} ms", pass->count());
    app_options.sleep = [pass = *pass](std::chrono::milliseconds d) {
      return timer_sleep(d == std::chrono::milliseconds(lpfr::kAuditCyclePeriod) ? pass : d);
    };
  }
  // TORVIK_TEST_SUBMISSION_BACKOFF_MS replaces the first wait after TaxCore was unavailable (300 s).
  if (const auto first = test_milliseconds("TORVIK_TEST_SUBMISSION_BACKOFF_MS")) {
    log->warn("test hook: audit submission waits {} ms after TaxCore was unavailable", first->count());
    app_options.submission_backoff_for_testing = *first;
  }
  auto app = lpfr::AppHandle::create(std::move(app_options));

  if (app_data_dir) {
    log->info("starting the fiscal processor (data folder {})", app_data_dir->string());
  }
  if (auto setup = lpfr::setup_plugin_blocking(app); !setup) {
    const std::string text = setup.error().display();
    log->error("the fiscal processor did not start: {}", text);
    spdlog::default_logger()->flush();
    fmt::print(stderr, "torvik-lpfr-host: the fiscal processor did not start: {}\n", text);
    stop_pool();
    // Not a return: the blocking task that handed the failure back may still be signalling the
    // scheduler, which main's locals would destroy under it.
    std::fflush(stderr);
    std::_Exit(1);
  }
  log->info("the fiscal processor runs; stop it with Ctrl-C or SIGTERM");

  // Test runs only (TORVIK_TEST_HOOKS=1): SIGUSR1 starts submit_pending_audit_packages through the
  // command table, as the office's call does, and logs its answer (the soak bench's drain).
  std::optional<boost::asio::signal_set> drain_signal;
  std::function<void()> arm_drain;
  if (test_hooks_on()) {
    drain_signal.emplace(io, SIGUSR1);
    arm_drain = [&drain_signal, &arm_drain, app, log] {
      drain_signal->async_wait([&arm_drain, app, log](const boost::system::error_code& ec, int) {
        if (ec) {
          return;
        }
        lpfr::commands::dispatch_command(app, "submit_pending_audit_packages",
                                         lpfr::commands::CommandArgs(lpfr::json::Value{}),
                                         [log](const lpfr::commands::Answer& answer) {
                                           log->info("test hook: submit_pending_audit_packages answered {}",
                                                     answer ? *answer : "error: " + answer.error());
                                         });
        arm_drain();
      });
    };
    arm_drain();
  }

  const int signal_number = stopped.get();
  log->info("stopping on signal {}", signal_number);
  stop.request_stop();
  stop_pool();
  spdlog::default_logger()->flush();
  std::fflush(stdout);
  // No shutdown step of its own: the card monitor thread and the store's workers end with the
  // process, as they do when the desktop program's window closes.
  std::_Exit(0);
}
