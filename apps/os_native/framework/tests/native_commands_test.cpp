// The framework's own commands in real windows under X: native event listeners, the version, the
// user's folders, dialogs answered by a test hook, and the opener's scope.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "json/writer.hpp"
#include "tests/support/display.hpp"
#include "tests/support/harness.hpp"
#include "tests/support/print.hpp"
#include "torvik/app/dialog.hpp"
#include "torvik/app/opener.hpp"

namespace torvik::app {
namespace {

namespace fs = std::filesystem;
using testing::Harness;
using testing::Session;

// main() builds this same path again when it sets HOME and the configuration folder, so the two
// must stay equal. kDownloads is what "$HOME/Preuzimanja" in the written user-dirs.dirs resolves
// to.
const fs::path kRoot = fs::path(TORVIK_TEST_OUTPUT_DIR) / "native-commands";
const fs::path kDownloads = kRoot / "home" / "Preuzimanja";

constexpr std::string_view kSettle =
    "const settle = (p) => p.then((v) => ({ resolved: v }), (e) => ({ rejected: e }));\n";
// Turns a rejected promise into an ordinary value, so a test can compare the error text instead of
// getting a failed eval. `call` must be one expression that yields a promise: "f()" ends up as
// "return await settle(f());".
std::string settle(const std::string& call) { return std::string(kSettle) + "return await settle(" + call + ");"; }

// The tests put this text unchanged into the JSON they expect back, so the key order and the
// absence of blanks matter.
constexpr std::string_view kCardStatus =
    R"({"cardPresent":false,"readerPresent":true,"readerName":"Virtual PCD 00 00","reconnected":false})";

// Registers a native listener of `event` whose callback pushes into window[array].
std::string listen_script(std::string_view event, std::string_view array) {
  // `array` goes into the script unquoted and must be a plain identifier, while `event` is quoted
  // as JSON. An array already there is kept. The script's value is the listener's id, which
  // unlisten later takes as eventId.
  return "window." + std::string(array) + " = window." + std::string(array) + " || [];\n" +
         "const cb = window.__TORVIK__.transformCallback((e) => window." + std::string(array) + ".push(e));\n" +
         "return await window.__TORVIK__.invoke('plugin:event|listen', { event: " + lpfr::json::quote(event) +
         ", target: { kind: 'Any' }, handler: cb });";
}

TEST(NativeEvents, AListenerGetsTheEventUntilItIsEnded) {
  Harness h;
  ASSERT_TRUE(h.run([&](Session& s) {
    // Ids are handed out in listening order, 1 and then 2, and come back in the "id" field of each
    // event below.
    EXPECT_EQ(s.eval(listen_script("taxcore-lpfr:card-status", "cards")), ScriptResult("1"));
    EXPECT_EQ(s.eval(listen_script("taxcore-lpfr:local-audit", "audits")), ScriptResult("2"));
    // From another thread, as the card monitor sends it.
    std::thread([&] { s.app().emit("taxcore-lpfr:card-status", std::string(kCardStatus)); }).join();
    // The join waits only for the emit call itself. The page gets the event while wait_for turns
    // the event loop.
    ASSERT_TRUE(s.wait_for("window.cards.length === 1"));
    // The empty second array shows that an event reaches only the listeners of its own name.
    EXPECT_EQ(s.eval("return [window.cards, window.audits];"),
              ScriptResult(R"([[{"event":"taxcore-lpfr:card-status","id":1,"payload":)" + std::string(kCardStatus) +
                           "}],[]]"));

    EXPECT_EQ(s.eval(settle("window.__TORVIK__.invoke('plugin:event|unlisten', "
                            "{ event: 'taxcore-lpfr:card-status', eventId: 1 })")),
              ScriptResult(R"({"resolved":null})"));
    s.app().emit("taxcore-lpfr:card-status", std::string(kCardStatus));
    // Sent after the card event, so its arrival marks the moment to check that the card count
    // stayed at 1. Checking straight after the first emit would pass even with the listener still
    // active.
    s.app().emit("taxcore-lpfr:local-audit", R"({"success":true})");
    ASSERT_TRUE(s.wait_for("window.audits.length === 1"));
    EXPECT_EQ(s.eval("return [window.cards.length, window.audits[0]];"),
              ScriptResult(R"([1,{"event":"taxcore-lpfr:local-audit","id":2,"payload":{"success":true}}])"));
    // Ending it twice is no error.
    EXPECT_EQ(s.eval(settle("window.__TORVIK__.invoke('plugin:event|unlisten', "
                            "{ event: 'taxcore-lpfr:card-status', eventId: 1 })")),
              ScriptResult(R"({"resolved":null})"));
  }));
}

TEST(NativeEvents, ANewDocumentStartsWithoutTheOldDocumentsListeners) {
  Harness h;
  ASSERT_TRUE(h.run([&](Session& s) {
    // ASSERT_TRUE on a script result checks only that the script gave a value and did not fail,
    // whatever the value is.
    ASSERT_TRUE(s.eval(listen_script("x:reload", "got")));
    // The marker sits on the old document's window object. Waiting for it to vanish keeps the next
    // step from running in the page that is about to be replaced.
    ASSERT_TRUE(s.eval("window.marker = 1; location.reload(); return true;"));
    ASSERT_TRUE(
        s.wait_for("window.marker === undefined && document.readyState === 'complete' && "
                   "typeof window.__TORVIK__ === 'object'"));
    // The new document's first callback has the old one's number: were the old listener kept, it
    // would be called as well.
    ASSERT_TRUE(s.eval(listen_script("x:reload", "got")));
    // The payload is JSON text, so the page receives the number 7 and not a string.
    s.app().emit("x:reload", "7");
    ASSERT_TRUE(s.wait_for("window.got.length >= 1"));
    // Leaves time for a second, unwanted delivery. The wait above ends with the first one, so
    // without this pause a duplicate could arrive after the check.
    s.pump(std::chrono::milliseconds(200));
    // The id is 2 because the count goes on across the reload, while the single entry shows that
    // listener 1 is gone.
    EXPECT_EQ(s.eval("return window.got;"), ScriptResult(R"([{"event":"x:reload","id":2,"payload":7}])"));
  }));
}

TEST(NativeEvents, ListenArgumentsAreChecked) {
  struct Case {
    std::string args;
    std::string text;
  };
  // Each entry has exactly one fault and is otherwise valid, so the message can be traced to that
  // argument. The second, for example, differs from a good call only by the blank in the event
  // name.
  const std::vector<Case> cases = {
      {"{ target: { kind: 'Any' }, handler: 1 }", "command listen missing required key event"},
      {"{ event: 'card status', target: { kind: 'Any' }, handler: 1 }",
       "invalid args `event` for command `listen`: Event name must include only alphanumeric characters, `-`, "
       "`/`, `:` and `_`."},
      {"{ event: 'a:b', target: { kind: 'Window', label: 'main' }, handler: 1 }",
       "invalid args `target` for command `listen`: only the target {kind: \"Any\"} is supported"},
      {"{ event: 'a:b', target: { kind: 'Any' } }", "command listen missing required key handler"},
      {"{ event: 'a:b', target: { kind: 'Any' }, handler: -1 }",
       "invalid args `handler` for command `listen`: expected a callback id"},
  };
  Harness h;
  ASSERT_TRUE(h.run([&](Session& s) {
    for (const auto& c : cases) {
      // The expected text is quoted as JSON because one message contains double quotes itself,
      // around Any, which come back escaped.
      EXPECT_EQ(s.eval(settle("window.__TORVIK__.invoke('plugin:event|listen', " + c.args + ")")),
                ScriptResult(R"({"rejected":)" + lpfr::json::quote(c.text) + "}"))
          << c.args;
    }
    EXPECT_EQ(s.eval(settle("window.__TORVIK__.invoke('plugin:event|unlisten', { event: 'a:b' })")),
              ScriptResult(R"({"rejected":"command unlisten missing required key eventId"})"));
  }));
}

TEST(NativeCommands, VersionFlagAndFolders) {
  Harness h;
  // Differs from the harness's default version, so the answer must have come through the
  // application's configuration.
  h.version = "0.5.34";
  ASSERT_TRUE(h.run([&](Session& s) {
    EXPECT_EQ(s.eval("return [window.__TORVIK_DESKTOP__, await window.__TORVIK__.invoke('plugin:app|version')];"),
              ScriptResult(R"([true,"0.5.34"])"));
    // The expected folder comes from the user-dirs.dirs file that main() writes, with $HOME
    // replaced by the test's own home folder.
    EXPECT_EQ(s.eval("return await window.__TORVIK__.invoke('plugin:path|resolve_directory', { directory: 7 });"),
              ScriptResult(lpfr::json::quote(kDownloads.string())));
    struct Case {
      std::string call;
      std::string result;
    };
    // An absolute part discards what came before it: '/home/a' joined with '/etc/x' gives
    // '/etc/x'. One element that is not a text rejects the whole list.
    const std::vector<Case> cases = {
        {"'plugin:path|join', { paths: ['/home/blagajna/Preuzimanja', 'račun 7.pdf'] }",
         R"({"resolved":"/home/blagajna/Preuzimanja/račun 7.pdf"})"},
        {"'plugin:path|join', { paths: ['/home/a', '/etc/x'] }", R"({"resolved":"/etc/x"})"},
        {"'plugin:path|join', { paths: ['a', 3] }",
         R"({"rejected":"invalid args `paths` for command `join`: expected a list of texts"})"},
        {"'plugin:path|resolve_directory', { directory: 99 }", R"({"rejected":"unknown path"})"},
        {"'plugin:path|resolve_directory', {}",
         R"({"rejected":"command resolve_directory missing required key directory"})"},
        // Granted to the window but answered by no command yet.
        {"'plugin:path|basename', { path: '/a/b' }", R"({"rejected":"Command plugin:path|basename not found"})"},
    };
    for (const auto& c : cases) {
      EXPECT_EQ(s.eval(settle("window.__TORVIK__.invoke(" + c.call + ")")), ScriptResult(c.result)) << c.call;
    }
  }));
}

// The web view of the application's one window, found as GTK holds it (the inspector's own window
// holds no WebKitWebView).
WebKitWebView* only_app_view() {
  // Stays null when no window holds a web view directly; with several such windows the last one in
  // the list would win.
  WebKitWebView* found = nullptr;
  GList* tops = gtk_window_list_toplevels();
  for (GList* t = tops; t != nullptr; t = t->next) {
    // gtk_bin_get_child needs a GtkBin, so other toplevels are passed over, as are windows without
    // a child.
    GtkWidget* child = GTK_IS_BIN(t->data) ? gtk_bin_get_child(GTK_BIN(t->data)) : nullptr;
    if (child != nullptr && WEBKIT_IS_WEB_VIEW(child)) {
      found = WEBKIT_WEB_VIEW(child);
    }
  }
  // The list belongs to the caller but its widgets do not. Only the list is freed, and the
  // returned view carries no reference of its own, so it must not be used after its window is
  // gone.
  g_list_free(tops);
  return found;
}

TEST(NativeCommands, TheDevtoolsToggleOpensAndClosesTheCallingWindowsInspector) {
  Harness h;
  // The option has to be off at the start, so that the developer extras seen on later can be put
  // down to the toggle.
  ASSERT_FALSE(h.options.developer_tools);
  ASSERT_TRUE(h.run([&](Session& s) {
    WebKitWebView* view = only_app_view();
    ASSERT_NE(view, nullptr);
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(view);
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    // WebKit reports a view for the inspector only while it is loaded, so null serves as the sign
    // for closed. It is asked anew on each call because the state changes while the loop runs.
    const auto shown = [&] { return webkit_web_inspector_get_web_view(inspector) != nullptr; };
    const std::string toggle = settle("window.__TORVIK__.invoke('plugin:webview|internal_toggle_devtools', {})");
    ASSERT_FALSE(shown());

    EXPECT_EQ(s.eval(toggle), ScriptResult(R"({"resolved":null})"));
    // The command's answer does not mean that the inspector is already up, so the state is polled
    // while the event loop runs. The same holds for closing.
    EXPECT_TRUE(s.wait_until(shown)) << "the inspector did not open";
    EXPECT_TRUE(webkit_settings_get_enable_developer_extras(settings));

    // The script is the same as before; the direction depends only on whether the inspector is
    // open now.
    EXPECT_EQ(s.eval(toggle), ScriptResult(R"({"resolved":null})"));
    EXPECT_TRUE(s.wait_until([&] { return !shown(); })) << "the inspector did not close";
    // Closed, the page's context menu has no inspector entry again.
    EXPECT_FALSE(webkit_settings_get_enable_developer_extras(settings));

    // Once more: the toggle opens it again after a close.
    EXPECT_EQ(s.eval(toggle), ScriptResult(R"({"resolved":null})"));
    EXPECT_TRUE(s.wait_until(shown));
  }));
}

// What a dialog showed, and how the test answered it.
struct SeenDialog {
  // The values are copied while the dialog is up, because the tests read them after the
  // application has ended.
  OpenDialog::Kind kind{};
  std::string title;
  std::string text;
  std::string folder;
  std::vector<std::string> filters;
};

// `saved` collects what the plugin reports as paths the save dialog answered.
Plugin answering_dialogs(std::shared_ptr<std::vector<SeenDialog>> seen,
                         std::shared_ptr<std::vector<std::string>> answers,
                         std::shared_ptr<std::vector<std::string>> saved = nullptr) {
  // The lists are shared because the plugin moves into the harness while the test keeps its own
  // pointers to read afterwards. Without `saved` no reporting callback is set.
  DialogOptions options;
  if (saved) {
    options.saved = [saved](const std::string& path) { saved->push_back(path); };
  }
  options.shown_for_testing = [seen, answers](OpenDialog& d) {
    seen->push_back(SeenDialog{d.kind(), d.title(), d.text(), d.folder(), d.filters()});
    // Copied, not referenced, since the erase below would leave a reference to the first element
    // dangling. Each dialog uses up one answer, in order.
    const std::string answer = answers->empty() ? "" : answers->front();
    if (!answers->empty()) {
      answers->erase(answers->begin());
    }
    // An empty answer cancels, and so does a dialog that comes after the list has run out; an
    // unexpected dialog therefore ends at once instead of waiting for a user.
    if (answer.empty()) {
      d.cancel();
    } else {
      d.accept(answer);
    }
  };
  return dialog_plugin(std::move(options));
}

TEST(Dialogs, TheSaveDialogShowsItsOptionsAndAnswersTheChoiceOrNull) {
  fs::create_directories(kDownloads);
  auto seen = std::make_shared<std::vector<SeenDialog>>();
  const std::string chosen = (kRoot / "izvoz" / "racun-7.pdf").string();
  // The first dialog gets the path and the second is cancelled. The path lies in another folder
  // and has another name than defaultPath, so the default cannot pass for the choice.
  auto answers = std::make_shared<std::vector<std::string>>(std::vector<std::string>{chosen, ""});
  auto saved = std::make_shared<std::vector<std::string>>();
  Harness h;
  h.plugins.push_back(answering_dialogs(seen, answers, saved));
  ASSERT_TRUE(h.run([&](Session& s) {
    const std::string save =
        "window.__TORVIK__.invoke('plugin:dialog|save', { options: { title: 'Izvoz računa', "
        "defaultPath: " +
        lpfr::json::quote((kDownloads / "racun.pdf").string()) +
        ", filters: [{ name: 'PDF', extensions: ['pdf'] }] } })";
    EXPECT_EQ(s.eval(settle(save)), ScriptResult(R"({"resolved":)" + lpfr::json::quote(chosen) + "}"));
    EXPECT_EQ(s.eval(settle(save)), ScriptResult(R"({"resolved":null})"));
  }));
  // Must be an ASSERT: front() on an empty list would be undefined.
  ASSERT_EQ(seen->size(), 2U);
  EXPECT_EQ(seen->front().kind, OpenDialog::Kind::Save);
  EXPECT_EQ(seen->front().title, "Izvoz računa");
  // defaultPath is split at its last separator: "racun.pdf" is the proposed name, and the rest is
  // the folder checked next.
  EXPECT_EQ(seen->front().text, "racun.pdf");
  EXPECT_EQ(seen->front().folder, kDownloads.string());
  // The extension 'pdf' becomes the pattern "*.pdf", listed behind the filter's name.
  EXPECT_EQ(seen->front().filters, std::vector<std::string>{"PDF: *.pdf"});
  // The choice is reported once; the cancelled dialog reports nothing.
  EXPECT_EQ(*saved, std::vector<std::string>{chosen});
}

TEST(Dialogs, FolderChoiceAndMessageBoxes) {
  auto seen = std::make_shared<std::vector<SeenDialog>>();
  const std::string usb = (kRoot / "usb").string();
  // One answer per dialog: the folder, then "ok" for the first message box, then a cancel for the
  // second. For a message box the accepted text itself does not matter here, only that it is not
  // empty.
  auto answers = std::make_shared<std::vector<std::string>>(std::vector<std::string>{usb, "ok", ""});
  auto saved = std::make_shared<std::vector<std::string>>();
  Harness h;
  h.plugins.push_back(answering_dialogs(seen, answers, saved));
  ASSERT_TRUE(h.run([&](Session& s) {
    EXPECT_EQ(s.eval(settle("window.__TORVIK__.invoke('plugin:dialog|open', { options: { directory: true } })")),
              ScriptResult(R"({"resolved":)" + lpfr::json::quote(usb) + "}"));
    const std::string ask =
        "window.__TORVIK__.invoke('plugin:dialog|message', { message: 'Obrisati %s?', "
        "title: 'Potvrda', kind: 'warning', buttons: 'OkCancel' })";
    EXPECT_EQ(s.eval(settle(ask)), ScriptResult(R"({"resolved":true})"));
    EXPECT_EQ(s.eval(settle(ask)), ScriptResult(R"({"resolved":false})"));
    // Rejected before a dialog is shown, which is why three dialogs are counted below although
    // four calls were made.
    EXPECT_EQ(s.eval(settle("window.__TORVIK__.invoke('plugin:dialog|message', {})")),
              ScriptResult(R"({"rejected":"command message missing required key message"})"));
  }));
  ASSERT_EQ(seen->size(), 3U);
  EXPECT_EQ((*seen)[0].kind, OpenDialog::Kind::OpenFolder);
  // The call gave no title, so this is the default for choosing a folder.
  EXPECT_EQ((*seen)[0].title, "Select Folder");
  EXPECT_EQ((*seen)[1].kind, OpenDialog::Kind::Message);
  EXPECT_EQ((*seen)[1].title, "Potvrda");
  // GTK's message dialogs take printf formats. The "%s" must arrive unchanged, which shows that
  // the page's text is not used as a format.
  EXPECT_EQ((*seen)[1].text, "Obrisati %s?");
  // A folder chosen to open is no path to save to.
  EXPECT_EQ(*saved, std::vector<std::string>{});
}

TEST(Opener, OpensOnlyWhatItsScopeAdmits) {
  auto launched = std::make_shared<std::vector<std::string>>();
  OpenerOptions options;
  // Only urls are listed. The scope has no path patterns, so the open_path call below is rejected.
  options.scope.urls = {"mailto:*", "tel:*", "http://*", "https://*"};
  // Stands in for the real launch: it records the uri and reports success, so no browser or mail
  // program starts during the test.
  options.launch_for_testing = [launched](const std::string& uri) -> tl::expected<void, std::string> {
    launched->push_back(uri);
    return {};
  };
  struct Case {
    std::string call;
    std::string result;
  };
  const std::vector<Case> cases = {
      {"'plugin:opener|open_url', { url: 'https://torvik.rs/pomoc?x=1' }", R"({"resolved":null})"},
      {"'plugin:opener|open_url', { url: 'mailto:podrska@torvik.rs' }", R"({"resolved":null})"},
      {"'plugin:opener|open_url', { url: 'tel:+381111234567' }", R"({"resolved":null})"},
      {"'plugin:opener|open_url', { url: 'http://192.168.1.20:8989/' }", R"({"resolved":null})"},
      {"'plugin:opener|open_url', { url: 'file:///etc/passwd' }",
       R"({"rejected":"Not allowed to open url file:///etc/passwd"})"},
      {"'plugin:opener|open_url', { url: 'javascript:alert(1)' }",
       R"js({"rejected":"Not allowed to open url javascript:alert(1)"})js"},
      {"'plugin:opener|open_url', { url: ' https://torvik.rs' }",
       R"({"rejected":"Not allowed to open url  https://torvik.rs"})"},
      {"'plugin:opener|open_path', { path: '/home/blagajna/racun.pdf' }",
       R"({"rejected":"Not allowed to open path /home/blagajna/racun.pdf"})"},
      {"'plugin:opener|open_url', {}", R"({"rejected":"command open_url missing required key url"})"},
  };
  Harness h;
  h.plugins.push_back(opener_plugin(std::move(options)));
  ASSERT_TRUE(h.run([&](Session& s) {
    for (const auto& c : cases) {
      EXPECT_EQ(s.eval(settle("window.__TORVIK__.invoke(" + c.call + ")")), ScriptResult(c.result)) << c.call;
    }
  }));
  // Exactly the four admitted urls, in calling order and unchanged: a rejected call never reaches
  // the launch.
  EXPECT_EQ(*launched, (std::vector<std::string>{"https://torvik.rs/pomoc?x=1", "mailto:podrska@torvik.rs",
                                                 "tel:+381111234567", "http://192.168.1.20:8989/"}));
}

TEST(Opener, PathsOfAScopeAreOpenedAsFileUris) {
  auto launched = std::make_shared<std::vector<std::string>>();
  OpenerOptions options;
  // The pattern is matched against the plain path, blank and non-ASCII letter included, not
  // against the uri made from it.
  options.scope.paths = {"/srv/izvoz/*"};
  options.launch_for_testing = [launched](const std::string& uri) -> tl::expected<void, std::string> {
    launched->push_back(uri);
    return {};
  };
  Harness h;
  h.plugins.push_back(opener_plugin(std::move(options)));
  ASSERT_TRUE(h.run([&](Session& s) {
    EXPECT_EQ(s.eval(settle("window.__TORVIK__.invoke('plugin:opener|open_path', { path: '/srv/izvoz/račun 1.pdf' })")),
              ScriptResult(R"({"resolved":null})"));
  }));
  // Each byte outside the plain uri characters is percent-encoded: "č" is the two UTF-8 bytes C4
  // 8D, the blank becomes %20, and the slashes stay.
  EXPECT_EQ(*launched, std::vector<std::string>{"file:///srv/izvoz/ra%C4%8Dun%201.pdf"});
}

TEST(ScopeGlob, Patterns) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  };
  // A star matches any run of characters, including none and slashes; a question mark matches
  // exactly one. Case counts, and the pattern must cover the whole text, so "*.pdf" refuses
  // "/x/y.pdf.exe". In "a*b*c" against "a-b-x-c" the stars take "-" and "-x-".
  const std::vector<Case> cases = {
      {"https://*", "https://a.rs/x", true},
      {"https://*", "https://", true},
      {"https://*", "http://a", false},
      {"https://*", "HTTPS://a", false},
      {"tel:*", "tel:", true},
      {"a?c", "abc", true},
      {"a?c", "ac", false},
      {"*.pdf", "/x/y.pdf", true},
      {"*.pdf", "/x/y.pdf.exe", false},
      {"", "", true},
      {"", "a", false},
      {"a*b*c", "a-b-x-c", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(scope_glob_match(c.pattern, c.text), c.match) << c.pattern << " / " << c.text;
  }
}

}  // namespace
}  // namespace torvik::app

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  const fs::path root = fs::path(TORVIK_TEST_OUTPUT_DIR) / "native-commands";
  // The user's folders as a desktop names them, under this test's own configuration folder; set
  // before GLib reads them.
  const fs::path config = root / "config";
  fs::create_directories(config);
  fs::create_directories(root / "home");
  // $HOME is written literally, for GLib to expand when it reads the file. The stream is a
  // temporary, so the file is closed and complete at the end of this statement.
  std::ofstream(config / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Preuzimanja\"\n";
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  // The final 1 replaces a value inherited from the caller, so the tests do not touch the real
  // home folder.
  setenv("HOME", (root / "home").c_str(), 1);
  // The file chooser keeps its settings; here in memory, not in a desktop session's store.
  setenv("GSETTINGS_BACKEND", "memory", 1);
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new torvik::app::testing::XvfbEnvironment);
  // Runs the environment's SetUp before the first test, so DISPLAY is set by the time a harness
  // starts GTK. GoogleTest owns the environment object and deletes it.
  return RUN_ALL_TESTS();
}
