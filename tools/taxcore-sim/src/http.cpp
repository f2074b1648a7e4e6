/*
 * Turns a growing byte buffer into one request and builds answers as plain text, touching no
 * socket and keeping nothing between calls. parse_request starts from the first byte on each call:
 * NeedMore asks for the same bytes again with more appended, Done comes with the filled request,
 * and Bad comes with an error text. In the other direction build_response joins status line,
 * headers and body into one string. The hex pair stands apart from HTTP and writes empty bytes as
 * "-", so that they still show up as a visible word.
 */
#include "http.hpp"

#include <cctype>
#include <charconv>

namespace taxcore_sim {

namespace {

constexpr std::size_t kMaxHeaderBytes = 64 * 1024;
// Compared with the announced Content-Length, so a larger body is refused before its bytes have
// arrived.
constexpr std::size_t kMaxBodyBytes = 32 * 1024 * 1024;

bool iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    // std::tolower is defined only for unsigned char values and EOF, so a negative char has to be
    // cast first.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
    s.remove_prefix(1);
  }
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
    s.remove_suffix(1);
  }
  return s;
}

}  // namespace

std::optional<std::string> HttpRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (iequal(k, name)) {
      return v;
    }
  }
  return std::nullopt;
}

std::string HttpRequest::path() const {
  const auto q = target.find('?');
  return q == std::string::npos ? target : target.substr(0, q);
}

ParseResult parse_request(std::string_view bytes) {
  ParseResult out;
  const auto end = bytes.find("\r\n\r\n");
  if (end == std::string_view::npos) {
    // Without a blank line yet, a buffer of exactly 65536 bytes still waits for more; one byte
    // beyond that is Bad.
    if (bytes.size() > kMaxHeaderBytes) {
      out.state = ParseState::Bad;
      out.error = "header section too large";
    }
    return out;
  }
  std::string_view head = bytes.substr(0, end);
  auto line_end = head.find("\r\n");
  std::string_view line = head.substr(0, line_end);
  const auto sp1 = line.find(' ');
  // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so the target is the 2 characters from index
  // 4.
  const auto sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  if (sp1 == std::string_view::npos || sp2 == std::string_view::npos) {
    out.state = ParseState::Bad;
    out.error = "bad request line";
    return out;
  }
  HttpRequest& r = out.request;
  r.method = std::string(line.substr(0, sp1));
  r.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
  r.version = std::string(line.substr(sp2 + 1));
  std::string_view rest = line_end == std::string_view::npos ? std::string_view{} : head.substr(line_end + 2);
  while (!rest.empty()) {
    const auto e = rest.find("\r\n");
    const std::string_view h = rest.substr(0, e);
    // The head was cut before the blank line, so its last header line has no line break and ends
    // the loop.
    rest = e == std::string_view::npos ? std::string_view{} : rest.substr(e + 2);
    const auto colon = h.find(':');
    if (colon == std::string_view::npos || colon == 0) {
      out.state = ParseState::Bad;
      out.error = "bad header line";
      return out;
    }
    // Only the first colon splits the line: "Host: a:80" keeps "a:80" as its value.
    r.headers.emplace_back(std::string(h.substr(0, colon)), std::string(trim(h.substr(colon + 1))));
  }
  std::size_t length = 0;
  if (const auto cl = r.header("Content-Length")) {
    const auto* first = cl->data();
    const auto* last = cl->data() + cl->size();
    auto [p, ec] = std::from_chars(first, last, length);
    // Requiring p to reach the end refuses "12x"; an empty value or a sign already fails in
    // from_chars. With no such header the length stays 0.
    if (ec != std::errc{} || p != last || length > kMaxBodyBytes) {
      out.state = ParseState::Bad;
      out.error = "bad Content-Length";
      return out;
    }
  }
  const std::size_t body_start = end + 4;
  // The subtraction can't wrap, because the four bytes of the blank line were found inside the
  // buffer.
  if (bytes.size() - body_start < length) {
    return out;  // NeedMore
  }
  r.body = std::string(bytes.substr(body_start, length));
  out.state = ParseState::Done;
  return out;
}

std::string reason_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

std::string build_response(int status, std::string_view content_type, std::string_view body,
                           std::optional<std::size_t> declared_length) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reason_phrase(status) + "\r\n";
  // These statuses carry no body in HTTP, so Content-Type, Content-Length and any body passed in
  // are left out.
  const bool no_body = status == 204 || status == 304 || (status >= 100 && status < 200);
  if (!no_body) {
    if (!content_type.empty()) {
      out += "Content-Type: ";
      out += content_type;
      out += "\r\n";
    }
    // Only the header changes: declaring 100 for a 40-byte body still sends 40, and the client
    // waits for 60 more.
    out += "Content-Length: " + std::to_string(declared_length.value_or(body.size())) + "\r\n";
  }
  out += "Connection: close\r\n\r\n";
  if (!no_body) {
    out += body;
  }
  return out;
}

std::string to_hex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  if (bytes.empty()) {
    return "-";
  }
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 0x0F]);
  }
  return out;
}

std::optional<std::string> from_hex(std::string_view hex) {
  if (hex == "-") {
    return std::string();
  }
  if (hex.size() % 2 != 0) {
    return std::nullopt;
  }
  const auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') {
      return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
      return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
      return c - 'A' + 10;
    }
    return -1;
  };
  std::string out;
  out.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int hi = nibble(hex[i]);
    const int lo = nibble(hex[i + 1]);
    if (hi < 0 || lo < 0) {
      return std::nullopt;
    }
    // "4F" gives 4 * 16 + 15 = 79, the byte 'O'.
    out.push_back(static_cast<char>(hi * 16 + lo));
  }
  return out;
}

}  // namespace taxcore_sim
