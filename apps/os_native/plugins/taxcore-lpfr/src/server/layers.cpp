/*
 * Wraps request handling in layers, each a function that gets the request and the next step. A
 * layer may pass on a changed copy of the request, alter the answer on its way back, or answer
 * without calling the next step. They share no state, and their nesting is left to the caller, as
 * is the use of the separate preflight functions.
 */
#include "server/layers.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "json/text_source.hpp"
#include "server/api_error.hpp"
#include "server/path_case.hpp"

namespace lpfr::pos_api {

HttpResponse log_request_layer(const HttpRequest& req, const Next& next,
                               std::chrono::steady_clock::time_point received) {
  // Method and path are logged as this layer received them; a layer further in that rewrites the
  // path works on its own copy.
  const std::string method = req.method;
  const std::string path(req.path());
  HttpResponse res = next(req);
  // Counted from the caller's `received`, so time spent before this layer is included.
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - received).count();
  // Anything outside 200..299 is logged as a warning, redirects too.
  const auto level = res.status >= 200 && res.status <= 299 ? spdlog::level::info : spdlog::level::warn;
  api_logger()->log(level, "{} {} \u2192 {} in {}ms", method, path, res.status, elapsed);
  return res;
}

HttpResponse echo_request_id_layer(const HttpRequest& req, const Next& next) {
  std::optional<std::string> id;
  for (const auto& h : req.headers.all()) {
    if (!ascii_iequals(h.name, "requestid")) {
      continue;
    }
    // Each RequestId header is checked, not just the first, and a bad one is refused before the
    // next step runs, so nothing is signed for it.
    if (!is_request_id_text(h.value)) {
      ApiError refused = ApiError::with_status(400, "2805", "RequestId holds a control character or is not UTF-8");
      refused.property = "RequestId";
      return refused.into_response();
    }
    // The first value wins, which is also the one post_invoice_handler keeps its answer under.
    if (!id) {
      id = h.value;
    }
  }
  HttpResponse res = next(req);
  if (id) {
    // Set after the next step, so refusals from further in carry the id as well.
    res.headers.set("requestid", std::move(*id));
  }
  return res;
}

HttpResponse lowercase_path_layer(const HttpRequest& req, const Next& next) {
  const auto lowered = normalize_path_case(req.path());
  if (!lowered) {
    return next(req);
  }
  // Lower-casing ASCII letters of the path cannot make a valid target invalid, so the rebuilt target
  // always replaces the one sent.
  HttpRequest changed = req;
  changed.target = std::string(req.origin()) + *lowered;
  // Origin and query keep their case. A bare trailing "?" gives an empty but present query, so the
  // "?" survives.
  if (const auto q = req.query()) {
    changed.target += '?';
    changed.target += *q;
  }
  return next(changed);
}

HttpResponse cors_layer(const HttpRequest& req, const Next& next) {
  HttpResponse res = next(req);
  // Removed first, so that an answer to a request without an Origin header carries no such header
  // from further in.
  res.headers.remove("access-control-allow-origin");
  if (const auto origin = req.headers.first("origin")) {
    res.headers.set("access-control-allow-origin", std::string(*origin));
    // Browsers hide this header from a page's script unless it is exposed by name.
    res.headers.set("access-control-expose-headers", "RequestId");
    // Tells caches that the answer differs by Origin, as the header above repeats the caller's.
    res.headers.set("vary", "Origin");
  }
  return res;
}

bool is_preflight(const HttpRequest& req) {
  return req.method == "OPTIONS" && req.headers.has("origin") && req.headers.has("access-control-request-method");
}

// Leaves out the allow-origin header, which cors_layer adds when it wraps this answer. The max-age
// of 600 seconds lets a browser reuse it for ten minutes.
HttpResponse preflight_answer(std::string_view allow) {
  HttpResponse res = HttpResponse::empty(204);
  res.headers.set("access-control-allow-methods", std::string(allow));
  res.headers.set("access-control-allow-headers", "RequestId, Content-Type, Accept, Accept-Language");
  res.headers.set("access-control-max-age", "600");
  return res;
}

bool wants_plain_text(const HttpRequest& req) {
  const auto accept = req.headers.first("accept");
  return accept && is_visible_ascii_or_tab(*accept) && accept->find("text/plain") != std::string_view::npos;
}

// Knows two shapes: a JSON string yields its content, and an object yields the first error of its
// first modelState entry. {"modelState":[{"errors":["2805"]}]} gives 2805. Nothing is returned for
// other bodies, which plain_text_layer then leaves as they are.
std::optional<std::string> plain_text_of(std::string_view body) {
  auto parsed = json::parse(body);
  if (!parsed) {
    return std::nullopt;
  }
  const json::Value& v = *parsed;
  if (v.is_string()) {
    return v.as_string();
  }
  const json::Value* state = v.find("modelState");
  // The emptiness test must precede front(), which is undefined on an empty array.
  if (state == nullptr || !state->is_array() || state->as_array().empty()) {
    return std::nullopt;
  }
  const json::Value* errors = state->as_array().front().find("errors");
  if (errors == nullptr || !errors->is_array() || errors->as_array().empty() ||
      !errors->as_array().front().is_string()) {
    return std::nullopt;
  }
  return errors->as_array().front().as_string();
}

HttpResponse plain_text_layer(const HttpRequest& req, const Next& next) {
  const bool text = wants_plain_text(req);
  HttpResponse res = next(req);
  if (!text) {
    return res;
  }
  // Checked before parsing, and only for callers that asked for plain text; other answers may be
  // larger.
  if (res.body.size() > kPlainTextReadLimit) {
    return ApiError::with_status(500, "SDC_ERROR", "Failed to read response body").into_response();
  }
  auto bare = plain_text_of(res.body);
  if (!bare) {
    return res;
  }
  res.headers.set(std::string(kContentType), std::string(kTextContentType));
  // A length set further in would describe the JSON body and not the shorter text that replaces
  // it. The status is kept.
  res.headers.remove("content-length");
  res.body = std::move(*bare);
  return res;
}

}  // namespace lpfr::pos_api
