// The POS API's own view of one HTTP exchange: the request as it arrived (method, raw target, headers
// in arrival order, whole body) and the answer the layers pass back. The HTTP library is met only in
// mod.cpp, so the layers, the router and the handlers are plain functions over these values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lpfr::pos_api {

struct HttpHeader {
  std::string name;
  std::string value;
  friend bool operator==(const HttpHeader&, const HttpHeader&) = default;
};

// Header names compare ignoring ASCII case; values are kept byte for byte, in arrival order.
class HttpHeaders {
 public:
  void add(std::string name, std::string value);
  // Removes every value of `name`, then adds this one.
  void set(std::string name, std::string value);
  void remove(std::string_view name);
  [[nodiscard]] std::optional<std::string_view> first(std::string_view name) const;
  [[nodiscard]] bool has(std::string_view name) const { return first(name).has_value(); }
  [[nodiscard]] const std::vector<HttpHeader>& all() const { return headers_; }

 private:
  std::vector<HttpHeader> headers_;
};

struct HttpRequest {
  std::string method;  // as sent: "GET", "POST", or another method's own text
  std::string target;  // the request target as sent, not percent-decoded
  HttpHeaders headers;
  std::string body;
  // The IP address (text) this machine was reached on for this request, when known.
  std::string local_address;

  // The scheme and authority of an absolute-form target ("http://host:8989"), else empty.
  [[nodiscard]] std::string_view origin() const;
  // The target's path: after any scheme and authority, before any "?"; "/" for an empty one.
  [[nodiscard]] std::string_view path() const;
  // The text after the first "?", present (possibly empty) when the target has a "?".
  [[nodiscard]] std::optional<std::string_view> query() const;
};

struct HttpResponse {
  std::uint16_t status = 200;
  HttpHeaders headers;
  std::string body;

  [[nodiscard]] static HttpResponse empty(std::uint16_t status);
  [[nodiscard]] static HttpResponse json(std::uint16_t status, std::string body);
  [[nodiscard]] static HttpResponse text(std::uint16_t status, std::string body);
};

inline constexpr std::string_view kContentType = "content-type";
inline constexpr std::string_view kJsonContentType = "application/json";
inline constexpr std::string_view kTextContentType = "text/plain; charset=utf-8";

[[nodiscard]] bool ascii_iequals(std::string_view a, std::string_view b);
// True when every byte is a tab or lies in 32..126.
[[nodiscard]] bool is_visible_ascii_or_tab(std::string_view text);

// The first value, in arrival order, of a header named `name` (ASCII case ignored) that holds only tab
// and bytes 32..126; nothing when there is none. An empty value counts.
[[nodiscard]] std::optional<std::string> header_text(const HttpHeaders& headers, std::string_view name);

// A RequestId the API can echo and key its replay protection on: well-formed UTF-8 without control
// characters (C0, DEL, C1; a tab is one too). Anything else could split the answer's header or be
// stored as a key no one can read back.
[[nodiscard]] bool is_request_id_text(std::string_view text);

// Overwrites the text's bytes (a request body that held a PIN) and empties it.
void wipe_text(std::string& text) noexcept;

// The standard reason phrase of an HTTP status ("Bad Request"), or nothing for a status without one.
[[nodiscard]] std::optional<std::string_view> reason_phrase(std::uint16_t status);

}  // namespace lpfr::pos_api
