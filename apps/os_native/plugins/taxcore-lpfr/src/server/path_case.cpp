/*
 * Splits a path at each slash, lower-cases the ASCII capitals of the leading pieces and joins them
 * again, so "/API/V3/Invoices/AbC" becomes "/api/v3/invoices/AbC".
 */
#include "server/path_case.hpp"

#include <algorithm>
#include <cstddef>

namespace lpfr::pos_api {
namespace {

// The leading slash makes piece 0 empty, so four pieces reach the resource name: "", "api", "v3",
// "invoices". A request id is piece 4 and keeps its case.
constexpr std::size_t kLoweredSegments = 4;

}  // namespace

std::vector<std::string> lowercase_path_segments(std::string_view path) {
  std::vector<std::string> segments;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = path.find('/', start);
    const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
    std::string piece(path.substr(start, end - start));
    if (segments.size() < kLoweredSegments) {
      for (char& c : piece) {
        if (c >= 'A' && c <= 'Z') {
          c = static_cast<char>(c - 'A' + 'a');
        }
      }
    }
    segments.push_back(std::move(piece));
    if (slash == std::string_view::npos) {
      break;
    }
    start = slash + 1;
  }
  return segments;
}

std::optional<std::string> normalize_path_case(std::string_view path) {
  if (std::none_of(path.begin(), path.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) {
    return std::nullopt;
  }
  std::string joined;
  joined.reserve(path.size());
  bool first = true;
  for (const auto& piece : lowercase_path_segments(path)) {
    if (!first) {
      joined += '/';
    }
    joined += piece;
    first = false;
  }
  // Capitals found only from piece 4 on, as in "/api/v3/invoices/AbC", pass the first test but
  // join back to the same text.
  if (joined == path) {
    return std::nullopt;
  }
  return joined;
}

}  // namespace lpfr::pos_api
