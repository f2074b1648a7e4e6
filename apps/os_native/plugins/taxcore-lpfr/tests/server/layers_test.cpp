// Each of the five layers on its own, and the request-header reader.
#include <gtest/gtest.h>

#include <regex>

#include "support/api_log_capture.hpp"
#include "server/layers.hpp"

namespace lpfr::pos_api {
namespace {

using testing::ApiLogCapture;
using testing::ApiLogLine;

// The request has no headers; tests that need some add them afterwards.
HttpRequest request(std::string method, std::string target) {
  HttpRequest r;
  r.method = std::move(method);
  r.target = std::move(target);
  return r;
}

// The handler keeps its own copy of the answer and returns a fresh copy per call, so what a layer
// changes never reaches the caller's object. The plain text test relies on this when it compares
// the result with its inner answer.
Next answering(HttpResponse res) {
  return [res](const HttpRequest&) { return res; };
}

// The lines with the elapsed milliseconds as "N" (a slow machine can take a millisecond between the
// arrival and the answer; the elapsed time has its own test below).
std::vector<ApiLogLine> timeless(std::vector<ApiLogLine> lines) {
  // Anchored at the end of the line, so just the final time is replaced: "GET /x → 299 in 3ms"
  // becomes "GET /x → 299 in Nms".
  static const std::regex kElapsed(" in [0-9]+ms$");
  for (auto& l : lines) {
    l.text = std::regex_replace(l.text, kElapsed, " in Nms");
  }
  return lines;
}

TEST(LogRequestLayer, MethodPathAsSentStatusAndLevel) {
  // The capture must exist before the layer runs, or the lines would not be caught.
  ApiLogCapture log;
  const auto now = std::chrono::steady_clock::now();
  (void)log_request_layer(request("GET", "/API/V3/STATUS?x=1"), answering(HttpResponse::empty(200)), now);
  (void)log_request_layer(request("PUT", ""), answering(HttpResponse::empty(405)), now);
  (void)log_request_layer(request("POST", "/api/v3/pin"), answering(HttpResponse::empty(423)), now);
  (void)log_request_layer(request("GET", "/x"), answering(HttpResponse::empty(299)), now);
  // The path is logged in the case it was sent, without its query, and an empty target shows as
  // "/". The 200 and 299 answers log at info, the 405 and 423 answers at warn.
  EXPECT_EQ(timeless(log.lines()), (std::vector<ApiLogLine>{
                                       {spdlog::level::info, "GET /API/V3/STATUS \u2192 200 in Nms"},
                                       {spdlog::level::warn, "PUT / \u2192 405 in Nms"},
                                       {spdlog::level::warn, "POST /api/v3/pin \u2192 423 in Nms"},
                                       {spdlog::level::info, "GET /x \u2192 299 in Nms"},
                                   }));
}

TEST(LogRequestLayer, ElapsedWholeMillisecondsFromArrival) {
  ApiLogCapture log;
  // The arrival is set back by 1500 ms instead of sleeping.
  const auto arrived = std::chrono::steady_clock::now() - std::chrono::milliseconds(1500);
  (void)log_request_layer(request("GET", "/a"), answering(HttpResponse::empty(404)), arrived);
  const auto lines = log.lines();
  // This stops the test here if no line was logged, because lines[0] below would then be out of
  // range.
  ASSERT_EQ(lines.size(), 1U);
  // The prefix "15" leaves room for a slow machine: 1500 to 1599 ms all match.
  EXPECT_TRUE(lines[0].text.starts_with("GET /a \u2192 404 in 15")) << lines[0].text;
  EXPECT_TRUE(lines[0].text.ends_with("ms"));
}

TEST(HttpRequest, PathAndQueryOfEveryTargetForm) {
  struct Case {
    std::string target;
    std::string path;
    // A missing query and an empty one differ: "/api/v3/status" has none, while "/api/v3/status?"
    // has "".
    std::optional<std::string> query;
  };
  const std::vector<Case> cases = {
      {"/api/v3/status", "/api/v3/status", std::nullopt},
      {"/api/v3/status?", "/api/v3/status", ""},
      {"/a?b?c", "/a", "b?c"},
      {"", "/", std::nullopt},
      {"?x=1", "/", "x=1"},
      {"http://127.0.0.1:8989/api/v3/pin", "/api/v3/pin", std::nullopt},
      {"http://127.0.0.1:8989", "/", std::nullopt},
      {"https://h/x?q", "/x", "q"},
      {"/redirect?to=http://x/", "/redirect", "to=http://x/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const HttpRequest r = request("GET", c.target);
    EXPECT_EQ(r.path(), c.path);
    EXPECT_EQ(r.query(), c.query);
  }
}

TEST(EchoRequestIdLayer, FirstValueReplacesTheAnswers) {
  HttpRequest r = request("GET", "/");
  r.headers.add("RequestId", "abc-1");
  // The same header name in another case, so the request carries two values and the first one has
  // to win.
  r.headers.add("requestid", "second");
  HttpResponse inner = HttpResponse::empty(404);
  inner.headers.add("requestid", "from-handler");
  const auto res = echo_request_id_layer(r, answering(inner));
  // The complete header list is compared, so a handler value left beside the echoed one would fail
  // too.
  EXPECT_EQ(res.headers.all(), (std::vector<HttpHeader>{{"requestid", "abc-1"}}));
  // Without an id in the request the layer adds none.
  EXPECT_FALSE(echo_request_id_layer(request("GET", "/"), answering(HttpResponse::empty(200))).headers.has("requestid"));
}

TEST(LowercasePathLayer, RebuildsTheTargetAndKeepsTheQuery) {
  struct Case {
    std::string sent;
    std::string seen;
  };
  // The piece before the leading slash is empty and counts as one of the four that are
  // lower-cased. In "/Api/V3/Invoices/AbC" that leaves "AbC", the fifth, as sent. The host and the
  // query keep their capitals, and a lone trailing "?" survives the rebuild.
  const std::vector<Case> cases = {
      {"/API/V3/STATUS", "/api/v3/status"},
      {"/Api/V3/Invoices/AbC?Lang=SR", "/api/v3/invoices/AbC?Lang=SR"},
      {"/API/V3/STATUS?", "/api/v3/status?"},
      {"/api/v3/status?X=Y", "/api/v3/status?X=Y"},
      {"http://Host:8989/API/V3/STATUS?A=B", "http://Host:8989/api/v3/status?A=B"},
  };
  for (const auto& c : cases) {
    // The changed target is visible just to the inner handler, so it is recorded there.
    std::string seen;
    (void)lowercase_path_layer(request("GET", c.sent), [&](const HttpRequest& r) {
      seen = r.target;
      return HttpResponse::empty(200);
    });
    EXPECT_EQ(seen, c.seen) << c.sent;
  }
}

TEST(CorsLayer, TheRequestsOriginOrNoCrossOriginHeader) {
  HttpResponse inner = HttpResponse::json(400, "{}");
  inner.headers.add("Access-Control-Allow-Origin", "https://x.example");
  // Without an Origin (native POS software) no cross-origin header at all, not even the inner one.
  auto res = cors_layer(request("OPTIONS", "/"), answering(inner));
  EXPECT_EQ(res.headers.all(), (std::vector<HttpHeader>{{"content-type", "application/json"}}));
  HttpRequest from_page = request("GET", "/");
  from_page.headers.add("Origin", "https://pos.example");
  res = cors_layer(from_page, answering(inner));
  // Vary tells caches that the answer depends on the Origin header. Without it, an answer stored
  // for one page could be served to a page of another origin. The comparison covers the order of
  // the headers as well.
  EXPECT_EQ(res.headers.all(), (std::vector<HttpHeader>{{"content-type", "application/json"},
                                                        {"access-control-allow-origin", "https://pos.example"},
                                                        {"access-control-expose-headers", "RequestId"},
                                                        {"vary", "Origin"}}));
}

// One row: the Accept value sent (nullopt sends no header), the handler's answer, and then the
// status, type and body expected after the layer. An empty content_type stands for an answer
// without that header.
struct PlainCase {
  std::string name;
  std::optional<std::string> accept;
  HttpResponse inner;
  std::uint16_t status;
  std::string content_type;
  std::string body;
};

TEST(PlainTextLayer, Conversions) {
  // Two codes in one errors list; the plain text answer carries just the first, "2805".
  const std::string error_body = R"({"message":"Bad Request","modelState":[{"errors":["2805","2800"],"property":"x"}]})";
  // A JSON object without modelState holds no code to extract, so it must pass through although
  // the client asked for plain text.
  const std::string status_body = R"({"cardConnected":false,"gsc":["1300"]})";
  const std::vector<PlainCase> cases = {
      {"error body", "text/plain", HttpResponse::json(400, error_body), 400, "text/plain; charset=utf-8", "2805"},
      {"pin code", "text/plain", HttpResponse::json(200, "\"0100\""), 200, "text/plain; charset=utf-8", "0100"},
      {"escaped string", "text/plain", HttpResponse::json(423, R"("a\"b\u0041")"), 423, "text/plain; charset=utf-8",
       "a\"bA"},
      {"anywhere in the value", "application/json, text/plain;q=0.5", HttpResponse::json(423, "\"2100\""), 423,
       "text/plain; charset=utf-8", "2100"},
      {"tab allowed", "\ttext/plain", HttpResponse::json(200, "\"0100\""), 200, "text/plain; charset=utf-8", "0100"},
      {"status object stays JSON", "text/plain", HttpResponse::json(200, status_body), 200, "application/json",
       status_body},
      {"empty body stays", "text/plain", HttpResponse::empty(200), 200, "", ""},
      {"not JSON stays", "text/plain", HttpResponse::text(413, "Failed to buffer the request body: x"), 413,
       "text/plain; charset=utf-8", "Failed to buffer the request body: x"},
      {"modelState without a string code", "text/plain",
       HttpResponse::json(400, R"({"modelState":[{"errors":[5]}]})"), 400, "application/json",
       R"({"modelState":[{"errors":[5]}]})"},
      {"empty errors", "text/plain", HttpResponse::json(400, R"({"modelState":[{"errors":[]}]})"), 400,
       "application/json", R"({"modelState":[{"errors":[]}]})"},
      {"capitals mean JSON", "Text/Plain", HttpResponse::json(200, "\"0100\""), 200, "application/json", "\"0100\""},
      {"a byte outside ASCII means JSON", "text/plain; \xc3\xa9", HttpResponse::json(200, "\"0100\""), 200,
       "application/json", "\"0100\""},
      {"no Accept", std::nullopt, HttpResponse::json(400, error_body), 400, "application/json", error_body},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpRequest r = request("GET", "/");
    if (c.accept) {
      r.headers.add("Accept", *c.accept);
    }
    HttpResponse inner = c.inner;
    // The length describes the inner body and would be wrong after a conversion: "0100" is 6 bytes
    // with its quotes and 4 without.
    inner.headers.add("content-length", std::to_string(inner.body.size()));
    // A header unrelated to the body, which has to survive in both outcomes.
    inner.headers.add("requestid", "kept");
    const auto res = plain_text_layer(r, answering(inner));
    EXPECT_EQ(res.status, c.status);
    EXPECT_EQ(res.headers.first("content-type").value_or(""), c.content_type);
    EXPECT_EQ(res.body, c.body);
    EXPECT_EQ(res.headers.first("requestid"), "kept");
    // A converted answer drops its length; a kept one keeps it.
    EXPECT_EQ(res.headers.has("content-length"), res.body == inner.body);
  }
}

TEST(PlainTextLayer, ReadsAnswersUpToTheRequestLimit) {
  HttpRequest r = request("POST", "/api/v3/invoices");
  r.headers.add("Accept", "text/plain");
  // A JSON string of exactly 2 MiB is converted ...
  std::string big = "\"" + std::string(kPlainTextReadLimit - 2, 'a') + "\"";
  auto res = plain_text_layer(r, answering(HttpResponse::json(200, big)));
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body.size(), kPlainTextReadLimit - 2);
  // ... one byte more becomes the error answer, as JSON.
  big.insert(1, "a");
  // Created after the successful call, so the log check below covers just the answer that is too
  // long.
  ApiLogCapture log;
  res = plain_text_layer(r, answering(HttpResponse::json(200, big)));
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(res.headers.first("content-type"), "application/json");
  EXPECT_EQ(res.body, R"({"message":"Internal Server Error","modelState":[{"errors":["SDC_ERROR"],"property":"Warning"}]})");
  EXPECT_EQ(log.lines(), (std::vector<ApiLogLine>{{spdlog::level::warn, "SDC_ERROR -: Failed to read response body"}}));
  // Without text/plain nothing is read or limited.
  r.headers.remove("accept");
  // The header was added as "Accept" and removed as "accept", so names match in any case. The same
  // oversized body now passes through whole.
  EXPECT_EQ(plain_text_layer(r, answering(HttpResponse::json(200, big))).body.size(), big.size());
}

TEST(HeaderText, FirstVisibleValueOfTheName) {
  HttpHeaders h;
  h.add("Accept-Language", "sr");
  h.add("RequestID", "caf\xc3\xa9");  // not visible ASCII: skipped
  h.add("requestid", "");
  h.add("REQUESTID", "third");
  // An empty value counts as visible, so it is returned before "third" is reached.
  EXPECT_EQ(header_text(h, "requestid"), "");
  EXPECT_EQ(header_text(h, "accept-language"), "sr");
  // The whole name must match; "Accept-Language" does not answer for "accept".
  EXPECT_EQ(header_text(h, "accept"), std::nullopt);
  HttpHeaders tabbed;
  tabbed.add("requestid", "a\tb");
  tabbed.add("requestid", "x\x7f");
  // A tab inside the value does not make it unreadable, unlike the bytes outside ASCII above.
  EXPECT_EQ(header_text(tabbed, "requestid"), "a\tb");
}

}  // namespace
}  // namespace lpfr::pos_api
