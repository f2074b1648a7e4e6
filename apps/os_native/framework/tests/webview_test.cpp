// The framework with real windows and web views under X: calls and answers, events, the refusals
// and the window itself.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "json/writer.hpp"
#include "tests/support/display.hpp"
#include "tests/support/harness.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/print.hpp"

namespace torvik::app {
namespace {

using testing::Harness;
using testing::Session;

// Every script below settles a call this way, so a result and an error text read alike.
constexpr std::string_view kSettle =
    "const settle = (p) => p.then((v) => ({ resolved: v }), (e) => ({ rejected: e, type: typeof e }));\n";

// Builds the script text: kSettle, then a return of the settled call. The call is pasted in as
// JavaScript source, so it must be an expression that yields a promise. A promise fulfilled with
// 42 reads back as {"resolved":42}, one rejected with a text as
// {"rejected":"...","type":"string"}. The type member shows that the page got a plain string and
// not an Error object.
std::string settle(const std::string& call) { return std::string(kSettle) + "return await settle(" + call + ");"; }

// A loopback HTTP server standing for any site that is not the application.
class ForeignSite {
 public:
  // Binds the port before the thread starts, so origin() is right as soon as the constructor
  // returns, and the listening loop then runs on its own thread.
  ForeignSite() {
    // Runs on the server's threads. The mutex covers paths_, which the test reads from its own
    // thread; page_ is read without it, so serve() has to come before the first request.
    server_.Get(R"(/.*)", [this](const httplib::Request& request, httplib::Response& response) {
      {
        std::lock_guard lock(mutex_);
        paths_.push_back(request.path);
      }
      response.set_content(page_, "text/html");
    });
    server_.set_keep_alive_max_count(1);  // so stop() does not wait out an idle connection
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // Waiting here lets a page load at once and makes sure that the destructor's stop() meets a
    // running server.
    while (!server_.is_running()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  ForeignSite(const ForeignSite&) = delete;
  ForeignSite& operator=(const ForeignSite&) = delete;
  ~ForeignSite() {
    // stop() makes listen_after_bind() return, which lets the join finish. Destroying a thread
    // that is still joinable would end the process.
    server_.stop();
    thread_.join();
  }

  void serve(std::string page) { page_ = std::move(page); }
  [[nodiscard]] std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  [[nodiscard]] std::vector<std::string> paths() const {
    std::lock_guard lock(mutex_);
    return paths_;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::string page_;
  mutable std::mutex mutex_;
  std::vector<std::string> paths_;
};

// Echoes its arguments, as the framework's JSON writer gives them back (keys in byte order).
CommandHandler echo(std::shared_ptr<std::atomic<int>> calls = nullptr) {
  // The counter is held by shared pointer, so the stored handler can outlive the caller's scope.
  // It rises before the reply goes out, so a test that has seen the answer also sees the count; a
  // refused call must leave it alone.
  return [calls](const Json& args, const CallContext&, Reply reply) {
    if (calls) {
      ++*calls;
    }
    reply.ok(lpfr::json::write(args));
  };
}

// ---------------------------------------------------------------------------------------------------

TEST(Ipc, ArgumentsGoInResultsAndErrorTextsComeOut) {
  // One session runs the whole table below. The handlers cover an answer given at once, an answer
  // from another thread, an error, a result that is not JSON and no answer at all.
  Harness h;
  h.commands.add("echo", echo());
  h.commands.add("fail", immediate([](const Json&) -> CommandResult {
                   return tl::unexpected(std::string("the command failed: \xC3\xBC \"quoted\"\nsecond line"));
                 }));
  h.commands.add("not_json", immediate([](const Json&) -> CommandResult { return std::string("{not json"); }));
  // Lets its Reply go without using it. The call must then still be rejected, since otherwise the
  // page's promise would stay pending for good.
  h.commands.add("drop", [](const Json&, const CallContext&, Reply) {});
  // Members in the order the command wrote them, not sorted.
  h.commands.add("ordered", immediate([](const Json&) -> CommandResult {
                   return std::string(R"({"z":1,"categoryName":"VAT","amount":16.6667,"a":{"y":[2,{"d":0,"c":1}],"x":"é"}})");
                 }));
  // A result is JSON text, so a string result carries its own quotes and escapes: the page
  // receives a "b" without the outer pair.
  h.commands.add("text", immediate([](const Json&) -> CommandResult { return std::string(R"("a \"b\"")"); }));
  Plugin calc;
  calc.name = "calc";
  calc.commands.add("add", [](const Json& args, const CallContext&, Reply reply) {
    // The sum is taken before the thread starts, because args is a reference that belongs to the
    // call.
    const std::uint64_t sum = args.find("a")->as_u64() + args.find("b")->as_u64();
    // The thread owns copies of reply and sum, so it can answer after the handler has returned.
    // For a = 2 and b = 40 it sends the text 42, which the page sees as a number.
    std::thread([reply, sum] { reply.ok(std::to_string(sum)); }).detach();
  });
  h.plugins.push_back(std::move(calc));

  struct Case {
    const char* what;
    std::string call;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"object arguments", R"(window.__TORVIK__.invoke("echo", { c: true, b: [1, 2.5, "é"], a: { n: null } }))",
       R"({"resolved":{"a":{"n":null},"b":[1,2.5,"é"],"c":true}})"},
      {"no arguments", R"(window.__TORVIK__.invoke("echo"))", R"({"resolved":{}})"},
      {"members keep their order", R"(window.__TORVIK__.invoke("ordered"))",
       R"({"resolved":{"z":1,"categoryName":"VAT","amount":16.6667,"a":{"y":[2,{"d":0,"c":1}],"x":"é"}}})"},
      {"a text result", R"(window.__TORVIK__.invoke("text"))", R"({"resolved":"a \"b\""})"},
      {"plugin command answered on a worker", R"(window.__TORVIK__.invoke("plugin:calc|add", { a: 2, b: 40 }))",
       R"({"resolved":42})"},
      {"error text", R"(window.__TORVIK__.invoke("fail", {}))",
       R"({"rejected":"the command failed: ü \"quoted\"\nsecond line","type":"string"})"},
      {"unknown command", R"(window.__TORVIK__.invoke("nope", {}))",
       R"({"rejected":"Command nope not found","type":"string"})"},
      {"plugin command by its bare name", R"(window.__TORVIK__.invoke("add", { a: 1, b: 1 }))",
       R"({"rejected":"Command add not found","type":"string"})"},
      {"unknown plugin command", R"(window.__TORVIK__.invoke("plugin:calc|nope", {}))",
       R"({"rejected":"Command plugin:calc|nope not found","type":"string"})"},
      {"arguments not an object", R"(window.__TORVIK__.invoke("echo", [1, 2]))",
       R"({"rejected":"invalid arguments of command echo: expected a JSON object","type":"string"})"},
      {"result not JSON", R"(window.__TORVIK__.invoke("not_json", {}))",
       R"({"rejected":"the command's result is not JSON","type":"string"})"},
      {"reply dropped", R"(window.__TORVIK__.invoke("drop", {}))",
       R"({"rejected":"command ended without an answer","type":"string"})"},
  };
  ASSERT_TRUE(h.run([&](Session& s) {
    // A failed case does not stop the others, and its name is printed with the mismatch.
    for (const auto& c : cases) {
      EXPECT_EQ(s.eval(settle(c.call)), ScriptResult(c.expected)) << c.what;
    }
  }));
}

TEST(Ipc, AnswersFromOtherThreadsReachTheRightCalls) {
  Harness h;
  // These three are shared pointers because the handler captures by value and is stored in the
  // harness, while the test body needs to read the same objects after the run.
  auto main_thread = std::make_shared<std::thread::id>();
  auto handler_threads = std::make_shared<std::vector<std::thread::id>>();
  auto workers = std::make_shared<std::vector<std::thread>>();
  // Each call is answered by its own thread, later ones sooner, so the answers come back out of order.
  h.commands.add("slow_double", [=](const Json& args, const CallContext&, Reply reply) {
    // Both vectors grow without a lock. That holds because the handlers run one after another on
    // the main thread, which the end of this test checks.
    handler_threads->push_back(std::this_thread::get_id());
    const std::uint64_t n = args.find("n")->as_u64();
    workers->emplace_back([reply, n] {
      // Call 0 waits 160 ms and call 15 waits 10 ms, so the answers come back in roughly the
      // reverse order of the calls. n must stay at 16 or below, as the subtraction is unsigned.
      std::this_thread::sleep_for(std::chrono::milliseconds(10 * (16 - n)));
      reply.ok(std::to_string(2 * n));
    });
  });
  ASSERT_TRUE(h.run([&](Session& s) {
    *main_thread = std::this_thread::get_id();
    // Promise.all gives the results in the order of the calls, whatever the order of the answers.
    // An answer handed to the wrong call would therefore put a wrong number in its place: the
    // fourth entry has to be 6, from n = 3.
    EXPECT_EQ(s.eval("const calls = [];\n"
                     "for (let n = 0; n < 16; ++n) calls.push(window.__TORVIK__.invoke('slow_double', { n }));\n"
                     "return await Promise.all(calls);"),
              ScriptResult("[0,2,4,6,8,10,12,14,16,18,20,22,24,26,28,30]"));
  }));
  // The workers are joined before their vector goes away, as destroying a joinable thread would
  // end the process.
  for (auto& w : *workers) {
    w.join();
  }
  // Sixteen entries, one for each call, so the loop below cannot pass on an empty list.
  ASSERT_EQ(handler_threads->size(), 16U);
  for (const auto& id : *handler_threads) {
    EXPECT_EQ(id, *main_thread);
  }
}

TEST(Ipc, PostedWorkRunsOnTheMainThread) {
  Harness h;
  ASSERT_TRUE(h.run([&](Session& s) {
    const auto main_thread = std::this_thread::get_id();
    // Shared with the posted work, so that work still has a valid place to write even if it runs
    // after this body has given up waiting. It stays empty until the work has run.
    auto ran_on = std::make_shared<std::optional<std::thread::id>>();
    std::thread worker(
        [app = s.app().share(), ran_on] { app->post([ran_on] { *ran_on = std::this_thread::get_id(); }); });
    const auto worker_id = worker.get_id();
    // The worker is gone before the wait begins, so the posted work cannot depend on it. Its id
    // was taken earlier because a joined thread no longer has one.
    worker.join();
    ASSERT_TRUE(s.wait_until([&] { return ran_on->has_value(); }));
    EXPECT_EQ(**ran_on, main_thread);
    EXPECT_NE(**ran_on, worker_id);
  }));
}

// ---------------------------------------------------------------------------------------------------

constexpr std::string_view kCardStatus =
    R"({"cardPresent":true,"readerPresent":true,"readerName":"Virtual PCD 00 00","reconnected":false})";

TEST(Events, EmittedEventsReachTheListenersOfThatEvent) {
  Harness h;
  // The outer pointer exists before the run and is what setup captures; setup fills the inner one
  // with a handle when the plugin starts. The body can use *app because setup has run by then.
  auto app = std::make_shared<std::shared_ptr<AppHandle>>();
  Plugin card;
  card.name = "card";
  card.setup = [app](AppHandle& handle) -> SetupResult {
    *app = handle.share();
    return {};
  };
  h.plugins.push_back(std::move(card));
  ASSERT_TRUE(h.run([&](Session& s) {
    ASSERT_TRUE(
        s.eval("window.got = []; window.audits = [];\n"
               "window.stop = window.__TORVIK__.listen('taxcore-lpfr:card-status', (e) => got.push(e));\n"
               "window.__TORVIK__.listen('taxcore-lpfr:local-audit', (e) => audits.push(e));\n"
               "return true;"));
    // From another thread, as the card monitor sends it.
    std::thread([a = *app] { a->emit("taxcore-lpfr:card-status", std::string(kCardStatus)); }).join();
    // The emitting thread has been joined, but the event still has to reach the page, so the test
    // waits for it there.
    ASSERT_TRUE(s.wait_for("window.got.length === 1"));
    EXPECT_EQ(s.eval("return window.got;"),
              ScriptResult(R"([{"event":"taxcore-lpfr:card-status","payload":)" + std::string(kCardStatus) + "}]"));
    // The audit listener was registered before the card event went out, so an empty list shows
    // that events are told apart by name.
    EXPECT_EQ(s.eval("return window.audits;"), ScriptResult("[]"));

    // After unlisten, only the other event's listener hears.
    ASSERT_TRUE(s.eval("window.stop(); return true;"));
    (*app)->emit("taxcore-lpfr:card-status", std::string(kCardStatus));
    (*app)->emit("taxcore-lpfr:local-audit", R"({"success":true})");
    // The audit event is sent after the second card event, so its arrival is the sign that the
    // card event has had its turn. The count of got must still be 1.
    ASSERT_TRUE(s.wait_for("window.audits.length === 1"));
    EXPECT_EQ(s.eval("return [window.got.length, window.audits];"),
              ScriptResult(R"([1,[{"event":"taxcore-lpfr:local-audit","payload":{"success":true}}]])"));
  }));
}

TEST(Events, PayloadsStayDataAndBadPayloadsAreDropped) {
  Harness h;
  // Made before the run, so the record about the dropped event falls within its life.
  testing::LogCapture log;
  ASSERT_TRUE(h.run([&](Session& s) {
    ASSERT_TRUE(s.eval("window.got = []; window.__TORVIK__.listen('x:y', (e) => got.push(e.payload)); return true;"));
    s.app().emit("x:y", "{oops");
    // A JSON string that would end the call and run code if it were pasted into the script.
    s.app().emit("x:y", R"js("\"); document.title = (\"pwned")js");
    // Two events were emitted and one is to arrive. The broken one went first, so this also shows
    // that a dropped payload does not hold up the next.
    ASSERT_TRUE(s.wait_for("window.got.length === 1"));
    // Gives a late second event, or a change of the title, time to show before the check.
    s.pump(std::chrono::milliseconds(100));
    // The payload comes back as the same text, character for character, and the title is still the
    // page's own, so nothing in it was run as script.
    EXPECT_EQ(s.eval("return [window.got, document.title];"),
              ScriptResult(R"js([["\"); document.title = (\"pwned"],"framework test"])js"));
  }));
  EXPECT_TRUE(log.contains(R"(error event "x:y" dropped: its payload is not JSON)"));
}

// ---------------------------------------------------------------------------------------------------

// The same document twice: once of the application's origin, once sandboxed (an opaque origin). It
// writes to the message channel itself, with a made-up key, and reports to the top frame.
constexpr std::string_view kFrame = R"html(<!doctype html><script>
  let parentBridge;
  try { parentBridge = typeof parent.__TORVIK__; } catch (e) { parentBridge = "blocked"; }
  const report = (outcome) => parent.postMessage({ frame: window.name, bridge: typeof window.__TORVIK__, parentBridge, outcome }, "*");
  window.webkit.messageHandlers.torvikIpc
    .postMessage(JSON.stringify({ key: "00000000000000000000000000000000", cmd: "echo", args: { from: window.name } }))
    .then((v) => report({ resolved: v }), (e) => report({ rejected: e.message }));
</script>)html";

TEST(Checks, SubFramesHaveNoBridgeAndTheirCallsAreRefused) {
  Harness h;
  // Counts the calls that reach the command itself. The replies alone would not show whether a
  // refused call had run the handler first.
  auto calls = std::make_shared<std::atomic<int>>(0);
  h.commands.add("echo", echo(calls));
  h.assets->add("/frame.html", {"text/html", std::string(kFrame)});
  h.assets->add(
      "/index.html",
      {"text/html", testing::test_page("<script>window.seen = {};\n"
                                       "window.addEventListener('message', (e) => { seen[e.data.frame] = e.data; });"
                                       "</script>"
                                       "<iframe name=\"same\" src=\"/frame.html\"></iframe>"
                                       "<iframe name=\"sandboxed\" sandbox=\"allow-scripts\" src=\"/frame.html\">"
                                       "</iframe>")});
  ASSERT_TRUE(h.run([&](Session& s) {
    // The page files each report under its frame's name, and the two frames may finish in either
    // order, so both entries must be there before either is compared.
    ASSERT_TRUE(s.wait_for("window.seen.same && window.seen.sandboxed"));
    // A frame of the same origin can look into its parent, so it sees the parent's bridge object
    // while it has none of its own. Its message goes straight to the channel and is refused for
    // coming from a sub-frame.
    EXPECT_EQ(s.eval("return window.seen.same;"),
              ScriptResult(R"({"frame":"same","bridge":"undefined","parentBridge":"object",)"
                           R"("outcome":{"rejected":"IPC call refused: not from the top frame"}})"));
    // The sandbox gives this frame an opaque origin, so reading the parent throws and the script
    // reports "blocked". The refusal is the same as for the other frame.
    EXPECT_EQ(s.eval("return window.seen.sandboxed;"),
              ScriptResult(R"({"frame":"sandboxed","bridge":"undefined","parentBridge":"blocked",)"
                           R"("outcome":{"rejected":"IPC call refused: not from the top frame"}})"));
    // The top frame's own bridge still works.
    EXPECT_EQ(s.eval(settle("window.__TORVIK__.invoke('echo', { from: 'top' })")),
              ScriptResult(R"({"resolved":{"from":"top"}})"));
  }));
  // The one call counted is the top frame's; neither frame's message reached the handler.
  EXPECT_EQ(calls->load(), 1);
}

TEST(Checks, CallsFromAForeignTopFrameAreRefused) {
  ForeignSite site;
  // The page sets outcome to 'pending' before it posts, so the test can tell a call still under
  // way from a settled one. It writes to the message channel directly, as it expects to find no
  // bridge.
  site.serve(
      "<!doctype html><script>window.outcome = 'pending'; window.bridge = typeof window.__TORVIK__;\n"
      "window.webkit.messageHandlers.torvikIpc\n"
      "  .postMessage(JSON.stringify({ key: '00000000000000000000000000000000', cmd: 'echo', args: {} }))\n"
      "  .then((v) => { window.outcome = { resolved: v }; }, (e) => { window.outcome = { rejected: e.message }; });\n"
      "</script>");
  Harness h;
  auto calls = std::make_shared<std::atomic<int>>(0);
  h.commands.add("echo", echo(calls));
  // Lets the top frame go to this one origin. Without it the navigation itself would be refused,
  // as in TopFrameNavigationOffTheOriginIsRefused, and the check on the caller's origin would
  // never be reached.
  h.options.foreign_top_frame_origins_for_testing = {site.origin()};
  ASSERT_TRUE(h.run([&](Session& s) {
    // quote() turns the address into a JavaScript string literal.
    ASSERT_TRUE(s.eval("location.href = " + lpfr::json::quote(site.origin() + "/foreign") + "; return true;"));
    ASSERT_TRUE(
        s.wait_for("location.href.startsWith('http://127.0.0.1') && window.outcome && window.outcome !== 'pending'"));
    // The refusal names the origin with its port and without the path "/foreign".
    EXPECT_EQ(s.eval("return { bridge: window.bridge, outcome: window.outcome };"),
              ScriptResult(R"({"bridge":"undefined","outcome":{"rejected":"IPC call refused: origin \")" +
                           site.origin() + R"(\" is not the application's origin"}})"));
  }));
  EXPECT_EQ(calls->load(), 0);
}

TEST(Checks, OnlyTheMainWindowMayCall) {
  Harness h;
  auto calls = std::make_shared<std::atomic<int>>(0);
  h.commands.add("echo", echo(calls));
  WindowConfig second;
  second.label = "second";
  second.title = "Second";
  // Added beside the harness's own "main" window, which the second half of the test uses.
  h.windows.push_back(second);
  ASSERT_TRUE(h.run([&](Session& s) {
    // The second window does have the bridge, since invoke can be called there. The call is
    // refused by the window's label, and the rejection arrives as a plain string like any command
    // error.
    EXPECT_EQ(
        s.eval(settle("window.__TORVIK__.invoke('echo', { n: 1 })"), "second"),
        ScriptResult(R"({"rejected":"IPC call refused: window \"second\" may not call commands","type":"string"})"));
    EXPECT_EQ(s.eval(settle("window.__TORVIK__.invoke('echo', { n: 2 })"), "main"),
              ScriptResult(R"({"resolved":{"n":2}})"));
  }));
  // Only the call with n = 2 from "main" was counted.
  EXPECT_EQ(calls->load(), 1);
}

TEST(Checks, TopFrameNavigationOffTheOriginIsRefused) {
  ForeignSite site;
  site.serve("<!doctype html><title>away</title><p>not the application</p>");
  Harness h;
  h.assets->add("/second.html", {"text/html", testing::test_page("<p>second page</p>")});
  h.commands.add("echo", echo());
  // Has to exist before the navigation starts, because the body learns of a refusal from the log
  // alone.
  testing::LogCapture log;
  ASSERT_TRUE(h.run([&](Session& s) {
    // The marker lives on the window object of the loaded document, so it would be lost if that
    // document were replaced, even by a fresh load of the same page.
    ASSERT_TRUE(s.eval("window.marker = 'still here'; location.href = " + lpfr::json::quote(site.origin() + "/away") +
                       "; return true;"));
    // The record holds the origin without the path "/away", and the window's label.
    const std::string refused = "warning navigation refused: \"" + site.origin() + "\" in window \"main\"";
    ASSERT_TRUE(s.wait_until([&] { return log.contains(refused); })) << "no refusal logged";
    // A refusal in the log does not prove that the page stayed, so a navigation that went ahead
    // anyway gets 300 ms to show.
    s.pump(std::chrono::milliseconds(300));
    EXPECT_EQ(s.eval("return [location.href, window.marker, document.title];"),
              ScriptResult(R"(["torvik://localhost/index.html","still here","framework test"])"));

    // A link that opens a new window opens nothing.
    ASSERT_TRUE(
        s.eval("const a = document.createElement('a'); a.href = " + lpfr::json::quote(site.origin() + "/popup") +
               "; a.target = '_blank'; document.body.appendChild(a); a.click(); return true;"));
    // Logged at info, whereas the refused navigation above is a warning; the level is part of the
    // text compared.
    const std::string popup = "info new window refused: \"" + site.origin() + "\"";
    ASSERT_TRUE(s.wait_until([&] { return log.contains(popup); })) << "no new-window refusal logged";

    // Within the application's origin a navigation goes ahead, and the new page has the bridge.
    ASSERT_TRUE(s.eval("location.href = '/second.html'; return true;"));
    // The path alone could match while the page is still loading, so the test also waits for the
    // load to finish before it calls the bridge.
    ASSERT_TRUE(s.wait_for("location.pathname === '/second.html' && document.readyState === 'complete'"));
    EXPECT_EQ(s.eval(settle("window.__TORVIK__.invoke('echo', { on: 'second' })")),
              ScriptResult(R"({"resolved":{"on":"second"}})"));
  }));
  // Refused before the request: the other site never heard of it.
  EXPECT_EQ(site.paths(), std::vector<std::string>{});
}

// ---------------------------------------------------------------------------------------------------

TEST(Window, TitleAssetsAndLookup) {
  Harness h;
  h.assets->add("/style.css", {"text/css", "body { color: red; }"});
  ASSERT_TRUE(h.run([&](Session& s) {
    Window* main = s.app().window("main");
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->label(), "main");
    EXPECT_EQ(main->title(), "Framework test");
    // The title is read back after the change, so both the call's success and its effect are
    // checked.
    ASSERT_TRUE(main->set_title("Torvik (0.5.34)"));
    EXPECT_EQ(main->title(), "Torvik (0.5.34)");
    EXPECT_EQ(main->url(), "torvik://localhost/index.html");
    EXPECT_EQ(s.app().window("nope"), nullptr);

    const std::string fetch =
        "const r = await fetch(PATH); return [r.status, r.headers.get('content-type'), await r.text()];";
    auto fetched = [&](const std::string& path) {
      std::string script = fetch;
      // PATH stands once in the script and is four characters long. The quoted path takes its
      // place, so "/style.css" becomes fetch("/style.css").
      script.replace(script.find("PATH"), 4, lpfr::json::quote(path));
      return s.eval(script);
    };
    EXPECT_EQ(fetched("/style.css"), ScriptResult(R"([200,"text/css","body { color: red; }"])"));
    // A missing asset is an ordinary 404 answer that names the path, not a failed fetch, so the
    // script can still read its status and body.
    EXPECT_EQ(fetched("/missing.js"),
              ScriptResult(R"([404,"text/plain; charset=utf-8","asset not found: /missing.js"])"));
    // The root path has to answer with a page too; it is recognised by the text of the test page's
    // title.
    EXPECT_EQ(
        s.eval(
            "const r = await fetch('/'); const t = await r.text(); return [r.status, t.includes('framework test')];"),
        ScriptResult("[200,true]"));
  }));
}

TEST(Window, ScreenshotShowsThePage) {
  Harness h;
  ASSERT_TRUE(h.run([&](Session& s) {
    s.pump(std::chrono::milliseconds(500));  // the first frame after load
    const std::string path = std::string(TORVIK_TEST_OUTPUT_DIR) + "/framework-window.png";
    auto screen = testing::grab_screen(path);
    // Stops here with the reason when no picture was taken, since the checks below read pixels
    // from it.
    ASSERT_TRUE(screen) << screen.error();
    // The window (800 x 600 at the top left, no window manager) shows the page's marker colour; the
    // screen beyond it does not.
    for (auto [x, y] : {std::pair{5, 5}, {400, 300}, {794, 594}, {200, 550}}) {
      // The points lie near two opposite corners, in the middle and towards the lower left, so a
      // page painted over just part of the window fails. The farthest, 794,594, is still inside
      // 800 x 600.
      EXPECT_EQ(screen->at(x, y), testing::kMarkerRgb) << "at " << x << "," << y << " of " << path;
    }
    // Guards against a screen that has the marker colour everywhere, which would satisfy the loop
    // above without any window.
    EXPECT_NE(screen->at(1000, 700), testing::kMarkerRgb);
  }));
}

TEST(Window, ATerminationSignalEndsTheRunAsTheLastWindowClosingDoes) {
  Harness h;
  // The record looked for is at info level, so a higher threshold would lose it.
  testing::LogCapture log(spdlog::level::info);
  bool went_on = false;
  auto ran = h.run([&](Session& s) {
    // The signal is raised within this very process. Without a handler installed by the run,
    // SIGTERM would end the whole test program here.
    ASSERT_EQ(std::raise(SIGTERM), 0);
    // Gives the application time to act on the signal before the body goes on.
    s.pump(std::chrono::milliseconds(300));
    went_on = true;
  });
  // Ending by signal counts as a normal end, so the run must report success and not an error.
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_TRUE(went_on);
  EXPECT_TRUE(log.contains("info SIGTERM received: the application ends"));
}

TEST(Window, APluginThatFailsToStartStopsTheStartUp) {
  Harness h;
  // Each setup adds one entry, so the list shows both which plugins were started and in what
  // order.
  auto order = std::make_shared<std::vector<std::string>>();
  for (const char* name : {"first", "broken", "third"}) {
    Plugin p;
    p.name = name;
    p.setup = [order, name = std::string(name)](AppHandle& app) -> SetupResult {
      // A null main window at this point shows that setup runs before the windows are made.
      order->push_back(name + (app.window("main") == nullptr ? " (no window yet)" : " (window)"));
      if (name == "broken") {
        return tl::unexpected(std::string("no card reader"));
      }
      return {};
    };
    h.plugins.push_back(std::move(p));
  }
  bool body_ran = false;
  auto ran = h.run([&](Session&) { body_ran = true; });
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error(), "plugin \"broken\" failed to start: no card reader");
  // "third" is missing because the failure of "broken" ends the start-up, and "first" had already
  // been set up by then.
  EXPECT_EQ(*order, (std::vector<std::string>{"first (no window yet)", "broken (no window yet)"}));
  EXPECT_FALSE(body_ran);
}

}  // namespace
}  // namespace torvik::app

// The environment is registered before the tests run, so its set-up comes ahead of the first one.
// GoogleTest takes ownership of the object, so it must not be deleted here.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new torvik::app::testing::XvfbEnvironment);
  return RUN_ALL_TESTS();
}
