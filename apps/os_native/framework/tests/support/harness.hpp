// Runs an application with real windows for one test and drives its pages from the main thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "torvik/app/app.hpp"
#include "torvik/app/gtk_backend.hpp"

namespace torvik::app::testing {

inline constexpr std::string_view kOrigin = "torvik://localhost";
// The background of every test page: a screenshot shows it only when the page itself painted.
inline constexpr std::uint32_t kMarkerRgb = 0x12C456;

// A document whose body is `body_html` on the marker background.
[[nodiscard]] std::string test_page(std::string_view body_html);

// Valid inside Harness::run's body, on the main thread.
class Session {
 public:
  explicit Session(AppHandle& app) : app_(app) {}

  [[nodiscard]] AppHandle& app() { return app_; }
  // Runs `body` (of an async function) in the window's top frame and waits for its value.
  ScriptResult eval(const std::string& body, std::string_view window = "main");
  // Runs the event loop until `done()` holds or the time is up; false on time-out.
  bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Waits until the expression `condition` is true in the window's top frame.
  bool wait_for(const std::string& condition, std::string_view window = "main",
                std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Runs the event loop for `time`.
  void pump(std::chrono::milliseconds time);

 private:
  AppHandle& app_;
};

struct Harness {
  Harness();

  std::shared_ptr<AssetMap> assets = std::make_shared<AssetMap>();
  // Served instead of `assets` when set.
  std::shared_ptr<const AssetSource> asset_source;
  AccessCheck access;
  CommandTable commands;
  std::vector<Plugin> plugins;
  std::vector<WindowConfig> windows;
  GtkBackendOptions options;
  std::string version = "0.0.0-test";

  // Runs the application; `body` runs once every window shows its page from the application's
  // origin, and the application ends after it.
  tl::expected<void, std::string> run(const std::function<void(Session&)>& body);
};

// The whole X screen, kept as RGB and written to `png_path`.
struct Screen {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> rgb;  // row by row
  [[nodiscard]] std::uint32_t at(int x, int y) const { return rgb[static_cast<std::size_t>(y * width + x)]; }
};
[[nodiscard]] tl::expected<Screen, std::string> grab_screen(const std::string& png_path);

}  // namespace torvik::app::testing
