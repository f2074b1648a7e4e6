/*
 * Runs an application's windows as GTK top-levels with WebKitGTK views, whose pages are served
 * from the application's own URI scheme. make_gtk_backend() yields the backend; start() must come
 * before create_window(), and run() then turns the main loop until quit(), an end signal or the
 * last window's closing. A page's message enters at AppWindow::on_message, passes through
 * deliver() to the setup's on_call handler, and is answered through a ScriptReply; events and
 * callbacks travel the other way as scripts evaluated in the view. Other threads hand in work
 * through post(), since methods such as emit() and run_script() abort off the main thread. Shared
 * tokens, held weakly by queued work and pending scripts, tell them when their owner has gone.
 */
#include "torvik/app/gtk_backend.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <spdlog/spdlog.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "gtk/bridge_script.hpp"
#include "json/writer.hpp"
#include "log.hpp"

namespace torvik::app {
namespace {

// One name ties three places together: the bridge script is built with it, create_window()
// registers it, and AppWindow connects to the signal that carries it as detail. If they differed,
// page messages would reach no handler.
constexpr const char* kMessageHandler = "torvikIpc";

// Web-view calls are only sound on the main thread; a call from elsewhere is a defect of ours.
void require_main(std::thread::id main, const char* what) {
  if (std::this_thread::get_id() != main) {
    log().critical("{} called off the main thread", what);
    std::abort();
  }
}

// The origin of a URL as the web view's own security rules see it; "null" when it has none.
std::string origin_of(const char* uri) {
  // A view that has loaded nothing has a null URI, so this case is settled before WebKit sees the
  // pointer.
  if (uri == nullptr || *uri == '\0') {
    return "null";
  }
  WebKitSecurityOrigin* origin = webkit_security_origin_new_for_uri(uri);
  if (origin == nullptr) {
    return "null";
  }
  gchar* text = webkit_security_origin_to_string(origin);
  std::string out = text != nullptr ? text : "null";
  g_free(text);
  webkit_security_origin_unref(origin);
  return out;
}

// Main-thread work queued on the default main context; dropped when its owner is gone.
struct Posted {
  // Weak, so queued work does not itself keep the owner's token alive.
  std::weak_ptr<void> alive;
  std::function<void()> fn;
};

// The owner is checked when the work runs, not when it is queued, because it may go in between.
// Exceptions stop here since they must not unwind through GLib's C frames. G_SOURCE_REMOVE makes
// this run once; GLib then calls free_posted, so nothing is freed here.
gboolean run_posted(gpointer data) {
  auto* posted = static_cast<Posted*>(data);
  if (!posted->alive.expired() && posted->fn) {
    try {
      posted->fn();
    } catch (const std::exception& e) {
      log().error("posted work threw: {}", e.what());
    } catch (...) {
      log().error("posted work threw");
    }
  }
  return G_SOURCE_REMOVE;
}

// GLib's destroy notify for the source. It runs whether the work was done or the source was
// removed before its turn, so whatever fn captured is released either way.
void free_posted(gpointer data) { const std::unique_ptr<Posted> owned(static_cast<Posted*>(data)); }

// Ownership of the Posted passes to the idle source at release(). The default priority puts the
// work ahead of ordinary idle sources, which would otherwise be able to hold it back.
void post_to_main(std::weak_ptr<void> alive, std::function<void()> fn) {
  auto posted = std::make_unique<Posted>(Posted{std::move(alive), std::move(fn)});
  // Thread-safe, and always later: never runs inside the caller even on the main thread.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, posted.release(), free_posted);
}

// The web view's pending answer to one message. Released on the main thread whichever thread lets
// it go, because WebKit's objects are not thread-safe.
class ScriptReply {
 public:
  // Takes its own references, since the answer may come long after on_message has returned. The
  // context is kept because send() builds its values in it.
  ScriptReply(WebKitScriptMessageReply* reply, JSCContext* context, std::thread::id main)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))), main_(main) {}
  // A copy would share the two pointers without a reference of its own, and both destructors would
  // then release them.
  ScriptReply(const ScriptReply&) = delete;
  ScriptReply& operator=(const ScriptReply&) = delete;

  ~ScriptReply() {
    if (std::this_thread::get_id() == main_) {
      release(reply_, context_);
      return;
    }
    struct Pair {
      WebKitScriptMessageReply* reply;
      JSCContext* context;
    };
    // Only the two references travel, because this object is gone by the time the idle callback
    // runs. The callback takes the Pair back into a unique_ptr, so no destroy notify is passed.
    auto pair = std::make_unique<Pair>(Pair{reply_, context_});
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          std::unique_ptr<Pair> p{static_cast<Pair*>(data)};
          release(p->reply, p->context);
          return G_SOURCE_REMOVE;
        },
        pair.release(), nullptr);
  }

  // A failed result rejects the promise the page is waiting on. A successful one is first checked
  // to be JSON and then sent as a string: {"a":1} goes out as that very text, while {"a":1 is
  // turned into an error.
  void send(const CommandResult& result) {
    require_main(main_, "a command's answer");
    if (!result) {
      webkit_script_message_reply_return_error_message(reply_, result.error().c_str());
      return;
    }
    // Parsed only as a check; the value is dropped at once. Both the value and the context's
    // exception are looked at, and the exception is cleared so that it does not linger in the
    // context for a later answer.
    JSCValue* parsed = jsc_value_new_from_json(context_, result->c_str());
    JSCException* thrown = jsc_context_get_exception(context_);
    if (parsed != nullptr) {
      g_object_unref(parsed);
    }
    if (parsed == nullptr || thrown != nullptr) {
      jsc_context_clear_exception(context_);
      log().error("a command answered with text that is not JSON");
      webkit_script_message_reply_return_error_message(reply_, "the command's result is not JSON");
      return;
    }
    // The text itself goes to the page, which parses it: an object handed over as a value reaches the
    // page with its members in another order (WebKit's copy between processes does not keep it).
    JSCValue* text = jsc_value_new_string(context_, result->c_str());
    webkit_script_message_reply_return_value(reply_, text);
    g_object_unref(text);
  }

 private:
  // Static, because the idle callback in the destructor needs it when no object is left.
  static void release(WebKitScriptMessageReply* reply, JSCContext* context) {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }

  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  std::thread::id main_;
};

// Serves `bytes` without copying them again: the stream owns them.
void respond(WebKitURISchemeRequest* request, int status, const std::string& mime, std::string bytes,
             const std::vector<std::pair<std::string, std::string>>& extra = {}) {
  // The string lives on the heap so that its characters keep their address while the GBytes points
  // at them. A short std::string stores its text inside itself, so moving the object would move
  // the bytes.
  auto owned = std::make_unique<std::string>(std::move(bytes));
  const auto size = static_cast<gint64>(owned->size());
  GBytes* data = g_bytes_new_with_free_func(
      owned->data(), owned->size(),
      [](gpointer p) { const std::unique_ptr<std::string> gone(static_cast<std::string*>(p)); }, owned.get());
  // From here the GBytes owns the string and deletes it through the free function above. After the
  // unref below, the stream's reference is what keeps it alive.
  owned.release();
  GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
  g_bytes_unref(data);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  // The content type above is not among the headers a page's fetch() reads; give it there too.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", mime.c_str());
  for (const auto& [name, value] : extra) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  // This call takes over the headers, so unlike the response and the stream they are not released
  // below.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// Builds the web view and does nothing else: WebKitGTK's constructor leaves a small reference cycle
// per view (a bare C program shows it too), and the tests' leak suppressions name this function.
[[gnu::noinline]] GtkWidget* construct_web_view(WebKitWebContext* context, WebKitUserContentManager* content,
                                                WebKitSettings* settings) {
  // The context and the content manager can be given only at construction, hence g_object_new with
  // properties. The view comes back with a floating reference, which gtk_container_add() in
  // create_window() takes over.
  return GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                 "settings", settings, nullptr));
}

// Declared early because AppWindow holds a reference to it; the AppWindow members that call into
// it are defined after its body.
class LinuxBackend;

// One top-level window and its web view. GTK may destroy the widget before this object goes; the
// object then lives on with closed_ set, and its own references keep the widget pointers valid.
// The backend owns it and must outlive it, as backend_ is a plain reference.
class AppWindow final : public Window {
 public:
  AppWindow(LinuxBackend& backend, std::string label, GtkWidget* window, WebKitWebView* view,
            WebKitUserContentManager* content);
  // The signal handlers are connected with this object's address as their data, so it must stay
  // where it was built.
  AppWindow(const AppWindow&) = delete;
  AppWindow& operator=(const AppWindow&) = delete;
  ~AppWindow() override;

  const std::string& label() const override { return label_; }

  std::string title() const override {
    // GTK gives null for a window without a title, and a std::string cannot be made from that.
    const gchar* title = gtk_window_get_title(GTK_WINDOW(window_));
    return title != nullptr ? title : "";
  }

  tl::expected<void, std::string> set_title(std::string_view title) override;
  std::string url() const override {
    const gchar* uri = webkit_web_view_get_uri(view_);
    return uri != nullptr ? uri : "";
  }
  void run_script(std::string body, std::function<void(ScriptResult)> done) override;

  // Shows WebKit's inspector of this window's page, or closes it when it is shown. Whichever the
  // developer_tools option (the page's context-menu entry): whether a page may ask is the access check's.
  void toggle_inspector();

  // Turns true when the widget's destroy signal arrives and stays so; the backend's lookup by
  // label then skips this window.
  [[nodiscard]] bool closed() const { return closed_; }
  [[nodiscard]] WebKitWebView* view() const { return view_; }

 private:
  static gboolean on_message(WebKitUserContentManager* content, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer data);
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data);
  static void on_destroy(GtkWidget* widget, gpointer data);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data);
  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data);
  static void on_inspector_closed(WebKitWebInspector* inspector, gpointer data);

  LinuxBackend& backend_;
  std::string label_;
  GtkWidget* window_;
  WebKitWebView* view_;
  // Kept for the destructor, which unregisters the message handler on it.
  WebKitUserContentManager* content_;
  bool closed_ = false;
  // Token for run_script(): a pending result watches it weakly, and on_destroy drops it so that a
  // closed window's result goes nowhere. The number in it means nothing.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

// Owns the web context, the windows and the main loop. The thread that constructs it counts as the
// main thread in every later check.
class LinuxBackend final : public Backend {
 public:
  explicit LinuxBackend(GtkBackendOptions options)
      : options_(std::move(options)),
        origin_(origin_of((options_.scheme + "://" + options_.host + "/").c_str())),
        main_(std::this_thread::get_id()) {}
  LinuxBackend(const LinuxBackend&) = delete;
  LinuxBackend& operator=(const LinuxBackend&) = delete;

  ~LinuxBackend() override {
    // Goes first, so that work still queued by post() is dropped when the loop below turns,
    // instead of running on a half-destroyed backend. The windows follow, and the context they
    // were built on comes last.
    alive_.reset();
    windows_.clear();
    closed_.clear();
    if (context_ != nullptr) {
      g_object_unref(context_);
    }
    // The web views finish tearing down in callbacks of the main loop; give them their turn.
    for (int i = 0; i < 100 && g_main_context_iteration(nullptr, FALSE) != FALSE; ++i) {
    }
  }

  std::string origin() const override { return origin_; }

  tl::expected<void, std::string> start(BackendSetup setup) override {
    require_main(main_, "start");
    // A non-null context doubles as the mark that start() has run; create_window() tests the same
    // pointer.
    if (context_ != nullptr) {
      return tl::unexpected(std::string("the backend is started already"));
    }
    setup_ = std::move(setup);
    // Ephemeral means that cookies, storage and cache are kept in memory and not written to disk.
    context_ = webkit_web_context_new_ephemeral();
    // Has to be in place before any window exists, because create_window() at once loads a URL of
    // this scheme.
    webkit_web_context_register_uri_scheme(context_, options_.scheme.c_str(), on_scheme_request, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    // As a secure scheme its resources do not count as insecure content; as a CORS-enabled one it
    // can take part in cross-origin requests under the usual CORS checks.
    webkit_security_manager_register_uri_scheme_as_secure(security, options_.scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, options_.scheme.c_str());
    return {};
  }

  tl::expected<Window*, std::string> create_window(const WindowConfig& config) override {
    require_main(main_, "create_window");
    if (context_ == nullptr) {
      return tl::unexpected(std::string("the backend is not started"));
    }
    // window() skips closed windows, so a label can be used again once its window has closed.
    if (window(config.label) != nullptr) {
      return tl::unexpected("a window labelled \"" + config.label + "\" is open already");
    }
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // User scripts run in the order they are added, so the bridge is set up before the setup's
    // page scripts run.
    add_script(content, bridge_script(setup_.bridge_key, kMessageHandler));
    for (const auto& script : setup_.page_scripts) {
      add_script(content, script);
    }
    // The null world name stands for the page's own script world, so the page's scripts and the
    // user scripts added above can reach the handler.
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kMessageHandler, nullptr);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, options_.developer_tools ? TRUE : FALSE);
    // Stops scripts from opening windows unprompted; a new window that a click asks for is refused
    // in on_decide_policy.
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    GtkWidget* view = construct_web_view(context_, content, settings);
    g_object_unref(settings);

    GtkWidget* top = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(top), config.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(top), config.width, config.height);
    gtk_container_add(GTK_CONTAINER(top), view);

    // The constructor connects the signals, so this must come before the load below: otherwise the
    // first navigation could pass without the policy check.
    auto made = std::make_unique<AppWindow>(*this, config.label, top, WEBKIT_WEB_VIEW(view), content);
    g_object_unref(content);
    std::string_view path = config.url;
    // The URL is joined with exactly one slash: index.html, /index.html and //index.html all
    // become origin/index.html, and an empty url gives origin/.
    while (!path.empty() && path.front() == '/') {
      path.remove_prefix(1);
    }
    const std::string url = origin_ + "/" + std::string(path);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url.c_str());
    gtk_widget_show_all(top);
    windows_.push_back(std::move(made));
    // The pointer stays valid until the backend is destroyed, because closing moves the owning
    // unique_ptr to closed_ and leaves the object where it is.
    return windows_.back().get();
  }

  Window* window(std::string_view label) override {
    for (const auto& w : windows_) {
      // A closing window is still listed while on_document is being told, so the flag is tested as
      // well as the label.
      if (w->label() == label && !w->closed()) {
        return w.get();
      }
    }
    return nullptr;
  }

  void run(std::function<void()> on_ready) override {
    require_main(main_, "run");
    loop_ = g_main_loop_new(nullptr, FALSE);
    // Queued instead of called, so on_ready runs inside the loop. A loop stopped before
    // g_main_loop_run() would be marked running again by it.
    post(std::move(on_ready));
    // A log-out, a service manager's stop or Ctrl+C ends the loop as the last window's closing does,
    // so run() returns to its caller instead of the process dying inside the loop.
    std::vector<guint> signal_sources;
    for (int number : {SIGTERM, SIGINT, SIGHUP}) {
      // GLib delivers the signal as a main-loop callback, so on_end_signal may log and touch the
      // loop, which a raw signal handler could not. Each source owns its EndSignal and deletes it
      // when removed.
      signal_sources.push_back(g_unix_signal_add_full(G_PRIORITY_DEFAULT, number, &LinuxBackend::on_end_signal,
                                                      new EndSignal{this, number},
                                                      [](gpointer end) { delete static_cast<EndSignal*>(end); }));
    }
    g_main_loop_run(loop_);
    // The sources stay installed after a signal, so they are removed by hand here, which also
    // frees each EndSignal.
    for (guint id : signal_sources) {
      g_source_remove(id);
    }
    g_main_loop_unref(loop_);
    // Null again, so that a quit() whose work runs after the loop has ended does nothing.
    loop_ = nullptr;
  }

  // Posts the stop, so loop_ is read on the main thread and when the work runs, not when quit() is
  // called. A quit() made before run() waits in the main context and takes effect once the loop
  // turns.
  void quit() override {
    post([this] {
      if (loop_ != nullptr) {
        g_main_loop_quit(loop_);
      }
    });
  }

  void post(std::function<void()> fn) override { post_to_main(alive_, std::move(fn)); }

  bool on_main_thread() const override { return std::this_thread::get_id() == main_; }

  std::vector<Plugin> platform_plugins() override {
    Plugin webview;
    webview.name = "webview";
    // The calling window's own inspector. Commands run inside deliver(), so the backend outlives them.
    webview.commands.add("internal_toggle_devtools", [this](const Json&, const CallContext& call, Reply reply) {
      // The cast holds because windows_ contains only AppWindow objects. The window is looked up
      // at the time of the call, as it may have closed since.
      auto* w = static_cast<AppWindow*>(window(call.window));
      if (w == nullptr) {
        reply.fail("window \"" + call.window + "\" is not open");
        return;
      }
      w->toggle_inspector();
      // The answer is JSON text, which ScriptReply::send() checks, so this is the JSON value null.
      reply.ok("null");
    });
    return {std::move(webview)};
  }

  [[nodiscard]] bool developer_tools() const { return options_.developer_tools; }

  // Builds the script once and runs it in each open window that shows the application's origin. No
  // completion callback is passed, so the script's result is not looked at.
  void emit(std::string_view event, std::string_view payload_json) override {
    require_main(main_, "emit");
    const std::string script = event_script(event, payload_json);
    for (const auto& w : windows_) {
      // The origin is read anew for each window, because a view may be showing a document from
      // elsewhere, such as one of the origins allowed for testing, and that must not receive the
      // event.
      if (w->closed() || origin_of(webkit_web_view_get_uri(w->view())) != origin_) {
        continue;
      }
      webkit_web_view_evaluate_javascript(w->view(), script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                          nullptr, nullptr, nullptr, nullptr);
    }
  }

  // Goes to the one labelled window and is dropped without an error when that window has closed or
  // shows another origin.
  void call_back(std::string_view label, std::uint64_t callback, std::string_view payload_json) override {
    require_main(main_, "call_back");
    AppWindow* w = static_cast<AppWindow*>(window(label));
    if (w == nullptr || origin_of(webkit_web_view_get_uri(w->view())) != origin_) {
      return;
    }
    const std::string script = callback_script(callback, payload_json);
    webkit_web_view_evaluate_javascript(w->view(), script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }

  // A window's top frame shows a new document, or the window is gone.
  void document_changed(const std::string& label) {
    if (setup_.on_document) {
      setup_.on_document(label);
    }
  }

  // From the windows' signal handlers (main thread).
  void deliver(IncomingCall call, ReplyFn reply) {
    // Answers with an error, so that the page's promise does not stay pending.
    if (!setup_.on_call) {
      reply(tl::unexpected(std::string("the application is not ready")));
      return;
    }
    try {
      // The reply is moved away here, so the catch blocks can only log. They keep exceptions from
      // unwinding into the GLib signal code that called on_message.
      setup_.on_call(std::move(call), std::move(reply));
    } catch (const std::exception& e) {
      log().error("a call could not be dispatched: {}", e.what());
    } catch (...) {
      log().error("a call could not be dispatched");
    }
  }

  [[nodiscard]] bool top_frame_allowed(const std::string& origin) const {
    const auto& extra = options_.foreign_top_frame_origins_for_testing;
    return origin == origin_ || std::find(extra.begin(), extra.end(), origin) != extra.end();
  }

  void window_closed(AppWindow* closed) {
    auto it = std::find_if(windows_.begin(), windows_.end(), [&](const auto& w) { return w.get() == closed; });
    if (it == windows_.end()) {
      return;
    }
    document_changed(closed->label());
    // Kept until the backend goes: the widget is still being destroyed around us.
    closed_.push_back(std::move(*it));
    // The moved-from slot holds null, so erasing it destroys no window.
    windows_.erase(it);
    if (windows_.empty()) {
      // quit() only queues the stop, so the destroy signal in progress finishes before the loop
      // ends.
      quit();
    }
  }

  [[nodiscard]] std::thread::id main_thread() const { return main_; }

 private:
  // GLib passes a callback a single pointer, so the backend and the signal's number travel
  // together.
  struct EndSignal {
    LinuxBackend* backend;
    int number;
  };

  static gboolean on_end_signal(gpointer data) {
    auto* end = static_cast<EndSignal*>(data);
    const char* name = end->number == SIGTERM ? "SIGTERM" : end->number == SIGINT ? "SIGINT" : "SIGHUP";
    log().info("{} received: the application ends", name);
    if (end->backend->loop_ != nullptr) {
      g_main_loop_quit(end->backend->loop_);
    }
    // Keeps the source installed, because run() removes all of them by id; a source that had
    // removed itself would leave run() with a stale id.
    return G_SOURCE_CONTINUE;
  }
  // Top frames of the application's own origin only: other documents never see the bridge or its key.
  void add_script(WebKitUserContentManager* content, const std::string& source) const {
    const std::string pattern = origin_ + "/*";
    const gchar* const allow[] = {pattern.c_str(), nullptr};
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<LinuxBackend*>(data);
    const gchar* path = webkit_uri_scheme_request_get_path(request);
    // A missing or empty path asks for the root, so the assets are always given a non-empty path.
    const std::string asked = path != nullptr && *path != '\0' ? path : "/";
    if (origin_of(webkit_uri_scheme_request_get_uri(request)) != self->origin_) {
      respond(request, 404, "text/plain; charset=utf-8", "asset not found: " + asked);
      return;
    }
    // Starts out as an error, so a setup without assets falls through to the 404 below.
    tl::expected<Asset, std::string> asset = tl::unexpected(std::string("no assets to serve"));
    try {
      if (self->setup_.assets) {
        asset = self->setup_.assets->resolve(asked);
      }
    } catch (const std::exception& e) {
      log().error("serving an asset failed: {}", e.what());
      // The page gets a plain 500; the exception's text goes only to the log.
      respond(request, 500, "text/plain; charset=utf-8", "internal error");
      return;
    }
    if (!asset) {
      log().debug("{}", asset.error());
      respond(request, 404, "text/plain; charset=utf-8", asset.error());
      return;
    }
    respond(request, 200, asset->mime, std::move(asset->bytes), asset->headers);
  }

  // Must be declared before origin_, whose initialiser reads it: members are initialised in order
  // of declaration.
  GtkBackendOptions options_;
  std::string origin_;
  std::thread::id main_;
  BackendSetup setup_;
  WebKitWebContext* context_ = nullptr;
  // Non-null only while run() is in progress.
  GMainLoop* loop_ = nullptr;
  std::vector<std::unique_ptr<AppWindow>> windows_;
  // Closed windows, kept so that pointers handed out by create_window() still point at an object.
  std::vector<std::unique_ptr<AppWindow>> closed_;
  std::shared_ptr<void> alive_ = std::make_shared<int>(0);
};

// Takes a reference to each of the three objects, so the pointers stay valid after GTK has
// destroyed the widgets and let go of its own.
AppWindow::AppWindow(LinuxBackend& backend, std::string label, GtkWidget* window, WebKitWebView* view,
                     WebKitUserContentManager* content)
    : backend_(backend),
      label_(std::move(label)),
      window_(GTK_WIDGET(g_object_ref(window))),
      view_(WEBKIT_WEB_VIEW(g_object_ref(view))),
      content_(WEBKIT_USER_CONTENT_MANAGER(g_object_ref(content))) {
  // The part after the two colons is the signal's detail: only messages posted to this handler
  // name arrive.
  const std::string signal = std::string("script-message-with-reply-received::") + kMessageHandler;
  g_signal_connect(content_, signal.c_str(), G_CALLBACK(on_message), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(webkit_web_view_get_inspector(view_), "closed", G_CALLBACK(on_inspector_closed), this);
}

// The handlers are disconnected before the widget is destroyed, so on_destroy does not run and
// call window_closed() while the backend is clearing its list. The references go last because the
// calls before them use the pointers.
AppWindow::~AppWindow() {
  g_signal_handlers_disconnect_by_data(webkit_web_view_get_inspector(view_), this);
  webkit_user_content_manager_unregister_script_message_handler(content_, kMessageHandler);
  g_signal_handlers_disconnect_by_data(content_, this);
  g_signal_handlers_disconnect_by_data(view_, this);
  g_signal_handlers_disconnect_by_data(window_, this);
  // A closed window's widget has been destroyed by GTK already.
  if (!closed_) {
    gtk_widget_destroy(window_);
  }
  g_object_unref(content_);
  g_object_unref(view_);
  g_object_unref(window_);
}

tl::expected<void, std::string> AppWindow::set_title(std::string_view title) {
  require_main(backend_.main_thread(), "set_title");
  if (closed_) {
    return tl::unexpected(std::string("the window is closed"));
  }
  // A string_view need not end in a null character, which GTK's C string requires.
  const std::string text(title);
  gtk_window_set_title(GTK_WINDOW(window_), text.c_str());
  return {};
}

namespace {
// WebKitGTK's inspector keeps a few blocks of its own for the life of the process (a reference cycle
// inside WebKit); the leak check names this function, which does nothing but open it.
[[gnu::noinline]] void open_web_inspector(WebKitWebInspector* inspector) { webkit_web_inspector_show(inspector); }
}  // namespace

void AppWindow::toggle_inspector() {
  require_main(backend_.main_thread(), "toggle_inspector");
  if (closed_) {
    return;
  }
  WebKitWebInspector* inspector = webkit_web_view_get_inspector(view_);
  // The inspector has a web view of its own only while it is shown, so this serves as the test for
  // being open.
  if (webkit_web_inspector_get_web_view(inspector) != nullptr) {
    webkit_web_inspector_close(inspector);
    return;
  }
  // WebKit shows its inspector only with the developer extras on; they go back with its closing.
  webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(view_), TRUE);
  open_web_inspector(inspector);
  log().info("developer tools opened in window {}", lpfr::json::quote(label_));
}

// Runs however the inspector was closed, by toggle_inspector() or by the user. It restores the
// option's value and not simply FALSE, so with developer_tools set the context-menu entry stays.
void AppWindow::on_inspector_closed(WebKitWebInspector*, gpointer data) {
  auto* self = static_cast<AppWindow*>(data);
  webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(self->view_),
                                              self->backend_.developer_tools() ? TRUE : FALSE);
  log().info("developer tools closed in window {}", lpfr::json::quote(self->label_));
}

// The body becomes an async function, so it may use await and return. The result is JSON text:
// return 1 + 1; yields 2, return "a" yields "a" with its quotes, and a body that returns nothing
// yields null.
void AppWindow::run_script(std::string body, std::function<void(ScriptResult)> done) {
  require_main(backend_.main_thread(), "run_script");
  // Written by the page's own JSON.stringify, so keys keep the order the page gave them.
  body = "const value = await (async () => {\n" + body +
         "\n})();\nreturn JSON.stringify(value === undefined ? null : value);";
  // Travels through WebKit's C callback as its data pointer. The window is watched, not held,
  // since the script may finish after it has closed.
  struct Pending {
    std::weak_ptr<int> alive;
    std::function<void(ScriptResult)> done;
  };
  auto pending = std::make_unique<Pending>(Pending{alive_, std::move(done)});
  webkit_web_view_call_async_javascript_function(
      view_, body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Pending> p{static_cast<Pending*>(data)};
        GError* error = nullptr;
        // Finished even when the window has gone, because this is what collects the value or the
        // error that has to be freed.
        JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        ScriptResult out = tl::unexpected(std::string("no result"));
        if (value == nullptr) {
          out = tl::unexpected(std::string(error != nullptr ? error->message : "the script failed"));
        } else {
          // JSON.stringify gives undefined, not a string, for something like a function; that case
          // is reported as null too.
          gchar* json = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
          out = std::string(json != nullptr ? json : "null");
          g_free(json);
          g_object_unref(value);
        }
        if (error != nullptr) {
          g_error_free(error);
        }
        // Once the window has closed the result is dropped and done is never called, so a caller
        // cannot count on hearing back.
        if (!p->alive.expired() && p->done) {
          p->done(std::move(out));
        }
      },
      pending.release());
}

gboolean AppWindow::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer data) {
  auto* self = static_cast<AppWindow*>(data);
  IncomingCall call;
  call.window = self->label_;
  // Taken from the view's current URI, not from anything the message says about itself.
  call.origin = origin_of(webkit_web_view_get_uri(self->view_));
  // A message that is not a string is still delivered, with an empty text, so the on_call handler
  // decides how to answer it.
  if (jsc_value_is_string(value)) {
    gchar* text = jsc_value_to_string(value);
    call.message = text != nullptr ? text : "";
    g_free(text);
  }
  // Shared because a ScriptReply cannot be copied while the callback holding it may be. When the
  // last copy goes, the WebKit reply is released, on the main thread in any case.
  auto pending = std::make_shared<ScriptReply>(reply, jsc_value_get_context(value), self->backend_.main_thread());
  self->backend_.deliver(std::move(call), [pending](CommandResult result) { pending->send(result); });
  // Tells WebKit that the message is handled and that the reply may come later.
  return TRUE;
}

// TRUE means the decision was made here, FALSE leaves it to WebKit's default handling. New windows
// are refused outright, navigations are judged by their target before the request, and top-frame
// documents once more when the response arrives.
gboolean AppWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer data) {
  auto* self = static_cast<AppWindow*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const std::string origin = origin_of(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
    log().info("new window refused: {}", lpfr::json::quote(origin));
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    // Refused before any request leaves. WebKitGTK does not say here whether the top frame or a
    // sub-frame navigates, so frames of other origins are refused too; the window shows nothing of
    // anyone else. Local schemes send no request; their documents meet the response check below.
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // Null when the text has no valid scheme; the empty scheme_text then matches none of the local
    // schemes and the origin check decides.
    gchar* scheme = uri != nullptr ? g_uri_parse_scheme(uri) : nullptr;
    const std::string scheme_text = scheme != nullptr ? scheme : "";
    g_free(scheme);
    if (scheme_text == "about" || scheme_text == "data" || scheme_text == "blob") {
      return FALSE;
    }
    const std::string origin = origin_of(uri);
    if (self->backend_.top_frame_allowed(origin)) {
      return FALSE;
    }
    log().warn("navigation refused: {} in window {}", lpfr::json::quote(origin), lpfr::json::quote(self->label_));
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    return FALSE;
  }
  // WebKitGTK tells a top-frame load from a sub-frame's only here, once the answer has come; the
  // document is refused before it commits. Only the origin is logged: a URL may carry secrets.
  auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  // Sub-resources and sub-frame documents are left to WebKit here.
  if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) {
    return FALSE;
  }
  // A document without an origin comes out as "null", which passes only if top_frame_allowed()
  // knows that very text.
  const std::string origin =
      origin_of(webkit_uri_response_get_uri(webkit_response_policy_decision_get_response(response)));
  if (self->backend_.top_frame_allowed(origin)) {
    return FALSE;
  }
  log().warn("navigation refused: {} in window {}", lpfr::json::quote(origin), lpfr::json::quote(self->label_));
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void AppWindow::on_destroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<AppWindow*>(data);
  // Set before the backend is told, so that a lookup by label made from on_document no longer
  // finds this window.
  self->closed_ = true;
  self->alive_.reset();
  self->backend_.window_closed(self);
}

void AppWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  // Commit is the point where the new document replaces the old one; earlier stages may still end
  // in a refusal, with the old page left in place.
  if (event == WEBKIT_LOAD_COMMITTED) {
    auto* self = static_cast<AppWindow*>(data);
    self->backend_.document_changed(self->label_);
  }
}

// Only logs the end of the process: the window stays open and nothing is reloaded from here.
void AppWindow::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* self = static_cast<AppWindow*>(data);
  log().error("the web process of window {} ended ({})", lpfr::json::quote(self->label_),
              reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "terminated");
}

}  // namespace

tl::expected<std::unique_ptr<Backend>, std::string> make_gtk_backend(GtkBackendOptions options) {
  // Unlike gtk_init(), this returns when there is no display instead of ending the process, so the
  // caller gets an error to handle. The thread that calls this function becomes the backend's main
  // thread.
  if (gtk_init_check(nullptr, nullptr) == FALSE) {
    return tl::unexpected(std::string("GTK cannot start: no display"));
  }
  return std::unique_ptr<Backend>(std::make_unique<LinuxBackend>(std::move(options)));
}

}  // namespace torvik::app
