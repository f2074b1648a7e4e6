// The five layers every POS API request and answer pass, outermost first: the request log line, the
// requestid echo, path lower-casing, (routing,) the CORS header and the plain-text conversion. Each
// takes the request and the rest of the chain and keeps no state between requests.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>

#include "server/http.hpp"

namespace lpfr::pos_api {

using Next = std::function<HttpResponse(const HttpRequest&)>;

// Bodies of at most this many bytes are turned into bare codes for text/plain clients. The request
// limit, not 64 KiB: a large signed answer must not become an error after the card has signed.
inline constexpr std::size_t kPlainTextReadLimit = 2'097'152;

// One line on "lpfr::api": "{method} {path as sent} → {status} in {ms}ms", Info for 2xx, else Warn.
// The time counts from `received` (when the request arrived) to the answer.
[[nodiscard]] HttpResponse log_request_layer(const HttpRequest& req, const Next& next,
                                             std::chrono::steady_clock::time_point received);
// The first "requestid" value of the request, when there is one, replaces the answer's.
[[nodiscard]] HttpResponse echo_request_id_layer(const HttpRequest& req, const Next& next);
// The path's leading segments lower-cased; the query is kept (also an empty one).
[[nodiscard]] HttpResponse lowercase_path_layer(const HttpRequest& req, const Next& next);
// "access-control-allow-origin: *" on every answer, and no other cross-origin header.
[[nodiscard]] HttpResponse cors_layer(const HttpRequest& req, const Next& next);
// For a client whose first Accept value (tab and visible ASCII only) contains "text/plain": a JSON
// string body becomes its bare value, an error body its first code; other bodies are kept.
[[nodiscard]] HttpResponse plain_text_layer(const HttpRequest& req, const Next& next);

// Whether the request asks for text/plain answers.
[[nodiscard]] bool wants_plain_text(const HttpRequest& req);
// The bare text a JSON body stands for (a string's value, an error body's first code), or nothing.
[[nodiscard]] std::optional<std::string> plain_text_of(std::string_view body);

}  // namespace lpfr::pos_api
