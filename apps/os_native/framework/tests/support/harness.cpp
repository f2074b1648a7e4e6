/*
 * Starts the application with real windows for one test and runs the test's body inside its event
 * loop. Harness::run assembles the application; its setup posts a task that waits for the
 * configured windows to load, calls the body and then exits. Since the body occupies the main
 * thread, Session's waits turn the loop themselves: eval starts a script and iterates until the
 * callback has stored a result, and wait_for repeats eval until a condition holds. grab_screen
 * works separately, on the X root window.
 */
#include "tests/support/harness.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <thread>
#include <utility>

namespace torvik::app::testing {

std::string test_page(std::string_view body_html) {
  return "<!doctype html><html><head><meta charset=\"utf-8\"><title>framework test</title>"
         "<style>html, body { margin: 0; height: 100%; overflow: hidden; background: #12c456; font: 16px sans-serif; "
         "}</style>"
         "</head><body>" +
         std::string(body_html) + "</body></html>";
}

ScriptResult Session::eval(const std::string& body, std::string_view window) {
  Window* w = app_.window(window);
  if (w == nullptr) {
    return tl::unexpected("no window " + std::string(window));
  }
  // Shared, so a result arriving after a time-out has somewhere to go.
  auto result = std::make_shared<std::optional<ScriptResult>>();
  w->run_script(body, [result](ScriptResult r) { *result = std::move(r); });
  if (!wait_until([&] { return result->has_value(); })) {
    return tl::unexpected(std::string("the script timed out"));
  }
  return **result;
}

bool Session::wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    // The iteration does not block, as a blocking one could sleep past the deadline when no event
    // comes. The short sleep on an idle loop avoids spinning.
    if (g_main_context_iteration(nullptr, FALSE) == FALSE) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  return true;
}

bool Session::wait_for(const std::string& condition, std::string_view window, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    // Boolean() reduces any value to true or false, so comparing with "true" is enough. A failed
    // eval counts as not yet true and is tried again.
    auto value = eval("return Boolean(" + condition + ");", window);
    if (value && *value == "true") {
      return true;
    }
    pump(std::chrono::milliseconds(20));
  }
  return false;
}

void Session::pump(std::chrono::milliseconds time) {
  const auto until = std::chrono::steady_clock::now() + time;
  // The extra second keeps wait_until's own deadline behind `until`, so the condition ends the
  // wait.
  wait_until([&] { return std::chrono::steady_clock::now() >= until; }, time + std::chrono::seconds(1));
}

Harness::Harness() {
  assets->add("/index.html", {"text/html; charset=utf-8", test_page("<p id=\"text\">framework test</p>")});
  WindowConfig main;
  main.title = "Framework test";
  windows.push_back(main);
}

tl::expected<void, std::string> Harness::run(const std::function<void(Session&)>& body) {
  auto backend = make_gtk_backend(options);
  if (!backend) {
    return tl::unexpected(backend.error());
  }
  Builder builder;
  // Plugins and commands are moved out, so a Harness is good for one run.
  for (auto& plugin : plugins) {
    builder.plugin(std::move(plugin));
  }
  builder.commands(std::move(commands));
  if (access) {
    builder.access_check(access);
  }
  const std::vector<WindowConfig> opened = windows;
  builder.setup([&body, opened](AppHandle& app) -> SetupResult {
    // The task keeps its own shared handle because it runs after setup has returned. `body` may be
    // held by reference, as it outlives builder.run below.
    app.post([&body, opened, handle = app.share()] {
      Session session(*handle);
      bool ready = true;
      for (const auto& w : opened) {
        // The origin is checked too, because an initial blank document can also report 'complete'.
        const std::string loaded = "document.readyState === 'complete' && location.href.startsWith('" +
                                   std::string(kOrigin) + "/') && typeof window.__TORVIK__ === 'object'";
        if (!session.wait_for(loaded, w.label)) {
          ADD_FAILURE() << "window " << w.label << " did not show its page";
          ready = false;
        }
      }
      if (ready) {
        body(session);
      }
      // Reached also when a window failed to load or an ASSERT returned early from the body;
      // otherwise the application would go on running.
      handle->exit();
    });
    return {};
  });
  AppConfig config;
  config.windows = windows;
  config.assets = asset_source ? asset_source : assets;
  config.version = version;
  return builder.run(std::move(config), std::move(*backend));
}

tl::expected<Screen, std::string> grab_screen(const std::string& png_path) {
  GdkWindow* root = gdk_get_default_root_window();
  Screen screen;
  screen.width = gdk_window_get_width(root);
  screen.height = gdk_window_get_height(root);
  GdkPixbuf* pixbuf = gdk_pixbuf_get_from_window(root, 0, 0, screen.width, screen.height);
  if (pixbuf == nullptr) {
    return tl::unexpected(std::string("the screen could not be read"));
  }
  GError* error = nullptr;
  const bool saved = gdk_pixbuf_save(pixbuf, png_path.c_str(), "png", &error, nullptr) != FALSE;
  // Copied before the error that owns the message is freed.
  std::string why = error != nullptr ? error->message : "";
  if (error != nullptr) {
    g_error_free(error);
  }
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  screen.rgb.reserve(static_cast<std::size_t>(screen.width * screen.height));
  for (int y = 0; y < screen.height; ++y) {
    for (int x = 0; x < screen.width; ++x) {
      // Rows may end in padding, so they are stepped by stride, not by width times channels. A
      // fourth channel is skipped. The bytes 12, C4, 56 pack to 0x12C456.
      const guchar* p = pixels + y * stride + x * channels;
      screen.rgb.push_back((std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | std::uint32_t{p[2]});
    }
  }
  g_object_unref(pixbuf);
  if (!saved) {
    return tl::unexpected("the screenshot could not be written: " + why);
  }
  return screen;
}

}  // namespace torvik::app::testing
