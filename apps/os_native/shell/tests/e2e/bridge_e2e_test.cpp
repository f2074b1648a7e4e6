// The desktop bridge end to end: the real program start-up (the fiscal processor with its card
// monitor behind the real pcscd and the card simulator) and a test page in the window "main" that
// uses the framework's commands as the web interface does. Run in a child process (GTK starts once
// per process) inside tools/isolated, which gives it its own card and port 8989.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// The nested test keeps __has_feature(...) away from compilers that lack it, where the expression
// would not even parse.
#define TORVIK_TEST_LSAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
// Same text as the definition above, so a compiler that meets both conditions accepts the
// repetition.
#define TORVIK_TEST_LSAN 1
#endif
#ifdef TORVIK_TEST_LSAN
#include <sanitizer/lsan_interface.h>
#endif

#include "support/sim_control.hpp"
#include "json/writer.hpp"
#include "tests/support/display.hpp"
#include "tests/support/harness.hpp"
#include "build_config.hpp"
#include "torvik/shell/file_write.hpp"
#include "torvik/shell/startup.hpp"

namespace torvik::shell {
namespace {

namespace fs = std::filesystem;
using app::testing::Session;

// A missing file reads as empty text. A scenario step that never ran therefore shows up in the
// tests as an empty note, not as an error here.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The parent folder must exist already; otherwise nothing is written and no error is reported.
void write_file(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Runs `body` in a child with XDG_DATA_HOME and HOME under `root`; true when it ended with status 0.
bool run_child(const fs::path& root, const std::function<void()>& body) {
  // Notes of an earlier run must go first, or a scenario that stops early could pass on old files.
  fs::remove_all(root);
  fs::create_directories(root / "home" / "Downloads");
  // Text still buffered at the fork would be copied into the child and printed twice.
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    // With this the program's data folder lies at root/<identifier>, where the scenario and the
    // tests look for it.
    setenv("XDG_DATA_HOME", root.c_str(), 1);
    setenv("HOME", (root / "home").c_str(), 1);
    setenv("GSETTINGS_BACKEND", "memory", 1);
    const int out = open((root / "stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open((root / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(out, 1);
    dup2(err, 2);
    // The child ends with status 0 once body returns, and a gtest failure inside it would not
    // reach the parent. Results therefore travel as files under root.
    body();
    std::fflush(nullptr);
    // The fiscal processor's tasks run on until the process ends; end it without their tear-down.
    std::_Exit(0);
  }
  if (pid < 0) {
    return false;
  }
  // Leaves room for the scenario's own waits, which allow 60 + 20 + 20 + 20 seconds plus a
  // half-second pump, about 120 in all.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(150);
  int status = 0;
  // WNOHANG returns 0 while the child still runs, which lets the loop watch the deadline. After
  // SIGKILL the second, blocking waitpid collects the child so that no zombie stays behind.
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      ADD_FAILURE() << "the program did not end in time";
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Listens to the card status through the framework's event plugin, as the web interface does.
constexpr const char* kPage = R"html(<!doctype html>
<html><head><meta charset="utf-8"><title>bridge test</title></head><body>
<script>
  window.cardEvents = [];
  const bridge = window.__TORVIK__;
  const handler = bridge.transformCallback((e) => window.cardEvents.push(e.payload));
  bridge.invoke("plugin:event|listen", { event: "taxcore-lpfr:card-status", target: { kind: "Any" }, handler })
    .then((id) => { window.listening = id; }, (e) => { window.listening = "refused: " + e; });
</script></body></html>
)html";

// Adds one page on top of the program's own assets; any other path goes to the wrapped source, so
// /index.html still loads the embedded build later in the scenario.
class WithPage final : public app::AssetSource {
 public:
  explicit WithPage(std::shared_ptr<const app::AssetSource> base) : base_(std::move(base)) {}
  tl::expected<app::Asset, std::string> resolve(std::string_view path) const override {
    if (path == "/bridge-test.html") {
      return app::Asset{"text/html; charset=utf-8", kPage};
    }
    return base_->resolve(path);
  }

 private:
  std::shared_ptr<const app::AssetSource> base_;
};

// The page's save of a file: the downloads folder, the save dialog, write_file_bytes, the opener.
constexpr std::string_view kSave = R"js(
  const invoke = window.__TORVIK__.invoke;
  const downloads = await invoke("plugin:path|resolve_directory", { directory: 7 });
  const defaultPath = await invoke("plugin:path|join", { paths: [downloads, "racun.pdf"] });
  const chosen = await invoke("plugin:dialog|save",
      { options: { title: "Sačuvaj račun", defaultPath, filters: [{ name: "PDF", extensions: ["pdf"] }] } });
  await invoke("write_file_bytes", { req: { path: chosen, contents: [37, 80, 68, 70, 45, 0, 255] } });
  // Only what the dialog answered, or a path in the program's own folders besides the fiscal store.
  const tryWrite = (path) =>
    invoke("write_file_bytes", { req: { path, contents: [1] } }).then(() => "written", (e) => e);
  const writes = [await tryWrite(chosen.replace("racun-2026", "drugi")), await tryWrite(window.dataDir + "/izvoz/a.csv"),
                  await tryWrite(window.dataDir + "/lpfr/lpfr.db")];
  const opened = await invoke("plugin:opener|open_path", { path: chosen }).then(() => "opened", (e) => e);
  const version = await invoke("plugin:app|version");
  const mail = await invoke("plugin:opener|open_url", { url: "javascript:alert(1)" }).then(() => "opened", (e) => e);
  return { defaultPath, chosen, opened, version, mail, writes };
)js";

// Runs inside the child. The hooks swap the start page, add the test page and answer the save
// dialog; the posted script then drives the page and writes each result to a note file, which the
// tests in the parent compare.
void scenario(const fs::path& root) {
  RunHooksForTesting hooks;
  hooks.generate_context = [] {
    auto context = generate_context();
    // A failed context is handed on unchanged; only a good one gets the test page as the address
    // of its first window.
    if (context) {
      context->windows.front().url = "bridge-test.html";
    }
    return context;
  };
  hooks.assets = [](std::shared_ptr<const app::AssetSource> base) {
    return std::make_shared<const WithPage>(std::move(base));
  };
  const fs::path saved = root / "chosen" / "racun-2026.pdf";
  // Stands in for the user: it notes what the dialog shows, then answers with a name and folder
  // other than the suggested ones, so the page's later write proves that the answer was used and
  // not the default path.
  hooks.dialogs.shown_for_testing = [root, saved](app::OpenDialog& dialog) {
    write_file(root / "dialog.txt", dialog.title() + "\n" + dialog.text() + "\n" + dialog.folder());
    fs::create_directories(saved.parent_path());
    dialog.accept(saved.string());
  };
  hooks.after_setup = [root](app::AppHandle& app) -> app::SetupResult {
    // The posted work keeps a shared handle of its own and does not lean on the reference passed
    // to after_setup.
    app.post([root, handle = app.share()] {
      Session s(*handle);
      // A failed script leaves its error text in the note, so the comparison in the test prints
      // the reason.
      auto note = [&](const std::string& name, const app::ScriptResult& r) {
        write_file(root / name, r ? *r : "script failed: " + r.error());
      };
      // The page stores a number when the listener is registered and a "refused: ..." text
      // otherwise. The card may be moved only after that, or its events would pass before anyone
      // listens.
      if (!s.wait_for("typeof window.listening === 'number'", "main", std::chrono::seconds(60))) {
        note("listening.txt", s.eval("return String(window.listening);"));
        handle->exit();
        return;
      }
      // Without a usable control address the card steps are skipped and remove.txt and insert.txt
      // stay missing, which the card test then reports.
      const char* address = std::getenv("TORVIK_CARD_SIM_CONTROL");
      auto sim = lpfr::testing::SimControl::from_address(address != nullptr ? address : "");
      if (sim) {
        // The monitor's pass is 2 s; each change must reach the page as its own event.
        write_file(root / "remove.txt", sim->send("remove"));
        // The insertion must wait until the removal has been seen: both changes within one 2 s
        // pass could cancel out and raise no event.
        s.wait_for("window.cardEvents.some((e) => e.cardPresent === false)", "main", std::chrono::seconds(20));
        write_file(root / "insert.txt", sim->send("insert"));
        s.wait_for("window.cardEvents.some((e) => e.cardPresent === true)", "main", std::chrono::seconds(20));
      }
      note("events.txt", s.eval("return window.cardEvents.map((e) => [e.cardPresent, e.readerPresent]);"));
      const fs::path data = root / std::string(build::kIdentifier);
      // quote() turns the path into a script string literal, and kSave reads it back as
      // window.dataDir.
      note("save.txt", s.eval("window.dataDir = " + lpfr::json::quote(data.string()) + ";\n" + std::string(kSave)));
      // The embedded web build itself, on the same bridge.
      s.eval("location.href = '/index.html'; return true;");
      // The path is checked as well as the element, because the old page may still answer for a
      // moment after the navigation begins.
      s.wait_for(
          "location.pathname === '/index.html' && document.getElementById('root') !== null && "
          "document.getElementById('root').dataset.host !== undefined",
          "main", std::chrono::seconds(20));
      note("web.txt", s.eval("return [document.getElementById('root').dataset.host || null];"));
      // Its start-up line reaches the program's log through the log forwarder.
      s.pump(std::chrono::milliseconds(500));
      handle->exit();
    });
    return {};
  };
  run_for_testing(std::move(hooks));
}

// The scenario runs once for the whole suite; the tests only read the files it left and do not
// depend on each other's order.
class Bridge : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (std::getenv("TORVIK_CARD_SIM_CONTROL") == nullptr) {
      return;
    }
    root_ = fs::path(TORVIK_TEST_OUTPUT_DIR) / "bridge-e2e-run";
    // The lambda needs no capture: root_ is static, and the forked child inherits the value set
    // just above.
    ended_ = run_child(root_, [] { scenario(root_); });
  }
  void SetUp() override {
    if (std::getenv("TORVIK_CARD_SIM_CONTROL") == nullptr) {
      GTEST_SKIP() << "TORVIK_CARD_SIM_CONTROL is not set (run inside tools/isolated)";
    }
    ASSERT_TRUE(ended_) << read_file(root_ / "stderr.txt");
  }
  static fs::path root_;
  static bool ended_;
};
fs::path Bridge::root_;
bool Bridge::ended_ = false;

TEST_F(Bridge, ThePageHearsTheCardLeaveAndComeBack) {
  EXPECT_EQ(read_file(root_ / "remove.txt").substr(0, 2), "ok");
  EXPECT_EQ(read_file(root_ / "insert.txt").substr(0, 2), "ok");
  // Removal first, then the insertion; the reader stays throughout.
  EXPECT_EQ(read_file(root_ / "events.txt"), "[[false,true],[true,true]]");
}

TEST_F(Bridge, ASaveDialogAnsweredByTheHookWritesTheFile) {
  const fs::path saved = root_ / "chosen" / "racun-2026.pdf";
  const std::string downloads = (root_ / "home" / "Downloads").string();
  // The default path arrives split: the file name in the dialog's text, the Downloads folder as
  // its folder.
  EXPECT_EQ(read_file(root_ / "dialog.txt"), "Sačuvaj račun\nracun.pdf\n" + downloads);
  // The three writes answer refused, written, refused. Choosing racun-2026.pdf does not admit its
  // neighbour drugi.pdf, izvoz/a.csv lies in the program's own folder, and lpfr/lpfr.db belongs to
  // the fiscal store. Opening the chosen file is refused as well, though writing it was allowed.
  EXPECT_EQ(read_file(root_ / "save.txt"),
            "{\"defaultPath\":" + lpfr::json::quote(downloads + "/racun.pdf") +
                ",\"chosen\":" + lpfr::json::quote(saved.string()) +
                ",\"opened\":" + lpfr::json::quote("Not allowed to open path " + saved.string()) +
                ",\"version\":\"0.5.34\",\"mail\":\"Not allowed to open url javascript:alert(1)\",\"writes\":[" +
                lpfr::json::quote(kPathNotAdmitted) + ",\"written\"," + lpfr::json::quote(kPathNotAdmitted) + "]}");
  // The seven numbers sent by the page are "%PDF-", a zero byte and 255. The length is given
  // because the zero would otherwise end the literal.
  EXPECT_EQ(read_file(saved), std::string("%PDF-\x00\xff", 7));
  EXPECT_FALSE(fs::exists(root_ / "chosen" / "drugi.pdf"));
  const fs::path data = root_ / std::string(build::kIdentifier);
  EXPECT_EQ(read_file(data / "izvoz" / "a.csv"), "\x01");
}

// Only when the program embeds the web build (without it the shell falls back to its fixture).
TEST_F(Bridge, TheEmbeddedWebBuildStartsOnTheBridgeAndLogsThroughIt) {
  if (!std::string_view(TORVIK_EMBEDDED_DIST).ends_with("apps/os_native/web/dist")) {
    GTEST_SKIP() << "the web build is not embedded: " << TORVIK_EMBEDDED_DIST;
  }
  EXPECT_EQ(read_file(root_ / "web.txt"), R"(["desktop"])");
  std::string logs;
  // The log is found by its name prefix anywhere under the run folder, so the test does not fix
  // the place or the number of log files.
  for (const auto& entry : fs::recursive_directory_iterator(root_)) {
    if (entry.is_regular_file() && entry.path().filename().string().starts_with("torvik")) {
      logs += read_file(entry.path());
    }
  }
  EXPECT_NE(logs.find("[start] Diagnostic logging initialized"), std::string::npos) << logs.substr(0, 2000);
  EXPECT_NE(logs.find("[start] Build target: API "), std::string::npos) << logs.substr(0, 2000);
}

}  // namespace
}  // namespace torvik::shell

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new torvik::app::testing::XvfbEnvironment);
  // Global environments are set up before any suite, so the virtual display is there when
  // SetUpTestSuite forks the child. The framework owns and deletes the environment object.
  return RUN_ALL_TESTS();
}
