// The POS API frame over real HTTP on loopback: routing answers, the five layers, the body limit and
// the endpoints' answers for states that need no card (the card states are in card_test.cpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <stdexcept>

#include "support/api_log_capture.hpp"
#include "support/http_client.hpp"
#include "served_api.hpp"

namespace lpfr::pos_api {
namespace {

using testing::ApiLogCapture;
using testing::ApiLogLine;
using testing::FakeBackend;
using testing::ServedApi;
using testing::WireRequest;
using testing::WireResponse;
using Names = std::vector<std::string>;

// No test here passes an Origin header, and the checks that use this name expect the CORS header
// to be absent from the answer.
const std::string kCors = "access-control-allow-origin";

// The header the HTTP library adds by itself (Connection: close, as the client asked).
bool library_header(const std::string& name) { return name == "keep-alive" || name == "connection"; }

// The names are sorted so that a test can compare the whole list whatever the order on the wire,
// which means expected lists must be written in alphabetical order. Comparing the list also
// catches a header nobody asked for, which a lookup by name would miss.
Names our_headers(const WireResponse& r) {
  Names out;
  for (const auto& n : r.header_names()) {
    if (!library_header(n)) {
      out.push_back(n);
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

class Http : public ::testing::Test {
 protected:
  // Shared with the server, so a test can change the state between two requests and read the
  // counters afterwards. GoogleTest builds a new fixture for each test, so the counters start
  // afresh.
  std::shared_ptr<FakeBackend> backend_ = std::make_shared<FakeBackend>();
};

TEST_F(Http, AttentionAnswersEmptyWhateverTheState) {
  ServedApi api(backend_);
  for (const std::string method : {"GET", "HEAD"}) {
    const auto r = testing::exchange(api.port(), WireRequest{method, "/api/v3/attention", {}, {}, true});
    ASSERT_TRUE(r.error.empty()) << r.error;
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "");
    // No content-type is expected, since there is no body to describe.
    EXPECT_EQ(our_headers(r), (Names{"content-length"}));
    EXPECT_FALSE(r.header(kCors).has_value());
    EXPECT_EQ(r.header("content-length"), "0");
  }
  // The endpoint must answer without a command to the card, so it can be polled cheaply.
  EXPECT_EQ(backend_->card_commands, 0);
}

TEST_F(Http, StatusOfCapitalPathIsServedAndLoggedAsSent) {
  // Created before the server and therefore destroyed after it, so the capture is still there
  // while the server's thread winds down.
  ApiLogCapture log;
  ServedApi api(backend_);
  const auto r = testing::get(api.port(), "/API/V3/STATUS");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("content-type"), "application/json");
  // Compared as one text, so the order of the keys and the compact form are fixed as well as the
  // values. With the backend in its starting state, gsc carries 1300 and 1500, the codes that
  // environment-parameters gives for the same state.
  EXPECT_EQ(r.body,
            R"({"cardConnected":false,"isPinRequired":true,"auditRequired":false,)"
            R"("sdcDateTime":"2025-03-01T09:30:00.125+00:00","lastInvoiceNumber":"","protocolVersion":"1.0.0.0",)"
            R"("secureElementVersion":"","hardwareVersion":"1.0.0","softwareVersion":"1.0.0","mssc":[],)"
            R"("gsc":["1300","1500","0210"],"deviceSerialNumber":"MRC-0001","make":"QORM media","model":"Torvik",)"
            R"("supportedLanguages":["sr-Cyrl-RS","en-US"],"uid":"","taxCoreApi":""})");
  EXPECT_EQ(our_headers(r), (Names{"content-length", "content-type"}));
  const auto lines = log.lines();
  // Counts lines of any level, so a second line for the same request fails the test.
  ASSERT_EQ(lines.size(), 1U);
  EXPECT_EQ(lines[0].level, spdlog::level::info);
  // regex_match needs the whole text to match, so nothing may follow "ms"; the duration is the one
  // part left open.
  EXPECT_TRUE(std::regex_match(lines[0].text, std::regex("GET /API/V3/STATUS \u2192 200 in [0-9]+ms"))) << lines[0].text;
}

TEST_F(Http, AbsoluteFormTargetsAreRoutedByTheirPath) {
  ApiLogCapture log;
  ServedApi api(backend_);
  // The request line carries a full URL here. Scheme, host and port must play no part in routing,
  // and the log line goes straight from the path to the arrow, so the query x=1 is not logged
  // while the capitals are kept.
  const auto r = testing::get(api.port(), "http://127.0.0.1:" + std::to_string(api.port()) + "/API/V3/ATTENTION?x=1");
  EXPECT_EQ(r.status, 200);
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1U);
  EXPECT_TRUE(lines[0].text.starts_with("GET /API/V3/ATTENTION \u2192 200 in ")) << lines[0].text;
}

TEST_F(Http, HeadOfStatusHasNoBody) {
  ServedApi api(backend_);
  const auto r = testing::exchange(api.port(), WireRequest{"HEAD", "/api/v3/status", {}, {}, true});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "");
  // HEAD keeps the content type that GET gives and drops just the body.
  EXPECT_EQ(r.header("content-type"), "application/json");
  EXPECT_FALSE(r.header(kCors).has_value());
}

TEST_F(Http, UnknownPathsAre404WithEmptyBody) {
  ApiLogCapture log;
  ServedApi api(backend_);
  // A trailing slash makes a different path: /api/v3/status is served, /api/v3/status/ is not. An
  // invoice path with an empty id, or with two segments after it, matches no route either.
  for (const std::string target :
       {"/api/v3/tax-rates", "/api/v3/status/", "/api/v3/invoices/", "/", "/api/v3/invoices/a/b", "/static/../x"}) {
    SCOPED_TRACE(target);
    const auto r = testing::get(api.port(), target, {{"RequestId", "r-404"}});
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, "");
    // The id the client sent comes back even when no route was found, and no content-type goes
    // with the empty body.
    EXPECT_EQ(our_headers(r), (Names{"content-length", "requestid"}));
    EXPECT_EQ(r.header("requestid"), "r-404");
  }
  const auto warns = log.at(spdlog::level::warn);
  // One warning for each target in the list above, so this number has to change with the list.
  ASSERT_EQ(warns.size(), 6U);
  EXPECT_TRUE(warns[0].text.starts_with("GET /api/v3/tax-rates \u2192 404 in ")) << warns[0].text;
}

TEST_F(Http, WrongMethodsAre405WithAllow) {
  ApiLogCapture log;
  ServedApi api(backend_);
  // The allow text is compared exactly, so the order of the methods and the missing space after
  // the comma matter.
  struct Case {
    std::string method;
    std::string target;
    std::string allow;
  };
  // The OPTIONS rows carry no Origin, so they are treated as any wrong method and not as a
  // preflight. The row in capitals shows that the path is matched without regard to case before
  // the method is judged.
  const std::vector<Case> cases = {
      {"POST", "/api/v3/status", "GET,HEAD"},
      {"GET", "/api/v3/invoices", "POST"},
      {"OPTIONS", "/api/v3/invoices", "POST"},
      {"OPTIONS", "/api/v3/status", "GET,HEAD"},
      {"PUT", "/api/v3/pin", "POST"},
      {"DELETE", "/api/v3/attention", "GET,HEAD"},
      {"PATCH", "/API/V3/PIN", "POST"},
      {"TRACE", "/api/v3/status", "GET,HEAD"},
      {"POST", "/api/v3/invoices/AbC", "GET,HEAD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    const auto r = testing::exchange(api.port(), WireRequest{c.method, c.target, {{"requestid", "r-405"}}, {}, true});
    EXPECT_EQ(r.status, 405);
    EXPECT_EQ(r.body, "");
    EXPECT_EQ(r.header("allow"), c.allow);
    EXPECT_FALSE(r.header(kCors).has_value());
    EXPECT_EQ(r.header("requestid"), "r-405");
    EXPECT_EQ(our_headers(r), (Names{"allow", "content-length", "requestid"}));
  }
  // Counted before the FOO request below, whose own line would otherwise make it one more than the
  // cases.
  EXPECT_EQ(log.at(spdlog::level::warn).size(), cases.size());

  // A method of no route's, written as any other.
  const auto r = testing::exchange(api.port(), WireRequest{"FOO", "/api/v3/pin", {{"requestid", "r-405"}}, {}, true});
  EXPECT_EQ(r.status, 405);
  EXPECT_EQ(r.header("allow"), "POST");
  EXPECT_FALSE(r.header(kCors).has_value());
  EXPECT_EQ(r.header("requestid"), "r-405");
}

TEST_F(Http, RequestIdIsEchoedOnEveryAnswerAndOnlyWhenSent) {
  ServedApi api(backend_);
  // The header's name is found whatever its case, while the value keeps its capitals and its inner
  // space.
  EXPECT_EQ(testing::get(api.port(), "/api/v3/attention", {{"RequestID", "AbC 1"}}).header("requestid"), "AbC 1");
  const auto refused = testing::get(api.port(), "/api/v3/environment-parameters", {{"requestid", "e-1"}});
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.header("requestid"), "e-1");
  EXPECT_FALSE(testing::get(api.port(), "/api/v3/attention").header("requestid").has_value());
  // The first of two values.
  EXPECT_EQ(testing::get(api.port(), "/api/v3/attention", {{"requestid", "one"}, {"requestid", "two"}}).header("requestid"),
            "one");
}

TEST_F(Http, EnvironmentParametersRefusalsAreErrorBodies) {
  ServedApi api(backend_);
  auto r = testing::get(api.port(), "/api/v3/environment-parameters");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.header("content-type"), "application/json");
  EXPECT_EQ(r.body, R"({"message":"Bad Request","modelState":[{"errors":["1300"],"property":"Warning"}]})");
  // Each step removes one reason for refusal on the same running server, which shows the order of
  // the checks: first the card (1300), then the PIN (1500), then the stored configuration (2400).
  backend_->present = true;
  r = testing::get(api.port(), "/api/v3/environment-parameters");
  EXPECT_EQ(r.body, R"({"message":"Bad Request","modelState":[{"errors":["1500"],"property":"Warning"}]})");
  backend_->pin_verified = true;
  r = testing::get(api.port(), "/api/v3/environment-parameters");
  EXPECT_EQ(r.body, R"({"message":"Bad Request","modelState":[{"errors":["2400"],"property":"Warning"}]})");
  // Two fields are set and the others left at their defaults; the answer must still write those as
  // empty strings, not leave them out.
  Configuration c;
  c.organization_name = "Org";
  c.supported_languages = {"en-US"};
  backend_->configuration = c;
  r = testing::get(api.port(), "/api/v3/environment-parameters");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body,
            R"({"organizationName":"Org","serverTimeZone":"","street":"","city":"","country":"",)"
            R"("environmentName":"","logo":"","ntpServer":"","supportedLanguages":["en-US"],)"
            R"("endpoints":{"root":"","taxCoreApi":"","taxpayerAdminPortal":"","vsdc":""}})");
}

TEST_F(Http, PinBodyFormsAllReachTheConnectFlowAsTheSameDigits) {
  ServedApi api(backend_);
  // Bare digits, digits amid white space, a JSON string, and an object whose key may be in either
  // case and whose value may be a string or a number.
  const std::vector<std::string> bodies = {"1234", "  \r\n1234\n ", "\"1234\"", "1234", R"({"pin":"1234"})",
                                           R"({"PIN":1234})"};
  for (const auto& body : bodies) {
    SCOPED_TRACE(body);
    const auto r = testing::post(api.port(), "/api/v3/pin", body);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("content-type"), "application/json");
    // The quotes belong to the body: without an Accept of text/plain the code is sent as a JSON
    // string.
    EXPECT_EQ(r.body, "\"0100\"");
  }
  // Comparing the whole list proves that each body led to one connect attempt, with quotes, spaces
  // and object stripped.
  EXPECT_EQ(backend_->pins_seen, std::vector<std::string>(bodies.size(), "1234"));
}

TEST_F(Http, PinRefusals) {
  ServedApi api(backend_);
  // No PIN can be read from these bodies, so they get 400. In the third one, 0xC3 opens a two-byte
  // UTF-8 sequence that 0x28 cannot continue; the others are empty or have the value missing, null
  // or of the wrong type.
  for (const std::string body : {"", "   ", "\xc3\x28", R"({"code":"1234"})", R"({"pin":null})", R"({"pin":true})",
                                  R"({"pin":[1]})"}) {
    SCOPED_TRACE(body);
    const auto r = testing::post(api.port(), "/api/v3/pin", body);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, R"({"message":"Bad Request","modelState":[{"errors":["2806"],"property":"Warning"}]})");
  }
  // These do read as a value but not as four digits, so the answer is 423 instead of 400. "1234.0"
  // is not rounded to 1234, and a string of four spaces has the right length but no digits.
  for (const std::string body : {"12345", "123", "12a4", "12.5", "1234.0", "\"    \""}) {
    SCOPED_TRACE(body);
    const auto r = testing::post(api.port(), "/api/v3/pin", body);
    EXPECT_EQ(r.status, 423);
    EXPECT_EQ(r.body, "\"2100\"");
  }
  // Checked after both groups: a malformed PIN must be turned away before the card sees it, or it
  // could cost one of the card's tries.
  EXPECT_EQ(backend_->connects, 0);
  EXPECT_EQ(backend_->card_commands, 0);
}

TEST_F(Http, PlainTextClientsGetBareCodes) {
  ServedApi api(backend_);
  const std::vector<std::pair<std::string, std::string>> text = {{"Accept", "text/plain"}};
  auto r = testing::post(api.port(), "/api/v3/pin", "", text);
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.header("content-type"), "text/plain; charset=utf-8");
  // For the PIN endpoint the plain form is the code alone, in place of the whole error object that
  // JSON clients get for the same refusal.
  EXPECT_EQ(r.body, "2806");
  r = testing::post(api.port(), "/api/v3/pin", "1234", text);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("content-type"), "text/plain; charset=utf-8");
  EXPECT_EQ(r.body, "0100");
  r = testing::post(api.port(), "/api/v3/pin", "99", text);
  EXPECT_EQ(r.status, 423);
  EXPECT_EQ(r.body, "2100");
  r = testing::get(api.port(), "/api/v3/status", text);
  // The status answer has no plain form, so it stays JSON whatever Accept says.
  EXPECT_EQ(r.header("content-type"), "application/json");
  EXPECT_TRUE(r.body.starts_with("{\"cardConnected\":false,"));
  r = testing::get(api.port(), "/api/v3/attention", text);
  EXPECT_EQ(r.body, "");
  EXPECT_FALSE(r.header("content-type").has_value());
  // The media type is compared with its case, so capitals fall back to the JSON form.
  r = testing::post(api.port(), "/api/v3/pin", "1234", {{"Accept", "TEXT/PLAIN"}});
  EXPECT_EQ(r.body, "\"0100\"");
  EXPECT_EQ(r.header("content-type"), "application/json");
}

TEST_F(Http, BodyLimitIsTwoMebibytes) {
  ServedApi api(backend_);
  // Exactly the limit is read (and is no PIN of four digits) ...
  auto r = testing::post(api.port(), "/api/v3/pin", std::string(kMaxRequestBody, '7'), {{"requestid", "big"}});
  // A 423 can come from the handler alone, so it proves that the full body passed the limit and
  // was judged as a PIN.
  EXPECT_EQ(r.status, 423);
  EXPECT_EQ(r.body, "\"2100\"");
  // ... one byte more is refused before the handler runs, through every layer.
  ApiLogCapture log;
  r = testing::post(api.port(), "/api/v3/pin", std::string(kMaxRequestBody + 1, '7'), {{"requestid", "bigger"}});
  EXPECT_EQ(r.status, 413);
  EXPECT_EQ(r.header("content-type"), "text/plain; charset=utf-8");
  // This refusal is fixed plain text, not the JSON error form, though the request asked for no
  // text.
  EXPECT_EQ(r.body, "Failed to buffer the request body: length limit exceeded");
  EXPECT_FALSE(r.header(kCors).has_value());
  EXPECT_EQ(r.header("requestid"), "bigger");
  // Captured from after the first answer on, so the one warning expected is that of the 413.
  const auto warns = log.at(spdlog::level::warn);
  ASSERT_EQ(warns.size(), 1U);
  EXPECT_TRUE(warns[0].text.starts_with("POST /api/v3/pin \u2192 413 in ")) << warns[0].text;
  EXPECT_EQ(backend_->connects, 0);
  // A route that takes no body answers its routing answer, whatever the body.
  r = testing::post(api.port(), "/api/v3/status", std::string(kMaxRequestBody + 1, '7'));
  // The method is judged before the size of the body, hence 405 and not 413.
  EXPECT_EQ(r.status, 405);
  EXPECT_EQ(r.header("allow"), "GET,HEAD");
}

TEST_F(Http, InvoiceRoutesKeepTheirSeam) {
  // The handlers below hold references to these locals. They are declared before the server, so
  // they outlive it.
  std::vector<std::string> seen;
  std::mutex m;
  InvoiceRoutes routes;
  routes.post_invoice = [&](const HttpRequest& req, const std::optional<std::string>& id) -> HandlerResult {
    // Handlers run outside the test's own thread, so writes to the list are serialized.
    std::lock_guard l(m);
    // "-" stands for a route without an id, which keeps it apart from an id that is empty.
    seen.push_back("POST " + req.target + " " + id.value_or("-") + " " + req.body);
    return HttpResponse::json(200, "{}");
  };
  routes.get_invoice = [&](const HttpRequest& req, const std::optional<std::string>& id) -> HandlerResult {
    std::lock_guard l(m);
    seen.push_back("GET " + req.target + " " + id.value_or("-"));
    // The text given here must not reach the client: the body checked below has the general "Not
    // Found" and the code.
    return tl::unexpected(ApiError::with_status(404, "404", "No invoice found for RequestId: " + id.value_or("")));
  };
  ServedApi api(backend_, routes);
  EXPECT_EQ(testing::post(api.port(), "/API/V3/INVOICES", "{\"x\":1}").status, 200);
  // The handler sees the fixed part of the path in lower case, whereas the id AbC-9 and the query
  // keep their spelling.
  const auto r = testing::get(api.port(), "/Api/V3/Invoices/AbC-9?Lang=SR&x=");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, R"({"message":"Not Found","modelState":[{"errors":["404"],"property":"Warning"}]})");
  // %41 is an encoded "A". The handler receives "%41b" as it was sent, so decoding the id is left
  // to the handler.
  EXPECT_EQ(testing::get(api.port(), "/api/v3/invoices/%41b").status, 404);
  EXPECT_EQ(seen, (std::vector<std::string>{"POST /api/v3/invoices - {\"x\":1}",
                                            "GET /api/v3/invoices/AbC-9?Lang=SR&x= AbC-9",
                                            "GET /api/v3/invoices/%41b %41b"}));
}

TEST_F(Http, InvoiceRoutesWithoutHandlersAnswerAnError) {
  // Both handlers are left unset. The route still exists, so the request ends in a 500 in the
  // error form and not in a 404.
  ServedApi api(backend_);
  const auto r = testing::post(api.port(), "/api/v3/invoices", "{}");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, R"({"message":"Internal Server Error","modelState":[{"errors":["SDC_ERROR"],"property":"Warning"}]})");
}

TEST_F(Http, AFailingHandlerAnswersTheErrorFormWithoutItsText) {
  InvoiceRoutes routes;
  routes.post_invoice = [](const HttpRequest&, const std::optional<std::string>&) -> HandlerResult {
    // An exception that leaves a handler must not end the server's thread; the client gets the
    // same 500 as for a missing handler.
    throw std::runtime_error("secret internals at line 42");
  };
  ApiLogCapture log;
  ServedApi api(backend_, routes);
  const auto r = testing::post(api.port(), "/api/v3/invoices", "{}");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, R"({"message":"Internal Server Error","modelState":[{"errors":["SDC_ERROR"],"property":"Warning"}]})");
  EXPECT_FALSE(r.header(kCors).has_value());
  const auto warns = log.at(spdlog::level::warn);
  // The first warning carries the exception's text, which the answer leaves out; the text of the
  // second is not compared.
  ASSERT_EQ(warns.size(), 2U);
  EXPECT_EQ(warns[0].text, "SDC_ERROR -: internal error: secret internals at line 42");
}

TEST_F(Http, NoRangeAnswers) {
  ServedApi api(backend_);
  // If ranges were honoured, the answer would be a 206 with the first four characters, {"ca,
  // instead of the whole status.
  const auto ranged = testing::get(api.port(), "/api/v3/status", {{"Range", "bytes=0-3"}});
  EXPECT_EQ(ranged.status, 200);
  EXPECT_TRUE(ranged.body.starts_with("{\"cardConnected\":false")) << ranged.body;
  EXPECT_FALSE(ranged.header("accept-ranges").has_value());
}

TEST_F(Http, RequestsOnSeveralConnectionsAreServedAtOnce) {
  ServedApi api(backend_);
  // Shows that the server answers before any thread is started. A fatal failure returns from the
  // test, and doing so with unjoined threads would terminate the program.
  ASSERT_EQ(testing::get(api.port(), "/api/v3/status").status, 200);
  std::vector<std::thread> clients;
  // The clients count successes instead of asserting on their own threads; the counter is atomic
  // because 16 of them raise it.
  std::atomic<int> ok{0};
  for (int i = 0; i < 16; ++i) {
    clients.emplace_back([&] {
      for (int k = 0; k < 10; ++k) {
        if (testing::get(api.port(), "/api/v3/status").status == 200) {
          ++ok;
        }
      }
    });
  }
  for (auto& t : clients) {
    t.join();
  }
  // 16 clients with 10 requests each, read after all have been joined.
  EXPECT_EQ(ok, 160);
}

}  // namespace
}  // namespace lpfr::pos_api
