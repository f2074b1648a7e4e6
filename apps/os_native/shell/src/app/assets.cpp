/*
 * Serves the page's files from a table of Brotli-packed entries. A request path becomes a key,
 * with fallbacks that end in the entry document; the entry found is unpacked, given a MIME type
 * from its path and bytes and, when it is HTML, sent with its own declared policy as a header. The
 * table must be sorted by path, because the lookup is a binary search.
 */
#include "torvik/shell/assets.hpp"

#include <brotli/decode.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <utility>

#include "codec/percent.hpp"
#include "json/writer.hpp"
#include "utils/log.hpp"

namespace torvik::shell {
namespace {

constexpr std::string_view kEntry = "/index.html";

// The extension of the last path segment, lower case; empty when it has none.
std::string extension(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) {
    return {};
  }
  std::string ext(name.substr(dot + 1));
  // Folds ASCII letters only, so the result does not depend on the locale.
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
  return ext;
}

// Types of the files a web build holds besides the scripts, stylesheets, documents and fonts.
std::string_view type_of_extension(std::string_view ext) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kTypes{{
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"css", "text/css"},
      {"html", "text/html"},
      {"htm", "text/html"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"webmanifest", "application/manifest+json"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"ico", "image/x-icon"},
      {"txt", "text/plain"},
      {"wasm", "application/wasm"},
  }};
  for (const auto& [e, type] : kTypes) {
    if (e == ext) {
      return type;
    }
  }
  return {};
}

bool starts_with_bytes(std::string_view bytes, std::string_view magic) { return bytes.starts_with(magic); }

}  // namespace

std::shared_ptr<spdlog::logger> asset_logger() {
  static const std::shared_ptr<spdlog::logger> logger = lpfr::default_level_logger("torvik::assets");
  return logger;
}

std::optional<std::string> unpack(const EmbeddedFile& file) {
  std::string out(file.plain_size, '\0');
  std::size_t size = out.size();
  // The size goes in as the buffer's capacity and comes back as the bytes written. Data longer
  // than the recorded plain size fails to decode, and shorter data is caught by the size
  // comparison.
  const BrotliDecoderResult result = BrotliDecoderDecompress(file.packed.size(), file.packed.data(), &size,
                                                             reinterpret_cast<std::uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || size != file.plain_size) {
    return std::nullopt;
  }
  return out;
}

// The order of the tests matters: "svg" is settled by extension, fonts by their first bytes
// whatever their name, and only then do the remaining extensions count. Font extensions are
// therefore missing from the table above on purpose of this order.
std::string content_type(std::string_view requested_path, std::string_view served_key, std::string_view bytes) {
  const std::string ext = extension(requested_path);
  if (ext == "svg") {
    return "image/svg+xml";
  }
  if (starts_with_bytes(bytes, "wOF2") || starts_with_bytes(bytes, "wOFF")) {
    return "application/font-woff";
  }
  // The explicit length is needed: the literal begins with a zero byte, so without it the view
  // would be empty and match every file.
  if (starts_with_bytes(bytes, std::string_view("\x00\x01\x00\x00", 4)) || starts_with_bytes(bytes, "true") ||
      starts_with_bytes(bytes, "OTTO")) {
    return "application/font-sfnt";
  }
  if (ext.empty()) {
    return "text/html";  // the root and the router's own paths: the entry document
  }
  if (auto type = type_of_extension(ext); !type.empty()) {
    return std::string(type);
  }
  // A router path with a dot in its last segment ("/reports/v1.2") still gets the entry document.
  if (auto type = type_of_extension(extension(served_key)); type == "text/html") {
    return std::string(type);
  }
  return "application/octet-stream";
}

AssetTable::AssetTable(std::span<const EmbeddedFile> files) : files_(files) {}

const EmbeddedFile* AssetTable::find(std::string_view key) const {
  auto it = std::lower_bound(files_.begin(), files_.end(), key,
                             [](const EmbeddedFile& f, std::string_view k) { return f.path < k; });
  // The search yields the first path not less than the key, which may be a different, later one,
  // hence the equality test.
  return it != files_.end() && it->path == key ? &*it : nullptr;
}

std::string declared_policy(std::string_view html) {
  // The build writes the element itself: one attribute order, double quotes, no quote in the value.
  constexpr std::string_view kOpen = R"(<meta http-equiv="Content-Security-Policy" content=")";
  const auto head_end = html.find("</head>");
  // Only the head is searched, so the same text in the body is not taken for a policy. Without a
  // closing head tag the whole document is searched.
  const auto at = html.substr(0, head_end).find(kOpen);
  if (at == std::string_view::npos) {
    return {};
  }
  const auto from = at + kOpen.size();
  const auto to = html.find('"', from);
  if (to == std::string_view::npos) {
    return {};
  }
  return std::string(html.substr(from, to - from));
}

tl::expected<app::Asset, std::string> AssetTable::resolve(std::string_view path) const {
  // One trailing slash is dropped before decoding, so an encoded one stays: "/docs/" becomes
  // "docs" but "/docs%2F" becomes "docs/".
  std::string_view trimmed = path;
  if (trimmed.ends_with('/')) {
    trimmed.remove_suffix(1);
  }
  std::string p = lpfr::percent_decode(trimmed);
  if (p.empty()) {
    p = "index.html";
  } else if (p.front() == '/') {
    p.erase(0, 1);
  }

  // For "/reports/" the keys tried are "/reports", "/reports.html", "/reports/index.html" and
  // "/index.html". The last lets the page's own router handle paths that have no file.
  const std::string candidates[] = {"/" + p, "/" + p + ".html", "/" + p + "/index.html", std::string(kEntry)};
  const EmbeddedFile* found = nullptr;
  for (std::size_t i = 0; i < std::size(candidates); ++i) {
    found = find(candidates[i]);
    if (found != nullptr) {
      break;
    }
    if (i + 1 < std::size(candidates)) {
      // Quoted: the path comes from the page and must not break the log line.
      asset_logger()->debug("asset {} not in the table as {}; trying {}", lpfr::json::quote(path),
                            lpfr::json::quote(candidates[i]), lpfr::json::quote(candidates[i + 1]));
    }
  }
  if (found == nullptr) {
    return tl::unexpected("asset not found: " + std::string(path));
  }
  auto bytes = unpack(*found);
  if (!bytes) {
    asset_logger()->error("asset {} does not decompress", std::string(found->path));
    return tl::unexpected("asset not found: " + std::string(path));
  }
  app::Asset out;
  // The type follows the requested path as well as the key served: "/reports" answered with
  // "/index.html" has no extension and becomes text/html.
  out.mime = content_type("/" + p, found->path, *bytes);
  out.bytes = std::move(*bytes);
  if (out.mime.starts_with("text/html")) {
    // Runs on the unpacked text, which has already been moved into the answer; a document without
    // a policy gets no header.
    if (auto policy = declared_policy(out.bytes); !policy.empty()) {
      out.headers.emplace_back("Content-Security-Policy", std::move(policy));
    }
  }
  return out;
}

}  // namespace torvik::shell
