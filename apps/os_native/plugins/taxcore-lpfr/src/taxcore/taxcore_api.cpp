/*
 * Turns each TaxCore operation into one blocking HTTP exchange and its answer into a typed value
 * or an error. A public coroutine moves its arguments into off_thread, a pool thread runs the
 * matching _now function, and that function hands a Request to perform() and judges the status of
 * the Answer before it parses the body. reach_host is the exception: it runs on the caller's
 * thread and sends no operation. The client settings are shared by all calls and sit behind a
 * mutex. Refusal texts double as data, since unavailable() reads the status back out of them, so
 * their wording and that parser must change together.
 */
#include "taxcore/taxcore_api.hpp"
#include "utils/log.hpp"

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <spdlog/spdlog.h>

#include <cstdlib>
#include <exception>
#include <mutex>
#include <utility>

#include "codec/utf8.hpp"
#include "http/client.hpp"
#include "http/status_text.hpp"
#include "models/read_json.hpp"
#include "utils/blocking.hpp"

namespace lpfr::taxcore_api {

namespace {

// Answers past this size are refused rather than held in memory.
constexpr std::size_t kMaxAnswerBytes = 16 * 1024 * 1024;

// The static keeps its own shared_ptr, so the reference handed out stays valid for later calls.
spdlog::logger& log() {
  static const std::shared_ptr<spdlog::logger> instance = logger();
  return *instance;
}

// The initializer of value runs once, when the cell is built, so a later change of the environment
// variable has no effect. A variable that is set but empty counts as not set.
struct SettingsCell {
  std::mutex m;
  ClientSettings value = [] {
    ClientSettings s;
    if (const char* bundle = std::getenv("TORVIK_CA_BUNDLE"); bundle != nullptr && *bundle != '\0') {
      s.ca_bundle = bundle;
    }
    return s;
  }();
};

// Built on first use, which C++ makes safe when several pool threads arrive together. Take m
// before touching value.
SettingsCell& settings_cell() {
  static SettingsCell cell;
  return cell;
}

constexpr std::string_view kUnknownStatus = "<unknown status code>";

// The reason phrase of a status for the refusal texts.
std::string_view reason_phrase(long status) {
  // TaxCore's refusal texts have never named 418.
  if (status == 418) {
    return kUnknownStatus;
  }
  return http::reason_phrase(status).value_or(kUnknownStatus);
}

// Redirects are not followed, so a 302 lands here as a status of its own and counts as a refusal.
bool is_success(long status) { return status >= 200 && status <= 299; }

// Invalid UTF-8 replaced by U+FFFD, one replacement per maximal invalid subpart.
std::string lossy_utf8(std::string_view in) { return utf8::lossy(in); }

// Which answer bodies an operation reads; the others are not received at all.
enum class BodyRule { Always, OnSuccess, OnRefusal };

// The operations fill this by position, so a field that is added or moved shifts the meaning of
// their initializers. method is a bare pointer and must outlive the request; the callers pass
// literals.
struct Request {
  const char* method = "GET";
  std::string url;
  std::optional<std::string> token;  // first header when present
  bool content_type = false;         // "Content-Type: application/json" after Accept
  std::optional<std::string> body;
  BodyRule reads = BodyRule::Always;
};

// An Answer exists only once a status has arrived. An exchange that broke off earlier is an error
// of perform() instead.
struct Answer {
  long status = 0;
  std::optional<std::string> body;  // none: not read, or it could not be read
  std::string body_error;           // why it could not be read; empty when it was not wanted
};

// The first text names the URL for the reader, the second keeps the bare cause.
HttpFailure transport_failure(const std::string& url, const std::string& detail) {
  return HttpFailure{fmt::format("error sending request for url ({}): {}", url, detail), detail};
}

// One exchange, blocking for at most the total bound: HTTP/1.1, no redirects, the environment's proxy.
Result<Answer> perform(const Request& req) {
  // Copied under the lock and used after it is released, so a slow exchange never holds up another
  // call or set_client_settings, and a change made meanwhile applies from the next call on.
  ClientSettings settings;
  {
    auto& cell = settings_cell();
    std::lock_guard l(cell.m);
    settings = cell.value;
  }
  http::Request r;
  r.method = req.method;
  r.method_as_text = true;
  r.url = req.url;
  r.protocols = "http,https";
  r.http_1_1 = true;
  r.redirects = http::RedirectRule::none();
  r.tls.ca_file = settings.ca_bundle;
  r.tls.ca_file_only = true;
  r.tls.native_ca = true;
  r.time.connect = settings.connect_timeout;
  r.time.total = settings.total_timeout;
  if (req.token) {
    r.headers.push_back("TaxCoreAuthenticationToken: " + *req.token);
  }
  r.headers.emplace_back("Accept: application/json");
  if (req.content_type) {
    r.headers.emplace_back("Content-Type: application/json");
  }
  // No "Expect: 100-continue" round: the body goes with the request.
  r.headers.emplace_back("Expect:");
  r.body = req.body;
  r.max_body = kMaxAnswerBytes;
  // The choice is made from the status before the body is taken in. With BodyRule::Always no
  // filter is set.
  if (req.reads == BodyRule::OnSuccess) {
    r.wants_body = [](long status) { return is_success(status); };
  } else if (req.reads == BodyRule::OnRefusal) {
    r.wants_body = [](long status) { return !is_success(status); };
  }

  auto answer = http::perform(r);
  if (!answer) {
    return tl::unexpected(std::move(answer.error()));
  }
  Answer a;
  a.status = answer->status;
  if (answer->ok()) {
    a.body = std::move(answer->body);
    return a;
  }
  // Status 0 is taken as no response at all and fails the call. With a status in hand the call
  // goes on even if the body was lost, so a 503 whose body broke off is still reported as a 503,
  // with "Unknown error" in place of the body.
  if (a.status == 0) {
    return tl::unexpected(LpfrError(transport_failure(req.url, answer->describe())));
  }
  // The status arrived; the body did not, or was not wanted.
  if (answer->fault != http::Fault::NotWanted) {
    // The limit is spelled out in bytes: 16 * 1024 * 1024 gives "answer larger than 16777216
    // bytes".
    a.body_error = answer->fault == http::Fault::TooLarge
                       ? fmt::format("answer larger than {} bytes", kMaxAnswerBytes)
                       : answer->describe();
  }
  return a;
}

// Outside text for a log line: control characters as \xHH, so that it cannot forge a line of its own.
std::string printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    // Where char is signed, the bytes of a multi-byte UTF-8 character are negative and would pass
    // the c < 0x20 test. The cast keeps them out of it, so such characters are logged as they are
    // while a line feed becomes \x0A.
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) {
      out += fmt::format("\\x{:02X}", c);
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

// A base ending in "//" joined with "/api/v3/sdc/audit" gives a single slash between the two. The
// empty test comes first because back() on an empty view is undefined; a base of slashes alone
// leaves just the path.
std::string sdc_url(std::string_view base, std::string_view path) {
  while (!base.empty() && base.back() == '/') {
    base.remove_suffix(1);
  }
  return fmt::format("{}{}", base, path);
}

// The refused answer's body as text, or "Unknown error" when it could not be read.
std::string error_body(const Answer& a) { return a.body ? lossy_utf8(*a.body) : std::string("Unknown error"); }

// what must end in "with status: ", because unavailable() looks for exactly those words and
// expects the number right behind them. A typical result is "Audit package request failed with
// status: 503 Service Unavailable - " followed by the body.
LpfrError refused(std::string_view what, const Answer& a) {
  return LpfrError::smartcard(fmt::format("{}{} - {}", what, status_text(a.status), error_body(a)));
}

// For a success status whose body was wanted but did not arrive whole. The error is an
// HttpFailure, so callers see a failed exchange and not a refusal.
LpfrError unreadable_body(const Answer& a) {
  return HttpFailure{fmt::format("error reading response body: {}", a.body_error), a.body_error};
}

// A parse error is wrapped as an HttpFailure, so a success answer with unreadable content is
// classed with the transport failures, not with the verdicts. The body is parsed as received,
// without the UTF-8 repair that the audit and online status answers get.
template <class T>
Result<T> decode(const Answer& a, Result<T> (*parse)(std::string_view)) {
  if (!a.body) {
    return tl::unexpected(unreadable_body(a));
  }
  auto r = parse(*a.body);
  if (!r) {
    const std::string reason = r.error().display();
    return tl::unexpected(LpfrError(HttpFailure{fmt::format("error decoding response body: {}", reason), reason}));
  }
  return r;
}

// Gives decode a plain function whose address fits its parse parameter.
Result<TaxRates> parse_tax_rates(std::string_view text) { return read_json<TaxRates>(text); }

// Blocking bodies of the operations.

Result<TaxRates> tax_rates_now(const std::string& base_url) {
  log().info("Fetching tax rates");
  auto a = perform(Request{"GET", base_url + "/api/v3/tax-rates", std::nullopt, false, std::nullopt});
  if (!a) {
    return tl::unexpected(std::move(a.error()));
  }
  // The body was read whatever the status, so the refusal can quote TaxCore's own explanation.
  if (!is_success(a->status)) {
    return tl::unexpected(refused("Tax rates request failed with status: ", *a));
  }
  auto rates = decode<TaxRates>(*a, &parse_tax_rates);
  if (!rates) {
    return rates;
  }
  log().info("Tax rates retrieved");
  log().debug("{} tax rate groups", rates->all_tax_rates.size());
  return rates;
}

// Takes the same steps as tax_rates_now, with the list parser in place of the tax rate one.
Result<std::vector<Environment>> environments_now(const std::string& base_url) {
  log().info("Fetching environments");
  auto a = perform(Request{"GET", base_url + "/api/v3/environments", std::nullopt, false, std::nullopt});
  if (!a) {
    return tl::unexpected(std::move(a.error()));
  }
  if (!is_success(a->status)) {
    return tl::unexpected(refused("Environments request failed with status: ", *a));
  }
  auto list = decode<std::vector<Environment>>(*a, &parse_environments_json);
  if (!list) {
    return list;
  }
  log().info("Environments retrieved");
  log().debug("{} environments", list->size());
  return list;
}

// Unlike the two public reads, this one carries the token and a Content-Type header, though a GET
// has no body here.
Result<std::vector<Command>> init_commands_now(const std::string& base_url, const std::string& token) {
  log().info("Fetching initialization commands");
  const std::string url = sdc_url(base_url, "/api/v3/sdc/commands");
  log().debug("Initialization commands URL resolved");
  auto a = perform(Request{"GET", url, token, true, std::nullopt});
  if (!a) {
    return tl::unexpected(std::move(a.error()));
  }
  if (!is_success(a->status)) {
    return tl::unexpected(refused("Get initialization commands request failed with status: ", *a));
  }
  auto list = decode<std::vector<Command>>(*a, &parse_commands_json);
  if (!list) {
    return list;
  }
  log().info("Initialization commands retrieved");
  log().debug("{} initialization commands", list->size());
  return list;
}

Result<AuditDataStatus> audit_package_now(const std::string& base_url, const std::string& token,
                                          const AuditPackage& package) {
  auto a = perform(Request{"POST", sdc_url(base_url, "/api/v3/sdc/audit"), token, true, package.to_json()});
  if (!a) {
    return tl::unexpected(std::move(a.error()));
  }
  // Must come before the general refusal test. A 503 or 401 says nothing about the package, and if
  // it fell through it would be returned as rejected(); a 400 does fall through and is.
  if (unavailable_status(a->status)) {
    return tl::unexpected(refused("Audit package request failed with status: ", *a));
  }
  if (!is_success(a->status)) {
    log().warn("Audit package rejected with status {}", status_text(a->status));
    return AuditDataStatus::rejected();
  }
  // TaxCore accepted the request but its answer was lost, so the outcome is unknown. That is
  // returned as an error, never as a rejection.
  if (!a->body) {
    return tl::unexpected(unreadable_body(*a));
  }
  log().info("Audit package submitted");
  // Stray bytes are repaired first, so bad UTF-8 inside a text does not by itself make the parser
  // refuse the status.
  auto status = parse_audit_data_status_json(lossy_utf8(*a->body));
  if (!status) {
    log().warn("Could not parse audit status response: {}", status.error().display());
    return AuditDataStatus::rejected();
  }
  return status;
}

// The success answer carries nothing the caller needs, so its body is not received; a refusal's
// body is, for the error text.
Result<void> audit_request_payload_now(const std::string& base_url, const std::string& token,
                                       const AuditProofRequest& request) {
  log().info("Submitting audit request payload");
  auto a = perform(Request{"POST", sdc_url(base_url, "/api/v3/sdc/audit-proof"), token, true, request.to_json(),
                           BodyRule::OnRefusal});
  if (!a) {
    return tl::unexpected(std::move(a.error()));
  }
  log().info("Audit request payload submitted");
  log().debug("Audit request answered status {}", status_text(a->status));
  if (!is_success(a->status)) {
    return tl::unexpected(refused("HTTP request failed with status: ", *a));
  }
  return {};
}

// The body is read only on success, because it then holds commands to carry out. A refusal is
// reported by its status alone.
Result<std::vector<Command>> online_status_now(const std::string& base_url, const std::string& token, bool online) {
  auto a = perform(Request{"PUT", sdc_url(base_url, "/api/v3/sdc/status"), token, true,
                           std::string(online ? "true" : "false"), BodyRule::OnSuccess});
  if (!a) {
    return tl::unexpected(std::move(a.error()));
  }
  if (!is_success(a->status)) {
    // Built without refused(), since there is no body to quote. It keeps the words "with status:
    // ", so unavailable() still recognises it.
    return tl::unexpected(LpfrError::smartcard("HTTP request failed with status: " + status_text(a->status)));
  }
  log().debug("Online status notified");
  if (!a->body) {
    return tl::unexpected(unreadable_body(*a));
  }
  // The parser's error goes back unwrapped, unlike in decode, so an answer that is no command list
  // stays distinct from a failed exchange.
  return parse_commands_json(lossy_utf8(*a->body));
}

Result<void> command_processed_now(const std::string& base_url, const std::string& token,
                                   const std::string& command_id, bool success) {
  log().info("Notifying command processed \xE2\x80\x94 id {}, success {}", printable(command_id), success);
  // Encoding keeps the id one segment: "a/b" becomes "a%2Fb" and cannot address a different
  // resource.
  const std::string url = sdc_url(base_url, "/api/v3/sdc/commands/") + encode_path_segment(command_id);
  auto a = perform(Request{"PUT", url, token, true, std::string(success ? "true" : "false"), BodyRule::OnRefusal});
  if (!a) {
    return tl::unexpected(std::move(a.error()));
  }
  if (!is_success(a->status)) {
    return tl::unexpected(refused("HTTP request failed with status: ", *a));
  }
  log().info("Command processed notification sent");
  return {};
}

// Runs one blocking body on the blocking pool; a stray exception becomes an Http failure here so
// that none leaves the module.
template <class F>
auto off_thread(F f) -> boost::asio::awaitable<std::invoke_result_t<F&>> {
  using R = std::invoke_result_t<F&>;
  // Owns f, and through it the call's arguments, so the pool thread does not depend on the
  // caller's frame.
  auto guarded = [f = std::move(f)]() mutable -> R {
    // Declared outside the try so that the normal and the caught path both run on to the TLS
    // clean-up before returning.
    R r;
    try {
      r = f();
    } catch (const std::exception& e) {
      r = tl::unexpected(LpfrError(HttpFailure{fmt::format("HTTP client failure: {}", e.what()), std::nullopt}));
    }
    // The TLS library's per-thread state goes with the call: the pool's threads outlive every call.
    OPENSSL_thread_stop();
    return r;
  };
  auto task = run_blocking(std::move(guarded));
  co_return co_await std::move(task);
}

}  // namespace

std::shared_ptr<spdlog::logger> logger() {
  static const std::shared_ptr<spdlog::logger> instance = named_logger("lpfr::taxcore");
  return instance;
}

// Returns a copy, so changing the result has no effect until it is passed to set_client_settings.
ClientSettings client_settings() {
  auto& cell = settings_cell();
  std::lock_guard l(cell.m);
  return cell.value;
}

// Replaces the whole set. To change one field, start from client_settings(), or the others fall
// back to their defaults, a configured CA bundle included.
void set_client_settings(ClientSettings settings) {
  auto& cell = settings_cell();
  std::lock_guard l(cell.m);
  cell.value = std::move(settings);
}

std::string status_text(long status) { return fmt::format("{} {}", status, reason_phrase(status)); }

// Blocks the calling thread for up to the connect bound, so a coroutine should run it through the
// blocking pool.
Result<void> reach_host(std::string_view host) {
  const ClientSettings settings = client_settings();
  http::Request r;
  r.url = fmt::format("https://{}:443/", host);
  r.protocols = "https";
  r.proxy = http::ProxyRule::None;
  r.connect_only = true;
  // Only whether the host answers: a handshake that fails (an unknown server, no client certificate)
  // still counts as an answer, and the token tool then judges the server itself. Verification stays
  // on, as for every call, so the probe never completes a handshake with a server we do not trust.
  r.tls.ca_file = settings.ca_bundle;
  // Both bounds are the connect one: a host that accepts the connection and then stays silent is
  // given up after 10 seconds by default, not after the 60 of a full exchange.
  r.time.connect = settings.connect_timeout;
  r.time.total = settings.connect_timeout;
  auto answer = http::perform(r);
  // Done here because this call does not pass through off_thread, which does it for the others.
  OPENSSL_thread_stop();
  if (!answer) {
    return tl::unexpected(std::move(answer.error()));
  }
  // Only these three mean that the host gave no sign of life. Any other fault, a failed handshake
  // among them, falls through to success.
  const http::Fault f = answer->fault;
  if (f == http::Fault::ResolveHost || f == http::Fault::Connect || f == http::Fault::TimedOut) {
    return tl::unexpected(LpfrError(transport_failure(r.url, answer->describe())));
  }
  return {};
}

// Other refusals, such as 400 or 404, count as TaxCore's verdict on the request.
bool unavailable_status(long status) {
  return status == 401 || status == 403 || status == 408 || status == 429 || (status >= 500 && status <= 599);
}

// An Http error is taken as unavailable without a look at its text. A refusal is judged by the
// status inside its message, and other kinds give nothing.
std::optional<Unavailable> unavailable(const LpfrError& error) {
  if (error.kind() == LpfrError::Kind::Http) {
    return Unavailable{error.display(), 0};
  }
  // The refusals of this module read "... with status: NNN Reason[ - body]".
  const std::string* message = error.message();
  constexpr std::string_view kMark = "with status: ";
  if (error.kind() != LpfrError::Kind::SmartcardError || message == nullptr) {
    return std::nullopt;
  }
  // The first match is the right one, because the refusal texts put the mark ahead of the quoted
  // body; the same words inside a body come later.
  const std::size_t at = message->find(kMark);
  if (at == std::string::npos) {
    return std::nullopt;
  }
  long status = 0;
  std::size_t i = at + kMark.size();
  std::size_t digits = 0;
  // Reads at most three digits: "503 Service Unavailable" builds 5, 50, 503 and stops. The size
  // test comes first, so a message that ends at the mark leaves digits at 0 and is turned away
  // below.
  for (; i < message->size() && digits < 3 && (*message)[i] >= '0' && (*message)[i] <= '9'; ++i, ++digits) {
    status = status * 10 + ((*message)[i] - '0');
  }
  if (digits != 3 || !unavailable_status(status)) {
    return std::nullopt;
  }
  // Rebuilt from the number, so the body quoted in the refusal does not get into the reason.
  return Unavailable{"TaxCore answered " + status_text(status), status};
}

std::string encode_path_segment(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // A segment of only "." or ".." would be taken as a step in the path.
  if (text == "." || text == "..") {
    return text == "." ? "%2E" : "%2E%2E";
  }
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    // Unsigned, so that the shift below gives an index from 0 to 15 for bytes above 0x7F too.
    const auto c = static_cast<unsigned char>(ch);
    // Tested by ASCII range, so the result does not depend on the locale.
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                            c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out.push_back(ch);
    } else {
      // The high half comes first: byte 0xC5 gives 12 and 5, written "%C5". The percent sign is
      // itself encoded, so pass raw text; "%2F" would become "%252F".
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

// Takes the address by value and moves it into the task, so the caller's string may go away while
// the request runs. The other operations below handle their arguments the same way.
boost::asio::awaitable<Result<TaxRates>> get_tax_rates(std::string base_url) {
  auto task = off_thread([base_url = std::move(base_url)] { return tax_rates_now(base_url); });
  co_return co_await std::move(task);
}

boost::asio::awaitable<Result<std::vector<Environment>>> get_environments(std::string base_url) {
  auto task = off_thread([base_url = std::move(base_url)] { return environments_now(base_url); });
  co_return co_await std::move(task);
}

boost::asio::awaitable<Result<std::vector<Command>>> get_init_commands(std::string base_url, std::string token) {
  auto task = off_thread(
      [base_url = std::move(base_url), token = std::move(token)] { return init_commands_now(base_url, token); });
  co_return co_await std::move(task);
}

// The package moves into the task as well and is turned into JSON on the pool thread, not on the
// caller's.
boost::asio::awaitable<Result<AuditDataStatus>> submit_audit_package(std::string base_url, std::string token,
                                                                    AuditPackage package) {
  auto task = off_thread([base_url = std::move(base_url), token = std::move(token),
                                 package = std::move(package)] { return audit_package_now(base_url, token, package); });
  co_return co_await std::move(task);
}

boost::asio::awaitable<Result<void>> submit_audit_request_payload(std::string base_url, std::string token,
                                                                AuditProofRequest request) {
  auto task = off_thread(
      [base_url = std::move(base_url), token = std::move(token), request = std::move(request)] {
        return audit_request_payload_now(base_url, token, request);
      });
  co_return co_await std::move(task);
}

boost::asio::awaitable<Result<std::vector<Command>>> notify_online_status(std::string base_url, std::string token,
                                                                         bool online) {
  auto task = off_thread([base_url = std::move(base_url), token = std::move(token), online] {
    return online_status_now(base_url, token, online);
  });
  co_return co_await std::move(task);
}

boost::asio::awaitable<Result<void>> notify_command_processed(std::string base_url, std::string token,
                                                            std::string command_id, bool success) {
  auto task = off_thread(
      [base_url = std::move(base_url), token = std::move(token), command_id = std::move(command_id), success] {
        return command_processed_now(base_url, token, command_id, success);
      });
  co_return co_await std::move(task);
}

}  // namespace lpfr::taxcore_api
