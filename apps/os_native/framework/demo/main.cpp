// A window with a test page: one button calls an application command, one a plugin command answered
// from another thread, one a command that fails; a worker thread sends a tick event every second.
#include <chrono>
#include <cstdio>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>

#include "json/writer.hpp"
#include "torvik/app/app.hpp"
#include "torvik/app/gtk_backend.hpp"

namespace {

// Both outcomes of a call go through `call` into the result box, so a rejected promise is shown
// like an answer. The click at the end of the script sends a greet without waiting for the user,
// and plugin commands carry the "plugin:demo|" prefix that the bare application commands lack.
constexpr const char* kPage = R"html(<!doctype html>
<html>
<head>
<meta charset="utf-8">
<title>Torvik framework demo</title>
<style>
  body { font: 20px sans-serif; margin: 0; padding: 32px; background: #f3f6fb; color: #1d2a3a; }
  h1 { font-size: 28px; margin: 0 0 24px; }
  button { font: inherit; padding: 8px 20px; margin-right: 12px; }
  .out { margin: 16px 0 28px; padding: 12px; min-height: 24px; background: #fff; border: 1px solid #c8d2e0; }
  #ticks { color: #2a6f2a; }
</style>
</head>
<body>
<h1>Torvik framework demo</h1>
<label>Name <input id="name" value="Torvik"></label>
<p>
  <button id="greet">Greet</button>
  <button id="add">Add 2 + 40 (plugin, worker thread)</button>
  <button id="fail">Fail</button>
</p>
<div id="result" class="out">press a button</div>
<div>Events: <span id="ticks">none yet</span></div>
<script>
  const show = (text) => { document.getElementById("result").textContent = text; };
  const call = (name, args) => window.__TORVIK__.invoke(name, args)
    .then((value) => show(name + " answered " + JSON.stringify(value)),
          (error) => show(name + " failed: " + error));
  document.getElementById("greet").onclick = () =>
    call("greet", { name: document.getElementById("name").value });
  document.getElementById("add").onclick = () => call("plugin:demo|add", { a: 2, b: 40 });
  document.getElementById("fail").onclick = () => call("fail", {});
  window.__TORVIK__.listen("demo:tick", (e) => {
    document.getElementById("ticks").textContent = "demo:tick " + JSON.stringify(e.payload);
  });
  document.getElementById("greet").click();
</script>
</body>
</html>
)html";

using torvik::app::CommandResult;
using torvik::app::Json;

}  // namespace

// Everything is registered before run(), which takes over this thread until the event loop ends;
// the exit code is 1 if the backend can't be made or run() reports an error.
int main() {
  auto backend = torvik::app::make_gtk_backend();
  if (!backend) {
    std::fprintf(stderr, "torvik-framework-demo: %s\n", backend.error().c_str());
    return 1;
  }

  torvik::app::CommandTable app_commands;
  app_commands.add("greet", torvik::app::immediate([](const Json& args) -> CommandResult {
                     const Json* name = args.find("name");
                     // The order matters: the pointer is tested before the type, and the type
                     // before the text is read. A missing, non-string or empty name rejects the
                     // page's promise.
                     if (name == nullptr || !name->is_string() || name->as_string().empty()) {
                       return tl::unexpected(std::string("a name is needed"));
                     }
                     Json answer;
                     answer.insert("greeting", "Hello, " + name->as_string() + "!");
                     // A command's result is JSON text, so the object is serialised here.
                     return lpfr::json::write(answer);
                   }));
  app_commands.add("fail", torvik::app::immediate([](const Json&) -> CommandResult {
                     return tl::unexpected(std::string("this command always fails"));
                   }));

  torvik::app::Plugin demo;
  demo.name = "demo";
  demo.commands.add("add", [](const Json& args, const torvik::app::CallContext&, torvik::app::Reply reply) {
    const Json* a = args.find("a");
    const Json* b = args.find("b");
    if (a == nullptr || b == nullptr || !a->is_number() || !b->is_number()) {
      reply.fail("a and b must be numbers");
      return;
    }
    // The sum is taken before the thread starts because `args` is only a reference; the thread
    // gets its own copies of the number and of `reply`. For 2 and 40 it answers "42.0", which the
    // page parses and shows as 42.
    const double sum = a->to_f64() + b->to_f64();
    std::thread([reply, sum] { reply.ok(lpfr::json::format_double(sum)); }).detach();
  });

  // Declared before `builder`, whose set-up step holds a reference to it, so it is destroyed after
  // the builder. It stays empty until that step runs.
  std::jthread ticker;
  torvik::app::Builder builder;
  builder.plugin(std::move(demo))
      .commands(std::move(app_commands))
      .setup([&ticker](torvik::app::AppHandle& app) -> torvik::app::SetupResult {
        // The shared handle keeps the application object alive for as long as the thread uses it.
        // jthread passes its own stop token as the first argument.
        ticker = std::jthread([handle = app.share()](const std::stop_token& stop) {
          // The stop is tested only between rounds, so a request made during the sleep still lets
          // one more emit through, and joining can take about a second. The first payload,
          // {"n":1}, goes out after one second.
          for (unsigned n = 1; !stop.stop_requested(); ++n) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            handle->emit("demo:tick", "{\"n\":" + std::to_string(n) + "}");
          }
        });
        return {};
      });

  auto assets = std::make_shared<torvik::app::AssetMap>();
  // The key needs its leading slash because the map matches request paths exactly; the window's
  // default url, index.html, leads to it.
  assets->add("/index.html", {"text/html; charset=utf-8", kPage});
  torvik::app::AppConfig config;
  torvik::app::WindowConfig main_window;
  // The label keeps its default "main", the window whose calls the framework accepts.
  main_window.title = "Torvik framework demo";
  main_window.width = 900;
  config.windows.push_back(main_window);
  config.assets = assets;

  auto ran = builder.run(std::move(config), std::move(*backend));
  // Ends the ticker before the error check, so both exits are covered; it does nothing if set-up
  // never started the thread. The join happens when `ticker` is destroyed.
  ticker.request_stop();
  if (!ran) {
    std::fprintf(stderr, "torvik-framework-demo: %s\n", ran.error().c_str());
    return 1;
  }
  return 0;
}
