// What the application's own origin serves: request path -> content type and bytes.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <utility>
#include <vector>

namespace torvik::app {

struct Asset {
  std::string mime;  // content type, e.g. "text/html"
  std::string bytes;
  // Further response headers, such as the entry page's content-security policy.
  std::vector<std::pair<std::string, std::string>> headers{};
};

class AssetSource {
 public:
  virtual ~AssetSource() = default;
  // The asset for a request path such as "/index.html" (still percent-encoded), or the text served
  // with status 404. Called on the main thread.
  [[nodiscard]] virtual tl::expected<Asset, std::string> resolve(std::string_view path) const = 0;
};

// Exact paths only; "/" means "/index.html".
class AssetMap final : public AssetSource {
 public:
  AssetMap() = default;
  explicit AssetMap(std::map<std::string, Asset, std::less<>> assets) : assets_(std::move(assets)) {}

  void add(std::string path, Asset asset) { assets_.insert_or_assign(std::move(path), std::move(asset)); }

  [[nodiscard]] tl::expected<Asset, std::string> resolve(std::string_view path) const override {
    const std::string_view key = path == "/" ? std::string_view("/index.html") : path;
    auto it = assets_.find(key);
    if (it == assets_.end()) {
      return tl::unexpected("asset not found: " + std::string(path));
    }
    return it->second;
  }

 private:
  std::map<std::string, Asset, std::less<>> assets_;
};

}  // namespace torvik::app
