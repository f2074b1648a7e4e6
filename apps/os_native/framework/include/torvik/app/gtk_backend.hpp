// The Linux backend: GTK 3 windows with WebKitGTK 4.1 web views. Website data (local storage,
// IndexedDB, cookies) is kept in memory only for now.
#pragma once

#include <memory>
#include <string>
#include <tl/expected.hpp>
#include <vector>

#include "torvik/app/backend.hpp"

namespace torvik::app {

struct GtkBackendOptions {
  std::string scheme = "torvik";  // the application's origin is scheme + "://" + host
  std::string host = "localhost";
  bool developer_tools = false;
  // Origins whose documents may load in a top frame although they are not the application's, so
  // tests can check the refusal of their calls. Never set outside tests.
  std::vector<std::string> foreign_top_frame_origins_for_testing;
};

// Initialises GTK on the calling thread, which becomes the main thread. Fails without a display.
[[nodiscard]] tl::expected<std::unique_ptr<Backend>, std::string> make_gtk_backend(GtkBackendOptions options = {});

}  // namespace torvik::app
