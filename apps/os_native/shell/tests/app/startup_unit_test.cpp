// The start-up's pieces without a display: the set-up step's records and title over a fake
// application, the folders under XDG, and the fiscal processor's plugin as the framework sees it.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "commands/table.hpp"
#include "processor/fiscal_processor.hpp"
#include "server/lan_access.hpp"
#include "smartcard/smartcard.hpp"
#include "tests/support/log_capture.hpp"
#include "torvik/shell/folders.hpp"
#include "torvik/shell/lpfr_plugin.hpp"
#include "torvik/shell/startup.hpp"

namespace torvik::shell {
namespace {

namespace fs = std::filesystem;
using lpfr::testing::LogCapture;
using lpfr::testing::LogLine;
using spdlog::level::info;
using spdlog::level::warn;

// Runs the start-up's pieces directly, with fakes in place of the window and the application, so
// neither GTK nor an event loop is needed. The set-up tests pass a FakeApp to setup_app, then
// compare the captured log lines and the title left in its FakeWindow. The folder tests change the
// environment through Env, which puts it back after each case. The plugin tests give build_plugin
// an executor from TestScheduler, then inspect the plugin, call a command before set-up, or make
// the set-up fail and look for leftovers in the fake's state.
class FakeWindow final : public app::Window {
 public:
  explicit FakeWindow(std::optional<std::string> title_failure) : failure_(std::move(title_failure)) {}
  const std::string& label() const override { return label_; }
  std::string title() const override { return title_; }
  tl::expected<void, std::string> set_title(std::string_view title) override {
    // A refusal returns before title_ changes, which is why the "title refused" case still expects
    // "Torvik" afterwards.
    if (failure_) {
      return tl::unexpected(*failure_);
    }
    title_ = std::string(title);
    return {};
  }
  std::string url() const override { return "torvik://localhost/index.html"; }
  // Answers at once with the JSON text null and never runs the script.
  void run_script(std::string, std::function<void(app::ScriptResult)> done) override { done(std::string("null")); }

 private:
  std::string label_ = "main";
  std::string title_ = "Torvik";
  std::optional<std::string> failure_;
};

// Must be owned by a std::shared_ptr, as make_shared does in the tests, because share() calls
// shared_from_this(), which throws std::bad_weak_ptr otherwise.
class FakeApp final : public app::AppHandle, public std::enable_shared_from_this<FakeApp> {
 public:
  app::StateRegistry& state() override { return state_; }
  // Runs the function inside the call, so posted work is finished when post returns and a test can
  // check its effects without pumping a loop.
  void post(std::function<void()> fn) override { fn(); }
  bool on_main_thread() const override { return true; }
  app::Window* window(std::string_view label) override {
    return window_ && label == window_->label() ? window_.get() : nullptr;
  }
  void exit() override {}
  std::shared_ptr<app::AppHandle> share() override { return shared_from_this(); }
  void emit(std::string_view, std::string) override {}

  // Set directly by the tests; left null, it makes window() return null for every label, as in the
  // "no window main" case.
  std::unique_ptr<FakeWindow> window_;
  app::StateRegistry state_;
};

// One row of the set-up table. The two flags and title_failure shape the input, while lines must
// match the whole captured log, in order, so an extra record fails the case too.
struct SetupCase {
  const char* name;
  bool log_dir_known;
  bool has_main_window;
  std::optional<std::string> title_failure;
  std::vector<LogLine> lines;
  std::string title_after;  // of the window "main", when there is one
};

TEST(SetupApp, WritesTheStartRecordAndTitlesTheWindow) {
  const std::string start = "torvik desktop started (v0.5.34)";
  const SetupCase cases[] = {
      {"everything there", true, true, std::nullopt, {{info, start}}, "Torvik (0.5.34)"},
      {"no log folder",
       false,
       true,
       std::nullopt,
       {{info, start}, {warn, "no log dir, panics will not be reported: HOME is not set"}},
       "Torvik (0.5.34)"},
      {"no window main", true, false, std::nullopt, {{info, start}}, ""},
      {"title refused",
       true,
       true,
       "the window is being destroyed",
       {{info, start}, {warn, "failed to set window title: the window is being destroyed"}},
       "Torvik"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto fake = std::make_shared<FakeApp>();
    if (c.has_main_window) {
      fake->window_ = std::make_unique<FakeWindow>(c.title_failure);
    }
    // Created before setup_app runs, so that the records written during the call are captured.
    LogCapture log{std::string(kStartLogTarget)};
    // The first branch names the full expected type so that the unexpected value in the other
    // branch can convert to it.
    SetupInputs inputs{"0.5.34", c.log_dir_known ? tl::expected<fs::path, std::string>(fs::path("/tmp/logs"))
                                                 : tl::unexpected(std::string("HOME is not set"))};
    // Holds for all four rows: an unknown log folder, a missing window or a refused title costs at
    // most a warning and must not stop the start.
    EXPECT_TRUE(setup_app(*fake, inputs));
    EXPECT_EQ(log.lines(), c.lines);
    if (c.has_main_window) {
      EXPECT_EQ(fake->window_->title(), c.title_after);
    }
  }
}

// Sets an environment variable for the length of a scope, or unsets it when value is null, and
// restores the earlier state on leaving, even when an ASSERT returns early. It keeps only the
// name's pointer, so the name must outlive the object; the tests pass literals.
class Env {
 public:
  Env(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) {
      // Copies the text, because the pointer from getenv may no longer be valid once setenv or
      // unsetenv changes the variable.
      old_ = old;
    }
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~Env() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      // A variable that was not set before is removed again rather than left empty.
      unsetenv(name_);
    }
  }
  // A copy would restore the variable a second time, perhaps after a later change.
  Env(const Env&) = delete;
  Env& operator=(const Env&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(AppFolders, FollowTheXdgDataHome) {
  struct Case {
    // Null means unset and "" means set but empty; both fall back to HOME, as does a relative
    // path, since only an absolute one counts.
    const char* xdg;
    const char* home;
    const char* identifier;
    tl::expected<AppFolders, std::string> expected;
  };
  const std::string no_base = "the user's data folder is unknown: neither XDG_DATA_HOME nor HOME is an absolute path";
  const Case cases[] = {
      {"/srv/data", "/home/ana", "rs.torvik.app",
       AppFolders{"/srv/data/rs.torvik.app", "/srv/data/rs.torvik.app/logs"}},
      {nullptr, "/home/ana", "rs.torvik.app",
       AppFolders{"/home/ana/.local/share/rs.torvik.app", "/home/ana/.local/share/rs.torvik.app/logs"}},
      {"relative/data", "/home/ana", "rs.torvik.app",
       AppFolders{"/home/ana/.local/share/rs.torvik.app", "/home/ana/.local/share/rs.torvik.app/logs"}},
      {"", "/home/ana", "rs.torvik.app",
       AppFolders{"/home/ana/.local/share/rs.torvik.app", "/home/ana/.local/share/rs.torvik.app/logs"}},
      {nullptr, nullptr, "rs.torvik.app", tl::unexpected(no_base)},
      {nullptr, "home/ana", "rs.torvik.app", tl::unexpected(no_base)},
      {"/srv/data", "/home/ana", "../etc",
       tl::unexpected(std::string("the application identifier \"../etc\" is not a folder name"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.xdg ? c.xdg : "(unset)") + " " + (c.home ? c.home : "(unset)") + " " + c.identifier);
    Env xdg("XDG_DATA_HOME", c.xdg);
    Env home("HOME", c.home);
    auto got = resolve_app_folders(c.identifier);
    // Both sides must agree on success or failure before either is read, because the branches
    // below take the value or the error from both.
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << (got ? got->data.string() : got.error());
    if (got) {
      EXPECT_EQ(got->data, c.expected->data);
      EXPECT_EQ(got->logs, c.expected->logs);
    } else {
      EXPECT_EQ(got.error(), c.expected.error());
    }
  }
}

// A scheduler of the test's own, so nothing of the process's is started here.
class TestScheduler {
 public:
  // The members start in the order of their declaration: the context, then the work guard, then
  // the thread. The guard must exist before run() starts, or run() would return at once for lack
  // of work.
  TestScheduler() : work_(boost::asio::make_work_guard(io_)), thread_([this] { io_.run(); }) {}
  ~TestScheduler() {
    work_.reset();
    // Stops run() without waiting for handlers still queued; the join that follows must finish
    // before io_ is destroyed, and destroying an unjoined thread would end the process.
    io_.stop();
    thread_.join();
  }
  TestScheduler(const TestScheduler&) = delete;
  TestScheduler& operator=(const TestScheduler&) = delete;
  boost::asio::any_io_executor executor() { return io_.get_executor(); }

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::thread thread_;
};

TEST(LpfrPlugin, CarriesTheThirtySevenCommandsUnderItsName) {
  // Declared before the plugin and so destroyed after it, because an executor must not be used
  // once its io_context is gone.
  TestScheduler scheduler;
  LpfrPluginOptions options;
  options.scheduler = scheduler.executor();
  const app::Plugin plugin = build_plugin(options);
  EXPECT_EQ(plugin.name, "taxcore-lpfr");
  std::vector<std::string> expected(lpfr::commands::command_names().begin(), lpfr::commands::command_names().end());
  // The plugin lists its names in sorted order, so the table's names are sorted before the two are
  // compared.
  std::sort(expected.begin(), expected.end());
  ASSERT_EQ(expected.size(), 37U);
  EXPECT_EQ(plugin.commands.names(), expected);
  EXPECT_TRUE(plugin.setup);
  EXPECT_TRUE(plugin.page_script.empty());
}

TEST(LpfrPlugin, ACommandBeforeTheSetUpIsRefused) {
  TestScheduler scheduler;
  LpfrPluginOptions options;
  options.scheduler = scheduler.executor();
  const app::Plugin plugin = build_plugin(options);
  const app::CommandHandler* ping = plugin.commands.find("ping");
  ASSERT_NE(ping, nullptr);
  // Stays empty until the reply runs. It is read straight after the call, so the refusal has to
  // arrive before the handler returns.
  std::optional<app::CommandResult> answer;
  app::Json args;
  (*ping)(args, app::CallContext{}, app::Reply([&](app::CommandResult r) { answer = std::move(r); }));
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(*answer, app::CommandResult(tl::unexpected(std::string("Smartcard error: The fiscal processor is not set up"))));
}

TEST(LpfrPlugin, AnUnknownDataFolderFailsTheSetUpAndRegistersNothing) {
  TestScheduler scheduler;
  LpfrPluginOptions options;
  options.scheduler = scheduler.executor();
  options.app_data_dir = []() -> tl::expected<fs::path, std::string> {
    return tl::unexpected(std::string("HOME is not set"));
  };
  // This lookup succeeds, which leaves the data folder as the only one of the two that can fail
  // the set-up.
  options.openssl_dir = []() -> tl::expected<fs::path, std::string> { return fs::path("/usr/bin"); };
  const app::Plugin plugin = build_plugin(options);
  auto fake = std::make_shared<FakeApp>();
  auto started = plugin.setup(*fake);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "the application data folder is unknown: HOME is not set");
  // Each lookup is by type, and null shows that the failed set-up left no such object in the
  // state.
  EXPECT_EQ(fake->state().get<lpfr::Smartcard>(), nullptr);
  EXPECT_EQ(fake->state().get<lpfr::TaxcoreLpfr>(), nullptr);
  EXPECT_EQ(fake->state().get<lpfr::LanAccess>(), nullptr);
}

}  // namespace
}  // namespace torvik::shell
