/*
 * Assembles the program's fixed start-up data: its window, build settings, updater configuration,
 * compiled-in tables and a default icon. An empty access list or asset table is an error here,
 * before any window exists. The remaining functions turn that context into the asset source,
 * access check and configuration the framework takes.
 */
#include "torvik/shell/context.hpp"

#include <array>
#include <utility>

#include "build_config.hpp"
#include "torvik/shell/assets.hpp"

namespace torvik::shell {
namespace {

// The default window icon: a white "T" on a rounded dark-blue square, transparent corners.
constexpr std::array<std::uint8_t, kIconBytes> make_icon() {
  std::array<std::uint8_t, kIconBytes> px{};
  constexpr int kRadius = 6;
  for (int y = 0; y < kIconSide; ++y) {
    for (int x = 0; x < kIconSide; ++x) {
      // The offsets measure how far a pixel lies beyond the corner circle's centre, and are 0
      // between the corners. At x=0, y=0 both are 6, and 72 exceeds 36, so the pixel is
      // transparent; at x=0, y=6 the sum is exactly 36 and the pixel is filled.
      const int dx = x < kRadius ? kRadius - x : (x >= kIconSide - kRadius ? x - (kIconSide - 1 - kRadius) : 0);
      const int dy = y < kRadius ? kRadius - y : (y >= kIconSide - kRadius ? y - (kIconSide - 1 - kRadius) : 0);
      const bool inside = dx * dx + dy * dy <= kRadius * kRadius;
      const bool letter = (y >= 7 && y <= 10 && x >= 7 && x <= 24) || (x >= 14 && x <= 17 && y >= 7 && y <= 25);
      auto* p = &px[static_cast<std::size_t>((y * kIconSide + x) * 4)];
      if (!inside) {
        continue;  // all zero: transparent
      }
      p[0] = letter ? 0xFF : 0x1F;
      p[1] = letter ? 0xFF : 0x4E;
      p[2] = letter ? 0xFF : 0x79;
      p[3] = 0xFF;
    }
  }
  return px;
}

// Drawn at compile time, so start-up does no drawing and an index outside the array would fail the
// build.
constexpr std::array<std::uint8_t, kIconBytes> kDefaultIcon = make_icon();

}  // namespace

tl::expected<AppContext, std::string> generate_context() {
  AppContext c;
  c.product_name = build::kProductName;
  c.version = build::kVersion;
  c.identifier = build::kIdentifier;

  app::WindowConfig main;
  main.label = "main";
  main.title = build::kWindowTitle;
  main.width = 800;
  main.height = 600;
  main.url = "index.html";
  c.windows.push_back(std::move(main));

  c.frontend_dist = build::kFrontendDist;
#if TORVIK_SHELL_DEVELOPMENT
  c.development_url = std::string(build::kDevelopmentUrl);
#endif
  c.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                    "icons/icon.ico"};
  c.default_window_icon = kDefaultIcon;
  c.package = PackageInfo{std::string(build::kProductName), std::string(build::kVersion)};

  app::Json updater;
  updater.insert("endpoints", lpfr::json::Array{app::Json(build::kUpdaterEndpoint)});
  updater.insert("pubkey", build::kUpdaterPubkey);
  c.plugin_config.insert("updater", std::move(updater));

  c.web_build = WebBuildSettings{std::string(build::kPublicServerUrl), std::string(build::kPublicServerApiPath),
                                 std::string(build::kPublicDesktopAutoUpdateEnabled)};

  // The context only points at these two tables and does not own them.
  c.manifests = &compiled_manifests();
  c.access = &compiled_access_list();
  // With no windows listed, check_access would refuse every command, and with no grants every
  // plugin command; failing here gives a clear reason instead.
  if (c.access->allowed.empty() || c.access->windows.empty()) {
    return tl::unexpected(std::string("the compiled-in access list is empty"));
  }
  if (embedded_files().empty()) {
    return tl::unexpected(std::string("the compiled-in asset table is empty"));
  }
  return c;
}

std::shared_ptr<const app::AssetSource> embedded_assets() { return std::make_shared<const AssetTable>(); }

app::AccessCheck access_check(const AccessList& list) {
  // The list is captured by reference and must outlive the returned function.
  return [&list](const app::CallContext& call) -> tl::expected<void, std::string> {
    // One web view per window, labelled like its window.
    const Caller caller{call.command, call.window, call.window, call.local, call.top_frame};
    // Only the yes or no is passed on; the matching grants and the global scope are dropped here.
    if (auto allowed = check_access(list, caller); !allowed) {
      return tl::unexpected(std::move(allowed.error()));
    }
    return {};
  };
}

app::AppConfig app_config(const AppContext& context) {
  app::AppConfig config;
  config.windows = context.windows;
  config.assets = embedded_assets();
  config.version = context.package.version;
  return config;
}

}  // namespace torvik::shell
