// The desktop program's start-up as a whole, each run in a child process of its own (GTK starts once
// per process, and a failed start ends the process): the window "main" with its title, a page of the
// application's origin calling an application command and the fiscal processor, the order of the
// records in torvik.log, and a context that cannot be built.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TORVIK_TEST_LSAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define TORVIK_TEST_LSAN 1
#endif
#ifdef TORVIK_TEST_LSAN
#include <sanitizer/lsan_interface.h>
#endif

#include "json/writer.hpp"
#include "tests/support/display.hpp"
#include "tests/support/harness.hpp"
#include "torvik/shell/startup.hpp"

namespace torvik::shell {
namespace {

namespace fs = std::filesystem;
using app::testing::kMarkerRgb;
using app::testing::Session;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

std::vector<std::string> read_lines(const fs::path& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

constexpr const char* kChildFlag = "--startup-scenario";

struct ChildRun {
  bool exited = false;
  int exit_status = -1;
  std::string out;
  std::string err;
};

// Runs the named scenario in a fresh process (this binary started again, so nothing of this test
// process's own state, such as a GLib thread, is inherited) with XDG_DATA_HOME at `root` and its
// standard output and error in files.
ChildRun run_child(const fs::path& root, const std::string& scenario) {
  fs::remove_all(root);
  fs::create_directories(root);
  // Everything the child needs is made here: between fork and exec it may only make system calls,
  // since another thread of this process (GLib's) may hold the allocator's lock at the fork.
  const std::string out_path = (root / "stdout.txt").string();
  const std::string err_path = (root / "stderr.txt").string();
  const std::string root_text = root.string();
  std::vector<std::string> env_texts;
  for (char** e = environ; *e != nullptr; ++e) {
    if (!std::string_view(*e).starts_with("XDG_DATA_HOME=")) {
      env_texts.emplace_back(*e);
    }
  }
  env_texts.push_back("XDG_DATA_HOME=" + root_text);
  std::vector<char*> envp;
  for (auto& e : env_texts) {
    envp.push_back(e.data());
  }
  envp.push_back(nullptr);
  const char* const argv[] = {"shell_startup_tests", kChildFlag, scenario.c_str(), root_text.c_str(), nullptr};
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    umask(022);  // the usual one, which would leave new files readable by every user
    dup2(out, 1);
    dup2(err, 2);
    execve("/proc/self/exe", const_cast<char* const*>(argv), envp.data());
    _exit(127);
  }
  ChildRun run;
  if (pid < 0) {
    ADD_FAILURE() << "fork failed";
    return run;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      ADD_FAILURE() << "the program did not end in time";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  run.exited = WIFEXITED(status);
  run.exit_status = run.exited ? WEXITSTATUS(status) : -1;
  run.out = read_file(root / "stdout.txt");
  run.err = read_file(root / "stderr.txt");
  return run;
}

// The page of the run: white until both calls have answered exactly as expected, then the marker
// colour over the whole window (red on any other answer).
constexpr const char* kTestPage = R"html(<!doctype html>
<html><head><meta charset="utf-8"><title>start-up test</title>
<style>html, body { margin: 0; height: 100%; overflow: hidden; background: #ffffff; font: 16px sans-serif; }</style>
</head><body data-state="waiting"><pre id="answers"></pre>
<script>
  const settle = (p) => p.then((v) => JSON.stringify(v), (e) => "rejected: " + e);
  Promise.all([
    settle(window.__TORVIK__.invoke("startup_test_echo", { text: "Grüß dich" })),
    settle(window.__TORVIK__.invoke("plugin:taxcore-lpfr|ping", { payload: { value: "marker-7" } })),
  ]).then(([echo, ping]) => {
    document.getElementById("answers").textContent = echo + "\n" + ping;
    const good = echo === '{"echo":"Grüß dich"}' && ping === '{"value":"marker-7"}';
    document.body.style.background = good ? "#12c456" : "#d01010";
    document.body.dataset.state = good ? "ok" : "failed";
  });
</script></body></html>
)html";

// The embedded web build plus the test page.
class WithTestPage final : public app::AssetSource {
 public:
  explicit WithTestPage(std::shared_ptr<const app::AssetSource> base) : base_(std::move(base)) {}
  tl::expected<app::Asset, std::string> resolve(std::string_view path) const override {
    if (path == "/startup-test.html") {
      return app::Asset{"text/html; charset=utf-8", kTestPage};
    }
    return base_->resolve(path);
  }

 private:
  std::shared_ptr<const app::AssetSource> base_;
};

std::string shell_output(const char* command) {
  std::string out;
  if (FILE* p = popen(command, "r")) {
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) {
      out.append(buffer, n);
    }
    pclose(p);
  }
  return out;
}

const fs::path kScreenshot = fs::path(TORVIK_TEST_OUTPUT_DIR) / "startup-window.png";

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The window scenario: records what the program showed into files under `root`, then closes.
void window_scenario(const fs::path& root) {
  // The data and log folders as an earlier build left them, open to other users.
  fs::create_directories(root / "rs.torvik.app" / "logs");
  chmod((root / "rs.torvik.app").c_str(), 0755);
  chmod((root / "rs.torvik.app" / "logs").c_str(), 0755);
  RunHooksForTesting hooks;
  hooks.generate_context = [root]() -> tl::expected<AppContext, std::string> {
    pthread_attr_t attr;
    std::size_t stack = 0;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      pthread_attr_getstacksize(&attr, &stack);
      pthread_attr_destroy(&attr);
    }
    write_file(root / "context-thread.txt",
               std::to_string(stack) + (gettid() == getpid() ? " main thread" : " own thread"));
    auto context = generate_context();
    if (context) {
      context->windows.front().url = "startup-test.html";
    }
    return context;
  };
  hooks.assets = [](std::shared_ptr<const app::AssetSource> base) {
    return std::make_shared<const WithTestPage>(std::move(base));
  };
  hooks.extra_commands.add("startup_test_echo", app::immediate([](const app::Json& args) -> app::CommandResult {
                             const app::Json* text = args.find("text");
                             if (text == nullptr || !text->is_string()) {
                               return tl::unexpected(std::string("text expected"));
                             }
                             return "{\"echo\":" + lpfr::json::quote(text->as_string()) + "}";
                           }));
  hooks.after_setup = [root](app::AppHandle& app) -> app::SetupResult {
    rlimit core{};
    getrlimit(RLIMIT_CORE, &core);
    write_file(root / "process.txt", "dumpable " + std::to_string(prctl(PR_GET_DUMPABLE, 0, 0, 0, 0)) + ", core " +
                                         std::to_string(core.rlim_cur) + "/" + std::to_string(core.rlim_max));
    app::Window* main = app.window("main");
    write_file(root / "title.txt", main != nullptr ? main->title() : "(no window main)");
    app.post([root, handle = app.share()] {
      Session session(*handle);
      // Before the page loads, the window shows an empty document without the state.
      session.wait_for("location.pathname === '/startup-test.html' && document.body !== null && "
                       "['ok', 'failed'].includes(document.body.dataset.state)",
                       "main",
                       std::chrono::seconds(60));
      auto page = session.eval("return document.body.dataset.state + '\\n' + "
                               "document.getElementById('answers').textContent;");
      write_file(root / "page.txt", page ? *page : "script failed: " + page.error());
      session.pump(std::chrono::milliseconds(500));  // the frame after the last paint
      auto screen = app::testing::grab_screen(kScreenshot.string());
      write_file(root / "screenshot.txt", screen ? "written" : screen.error());
      write_file(root / "x-windows.txt", shell_output("xwininfo -root -children 2>&1"));
      handle->exit();
    });
    return {};
  };
  run_for_testing(std::move(hooks));
}

class ProgramWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = fs::path(TORVIK_TEST_OUTPUT_DIR) / "startup-window-run";
    run_ = run_child(root_, "window");
  }
  static fs::path root_;
  static ChildRun run_;
};
fs::path ProgramWindow::root_;
ChildRun ProgramWindow::run_;

TEST_F(ProgramWindow, EndsCleanlyWhenTheWindowCloses) {
  EXPECT_TRUE(run_.exited);
  EXPECT_EQ(run_.exit_status, 0) << run_.err;
}

TEST_F(ProgramWindow, BuildsTheContextOnAThreadWithAnEightMebibyteStack) {
  EXPECT_EQ(read_file(root_ / "context-thread.txt"), "8388608 own thread");
}

TEST_F(ProgramWindow, TitlesTheWindowMainWithTheVersion) {
  EXPECT_EQ(read_file(root_ / "title.txt"), "Torvik (0.5.34)");
  // The X server's own name of the top-level window.
  EXPECT_NE(read_file(root_ / "x-windows.txt").find("\"Torvik (0.5.34)\""), std::string::npos)
      << read_file(root_ / "x-windows.txt");
}

TEST_F(ProgramWindow, ThePageGetsTheAnswersOfAnAppCommandAndThePing) {
  // The page's state and both answers as it received them, in the JSON text of one string.
  EXPECT_EQ(read_file(root_ / "page.txt"), R"("ok\n{\"echo\":\"Grüß dich\"}\n{\"value\":\"marker-7\"}")");
}

TEST_F(ProgramWindow, TheScreenShowsThePagePaintedInTheMarkerColour) {
  ASSERT_EQ(read_file(root_ / "screenshot.txt"), "written");
  GError* error = nullptr;
  GdkPixbuf* shot = gdk_pixbuf_new_from_file(kScreenshot.c_str(), &error);
  ASSERT_NE(shot, nullptr) << (error != nullptr ? error->message : "");
  const auto rgb = [shot](int x, int y) {
    const guchar* p = gdk_pixbuf_get_pixels(shot) + y * gdk_pixbuf_get_rowstride(shot) +
                      x * gdk_pixbuf_get_n_channels(shot);
    return (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | std::uint32_t{p[2]};
  };
  // The window is 800 x 600 at the top left (no window manager); the screen beyond it is not painted.
  for (auto [x, y] : {std::pair{5, 5}, {400, 300}, {794, 594}, {200, 550}}) {
    EXPECT_EQ(rgb(x, y), kMarkerRgb) << "at " << x << "," << y << " of " << kScreenshot;
  }
  EXPECT_NE(rgb(1000, 700), kMarkerRgb);
  g_object_unref(shot);
}

TEST_F(ProgramWindow, RefusesCoreDumps) {
  EXPECT_EQ(read_file(root_ / "process.txt"), "dumpable 0, core 0/0");
}

TEST_F(ProgramWindow, ItsFoldersAndFilesAreTheUsersOwn) {
  const fs::path data = root_ / "rs.torvik.app";
  for (const fs::path& folder : {data, data / "logs", data / "lpfr", data / "lpfr" / "data"}) {
    EXPECT_EQ(mode_of(folder), 0700U) << folder;
  }
  for (const fs::path& file : {data / "logs" / "torvik.log", data / "logs" / "torvik-errors.log",
                               data / "lpfr" / "lpfr.db"}) {
    EXPECT_EQ(mode_of(file), 0600U) << file;
  }
  // The two folders that were open: one line.
  const auto lines = read_lines(data / "logs" / "torvik.log");
  const auto narrowed = std::count_if(lines.begin(), lines.end(), [&data](const std::string& line) {
    return line.ends_with("[torvik_lib] the application data folder " + data.string() +
                          " was open to other users; now only its owner may use it");
  });
  EXPECT_EQ(narrowed, 1);
}

TEST_F(ProgramWindow, TheStartRecordFollowsTheFiscalProcessorsStartUp) {
  const auto lines = read_lines(root_ / "rs.torvik.app" / "logs" / "torvik.log");
  const std::regex start(R"(\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]\[INFO\]\[torvik_lib\] torvik desktop started \(v0\.5\.34\))");
  std::vector<std::size_t> at;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (std::regex_match(lines[i], start)) {
      at.push_back(i);
    }
  }
  ASSERT_EQ(at.size(), 1U) << read_file(root_ / "rs.torvik.app" / "logs" / "torvik.log");
  // The fiscal processor's set-up writes these before it returns, so before the event loop runs.
  const std::string data = (root_ / "rs.torvik.app" / "lpfr").string();
  for (const std::string& suffix : {"[DEBUG][lpfr] LPFR base structure ready at " + data,
                                    "[DEBUG][lpfr] Initializing database at " + data + "/lpfr.db",
                                    std::string("[INFO][lpfr] Database initialized, migrations applied")}) {
    std::size_t found = lines.size();
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].size() > 22 && lines[i].substr(22) == suffix) {
        found = i;
        break;
      }
    }
    ASSERT_LT(found, lines.size()) << "no line ending " << suffix;
    EXPECT_LT(found, at.front()) << suffix;
  }
  EXPECT_EQ(read_file(root_ / "rs.torvik.app" / "logs" / "torvik.log").find("no log dir"), std::string::npos);
  // Standard output carries the same records.
  EXPECT_NE(run_.out.find("[INFO][torvik_lib] torvik desktop started (v0.5.34)\n"), std::string::npos);
}

// A start whose after-set-up hook and return would leave marks, so a test sees that neither happened.
void failing_start(const fs::path& root, RunHooksForTesting hooks) {
  hooks.after_setup = [root](app::AppHandle&) -> app::SetupResult {
    write_file(root / "window-opened", "yes");
    return {};
  };
  run_for_testing(std::move(hooks));
  write_file(root / "run-returned", "yes");
}

const std::map<std::string, std::function<void(const fs::path&)>, std::less<>>& scenarios() {
  static const std::map<std::string, std::function<void(const fs::path&)>, std::less<>> all{
      {"window", window_scenario},
      {"context-error",
       [](const fs::path& root) {
         RunHooksForTesting hooks;
         hooks.generate_context = []() -> tl::expected<AppContext, std::string> {
           return tl::unexpected(std::string("the access list is empty"));
         };
         failing_start(root, std::move(hooks));
       }},
      {"context-throws",
       [](const fs::path& root) {
         RunHooksForTesting hooks;
         hooks.generate_context = []() -> tl::expected<AppContext, std::string> {
           throw std::runtime_error("icon table out of range");
         };
         failing_start(root, std::move(hooks));
       }},
      {"no-display",
       [](const fs::path& root) {
         unsetenv("DISPLAY");
         failing_start(root, {});
       }},
      // The log folder is a file: the first plugin fails, so the fiscal processor never starts.
      {"log-folder-is-a-file",
       [](const fs::path& root) {
         fs::create_directories(root / "rs.torvik.app");
         write_file(root / "rs.torvik.app" / "logs", "not a folder");
         failing_start(root, {});
       }},
  };
  return all;
}

struct FailedStart {
  const char* scenario;
  std::string stderr_text;  // the whole of it, or its beginning when `prefix_only`
  bool prefix_only;
};

TEST(ProgramStart, AFailureBeforeTheEventLoopEndsTheProcessWith101AndNoWindow) {
  const FailedStart cases[] = {
      {"context-error", "creating the generated application context failed: the access list is empty\n", false},
      {"context-throws", "creating the generated application context failed: icon table out of range\n", false},
      {"no-display", "running the application failed: GTK cannot start: no display\n", false},
      {"log-folder-is-a-file",
       "running the application failed: plugin \"log\" failed to start: cannot make the log folder ", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scenario);
    const fs::path root = fs::path(TORVIK_TEST_OUTPUT_DIR) / ("startup-" + std::string(c.scenario));
    const auto run = run_child(root, c.scenario);
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(run.exit_status, 101);
    if (c.prefix_only) {
      EXPECT_TRUE(run.err.starts_with(c.stderr_text)) << run.err;
      EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    } else {
      EXPECT_EQ(run.err, c.stderr_text);
    }
    EXPECT_FALSE(fs::exists(root / "window-opened"));
    EXPECT_FALSE(fs::exists(root / "run-returned"));
    // The fiscal processor never started, and nothing reached the log.
    EXPECT_FALSE(fs::exists(root / "rs.torvik.app" / "lpfr"));
    EXPECT_EQ(run.out, "");
    if (!c.prefix_only) {
      EXPECT_EQ(read_file(root / "rs.torvik.app" / "logs" / "torvik.log"), "");
    }
  }
}

}  // namespace
}  // namespace torvik::shell

int main(int argc, char** argv) {
  if (argc == 4 && std::string_view(argv[1]) == torvik::shell::kChildFlag) {
    const auto& all = torvik::shell::scenarios();
    const auto it = all.find(std::string_view(argv[2]));
    if (it == all.end()) {
      std::fprintf(stderr, "unknown scenario %s\n", argv[2]);
      return 2;
    }
    it->second(std::filesystem::path(argv[3]));
    std::fflush(nullptr);
    int status = 0;
#ifdef TORVIK_TEST_LSAN
    status = __lsan_do_recoverable_leak_check() != 0 ? 23 : 0;
#endif
    std::_Exit(status);
  }
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new torvik::app::testing::XvfbEnvironment);
  return RUN_ALL_TESTS();
}
