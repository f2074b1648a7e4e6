// The context in a real window "main" under X: the embedded web build served through the
// framework's scheme, navigation away from the application refused before any request, and every
// call checked against the compiled-in access list.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "commands/table.hpp"
#include "json/writer.hpp"
#include "tests/support/display.hpp"
#include "tests/support/harness.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/print.hpp"
#include "torvik/shell/assets.hpp"
#include "torvik/shell/context.hpp"

namespace torvik::shell {

// Declared by hand because no included header gives it. It has to stay outside the unnamed
// namespace below: inside, the name would mean a different function with internal linkage and the
// link would fail.
std::span<const EmbeddedFile> fixture_files();

namespace {

using app::ScriptResult;
using app::testing::Harness;
using app::testing::Session;

// Turns either end of a promise into a plain value, {"resolved": v} or {"rejected": e}, so a
// refused call comes back as a result that can be compared instead of a script error.
constexpr std::string_view kSettle =
    "const settle = (p) => p.then((v) => ({ resolved: v }), (e) => ({ rejected: e }));\n";
// `call` is pasted in as source text, so it must be one expression that gives a promise. For "f()"
// the script ends in "return await settle(f());".
std::string settle(const std::string& call) { return std::string(kSettle) + "return await settle(" + call + ");"; }

// The fixture web build, plus test pages the build does not have.
class WithExtras final : public app::AssetSource {
 public:
  explicit WithExtras(std::shared_ptr<const app::AssetSource> base) : base_(std::move(base)) {}
  void add(std::string path, std::string html) { extras_.add(std::move(path), {"text/html", std::move(html)}); }
  tl::expected<app::Asset, std::string> resolve(std::string_view path) const override {
    // An added page wins over the build's page of the same path, except at "/", which goes to the
    // base whatever extras_ answers. A path that extras_ does not know falls through to the base
    // as well.
    if (auto extra = extras_.resolve(path); extra && path != "/") {
      return extra;
    }
    return base_->resolve(path);
  }

 private:
  std::shared_ptr<const app::AssetSource> base_;
  app::AssetMap extras_;
};

// A loopback HTTP server of another origin; records every request it gets.
class SecondOrigin {
 public:
  SecondOrigin() {
    server_.Get(R"(/.*)", [this](const httplib::Request& request, httplib::Response& response) {
      record(request.path);
      response.set_content("<!doctype html><title>elsewhere</title>", "text/html");
    });
    // The form attempt submits by POST. With the GET handler alone such a request would reach the
    // server without being recorded.
    server_.Post(R"(/.*)", [this](const httplib::Request& request, httplib::Response& response) {
      record(request.path);
      response.set_content("<!doctype html><title>elsewhere</title>", "text/html");
    });
    // The server closes a connection after one request, so none is left idle when the destructor
    // stops it.
    server_.set_keep_alive_max_count(1);
    // Binding comes before the thread starts, so port_ is set once and origin() can read it
    // without a lock.
    port_ = server_.bind_to_any_port("127.0.0.2");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // The constructor returns once the server is listening, so neither a page nor the stop() in
    // the destructor can come before the listen loop runs.
    while (!server_.is_running()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  // The handlers and the thread hold `this`, so the object must stay at its address.
  SecondOrigin(const SecondOrigin&) = delete;
  SecondOrigin& operator=(const SecondOrigin&) = delete;
  // stop() makes listen_after_bind() return, and the join then waits for that. Destroying a
  // std::thread that is still joinable would end the program.
  ~SecondOrigin() {
    server_.stop();
    thread_.join();
  }
  [[nodiscard]] std::string origin() const { return "http://127.0.0.2:" + std::to_string(port_); }
  // Returns a copy made under the lock, since the server may append while the test looks at the
  // list.
  [[nodiscard]] std::vector<std::string> paths() const {
    std::lock_guard lock(mutex_);
    return paths_;
  }

 private:
  // Runs on the server's side, not on the test's thread, hence the lock.
  void record(const std::string& path) {
    std::lock_guard lock(mutex_);
    paths_.push_back(path);
  }
  // Members are destroyed in reverse order, so mutex_ and paths_ go before server_. Serving must
  // have ended in the destructor's body by then, because the handlers use both.
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<std::string> paths_;
};

// Takes the windows and the access check from the generated context, so a test meets the program's
// own lists. The asset source, plugins and commands are left for the test to fill in before run().
Harness shell_harness() {
  Harness h;
  auto context = generate_context();
  EXPECT_TRUE(context);
  h.windows = context->windows;
  h.access = access_check(*context->access);
  return h;
}

TEST(Embedded, TheWindowShowsTheWebBuildFromTheTable) {
  Harness h = shell_harness();
  h.asset_source = std::make_shared<AssetTable>(fixture_files());
  ASSERT_TRUE(h.run([&](Session& s) {
    // Waits for the fixture's own script, so the page's address and content are not read from a
    // document that is still loading.
    ASSERT_TRUE(s.wait_for("window.__torvikFixture && window.__torvikFixture.started"));
    EXPECT_EQ(s.eval("return [location.href, document.getElementById('root').textContent, "
                     "getComputedStyle(document.body).backgroundColor];"),
              ScriptResult(R"js(["torvik://localhost/index.html","Torvik: embedded web interface placeholder",)js"
                           R"js("rgb(31, 78, 121)"])js"));
    // PATH is a placeholder that `fetched` replaces. The answer holds the status, the content type
    // and the byte count, which together tell a real file from the entry document.
    const std::string fetch =
        "const r = await fetch(PATH); const b = await r.arrayBuffer();"
        "return [r.status, r.headers.get('content-type'), b.byteLength];";
    auto fetched = [&](const std::string& path) {
      std::string script = fetch;
      // json::quote gives a quoted string that is also a JavaScript literal, so the path needs no
      // quotes in the template. The 4 is the length of "PATH".
      script.replace(script.find("PATH"), 4, lpfr::json::quote(path));
      return s.eval(script);
    };
    EXPECT_EQ(fetched("/assets/NotoSans-Regular-Xy9_kLmN.ttf"), ScriptResult(R"([200,"application/font-sfnt",908])"));
    EXPECT_EQ(fetched("/assets/albert-sans-latin-wght-normal-Ab3dE-fG.woff2"),
              ScriptResult(R"([200,"application/font-woff",608])"));
    // %20 is a space and %C3%A9 the two UTF-8 bytes of é. The file itself must answer, with its
    // 109 bytes, not the entry document with 475.
    EXPECT_EQ(fetched("/assets/menu%20caf%C3%A9.svg"), ScriptResult(R"([200,"image/svg+xml",109])"));
    // A path without a file of its own is answered with the entry document, which is 475 bytes
    // long.
    EXPECT_EQ(fetched("/pos/invoices"), ScriptResult(R"([200,"text/html",475])"));
    // A missing asset gets the same 475 bytes with status 200, but its type follows the extension
    // asked for, here .js.
    EXPECT_EQ(fetched("/assets/missing-AAAAAAAA.js"), ScriptResult(R"([200,"text/javascript",475])"));

    // A route of the interface's router loaded directly, as after a reload: the entry document,
    // whose module then sees the route's path.
    ASSERT_TRUE(s.eval("location.href = '/settings/organization'; return true;"));
    // Waiting for `started` alone could be met by the old document, which may still be there just
    // after the assignment. The new path can only come from the newly loaded one.
    ASSERT_TRUE(s.wait_for("window.__torvikFixture && window.__torvikFixture.path === '/settings/organization'"));
  }));
}

TEST(Embedded, NavigationToAnotherOriginStaysOnTheApplication) {
  SecondOrigin other;
  Harness h = shell_harness();
  h.asset_source = std::make_shared<AssetTable>(fixture_files());
  app::testing::LogCapture log;
  ASSERT_TRUE(h.run([&](Session& s) {
    ASSERT_TRUE(s.wait_for("window.__torvikFixture && window.__torvikFixture.started"));
    // The record holds the origin without the path, so the four attempts log the same line and can
    // only be told apart by counting.
    const std::string refused = "warning navigation refused: \"" + other.origin() + "\" in window \"main\"";
    struct Attempt {
      const char* what;
      std::string script;
    };
    const std::vector<Attempt> attempts = {
        {"location", "location.href = " + lpfr::json::quote(other.origin() + "/by-location") + ";"},
        {"form", "const f = document.createElement('form'); f.method = 'post'; f.action = " +
                     lpfr::json::quote(other.origin() + "/by-form") + "; document.body.appendChild(f); f.submit();"},
        {"link", "const a = document.createElement('a'); a.href = " + lpfr::json::quote(other.origin() + "/by-link") +
                     "; document.body.appendChild(a); a.click();"},
        {"frame", "const i = document.createElement('iframe'); i.src = " +
                      lpfr::json::quote(other.origin() + "/by-frame") + "; document.body.appendChild(i);"},
    };
    // The number of refusals logged by earlier attempts. For the third attempt it is 2, so the
    // wait below ends when a third matching line appears.
    std::size_t before = 0;
    for (const auto& a : attempts) {
      // The marker lives on the window object, so any reload or navigation of the page would lose
      // it, even one that came back to the same address.
      ASSERT_TRUE(s.eval("window.marker = 'still here'; " + a.script + " return true;")) << a.what;
      ASSERT_TRUE(s.wait_until([&] {
        const auto lines = log.lines();
        return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
                 return l.find(refused) != std::string::npos;
               }) > static_cast<long>(before);
      })) << a.what
          << ": no refusal logged";
      ++before;
      // The refusal is logged before this point; the extra time lets a navigation that went on
      // regardless show itself in the checks below.
      s.pump(std::chrono::milliseconds(200));
      EXPECT_EQ(s.eval("return [location.href, window.marker, typeof window.__TORVIK__];"),
                ScriptResult(R"(["torvik://localhost/index.html","still here","object"])"))
          << a.what;
    }
  }));
  EXPECT_EQ(other.paths(), std::vector<std::string>{}) << "the second origin was asked";
}

// Each call answers its own name, so a resolved call shows which command ran.
app::CommandHandler named(std::string name, std::shared_ptr<std::atomic<int>> calls) {
  // The handlers share one counter, so a call that passes the check is counted whichever command
  // it names. ok() takes JSON text, hence the quoting: ping answers "ping" with its quotes.
  return [name = std::move(name), calls](const app::Json&, const app::CallContext&, app::Reply reply) {
    ++*calls;
    reply.ok(lpfr::json::quote(name));
  };
}

// The frame posts to the message handler directly and hands the answer to its parent, where the
// test can read it. A rejection is an Error object here, so its message is sent on.
constexpr std::string_view kFrame = R"html(<!doctype html><script>
  window.webkit.messageHandlers.torvikIpc
    .postMessage(JSON.stringify({ key: "00000000000000000000000000000000", cmd: "plugin:taxcore-lpfr|ping", args: {} }))
    .then((v) => parent.postMessage({ resolved: v }, "*"), (e) => parent.postMessage({ rejected: e.message }, "*"));
</script>)html";

TEST(Access, EveryCallIsCheckedAgainstTheCompiledList) {
  SecondOrigin other;
  Harness h = shell_harness();
  auto calls = std::make_shared<std::atomic<int>>(0);
  app::Plugin lpfr_stub;
  lpfr_stub.name = "taxcore-lpfr";
  // Each name in the command table gets a stub, so a refusal cannot be mistaken for a command that
  // is not implemented.
  for (const auto name : lpfr::commands::command_names()) {
    lpfr_stub.commands.add(std::string(name), named(std::string(name), calls));
  }
  h.plugins.push_back(std::move(lpfr_stub));
  app::Plugin window_stub;  // a command the list refuses, implemented so only the check can stop it
  window_stub.name = "window";
  window_stub.commands.add("set_title", named("set_title", calls));
  h.plugins.push_back(std::move(window_stub));
  h.commands.add("sdc_clear", named("sdc_clear", calls));
  auto assets = std::make_shared<WithExtras>(std::make_shared<AssetTable>(fixture_files()));
  assets->add("/frame.html", std::string(kFrame));
  h.asset_source = assets;
  app::WindowConfig second;
  // Shows the same origin as "main" but carries another label, so a different answer to the same
  // call comes from the window it was made in.
  second.label = "second";
  second.title = "Second";
  h.windows.push_back(second);
  // Without this the navigation to /foreign below would be refused, as in the test above, and no
  // call could be made from a foreign top frame.
  h.options.foreign_top_frame_origins_for_testing = {other.origin()};

  ASSERT_TRUE(h.run([&](Session& s) {
    for (const auto name : lpfr::commands::command_names()) {
      const std::string command = "plugin:taxcore-lpfr|" + std::string(name);
      EXPECT_EQ(s.eval(settle("window.__TORVIK__.invoke(" + lpfr::json::quote(command) + ", {})")),
                ScriptResult(R"({"resolved":")" + std::string(name) + R"("})"))
          << command;
    }
    const int from_main = calls->load();
    // The number of names in command_names(). A command added there changes this count and the 38
    // at the end.
    EXPECT_EQ(from_main, 37);

    struct Case {
      const char* command;
      const char* expected;
    };
    // The two texts separate two causes. An unlisted plugin command is refused by the ACL even
    // with a handler (set_title), while window|title passes the list and fails for want of one. An
    // unknown name without a plugin, such as "nope", is reported as not found.
    const std::vector<Case> cases = {
        {"plugin:window|set_title", R"({"rejected":"Command plugin:window|set_title not allowed by ACL"})"},
        {"plugin:window|title", R"({"rejected":"Command plugin:window|title not found"})"},
        {"plugin:nope|x", R"({"rejected":"Command plugin:nope|x not allowed by ACL"})"},
        {"nope", R"({"rejected":"Command nope not found"})"},
        {"sdc_clear", R"({"resolved":"sdc_clear"})"},
    };
    for (const auto& c : cases) {
      EXPECT_EQ(s.eval(settle("window.__TORVIK__.invoke(" + lpfr::json::quote(c.command) + ", {})")),
                ScriptResult(c.expected))
          << c.command;
    }
    // Of the five cases only sdc_clear reached its handler: 37 + 1 = 38.
    EXPECT_EQ(calls->load(), from_main + 1);

    // Another window of the application's own origin.
    EXPECT_EQ(s.eval(settle("window.__TORVIK__.invoke('plugin:taxcore-lpfr|ping', {})"), "second"),
              ScriptResult(R"({"rejected":"Command plugin:taxcore-lpfr|ping not allowed by ACL"})"));
    EXPECT_EQ(s.eval(settle("window.__TORVIK__.invoke('sdc_clear', {})"), "second"),
              ScriptResult(R"({"rejected":"Command sdc_clear not allowed by ACL"})"));

    // A sub-frame of the application's own origin.
    ASSERT_TRUE(
        s.eval("window.fromFrame = null; window.addEventListener('message', (e) => { window.fromFrame = e.data; });"
               "const i = document.createElement('iframe'); i.src = '/frame.html'; document.body.appendChild(i);"
               "return true;"));
    // fromFrame was set to null before the frame was added, so any other value is the frame's
    // answer.
    ASSERT_TRUE(s.wait_for("window.fromFrame !== null"));
    EXPECT_EQ(s.eval("return window.fromFrame;"),
              ScriptResult(R"({"rejected":"Command plugin:taxcore-lpfr|ping not allowed by ACL"})"));

    // A top frame of another origin (let in for this test only): the page posts to the channel itself.
    ASSERT_TRUE(s.eval("location.href = " + lpfr::json::quote(other.origin() + "/foreign") + "; return true;"));
    // The port differs from run to run, so only the host is compared. The ready state keeps the
    // next scripts from running in a half-loaded page.
    ASSERT_TRUE(s.wait_for("location.href.startsWith('http://127.0.0.2') && document.readyState === 'complete'"));
    const std::string post =
        "return await window.webkit.messageHandlers.torvikIpc.postMessage(JSON.stringify({ key: 'x', cmd: CMD, "
        "args: {} })).then((v) => ({ resolved: v }), (e) => ({ rejected: e.message }));";
    // An unknown application command is still reported as not found here, while those that exist
    // are refused by the ACL.
    for (const auto& [command, expected] : std::vector<std::pair<std::string, std::string>>{
             {"plugin:taxcore-lpfr|ping", R"({"rejected":"Command plugin:taxcore-lpfr|ping not allowed by ACL"})"},
             {"sdc_clear", R"({"rejected":"Command sdc_clear not allowed by ACL"})"},
             {"nope", R"({"rejected":"Command nope not found"})"},
         }) {
      std::string script = post;
      script.replace(script.find("CMD"), 3, lpfr::json::quote(command));
      EXPECT_EQ(s.eval(script), ScriptResult(expected)) << command;
    }
  }));
  // No refused call raised the count: 37 commands and sdc_clear from the main window, and nothing
  // from the second window, the frame or the foreign page.
  EXPECT_EQ(calls->load(), 38);
  // One request, made by the navigation that was let in. It also shows that the server records
  // what it gets, which gives the empty list in the navigation test its meaning.
  EXPECT_EQ(other.paths(), std::vector<std::string>{"/foreign"});
}

}  // namespace
}  // namespace torvik::shell

// Google Test takes ownership of the environment, so nothing deletes it here. Its set-up runs
// inside RUN_ALL_TESTS, before the first test opens a window.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new torvik::app::testing::XvfbEnvironment);
  return RUN_ALL_TESTS();
}
