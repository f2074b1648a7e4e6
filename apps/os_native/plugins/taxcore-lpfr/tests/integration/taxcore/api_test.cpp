// g++ 12 at -O2 reports the disengaged std::optional<std::vector<Command>> members of the brace-built
// case tables below as maybe-uninitialized (a known false positive of its optional payload tracking).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "taxcore/taxcore_api.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "log_capture.hpp"
#include "support/taxcore_sim.hpp"

namespace lpfr {
namespace {

using namespace std::chrono_literals;
using testing::Pki;
using testing::run_sync;
using testing::Sim;
using testing::TaxcoreLogCapture;
using Headers = std::vector<std::pair<std::string, std::string>>;

// The punctuation is part of the test: expected header lists hold this string unchanged, so a
// client that escaped or trimmed the token would fail the comparison.
constexpr const char* kToken = "tok-1.A/b+c=";
// The parsed form of kQueuedJson below. The two must agree field by field, because tests queue the
// JSON at the double and compare what the client returns with this value.
const Command kQueued{"cmd-7", 8, "cGF5bG9hZA==", "TVKSIM01"};
constexpr const char* kQueuedJson = R"({"commandId":"cmd-7","type":8,"payload":"cGF5bG9hZA==","uid":"TVKSIM01"})";

// Gives each test a fresh set of certificates and a client that trusts their CA. The client
// settings sit behind a free function and not in the fixture, so whatever a test sets through
// trust() holds for every later call until it is set again or TearDown resets it.
class TaxcoreApi : public ::testing::Test {
 protected:
  void SetUp() override {
    // A proxy of the machine's environment must not carry the calls to the double on loopback.
    setenv("NO_PROXY", "127.0.0.1", 1);
    // A fatal failure here keeps the test body from running, so no test goes on with an empty
    // pki_. TearDown still runs.
    auto pki = testing::test_pki();
    ASSERT_TRUE(pki) << "the test PKI could not be made (scripts/fixtures/make-card-pki)";
    pki_ = *pki;
    trust(pki_.file("ca.pem"), 5s, 15s);
  }
  // Default settings drop the test CA and the timeouts, which would otherwise stay in force for
  // tests that run later in this process.
  void TearDown() override { taxcore_api::set_client_settings({}); }

  // Replaces the client settings as a whole. Without a bundle ca_bundle stays unset, which
  // UntrustedOrWrongNameServerFailsEveryCall uses to check against the system store. The two
  // timeouts are separate limits: one for setting up the connection, one for the whole call.
  static void trust(std::optional<std::string> bundle, std::chrono::milliseconds connect,
                    std::chrono::milliseconds total) {
    taxcore_api::ClientSettings s;
    s.ca_bundle = std::move(bundle);
    s.connect_timeout = connect;
    s.total_timeout = total;
    taxcore_api::set_client_settings(s);
  }

  // Needs pki_ from SetUp. The double it returns already knows kToken and has one queued command,
  // so a test that scripts nothing still gets useful answers from the calls that carry a token.
  Sim start(Sim::Options o = {}) {
    auto s = Sim::start(pki_, std::move(o));
    if (!s) {
      // The ASSERT macros return void and cannot be used in a function that returns a value. This
      // marks the test as failed and lets it run on with a default Sim.
      ADD_FAILURE() << "no TaxCore double";
      return Sim{};
    }
    s->live_token(kToken);
    s->queue("cmd-7", kQueuedJson);
    // The double is moved out of the holder to the caller, who then owns it; it lives as long as
    // the caller's variable.
    return std::move(*s);
  }

  Pki pki_;
};

// What a call gave: "ok", or the error's kind and display text.
struct Outcome {
  // Empty on success. An expected kind therefore never equals the outcome of a call that wrongly
  // succeeded, and the comparison fails with "ok" as its message.
  std::optional<LpfrError::Kind> kind;
  std::string display = "ok";
};

// Drops the value of a successful result, so that calls with different result types fit the single
// Call signature and can stand in one table.
template <class T>
Outcome outcome(const Result<T>& r) {
  if (r) {
    return {};
  }
  return Outcome{r.error().kind(), r.error().display()};
}

// One of the seven calls, run against the base URL given.
using Call = std::function<Outcome(const std::string& base)>;

// The name is only for the failure trace; the call takes the base URL at run time, because each
// double has its own address.
struct NamedCall {
  const char* name;
  Call call;
};

// The list is kept by hand: a call added to the API is covered by the server certificate test only
// once it has an entry here. Arguments are minimal, since that test expects every call to fail
// before a request is sent.
std::vector<NamedCall> all_calls() {
  return {
      {"tax rates", [](const std::string& b) { return outcome(run_sync(taxcore_api::get_tax_rates(b))); }},
      {"environments", [](const std::string& b) { return outcome(run_sync(taxcore_api::get_environments(b))); }},
      {"init commands",
       [](const std::string& b) { return outcome(run_sync(taxcore_api::get_init_commands(b, kToken))); }},
      {"audit package",
       [](const std::string& b) {
         return outcome(run_sync(taxcore_api::submit_audit_package(b, kToken, AuditPackage{"k", "i", "p"})));
       }},
      {"audit request",
       [](const std::string& b) {
         return outcome(
             run_sync(taxcore_api::submit_audit_request_payload(b, kToken, AuditProofRequest{"ARP", 1, 2})));
       }},
      {"online status",
       [](const std::string& b) { return outcome(run_sync(taxcore_api::notify_online_status(b, kToken, true))); }},
      {"command processed",
       [](const std::string& b) {
         return outcome(run_sync(taxcore_api::notify_command_processed(b, kToken, "c1", true)));
       }},
  };
}

// All cases run against one double. Each makes one call, checks the parsed value, and then the
// loop compares the request the double logged with the expected method, target, headers and body.
TEST_F(TaxcoreApi, EachCallSendsItsRequestAndReadsItsAnswer) {
  Sim sim = start();
  // The port belongs in the Host header because it is not the default one for https; OnPort443
  // shows the header without it.
  const std::string host = "127.0.0.1:" + std::to_string(sim.https_port());
  const std::string base = sim.base_url();
  // Tax rates and environments are asked without a token. The lists are compared whole and in
  // order, so one header more, such as a User-Agent, or a changed order fails the case.
  const Headers plain{{"Host", host}, {"Accept", "application/json"}};
  const Headers with_token{{"Host", host},
                           {"TaxCoreAuthenticationToken", kToken},
                           {"Accept", "application/json"},
                           {"Content-Type", "application/json"}};
  // Content-Length comes last and counts the bytes of the body: 4 for "true", 5 for "false", 51
  // for the audit package JSON below. A change to a body in the table needs its length changed
  // too.
  const auto with_body = [&](std::size_t length) {
    Headers h = with_token;
    h.emplace_back("Content-Length", std::to_string(length));
    return h;
  };

  struct Case {
    const char* name;
    std::function<void()> call;  // runs the call and checks its value
    const char* method;
    std::string target;
    Headers headers;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"tax rates, base with one slash: nothing removed",
       [&] {
         // Tax rates takes the base as given and appends its path, so a base ending in one slash
         // gives "//api/v3/tax-rates". The token calls below strip trailing slashes first; the
         // different targets are expected and pinned here.
         auto r = run_sync(taxcore_api::get_tax_rates(base + "/"));
         ASSERT_TRUE(r) << r.error().display();
         EXPECT_EQ(r->current_tax_rates.group_id, 7u);
         ASSERT_EQ(r->all_tax_rates.size(), 1u);
         ASSERT_EQ(r->current_tax_rates.tax_categories.size(), 1u);
         EXPECT_EQ(r->current_tax_rates.tax_categories[0].tax_rates.size(), 2u);
       },
       "GET", "//api/v3/tax-rates", plain, ""},
      {"environments",
       [&] {
         auto r = run_sync(taxcore_api::get_environments(base));
         ASSERT_TRUE(r) << r.error().display();
         EXPECT_EQ(*r, (std::vector<Environment>{{"Sandbox", "https://127.0.0.1/", "TaxCore double", "sandbox"}}));
       },
       "GET", "/api/v3/environments", plain, ""},
      {"initialization commands, base with three slashes: all removed",
       [&] {
         // Three slashes show that the stripping repeats until none is left: "///" still ends in
         // "/api/v3/sdc/commands".
         auto r = run_sync(taxcore_api::get_init_commands(base + "///", kToken));
         ASSERT_TRUE(r) << r.error().display();
         EXPECT_EQ(*r, std::vector<Command>{kQueued});
       },
       "GET", "/api/v3/sdc/commands", with_token, ""},
      {"audit package",
       [&] {
         auto r = run_sync(taxcore_api::submit_audit_package(base + "/", kToken,
                                                             AuditPackage{"a2V5", "aXY=", "cGF5bG9hZA=="}));
         ASSERT_TRUE(r) << r.error().display();
         EXPECT_EQ(*r, (AuditDataStatus{4, std::nullopt}));
       },
       "POST", "/api/v3/sdc/audit", with_body(51), R"({"key":"a2V5","iv":"aXY=","payload":"cGF5bG9hZA=="})"},
      {"audit request payload",
       [&] {
         auto r = run_sync(
             taxcore_api::submit_audit_request_payload(base, kToken, AuditProofRequest{"QVJQ", 1234, 5000000}));
         ASSERT_TRUE(r) << r.error().display();
       },
       "POST", "/api/v3/sdc/audit-proof", with_body(57), R"({"auditRequestPayload":"QVJQ","sum":1234,"limit":5000000})"},
      {"online status true",
       [&] {
         auto r = run_sync(taxcore_api::notify_online_status(base + "/", kToken, true));
         ASSERT_TRUE(r) << r.error().display();
         EXPECT_EQ(*r, std::vector<Command>{kQueued});
       },
       "PUT", "/api/v3/sdc/status", with_body(4), "true"},
      {"online status false",
       [&] {
         auto r = run_sync(taxcore_api::notify_online_status(base, kToken, false));
         ASSERT_TRUE(r) << r.error().display();
       },
       "PUT", "/api/v3/sdc/status", with_body(5), "false"},
      {"command processed: the id is one encoded path segment",
       [&] {
         // Left raw, the slashes would split the id into several segments, "?" would begin a query
         // and "#" a fragment. The space becomes %20, each slash %2F, CR and LF %0D%0A, and the
         // two UTF-8 bytes of the last letter %C3%84. The dots stay, because the id as a whole is
         // not "..".
         auto r = run_sync(taxcore_api::notify_command_processed(base, kToken, "a b/../?x#%\r\nÄ", false));
         ASSERT_TRUE(r) << r.error().display();
       },
       "PUT", "/api/v3/sdc/commands/a%20b%2F..%2F%3Fx%23%25%0D%0A%C3%84", with_body(5), "false"},
      {"command processed: unreserved characters stay",
       [&] {
         auto r = run_sync(taxcore_api::notify_command_processed(base + "//", kToken, "Cmd-1._~9", true));
         ASSERT_TRUE(r) << r.error().display();
       },
       "PUT", "/api/v3/sdc/commands/Cmd-1._~9", with_body(4), "true"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The log grows over the whole test, so the size before the call is what shows that this case
    // sent exactly one request, without a retry or a redirect.
    const std::size_t before = sim.log().size();
    // An ASSERT inside the lambda leaves only the lambda. The request checks below still run and
    // show what was sent even when the returned value was wrong.
    c.call();
    const auto log = sim.log();
    ASSERT_EQ(log.size(), before + 1) << "exactly one request per call";
    const auto& got = log.back();
    EXPECT_EQ(got.method, c.method);
    EXPECT_EQ(got.target, c.target);
    EXPECT_EQ(got.headers, c.headers);
    EXPECT_EQ(got.body, c.body);
    // The caller is identified by the token header alone; no client certificate is presented on
    // these calls.
    EXPECT_EQ(got.client_cert, "none");
  }
}

// Each case scripts one endpoint of the double to misbehave and checks which kind of error the
// caller sees. The error texts are pinned exactly where the client composes them, and left open
// where only the kind matters.
TEST_F(TaxcoreApi, RefusalsAndOddAnswers) {
  Sim sim = start();
  const std::string base = sim.base_url();
  struct Case {
    const char* name;
    const char* endpoint;
    const char* mode;
    int status;
    std::string body;
    Call call;
    LpfrError::Kind kind;  // of the expected failure
    std::string display;   // exact; empty: only the kind is checked
  };
  const auto online = [](const std::string& b) {
    return outcome(run_sync(taxcore_api::notify_online_status(b, kToken, true)));
  };
  const auto rates = [](const std::string& b) { return outcome(run_sync(taxcore_api::get_tax_rates(b))); };
  const auto envs = [](const std::string& b) { return outcome(run_sync(taxcore_api::get_environments(b))); };
  const auto init = [](const std::string& b) { return outcome(run_sync(taxcore_api::get_init_commands(b, kToken))); };
  const auto processed = [](const std::string& b) {
    return outcome(run_sync(taxcore_api::notify_command_processed(b, kToken, "c1", true)));
  };
  const auto proof = [](const std::string& b) {
    return outcome(run_sync(taxcore_api::submit_audit_request_payload(b, kToken, AuditProofRequest{"P", 1, 2})));
  };
  using K = LpfrError::Kind;
  // The same parser message reaches callers in two forms. Online status reports it bare with kind
  // Json, while tax rates puts "error decoding response body: " before it and reports kind Http.
  const std::string eof = "EOF while parsing a value at line 1 column 0";
  // A refusal keeps its status even if its body cannot be read: a 500 cut short ends in "Unknown
  // error", while a 200 cut short is an Http failure. Bytes that are not UTF-8 become U+FFFD, one
  // for each broken sequence: FF, the lone C3 and the unfinished E2 82 give three. Online status
  // leaves the body out of its refusal text; the other calls append it after " - ".
  const std::vector<Case> cases = {
      {"online status 204", "status", "answer", 204, "", online, K::Json, eof},
      {"online status 200 empty", "status", "answer", 200, "", online, K::Json, eof},
      {"online status 200 not JSON", "status", "answer", 200, "<html>", online, K::Json, ""},
      {"online status 500", "status", "answer", 500, "boom", online, K::SmartcardError,
       "Smartcard error: HTTP request failed with status: 500 Internal Server Error"},
      {"online status 200, body cut short", "status", "truncate", 200, "[", online, K::Http, ""},
      {"tax rates 503", "tax-rates", "answer", 503, "down for maintenance", rates, K::SmartcardError,
       "Smartcard error: Tax rates request failed with status: 503 Service Unavailable - down for maintenance"},
      {"tax rates 599", "tax-rates", "answer", 599, "x", rates, K::SmartcardError,
       "Smartcard error: Tax rates request failed with status: 599 <unknown status code> - x"},
      {"tax rates 500, error body cut short", "tax-rates", "truncate", 500, "partial", rates, K::SmartcardError,
       "Smartcard error: Tax rates request failed with status: 500 Internal Server Error - Unknown error"},
      {"tax rates 500, error body not UTF-8", "tax-rates", "answer", 500, "\xFF\xC3 ok\xE2\x82", rates,
       K::SmartcardError,
       "Smartcard error: Tax rates request failed with status: 500 Internal Server Error - "
       "\xEF\xBF\xBD\xEF\xBF\xBD ok\xEF\xBF\xBD"},
      {"tax rates 200 not JSON", "tax-rates", "answer", 200, "garbage", rates, K::Http, ""},
      {"tax rates 200 empty", "tax-rates", "answer", 200, "", rates, K::Http,
       "error decoding response body: " + eof},
      {"environments 404", "environments", "answer", 404, "", envs, K::SmartcardError,
       "Smartcard error: Environments request failed with status: 404 Not Found - "},
      {"environments 200 an object", "environments", "answer", 200, "{}", envs, K::Http, ""},
      {"init commands 401", "commands", "answer", 401, "no token", init, K::SmartcardError,
       "Smartcard error: Get initialization commands request failed with status: 401 Unauthorized - no token"},
      {"init commands 200 garbage", "commands", "answer", 200, "[{]", init, K::Http, ""},
      {"command processed 500", "command", "answer", 500, "x", processed, K::SmartcardError,
       "Smartcard error: HTTP request failed with status: 500 Internal Server Error - x"},
      {"audit request 400", "audit-proof", "answer", 400, "bad ARP", proof, K::SmartcardError,
       "Smartcard error: HTTP request failed with status: 400 Bad Request - bad ARP"},
      {"tax rates, connection dropped", "tax-rates", "drop", 0, "", rates, K::Http, ""},
      {"online status, garbage instead of HTTP", "status", "raw", 0, "\x16\x03garbage\r\n\r\n", online, K::Http, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim.script(c.endpoint, c.mode, c.status, c.body);
    const Outcome got = c.call(base);
    EXPECT_EQ(got.kind, c.kind) << got.display;
    if (!c.display.empty()) {
      EXPECT_EQ(got.display, c.display);
    }
  }
}

// An empty list is a valid answer with no commands, unlike an empty body, which
// RefusalsAndOddAnswers expects to fail as Json.
TEST_F(TaxcoreApi, OnlineStatusWithAnEmptyListAndSuccessWithoutBody) {
  Sim sim = start();
  sim.script("status", "answer", 200, "[]");
  auto r = run_sync(taxcore_api::notify_online_status(sim.base_url(), kToken, false));
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_TRUE(r->empty());
  // The body of a successful report is not read, so an answer cut short does not matter.
  sim.script("command", "truncate", 200, "{");
  auto p = run_sync(taxcore_api::notify_command_processed(sim.base_url(), kToken, "c1", true));
  EXPECT_TRUE(p) << p.error().display();
}

// The result is an error only if no verdict was reached. A 400, a 422 and even a 200 that cannot
// be parsed all come back as a successful Result holding AuditDataStatus::rejected(), so callers
// must look at the status and not just at whether the call succeeded.
TEST_F(TaxcoreApi, AuditPackageAnswers) {
  Sim sim = start();
  struct Case {
    const char* name;
    int status;
    std::string body;
    AuditDataStatus expected;
    std::string warn_prefix;  // empty: no Warn line
  };
  // A missing field and a null field read the same, as nullopt, and neither is logged as a
  // warning. A status of the wrong type, "4" as text, makes the whole answer unreadable and so
  // counts as rejected.
  const std::vector<Case> cases = {
      {"status 4 only", 200, R"({"status":4})", {4, std::nullopt}, ""},
      {"empty object", 200, "{}", {std::nullopt, std::nullopt}, ""},
      {"nulls", 200, R"({"status":null,"commands":null})", {std::nullopt, std::nullopt}, ""},
      {"pending with commands", 200, std::string(R"({"status":1,"commands":[)") + kQueuedJson + "]}",
       {1, std::vector<Command>{kQueued}}, ""},
      {"not JSON", 200, "<html>oops</html>", AuditDataStatus::rejected(), "Could not parse audit status response: "},
      {"status as text", 200, R"({"status":"4"})", AuditDataStatus::rejected(),
       "Could not parse audit status response: invalid type: "},
      {"400", 400, "bad package", AuditDataStatus::rejected(), "Audit package rejected with status 400 Bad Request"},
      {"422", 422, "", AuditDataStatus::rejected(),
       "Audit package rejected with status 422 Unprocessable Entity"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new capture for each case, so that the counts below cover this case's lines only.
    TaxcoreLogCapture log;
    sim.script("audit", "answer", c.status, c.body);
    auto r = run_sync(taxcore_api::submit_audit_package(sim.base_url(), kToken, AuditPackage{"k", "i", "p"}));
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(*r, c.expected);
    // All warnings are collected, not just the expected one, so a second or an unrelated warning
    // fails the case as well.
    std::vector<std::string> warns;
    for (const auto& l : log.lines()) {
      if (l.level == spdlog::level::warn) {
        warns.push_back(l.text);
      }
    }
    if (c.warn_prefix.empty()) {
      EXPECT_TRUE(warns.empty()) << log.joined();
      EXPECT_EQ(log.count(spdlog::level::info, "Audit package submitted"), 1u);
    } else {
      ASSERT_EQ(warns.size(), 1u) << log.joined();
      // Only the beginning is compared, because a parse failure continues with the parser's own
      // message.
      EXPECT_TRUE(warns[0].starts_with(c.warn_prefix)) << warns[0];
    }
  }
  // A dropped connection is a transport failure, not a rejection.
  sim.script("audit", "drop", 0);
  auto dropped = run_sync(taxcore_api::submit_audit_package(sim.base_url(), kToken, AuditPackage{"k", "i", "p"}));
  ASSERT_FALSE(dropped);
  EXPECT_EQ(dropped.error().kind(), LpfrError::Kind::Http);
  const auto why = taxcore_api::unavailable(dropped.error());
  ASSERT_TRUE(why);
  // Status 0 stands for no HTTP answer at all. It still classifies as unavailable, so a dropped
  // connection and a 503 can be handled alike.
  EXPECT_EQ(why->status, 0);
}

// Statuses that say TaxCore cannot serve now are no verdict on the package: an error that names the
// status, classified as TaxCore unavailable, and no "rejected" line.
TEST_F(TaxcoreApi, UnavailableStatusesAreNoRefusalOfThePackage) {
  Sim sim = start();
  // 401 and 403 refuse the caller and not the package, so they belong here, while 400 and 422 in
  // AuditPackageAnswers are verdicts. 599 shows that a server error without a known name is
  // covered too.
  for (const int status : {401, 403, 408, 429, 500, 502, 503, 599}) {
    SCOPED_TRACE(status);
    TaxcoreLogCapture log;
    sim.script("audit", "answer", status, "later");
    auto r = run_sync(taxcore_api::submit_audit_package(sim.base_url(), kToken, AuditPackage{"k", "i", "p"}));
    ASSERT_FALSE(r);
    // The text carries both status and body; for 503 it ends in "503 Service Unavailable - later".
    EXPECT_EQ(r.error().display(), "Smartcard error: Audit package request failed with status: " +
                                       taxcore_api::status_text(status) + " - later");
    const auto why = taxcore_api::unavailable(r.error());
    ASSERT_TRUE(why);
    EXPECT_EQ(why->status, status);
    EXPECT_EQ(why->reason, "TaxCore answered " + taxcore_api::status_text(status));
    EXPECT_EQ(log.count(spdlog::level::warn, "Audit package rejected with status " + taxcore_api::status_text(status)),
              0u);
  }
  // The same reading of the other calls' refusals; a verdict status is none.
  sim.script("status", "answer", 503, "");
  auto online = run_sync(taxcore_api::notify_online_status(sim.base_url(), kToken, true));
  ASSERT_FALSE(online);
  ASSERT_TRUE(taxcore_api::unavailable(online.error()));
  EXPECT_EQ(taxcore_api::unavailable(online.error())->status, 503);
  sim.script("commands", "answer", 404, "");
  auto init = run_sync(taxcore_api::get_init_commands(sim.base_url(), kToken));
  ASSERT_FALSE(init);
  EXPECT_FALSE(taxcore_api::unavailable(init.error()));
  // A failure that arose locally, without any HTTP exchange, must not be taken for an outage. The
  // kind alone cannot decide this, since refusals by status are also reported as smartcard errors.
  EXPECT_FALSE(taxcore_api::unavailable(LpfrError::smartcard("No API URL available. Please connect first.")));
}

// "Submitted" means that an answer came, not that it was good: a 500 still logs it once although
// the call returns an error. When the connection drops, only the line written before sending
// appears.
TEST_F(TaxcoreApi, AuditRequestLogsOncePerAnsweredRequest) {
  Sim sim = start();
  TaxcoreLogCapture log;
  sim.script("audit-proof", "answer", 500, "no");
  EXPECT_FALSE(run_sync(taxcore_api::submit_audit_request_payload(sim.base_url(), kToken, {"P", 1, 2})));
  EXPECT_EQ(log.count(spdlog::level::info, "Audit request payload submitted"), 1u);
  EXPECT_EQ(log.count(spdlog::level::debug, "Audit request answered status 500 Internal Server Error"), 1u);
  // Without this the "submitted" line of the first call would still be counted, and the zero
  // expected below would fail.
  log.clear();
  sim.script("audit-proof", "drop", 0);
  auto r = run_sync(taxcore_api::submit_audit_request_payload(sim.base_url(), kToken, {"P", 1, 2}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), LpfrError::Kind::Http);
  EXPECT_EQ(log.count(spdlog::level::info, "Submitting audit request payload"), 1u);
  EXPECT_EQ(log.count(spdlog::level::info, "Audit request payload submitted"), 0u);
}

// The captured lines are compared as a complete list in order, so any added, dropped or reworded
// log line on these two calls must be changed here too.
TEST_F(TaxcoreApi, LogLinesNameNoToken) {
  Sim sim = start();
  TaxcoreLogCapture log;
  EXPECT_TRUE(run_sync(taxcore_api::get_init_commands(sim.base_url(), kToken)));
  EXPECT_TRUE(run_sync(taxcore_api::notify_command_processed(sim.base_url(), kToken, "cmd-7", true)));
  // An id cannot forge a log line of its own.
  EXPECT_TRUE(run_sync(taxcore_api::notify_command_processed(sim.base_url(), kToken, "x\r\nINFO y", false)));
  const std::vector<testing::LogLine> expected = {
      {spdlog::level::info, "Fetching initialization commands"},
      {spdlog::level::debug, "Initialization commands URL resolved"},
      {spdlog::level::info, "Initialization commands retrieved"},
      {spdlog::level::debug, "1 initialization commands"},
      {spdlog::level::info, "Notifying command processed \xE2\x80\x94 id cmd-7, success true"},
      {spdlog::level::info, "Command processed notification sent"},
      {spdlog::level::info, "Notifying command processed \xE2\x80\x94 id x\\x0D\\x0AINFO y, success false"},
      {spdlog::level::info, "Command processed notification sent"},
  };
  EXPECT_EQ(log.lines(), expected);
  // The exact list already implies this, but the check stays in force if someone later updates the
  // list to lines that contain the token.
  EXPECT_EQ(log.joined().find(kToken), std::string::npos);
}

// Covers the chain, the host name and the trust store one at a time. For each, all calls must fail
// with a transport error rather than fall back to an unverified connection.
TEST_F(TaxcoreApi, UntrustedOrWrongNameServerFailsEveryCall) {
  struct Case {
    const char* name;
    const char* cert;
    const char* key;
    bool use_test_ca;
  };
  // The third case uses the certificate that OnPort443 accepts, and changes only what the client
  // trusts. Its failure shows that the test CA counts solely because trust() names it.
  const std::vector<Case> cases = {
      {"self-signed server certificate", "untrusted.pem", "untrusted.key", true},
      {"certificate for another host name", "wrong-name.pem", "wrong-name.key", true},
      {"the test CA is not in the system store", "server.pem", "server.key", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sim sim = start({c.cert, c.key, 0});
    // Must come after start() and before the calls: it replaces the settings made in SetUp, and
    // with nullopt it takes the test CA away again.
    trust(c.use_test_ca ? std::optional(pki_.file("ca.pem")) : std::nullopt, 5s, 15s);
    for (const auto& call : all_calls()) {
      SCOPED_TRACE(call.name);
      const Outcome got = call.call(sim.base_url());
      EXPECT_EQ(got.kind, LpfrError::Kind::Http) << got.display;
      EXPECT_TRUE(got.display.starts_with("error sending request for url (")) << got.display;
    }
    // The calls fail during the handshake, so neither the token nor a body has left the client.
    // Checked once after all calls, since one logged request from any of them is enough to fail.
    EXPECT_TRUE(sim.log().empty()) << "no request may reach an unverified server";
  }
}

// Shows that each of the two timeouts works by itself. In every case one limit is much shorter
// than the other, and the measured time tells which one ended the call.
TEST_F(TaxcoreApi, StalledServerFailsWithinTheBound) {
  Sim sim = start();
  struct Case {
    const char* name;
    std::function<void()> stall;
    std::chrono::milliseconds connect;
    std::chrono::milliseconds total;
  };
  // The first two cases connect normally and are ended by the total limit of 1500 ms. In the third
  // the TCP connection may open but TLS never completes, and the connect limit of 1000 ms ends it,
  // so the handshake counts as part of connecting.
  const std::vector<Case> cases = {
      {"no answer to the request", [&] { sim.script("tax-rates", "stall", 0); }, 5000ms, 1500ms},
      {"answer only after the bound", [&] { sim.script("tax-rates", "answer", 200, "{}", 4000); }, 5000ms, 1500ms},
      {"no TLS handshake", [&] { sim.ok("HANDSHAKE stall"); }, 1000ms, 20000ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.stall();
    trust(pki_.file("ca.pem"), c.connect, c.total);
    // The shorter limit is the one expected to fire: min(5000, 1500) = 1500 ms for a missing
    // answer, min(1000, 20000) = 1000 ms for the handshake.
    const auto bound = std::min(c.connect, c.total);
    const auto t0 = std::chrono::steady_clock::now();
    auto r = run_sync(taxcore_api::get_tax_rates(sim.base_url()));
    const auto elapsed = std::chrono::steady_clock::now() - t0;
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), LpfrError::Kind::Http);
    // Kind Http alone would also fit a dropped connection; the text proves that the call ended by
    // timeout.
    EXPECT_NE(r.error().display().find("Timeout was reached"), std::string::npos) << r.error().display();
    EXPECT_GE(elapsed, bound - 100ms);
    // The slack allows for a busy machine yet still excludes the wrong cause. With a bound of 1500
    // ms the call must end before 4000 ms, the delay scripted for the late answer, and with 1000
    // ms before 3500 ms, far below the total limit of 20000 ms.
    EXPECT_LT(elapsed, bound + 2500ms);
    // The handshake mode belongs to the double, which all cases share. Resetting it after every
    // case keeps a case added after the stalled handshake from inheriting it.
    sim.ok("HANDSHAKE normal");
  }
}

// The token request fixes port 443, so the double must serve there too; these calls use an address
// without a port, as the card certificate gives it.
TEST_F(TaxcoreApi, OnPort443) {
  Sim sim = start({"server.pem", "server.key", 443});
  // The URLs below name no port, so they reach this double only if it really listens on 443;
  // anything else would make the later failures misleading.
  ASSERT_EQ(sim.https_port(), 443);
  auto rates = run_sync(taxcore_api::get_tax_rates("https://127.0.0.1/"));
  ASSERT_TRUE(rates) << rates.error().display();
  auto status = run_sync(taxcore_api::notify_online_status("https://127.0.0.1/", kToken, true));
  ASSERT_TRUE(status) << status.error().display();
  const auto log = sim.log();
  ASSERT_EQ(log.size(), 2u);
  // The trailing slash of the address gives the doubled slash for tax rates, while the status call
  // strips it, as in EachCallSendsItsRequestAndReadsItsAnswer. Host has no port here because 443
  // is the default for https.
  EXPECT_EQ(log[0].target, "//api/v3/tax-rates");
  EXPECT_EQ(log[0].headers, (Headers{{"Host", "127.0.0.1"}, {"Accept", "application/json"}}));
  EXPECT_EQ(log[1].target, "/api/v3/sdc/status");
  EXPECT_EQ(log[1].body, "true");
}

// A code without a known reason phrase gets a fixed placeholder, even in the success range as with
// 299. Error texts and log lines are built from these strings, so a change here shows up in the
// messages other tests pin.
TEST(TaxcoreApiTexts, StatusTexts) {
  const std::vector<std::pair<long, std::string>> cases = {
      {200, "200 OK"},
      {204, "204 No Content"},
      {401, "401 Unauthorized"},
      {404, "404 Not Found"},
      {500, "500 Internal Server Error"},
      {503, "503 Service Unavailable"},
      {599, "599 <unknown status code>"},
      {299, "299 <unknown status code>"},
  };
  for (const auto& [status, text] : cases) {
    EXPECT_EQ(taxcore_api::status_text(status), text);
  }
}

// Encoding works byte by byte and leaves only letters, digits and "-._~" as they are. A segment
// that is exactly "." or ".." is the exception: path normalisation would remove it or step up a
// level, so its dots are encoded, while "..." and "a.." have no such meaning and stay. "%" is
// encoded too, so the function must be given the raw id once: a second pass would turn "a%2Fb"
// into "a%252Fb".
TEST(TaxcoreApiTexts, PathSegmentEncoding) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"AZaz09-._~", "AZaz09-._~"},
      {"a/b", "a%2Fb"},
      {"..", "%2E%2E"},
      {".", "%2E"},
      {"...", "..."},
      {"a..", "a.."},
      {"x?y#z", "x%3Fy%23z"},
      {"100%", "100%25"},
      {"\r\n", "%0D%0A"},
      {" +", "%20%2B"},
      {"\xC3\x84", "%C3%84"},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(taxcore_api::encode_path_segment(in), out) << in;
  }
}

}  // namespace
}  // namespace lpfr
