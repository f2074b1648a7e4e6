/*
 * Relays JSON requests to a configured SDC endpoint that must lie on the local network, and
 * returns the answer as a JSON text. configure checks an address and stores it in the shared
 * SdcEndpoint; request reads it back, joins the path to it and runs the exchange through libcurl.
 * Local-only is enforced in stages: on the host at configuration, on each address that a name
 * resolves to, and on the address libcurl is about to connect to. An HTTP error status is still a
 * normal answer; only an exchange that fails gives an error.
 */
#include "torvik/shell/sdc_proxy.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netdb.h>
#include <spdlog/spdlog.h>
#include <sys/socket.h>

#include <algorithm>
#include <memory>
#include <set>
#include <utility>

#include "http/client.hpp"
#include "json/text_source.hpp"
#include "json/writer.hpp"
#include "sdc_text.hpp"
#include "utils/log.hpp"

namespace torvik::shell::sdc {
namespace {

using Clock = std::chrono::steady_clock;

// Answers past this size are refused rather than held in memory.
constexpr std::size_t kMaxAnswerBytes = 16 * 1024 * 1024;

// The logger is looked up on first use and then kept for the life of the program, so the reference
// stays valid.
spdlog::logger& log() {
  static const std::shared_ptr<spdlog::logger> instance = lpfr::named_logger(std::string(kLogTarget));
  return *instance;
}

// Changes a to z only and ignores the locale, so method names compare the same on each machine.
std::string upper_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    }
  }
  return out;
}

// Uses the steady clock, so a change of the system time cannot distort a duration or the time-out
// worked out from it.
long long ms_since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Tells whether the host can skip the name lookup. A leading bracket marks an IPv6 address in URL
// form; otherwise only a full dotted IPv4 address counts.
bool is_ip_literal(const std::string& host) {
  std::array<unsigned char, 16> buf{};
  if (!host.empty() && host.front() == '[') {
    return true;
  }
  return inet_pton(AF_INET, host.c_str(), buf.data()) == 1;
}

// Text that parses as JSON is embedded as a value under "body"; anything else goes as a string
// under "text". Status 200 with {"a":1} gives {"status":200,"ok":true,"body":{"a":1}}, and status
// 404 with plain words gives "ok":false and a "text" field.
std::string response_json(long status, const std::string& text) {
  std::string out = fmt::format("{{\"status\":{},\"ok\":{}", status, (status >= 200 && status <= 299) ? "true" : "false");
  if (auto value = lpfr::json::parse(text)) {
    out += ",\"body\":";
    out += lpfr::json::write(*value);
  } else {
    out += ",\"text\":";
    out += lpfr::json::quote(text);
  }
  out += '}';
  return out;
}

// The checked addresses of a name as CURLOPT_RESOLVE entries for `host`:`port`, or why the request
// may not go out.
tl::expected<std::vector<std::string>, std::string> pinned_addresses(const Resolver& resolver, const std::string& host,
                                                                     std::uint16_t port) {
  auto addresses = resolver(host);
  if (!addresses) {
    return tl::unexpected(std::move(addresses.error()));
  }
  if (addresses->empty()) {
    return tl::unexpected(fmt::format("host {} has no address", host));
  }
  std::string joined;
  for (const auto& a : *addresses) {
    // One address outside the local network refuses the whole name, even if the others are local,
    // because libcurl may pick any of the pinned ones.
    if (!is_local_host(a)) {
      return tl::unexpected(fmt::format("host {} resolves to {}, which is not on a local network", host, a));
    }
    if (!joined.empty()) {
      joined += ',';
    }
    // IPv6 addresses go in brackets, since colons already separate the host, port and address
    // fields of an entry.
    joined += a.find(':') != std::string::npos ? "[" + a + "]" : a;
  }
  // libcurl may look the name up with or without its final dot; both are pinned.
  std::vector<std::string> entries{fmt::format("{}:{}:{}", host, port, joined)};
  // The length test keeps a host that is only a dot from becoming an empty name.
  if (host.size() > 1 && host.back() == '.') {
    entries.push_back(fmt::format("{}:{}:{}", host.substr(0, host.size() - 1), port, joined));
  }
  return entries;
}

// The texts of an exchange that could not be set up.
std::string init_failure(const lpfr::LpfrError& error) {
  // Compares the failure message with the HTTP client's known set-up texts to word the cause; an
  // error of another kind falls back to its own display text.
  const auto* failure = error.get_if<lpfr::HttpFailure>();
  const std::string_view message = failure != nullptr ? std::string_view(failure->message) : std::string_view();
  if (message == lpfr::http::kNoHandle) {
    return "HTTP client init failed: curl_easy_init gave no handle";
  }
  if (message == lpfr::http::kHeadersNotBuilt) {
    return "HTTP client init failed: the request headers could not be built";
  }
  if (message == lpfr::http::kResolveNotBuilt) {
    return "HTTP client init failed: the address list could not be built";
  }
  return "HTTP client init failed: " + error.display();
}

}  // namespace

// The minimum is taken while the value is still unsigned, so a very large number becomes the
// maximum and not a negative duration.
std::chrono::milliseconds request_timeout(std::optional<std::uint64_t> timeout_ms) {
  if (!timeout_ms) {
    return kDefaultTimeout;
  }
  return std::chrono::milliseconds(std::min<std::uint64_t>(*timeout_ms, static_cast<std::uint64_t>(kMaxTimeout.count())));
}

// Stores the endpoint only after all checks have passed, so a refused text leaves the earlier
// setting in place. The stored and returned form is the parsed URL's href, which may differ from
// what was typed.
tl::expected<std::string, std::string> configure(SdcEndpoint& endpoint, std::string_view text) {
  const std::string_view trimmed = text::trim(text);
  if (trimmed.empty()) {
    return tl::unexpected(std::string("SDC endpoint is empty"));
  }
  std::string candidate(trimmed);
  if (candidate.find("://") == std::string::npos) {
    candidate = "http://" + candidate;
  }
  auto url = parse_url(candidate);
  if (!url) {
    return tl::unexpected("SDC endpoint is not a URL: " + url.error());
  }
  if (url->scheme != "http" && url->scheme != "https") {
    return tl::unexpected(fmt::format("SDC endpoint scheme {} is not allowed", url->scheme));
  }
  if (url->credentials) {
    return tl::unexpected(std::string("SDC endpoint must not carry credentials"));
  }
  if (url->host.empty()) {
    return tl::unexpected(std::string("SDC endpoint has no host"));
  }
  // This looks at the host as written. The addresses behind a name are checked anew on each
  // request, because they can change after configuration.
  if (!is_local_host(url->host)) {
    return tl::unexpected(
        fmt::format("SDC endpoint {} is reachable from the server; fiscalize it there instead", url->host));
  }
  endpoint.set(url->href);
  log().info("configured for {}", url->href);
  return url->href;
}

// Afterwards request fails with "SDC endpoint is not configured" until configure succeeds again.
void clear(SdcEndpoint& endpoint) { endpoint.set(std::nullopt); }

// The default lookup, used when the options carry no resolver of their own. It returns numeric
// address texts in the system's order, which pinned_addresses then checks and joins.
Resolver system_resolver() {
  return [](const std::string& host) -> tl::expected<std::vector<std::string>, std::string> {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found); rc != 0) {
      return tl::unexpected(fmt::format("could not resolve host {}: {}", host, gai_strerror(rc)));
    }
    // Frees the list on each way out. The loop walks the raw pointer, which stays valid because
    // this owner outlives it.
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owned(found, &freeaddrinfo);
    std::vector<std::string> out;
    for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
      std::array<char, INET6_ADDRSTRLEN> text{};
      const void* where = nullptr;
      if (a->ai_family == AF_INET) {
        where = &reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr;
      } else if (a->ai_family == AF_INET6) {
        where = &reinterpret_cast<const sockaddr_in6*>(a->ai_addr)->sin6_addr;
      }
      // Addresses of other families leave the pointer null and are skipped, as are those that
      // cannot be written as text. Repeats are dropped so that each address is pinned once.
      if (where != nullptr && inet_ntop(a->ai_family, where, text.data(), text.size()) != nullptr &&
          std::find(out.begin(), out.end(), text.data()) == out.end()) {
        out.emplace_back(text.data());
      }
    }
    return out;
  };
}

// Validates the endpoint, path and method before anything is logged or sent, then resolves,
// performs the exchange and wraps the answer. The endpoint is read once at the start, so a change
// made meanwhile affects only later requests.
tl::expected<std::string, std::string> request(const SdcEndpoint& endpoint, const SdcRequestArgs& args,
                                               const RequestOptions& options) {
  const std::optional<std::string> configured = endpoint.get();
  if (!configured) {
    return tl::unexpected(std::string("SDC endpoint is not configured"));
  }
  auto base = parse_url(*configured);
  if (!base) {
    return tl::unexpected(std::string("SDC endpoint is not configured"));
  }
  auto target = join_request_url(*base, args.path);
  if (!target) {
    return tl::unexpected(std::move(target.error()));
  }
  // Refers into target, which must therefore live to the end of the function; the log lines and
  // the lambda below use it too.
  const std::string& url = target->href;
  const std::string method = upper_ascii(text::trim(args.method));
  const std::chrono::milliseconds timeout = request_timeout(args.timeout_ms);

  if (method != "POST" && method != "GET") {
    return tl::unexpected(fmt::format("SDC request method {} is not allowed", method));
  }

  lpfr::http::Request r;
  r.method = method;
  r.url = url;
  r.protocols = "http,https";
  r.http_1_1 = true;
  // With a proxy, the connection would go to the proxy and not to the checked address.
  r.proxy = lpfr::http::ProxyRule::None;
  // Redirects are not followed, as they could lead to a host that has not been checked; a 3xx
  // status goes back to the caller with "ok" false.
  r.redirects = lpfr::http::RedirectRule::none();
  r.headers.emplace_back("Accept: application/json");
  const bool post = method == "POST";
  // A body is sent only with POST; one given with GET is ignored. A POST without a body still sets
  // an empty one.
  if (post && args.body) {
    r.body = lpfr::json::write(*args.body);
    r.headers.emplace_back("Content-Type: application/json");
  } else if (post) {
    r.body = std::string();
    r.headers.emplace_back("Content-Type:");  // libcurl would otherwise name a form type
  }
  if (args.request_id) {
    // When header_value yields nothing, the header is left out and the request goes ahead without
    // it.
    if (auto v = header_value(*args.request_id, kRequestIdLimit)) {
      r.headers.push_back("RequestId: " + *v);
    }
  }
  if (args.accept_language) {
    if (auto v = header_value(*args.accept_language, kAcceptLanguageLimit)) {
      r.headers.push_back("Accept-Language: " + *v);
    }
  }
  // An empty "Expect:" stops libcurl from asking for a "100 Continue" before larger bodies, a wait
  // that some small servers never answer.
  r.headers.emplace_back("Expect:");
  // The last gate before a connection: whatever address libcurl is about to connect to must be local,
  // so a lookup of libcurl's own (there should be none) could not take the request off the LAN.
  r.allow_address = [](std::string_view address) { return is_local_host(std::string(address)); };
  r.max_body = kMaxAnswerBytes;

  const auto start = Clock::now();
  log().info("{} {}", method, url);
  // Gives failures to reach the device one log line and one prefix. It captures by reference, so
  // it must not outlive this call.
  const auto unreachable = [&](const std::string& why) -> tl::unexpected<std::string> {
    log().warn("{} {} failed after {}ms: {}", method, url, ms_since(start), why);
    return tl::unexpected("SDC unreachable: " + why);
  };

  // A literal address needs no lookup or pinning; the allow_address check above still applies to
  // it.
  if (!is_ip_literal(target->host)) {
    const Resolver resolver = options.resolver ? options.resolver : system_resolver();
    auto entries = pinned_addresses(resolver, target->host, target->effective_port());
    if (!entries) {
      return unreachable(entries.error());
    }
    // With the checked addresses pinned, libcurl connects to these and does not look the name up
    // again, so a different second answer cannot slip in.
    r.resolve = std::move(*entries);
  }
  // The name lookup counts against the exchange's bound; libcurl gets what is left (0 would mean none).
  const long left = std::max<long>(1, static_cast<long>(timeout.count() - ms_since(start)));
  // With a 5000 ms limit and a lookup that took 1200 ms, both bounds are 3800 ms. They start
  // together, so connecting and the whole exchange share that time. If the lookup used it all up,
  // 1 ms remains and the exchange soon fails.
  r.time.connect = std::chrono::milliseconds(left);
  r.time.total = std::chrono::milliseconds(left);

  auto answer = lpfr::http::perform(r);
  // Three failures are kept apart: an error here means that the exchange could not be set up,
  // status 0 that no HTTP answer arrived, and a status with a fault that the answer began but its
  // body could not be read in full.
  if (!answer) {
    return tl::unexpected(init_failure(answer.error()));
  }
  const long status = answer->status;
  if (status == 0) {
    return unreachable(answer->describe());
  }
  if (!answer->ok()) {
    // The size limit gets its own wording, so the log shows that the answer was refused for its
    // length and not lost on the network.
    const std::string why = answer->fault == lpfr::http::Fault::TooLarge
                                ? fmt::format("answer larger than {} bytes", kMaxAnswerBytes)
                                : answer->describe();
    log().warn("{} {} body unreadable: {}", method, url, why);
    return tl::unexpected("SDC response could not be read: " + why);
  }
  const std::string text = decode_text(answer->body, answer->content_type);
  std::string out = response_json(status, text);
  // The byte count is that of the decoded text, which can differ from the number of bytes
  // received.
  log().info("{} {} \u2192 {} in {}ms ({} bytes)", method, url, status, ms_since(start), text.size());
  return out;
}

}  // namespace torvik::shell::sdc
