// The web interface's build output, compiled into the program Brotli-compressed, and how one request
// of the application's origin is answered from it. Nothing is read from the file system.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "torvik/app/assets.hpp"

namespace spdlog {
class logger;
}

namespace torvik::shell {

struct EmbeddedFile {
  std::string_view path;                  // "/index.html", "/assets/index-BWipCbZ_.js"
  std::span<const unsigned char> packed;  // Brotli, the whole file
  std::size_t plain_size;
};

// The content-security policy an HTML page declares in its <meta http-equiv="Content-Security-Policy">,
// sent again as the response header; empty when it declares none.
[[nodiscard]] std::string declared_policy(std::string_view html);

// Sorted by path; written by the build from the web build folder.
[[nodiscard]] std::span<const EmbeddedFile> embedded_files();

// The file's bytes, or nullopt when its packed bytes do not decompress to plain_size bytes.
[[nodiscard]] std::optional<std::string> unpack(const EmbeddedFile& file);

// The content type for a request path (already decoded) and the bytes served for it.
[[nodiscard]] std::string content_type(std::string_view requested_path, std::string_view served_key,
                                       std::string_view bytes);

class AssetTable final : public app::AssetSource {
 public:
  explicit AssetTable(std::span<const EmbeddedFile> files = embedded_files());

  // The entry for the path, with the fallbacks "/p.html", "/p/index.html" and "/index.html" for
  // names the table does not hold (so every route of the interface's router gets the entry document).
  [[nodiscard]] tl::expected<app::Asset, std::string> resolve(std::string_view path) const override;

 private:
  [[nodiscard]] const EmbeddedFile* find(std::string_view key) const;
  std::span<const EmbeddedFile> files_;
};

// Target "torvik::assets"; each fallback taken is written at Debug.
[[nodiscard]] std::shared_ptr<spdlog::logger> asset_logger();

}  // namespace torvik::shell
