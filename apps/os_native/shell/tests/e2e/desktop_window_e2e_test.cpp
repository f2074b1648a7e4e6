// The web interface in the desktop window end to end: the program's start-up with the embedded web
// build, the back-end double (the "demo" seed, as scripts/run starts it) on the loopback origin the
// build was made for, the demo user signing in from torvik://localhost, a probe of what the page may
// use there (a secure context, Web Crypto, local storage, IndexedDB, a cookie), F12 pressed in the
// window opening WebKit's inspector, and screenshots under the build folder. Run in a child process
// (GTK starts once per process) inside tools/isolated, which gives it its own ports 8989 and 4174.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/display.hpp"
#include "tests/support/harness.hpp"
#include "torvik/shell/startup.hpp"

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

extern char** environ;

namespace torvik::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using app::testing::Session;

constexpr const char* kDemoEmail = "owner@test.torvik.local";
constexpr const char* kDemoPassword = "torvik-demo";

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

fs::path run_root() { return fs::path(TORVIK_TEST_OUTPUT_DIR) / "desktop-window-e2e-run"; }
fs::path screenshot(std::string_view name) {
  return fs::path(TORVIK_TEST_OUTPUT_DIR) / ("desktop-window-" + std::string(name) + ".png");
}

// The back end the embedded build calls: the loopback origin in its entry page's connect-src, or
// empty when the build names none (a build against a real back end cannot be tested here).
std::string built_double_origin() {
  const std::string index = read_file(fs::path(TORVIK_EMBEDDED_DIST) / "index.html");
  std::smatch m;
  static const std::regex loopback(R"(connect-src 'self' (http://127\.0\.0\.1:[0-9]+) )");
  return std::regex_search(index, m, loopback) ? m[1].str() : "";
}

// The back-end double as scripts/run starts it, its output in files under `root`.
class BackEndDouble {
 public:
  BackEndDouble(const fs::path& root, const std::string& origin) : out_(root / "double.out") {
    const std::string port = origin.substr(origin.rfind(':') + 1);
    const std::string program = std::string(TORVIK_WEB_DIR) + "/node_modules/.bin/vite-node";
    std::vector<std::string> args = {program, "test-bench/double/main.ts", "--", "--host", "127.0.0.1",
                                     "--port", port, "--seed", "demo"};
    std::vector<char*> argv;
    for (auto& a : args) {
      argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addchdir_np(&fa, TORVIK_WEB_DIR);
    posix_spawn_file_actions_addopen(&fa, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, (root / "double.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (posix_spawn(&pid_, program.c_str(), &fa, nullptr, argv.data(), environ) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&fa);
  }
  BackEndDouble(const BackEndDouble&) = delete;
  BackEndDouble& operator=(const BackEndDouble&) = delete;
  ~BackEndDouble() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  // Its first line: the origin it serves, once it listens.
  [[nodiscard]] std::string origin(std::chrono::seconds patience) const {
    const auto until = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < until && pid_ > 0) {
      const std::string text = read_file(out_);
      if (const auto end = text.find('\n'); end != std::string::npos) {
        return text.substr(0, end);
      }
      std::this_thread::sleep_for(100ms);
    }
    return "";
  }

 private:
  fs::path out_;
  pid_t pid_ = -1;
};

// Runs `body` in a child with XDG_DATA_HOME and HOME under `root`; true when it ended with status 0.
bool run_child(const fs::path& root, const std::function<void()>& body) {
  fs::create_directories(root / "home");
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("XDG_DATA_HOME", (root / "xdg").c_str(), 1);
    setenv("HOME", (root / "home").c_str(), 1);
    setenv("GSETTINGS_BACKEND", "memory", 1);
    const int out = open((root / "stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open((root / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(out, 1);
    dup2(err, 2);
    body();
    std::fflush(nullptr);
    // The fiscal processor's tasks run on until the process ends; end it without their tear-down.
    std::_Exit(0);
  }
  if (pid < 0) {
    return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + 170s;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      ADD_FAILURE() << "the program did not end in time";
      return false;
    }
    std::this_thread::sleep_for(20ms);
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The web view of the window "main" (the inspector's own window holds no WebKitWebView).
WebKitWebView* app_view() {
  WebKitWebView* found = nullptr;
  GList* tops = gtk_window_list_toplevels();
  for (GList* t = tops; t != nullptr; t = t->next) {
    GtkWidget* child = GTK_IS_BIN(t->data) ? gtk_bin_get_child(GTK_BIN(t->data)) : nullptr;
    if (child != nullptr && WEBKIT_IS_WEB_VIEW(child)) {
      found = WEBKIT_WEB_VIEW(child);
    }
  }
  g_list_free(tops);
  return found;
}

// F12 pressed and let go on the X server (XTest), with the input focus on the window "main", as a
// user's keyboard gives it.
void press_f12(WebKitWebView* view) {
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  gtk_widget_grab_focus(GTK_WIDGET(view));
  GdkWindow* window = gtk_widget_get_window(top);
  Display* x = GDK_WINDOW_XDISPLAY(window);
  XSetInputFocus(x, GDK_WINDOW_XID(window), RevertToParent, CurrentTime);
  XTestFakeMotionEvent(x, -1, 20, 20, CurrentTime);
  const KeyCode code = XKeysymToKeycode(x, XK_F12);
  XTestFakeKeyEvent(x, code, True, CurrentTime);
  XTestFakeKeyEvent(x, code, False, CurrentTime);
  XFlush(x);
}

// Fills the sign-in form by its field names and sends it, as a user's typing and Enter would: each value
// goes through the input's own setter and an input event, so a form that keeps its fields in state sees it.
constexpr std::string_view kSignIn = R"js(
  const form = document.querySelector("form[data-screen=login]");
  const type = (input, value) => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(input, value);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  };
  type(form.querySelector("input[name=email]"), EMAIL);
  type(form.querySelector("input[name=password]"), PASSWORD);
  await new Promise((resolve) => setTimeout(resolve, 50));
  form.requestSubmit();
  return location.origin;
)js";

// What the page can use from torvik://localhost; each entry is the value read back, or the error.
constexpr std::string_view kProbe = R"js(
  const attempt = async (fn) => { try { return await fn(); } catch (e) { return "failed: " + e; } };
  const digest = await attempt(async () => {
    const bytes = new Uint8Array(await crypto.subtle.digest("SHA-256", new TextEncoder().encode("abc")));
    return Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
  });
  const storage = await attempt(() => { localStorage.setItem("torvik.probe", "ok"); return localStorage.getItem("torvik.probe"); });
  const indexedDb = await attempt(() => new Promise((resolve, reject) => {
    const open = indexedDB.open("torvik-probe", 1);
    open.onupgradeneeded = () => open.result.createObjectStore("s");
    open.onerror = () => reject(open.error);
    open.onsuccess = () => {
      const tx = open.result.transaction("s", "readwrite");
      tx.objectStore("s").put("ok", "k");
      tx.oncomplete = () => {
        const get = open.result.transaction("s").objectStore("s").get("k");
        get.onsuccess = () => resolve(get.result);
        get.onerror = () => reject(get.error);
      };
    };
  }));
  const cookie = await attempt(() => { document.cookie = "torvik-probe=ok; path=/"; return document.cookie; });
  return { secure: window.isSecureContext, origin: location.origin, digest, storage, indexedDb,
           cookie: cookie.includes("torvik-probe=ok") ? "ok" : cookie };
)js";

void scenario(const fs::path& root) {
  RunHooksForTesting hooks;
  hooks.after_setup = [root](app::AppHandle& app) -> app::SetupResult {
    app.post([root, handle = app.share()] {
      Session s(*handle);
      auto note = [&](const std::string& name, const app::ScriptResult& r) {
        write_file(root / name, r ? *r : "script failed: " + r.error());
      };
      const auto end = [&] {
        s.pump(300ms);
        handle->exit();
      };
      // The start route of a device nobody has signed in on: the sign-in page.
      const bool login = s.wait_for(
          "location.pathname === '/login' && document.querySelector('form[data-screen=login]') !== null", "main", 60s);
      note("login.txt", s.eval("return location.href;"));
      if (!login) {
        end();
        return;
      }
      (void)app::testing::grab_screen(screenshot("sign-in").string());
      note("sign-in.txt", s.eval("const EMAIL = " + std::string("\"") + kDemoEmail + "\", PASSWORD = \"" +
                                 kDemoPassword + "\";\n" + std::string(kSignIn)));
      const bool shell = s.wait_for("document.querySelector('[data-user-menu]') !== null", "main", 30s);
      note("shell.txt", s.eval("const menu = document.querySelector('[data-user-menu]');\n"
                               "const alert = document.querySelector('[role=alert]');\n"
                               "return [location.href, menu ? menu.textContent : null, alert ? alert.textContent : null];"));
      if (!shell) {
        end();
        return;
      }
      note("probe.txt", s.eval(std::string(kProbe)));
      s.pump(500ms);
      const auto shot = app::testing::grab_screen(screenshot("signed-in").string());
      write_file(root / "signed-in-shot.txt", shot ? "ok" : shot.error());

      WebKitWebView* view = app_view();
      if (view == nullptr) {
        write_file(root / "inspector.txt", "no web view");
        end();
        return;
      }
      WebKitWebInspector* inspector = webkit_web_view_get_inspector(view);
      const auto shown = [inspector] { return webkit_web_inspector_get_web_view(inspector) != nullptr; };
      const bool before = shown();
      s.eval("window.keysSeen = []; addEventListener('keydown', (e) => window.keysSeen.push(e.key), true); return true;");
      press_f12(view);
      const bool opened = s.wait_until(shown, 20s);
      note("keys.txt", s.eval("return window.keysSeen;"));
      if (opened) {
        // The docked inspector takes its place in the window a moment after it is shown.
        s.pump(1500ms);
        (void)app::testing::grab_screen(screenshot("inspector").string());
      }
      write_file(root / "inspector.txt", std::string(before ? "shown" : "hidden") + " " + (opened ? "shown" : "hidden"));
      end();
    });
    return {};
  };
  run_for_testing(std::move(hooks));
}

class DesktopWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!std::string_view(TORVIK_EMBEDDED_DIST).ends_with("apps/os_native/web/dist")) {
      skip_ = "the web build is not embedded: " + std::string(TORVIK_EMBEDDED_DIST);
      return;
    }
    const std::string origin = built_double_origin();
    if (origin.empty()) {
      skip_ = "the embedded web build was not made against a loopback back end (scripts/run builds it so)";
      return;
    }
    if (!fs::exists(fs::path(TORVIK_WEB_DIR) / "node_modules" / ".bin" / "vite-node")) {
      skip_ = "the web interface's packages are not installed (npm ci in apps/os_native/web)";
      return;
    }
    fs::remove_all(run_root());
    fs::create_directories(run_root());
    for (const char* name : {"sign-in", "signed-in", "inspector"}) {
      fs::remove(screenshot(name));
    }
    // The demo password the test signs in with is the seed's own.
    ::unsetenv("TORVIK_DEMO_PASSWORD");
    BackEndDouble backend(run_root(), origin);
    const std::string served = backend.origin(60s);
    if (served != origin) {
      failure_ = "the back-end double did not start on " + origin + ": " + read_file(run_root() / "double.err");
      return;
    }
    if (!run_child(run_root(), [] { scenario(run_root()); })) {
      failure_ = "the program failed: " + read_file(run_root() / "stderr.txt");
    }
  }
  void SetUp() override {
    if (!skip_.empty()) {
      GTEST_SKIP() << skip_;
    }
    ASSERT_EQ(failure_, "");
  }
  static std::string note(std::string_view name) { return read_file(run_root() / std::string(name)); }
  static std::string skip_;
  static std::string failure_;
};
std::string DesktopWindow::skip_;
std::string DesktopWindow::failure_;

TEST_F(DesktopWindow, StartsOnTheSignInPage) {
  EXPECT_EQ(note("login.txt"), "\"torvik://localhost/login\"");
  EXPECT_TRUE(fs::exists(screenshot("sign-in")));
}

TEST_F(DesktopWindow, TheDemoUserSignsInFromTheProgramsOrigin) {
  EXPECT_EQ(note("sign-in.txt"), "\"torvik://localhost\"");
  const std::string shell = note("shell.txt");
  EXPECT_TRUE(shell.starts_with("[\"torvik://localhost/\",")) << shell;
  EXPECT_NE(shell.find("Olivera"), std::string::npos) << shell;
  EXPECT_EQ(note("signed-in-shot.txt"), "ok");
}

TEST_F(DesktopWindow, ThePageRunsInASecureContextWithItsStores) {
  const std::string probe = note("probe.txt");
  EXPECT_TRUE(probe.starts_with(R"({"secure":true,"origin":"torvik://localhost",)"
                                R"("digest":"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",)"
                                R"("storage":"ok","indexedDb":"ok",)"))
      << probe;
}

// WebKitGTK keeps no cookie for a document of the program's own scheme: document.cookie reads back
// empty after the page set one (an open fault of the desktop window; the page's locale cookie is lost
// with it). Enable this once the backend keeps them.
TEST_F(DesktopWindow, DISABLED_ACookieThePageSetsIsReadBack) {
  EXPECT_NE(note("probe.txt").find(R"("cookie":"ok")"), std::string::npos) << note("probe.txt");
}

TEST_F(DesktopWindow, F12OpensTheInspector) {
  EXPECT_EQ(note("keys.txt"), R"(["F12"])");
  EXPECT_EQ(note("inspector.txt"), "hidden shown");
  EXPECT_TRUE(fs::exists(screenshot("inspector")));
}

}  // namespace
}  // namespace torvik::shell

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new torvik::app::testing::XvfbEnvironment);
  return RUN_ALL_TESTS();
}
