// The compiled-in application context: configuration, package information, the permission manifests
// with the resolved access list, the updater's configuration and the default window icon. Every value
// is fixed when the program is built; nothing is read from disk or the registry.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <tl/expected.hpp>
#include <vector>

#include "torvik/app/app.hpp"
#include "torvik/app/backend.hpp"
#include "torvik/app/ipc.hpp"
#include "torvik/shell/access.hpp"

namespace torvik::shell {

struct PackageInfo {
  std::string name;     // "torvik"
  std::string version;  // "0.5.34"
};

// The texts the web build compiles into the interface's main module; the interface parses them.
struct WebBuildSettings {
  std::string public_server_url;
  std::string public_server_api_path;
  std::string public_desktop_auto_update_enabled;
};

inline constexpr int kIconSide = 32;
inline constexpr std::size_t kIconBytes = kIconSide * kIconSide * 4;  // RGBA

struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;  // reverse-domain; suffix of the secure-storage targets
  std::vector<app::WindowConfig> windows;
  std::optional<std::string> content_security_policy;  // none: nothing is added to documents
  std::string frontend_dist;                           // the web build folder the table was made from
  std::optional<std::string> development_url;          // development builds only
  std::vector<std::string> bundle_icons;
  std::span<const std::uint8_t> default_window_icon;  // kIconBytes of RGBA, row by row
  PackageInfo package;
  app::Json plugin_config;  // {"updater": {"endpoints": [...], "pubkey": "..."}}; other plugins none
  WebBuildSettings web_build;
  const std::vector<Manifest>* manifests = nullptr;
  const AccessList* access = nullptr;
};

// Builds the context once at start-up. Fails only when the build produced inconsistent data.
[[nodiscard]] tl::expected<AppContext, std::string> generate_context();

// The embedded web interface, for the framework's scheme handler.
[[nodiscard]] std::shared_ptr<const app::AssetSource> embedded_assets();

// The framework's access hook over the context's access list. The list outlives the hook: it is the
// compiled-in one.
[[nodiscard]] app::AccessCheck access_check(const AccessList& list);

// The framework's start configuration from the context.
[[nodiscard]] app::AppConfig app_config(const AppContext& context);

}  // namespace torvik::shell
