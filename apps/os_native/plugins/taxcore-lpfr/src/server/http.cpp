/*
 * Supplies the value operations that the layers and handlers share: header look-up, cutting the
 * request target into parts, ready-made answers and checks on text. Header names are matched
 * through one ASCII comparison, and the list keeps duplicates in arrival order. The target stays
 * as it was sent; origin, path and query are cut from it on each call as views, so they must not
 * outlive the request or a change of its target.
 */
#include "server/http.hpp"

#include <algorithm>
#include <utility>

#include <openssl/crypto.h>

#include "codec/unicode_text.hpp"
#include "http/status_text.hpp"

namespace lpfr::pos_api {
namespace {

// Does not depend on the C locale, as std::tolower would; bytes outside A..Z pass through
// unchanged.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

// The sizes must be compared first: std::equal reads as many characters of b as a has.
bool ascii_iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

bool is_visible_ascii_or_tab(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b == '\t' || (b >= 32 && b <= 126);
  });
}

void HttpHeaders::add(std::string name, std::string value) {
  headers_.push_back(HttpHeader{std::move(name), std::move(value)});
}

void HttpHeaders::set(std::string name, std::string value) {
  // The removal has to come first, while `name` still holds its text; the next line moves it away.
  remove(name);
  add(std::move(name), std::move(value));
}

// `name` must not view a name stored in this list, as the erase shifts the stored strings while it
// is still comparing.
void HttpHeaders::remove(std::string_view name) {
  std::erase_if(headers_, [name](const HttpHeader& h) { return ascii_iequals(h.name, name); });
}

// The view points into the stored value, so a later add, set or remove on this list can leave it
// dangling.
std::optional<std::string_view> HttpHeaders::first(std::string_view name) const {
  for (const auto& h : headers_) {
    if (ascii_iequals(h.name, name)) {
      return std::string_view(h.value);
    }
  }
  return std::nullopt;
}

std::string_view HttpRequest::origin() const {
  const std::string_view t = target;
  const auto scheme_end = t.find("://");
  if (scheme_end == std::string_view::npos || t.substr(0, scheme_end).find_first_of("/?") != std::string_view::npos) {
    return {};
  }
  const auto path_start = t.find_first_of("/?", scheme_end + 3);
  return t.substr(0, path_start == std::string_view::npos ? t.size() : path_start);
}

std::string_view HttpRequest::path() const {
  std::string_view t = target;
  t.remove_prefix(origin().size());
  const std::string_view p = t.substr(0, t.find('?'));
  return p.empty() ? std::string_view("/") : p;
}

std::optional<std::string_view> HttpRequest::query() const {
  const std::string_view t = target;
  const auto q = t.find('?');
  if (q == std::string_view::npos) {
    return std::nullopt;
  }
  return t.substr(q + 1);
}

HttpResponse HttpResponse::empty(std::uint16_t status) {
  HttpResponse r;
  r.status = status;
  return r;
}

HttpResponse HttpResponse::json(std::uint16_t status, std::string body) {
  HttpResponse r;
  r.status = status;
  r.headers.set(std::string(kContentType), std::string(kJsonContentType));
  r.body = std::move(body);
  return r;
}

HttpResponse HttpResponse::text(std::uint16_t status, std::string body) {
  HttpResponse r;
  r.status = status;
  r.headers.set(std::string(kContentType), std::string(kTextContentType));
  r.body = std::move(body);
  return r;
}

// Unlike first(), an unreadable value does not end the search; a later header of the same name can
// still supply the text.
std::optional<std::string> header_text(const HttpHeaders& headers, std::string_view name) {
  for (const auto& h : headers.all()) {
    if (ascii_iequals(h.name, name) && is_visible_ascii_or_tab(h.value)) {
      return h.value;
    }
  }
  return std::nullopt;
}

bool is_request_id_text(std::string_view text) {
  // The byte scan below relies on this check: in well-formed UTF-8 a C2 is a lead byte followed by
  // 80..BF, so testing the upper bound 9F is enough. C2 85 is refused, C2 A0 passes.
  if (!is_valid_utf8(text)) {
    return false;
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x20 || b == 0x7f) {
      return false;
    }
    // U+0080..U+009F are written C2 80..C2 9F.
    if (b == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      return false;
    }
  }
  return true;
}

void wipe_text(std::string& text) noexcept {
  if (!text.empty()) {
    // A plain memset before the text is dropped could be optimised away; OPENSSL_cleanse is not.
    // It must run before clear(), which sets the size to zero.
    OPENSSL_cleanse(text.data(), text.size());
  }
  text.clear();
}

std::optional<std::string_view> reason_phrase(std::uint16_t status) {
  // The POS API's status lines have always spelt 203 without the hyphen and named neither 103 nor 425.
  if (status == 203) {
    return "Non Authoritative Information";
  }
  if (status == 103 || status == 425) {
    return std::nullopt;
  }
  return http::reason_phrase(status);
}

}  // namespace lpfr::pos_api
