#include "server/layers.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "json/text_source.hpp"
#include "server/api_error.hpp"
#include "server/path_case.hpp"

namespace lpfr::pos_api {

HttpResponse log_request_layer(const HttpRequest& req, const Next& next,
                               std::chrono::steady_clock::time_point received) {
  const std::string method = req.method;
  const std::string path(req.path());
  HttpResponse res = next(req);
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - received).count();
  const auto level = res.status >= 200 && res.status <= 299 ? spdlog::level::info : spdlog::level::warn;
  api_logger()->log(level, "{} {} \u2192 {} in {}ms", method, path, res.status, elapsed);
  return res;
}

HttpResponse echo_request_id_layer(const HttpRequest& req, const Next& next) {
  std::optional<std::string> id;
  if (const auto v = req.headers.first("requestid")) {
    id = std::string(*v);
  }
  HttpResponse res = next(req);
  if (id) {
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
  if (const auto q = req.query()) {
    changed.target += '?';
    changed.target += *q;
  }
  return next(changed);
}

HttpResponse cors_layer(const HttpRequest& req, const Next& next) {
  HttpResponse res = next(req);
  res.headers.set("access-control-allow-origin", "*");
  return res;
}

bool wants_plain_text(const HttpRequest& req) {
  const auto accept = req.headers.first("accept");
  return accept && is_visible_ascii_or_tab(*accept) && accept->find("text/plain") != std::string_view::npos;
}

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
  if (res.body.size() > kPlainTextReadLimit) {
    return ApiError::with_status(500, "SDC_ERROR", "Failed to read response body").into_response();
  }
  auto bare = plain_text_of(res.body);
  if (!bare) {
    return res;
  }
  res.headers.set(std::string(kContentType), std::string(kTextContentType));
  res.headers.remove("content-length");
  res.body = std::move(*bare);
  return res;
}

}  // namespace lpfr::pos_api
