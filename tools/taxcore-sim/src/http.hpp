// HTTP/1.1 framing for the double: requests exactly as they arrived (header order and case kept),
// answers written by hand, and the hex form in which the control channel carries bytes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace taxcore_sim {

struct HttpRequest {
  std::string method;
  std::string target;  // raw, as on the request line
  std::string version;
  std::vector<std::pair<std::string, std::string>> headers;  // in arrival order
  std::string body;

  // The first header of that name, compared without case.
  [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
  // The target without its query.
  [[nodiscard]] std::string path() const;
};

enum class ParseState { NeedMore, Done, Bad };

struct ParseResult {
  ParseState state = ParseState::NeedMore;
  HttpRequest request;
  std::string error;
};

// Parses one request from the bytes received so far; bodies by Content-Length only.
[[nodiscard]] ParseResult parse_request(std::string_view bytes);

[[nodiscard]] std::string reason_phrase(int status);
// A whole answer with Content-Length and "Connection: close". `declared_length`, when given, replaces
// the real length in the header (for a truncated answer).
[[nodiscard]] std::string build_response(int status, std::string_view content_type, std::string_view body,
                                         std::optional<std::size_t> declared_length = std::nullopt);

[[nodiscard]] std::string to_hex(std::string_view bytes);
// "-" is the empty text.
[[nodiscard]] std::optional<std::string> from_hex(std::string_view hex);

}  // namespace taxcore_sim
