// The layers every POS API request and answer pass, outermost first: the request log line, the
// requestid check and echo, the access check (access.hpp), path lower-casing, (routing,) the CORS
// headers and the plain-text conversion. Each takes the request and the rest of the chain and keeps
// no state between requests.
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
// A "requestid" value that is not RequestId text (is_request_id_text) is refused with 400 "2805"
// (property "RequestId") and never echoed; otherwise the first value, when there is one, replaces
// the answer's.
[[nodiscard]] HttpResponse echo_request_id_layer(const HttpRequest& req, const Next& next);
// The path's leading segments lower-cased; the query is kept (also an empty one).
[[nodiscard]] HttpResponse lowercase_path_layer(const HttpRequest& req, const Next& next);
// For a request with an Origin (access_layer has refused any not on the list): the CORS headers for
// that origin, never "*". Without an Origin no cross-origin header is sent.
[[nodiscard]] HttpResponse cors_layer(const HttpRequest& req, const Next& next);
// For a client whose first Accept value (tab and visible ASCII only) contains "text/plain": a JSON
// string body becomes its bare value, an error body its first code; other bodies are kept.
[[nodiscard]] HttpResponse plain_text_layer(const HttpRequest& req, const Next& next);

// The answer to a browser's preflight (OPTIONS with Access-Control-Request-Method and an Origin) for
// a route serving `allow`: 204 with the methods, the request headers a POS sends and a max age.
[[nodiscard]] HttpResponse preflight_answer(std::string_view allow);
[[nodiscard]] bool is_preflight(const HttpRequest& req);

// Whether the request asks for text/plain answers.
[[nodiscard]] bool wants_plain_text(const HttpRequest& req);
// The bare text a JSON body stands for (a string's value, an error body's first code), or nothing.
[[nodiscard]] std::optional<std::string> plain_text_of(std::string_view body);

}  // namespace lpfr::pos_api
