#include "torvik/shell/sdc_proxy.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fmt/format.h>
#include <netdb.h>
#include <spdlog/spdlog.h>
#include <sys/socket.h>

#include <algorithm>
#include <memory>
#include <set>
#include <utility>

#include "json/text_source.hpp"
#include "json/writer.hpp"
#include "sdc_text.hpp"
#include "utils/log.hpp"

namespace torvik::shell::sdc {
namespace {

using Clock = std::chrono::steady_clock;

// Answers past this size are refused rather than held in memory.
constexpr std::size_t kMaxAnswerBytes = 16 * 1024 * 1024;

spdlog::logger& log() {
  static const std::shared_ptr<spdlog::logger> instance = lpfr::named_logger(std::string(kLogTarget));
  return *instance;
}

void global_init() {
  static const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
  (void)rc;
}

std::string upper_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    }
  }
  return out;
}

long long ms_since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

bool is_ip_literal(const std::string& host) {
  std::array<unsigned char, 16> buf{};
  if (!host.empty() && host.front() == '[') {
    return true;
  }
  return inet_pton(AF_INET, host.c_str(), buf.data()) == 1;
}

struct CurlDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

class Slist {
 public:
  bool add(const std::string& line) {
    curl_slist* next = curl_slist_append(list_.get(), line.c_str());
    if (next == nullptr) {
      return false;
    }
    (void)list_.release();
    list_.reset(next);
    return true;
  }
  [[nodiscard]] curl_slist* get() const { return list_.get(); }

 private:
  std::unique_ptr<curl_slist, SlistDeleter> list_;
};

struct Receiver {
  std::string body;
  bool too_large = false;
};

size_t on_data(char* data, size_t size, size_t count, void* user) {
  auto* r = static_cast<Receiver*>(user);
  const size_t n = size * count;
  if (r->body.size() + n > kMaxAnswerBytes) {
    r->too_large = true;
    return 0;
  }
  r->body.append(data, n);
  return n;
}

// The last gate before a connection: whatever address libcurl is about to connect to must be local,
// so a lookup of libcurl's own (there should be none) could not take the request off the LAN.
curl_socket_t open_local_only(void*, curlsocktype, curl_sockaddr* address) {
  std::array<char, INET6_ADDRSTRLEN> text{};
  bool local = false;
  if (address->family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&address->addr);
    local = inet_ntop(AF_INET, &in->sin_addr, text.data(), text.size()) != nullptr && is_local_host(text.data());
  } else if (address->family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&address->addr);
    local = inet_ntop(AF_INET6, &in6->sin6_addr, text.data(), text.size()) != nullptr && is_local_host(text.data());
  }
  if (!local) {
    return CURL_SOCKET_BAD;
  }
  return socket(address->family, address->socktype, address->protocol);
}

std::string describe(CURLcode rc, const char* detail) {
  std::string_view d(detail);
  while (!d.empty() && (d.back() == '\n' || d.back() == '\r')) {
    d.remove_suffix(1);
  }
  if (!d.empty()) {
    return fmt::format("{} ({})", curl_easy_strerror(rc), d);
  }
  return curl_easy_strerror(rc);
}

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
    if (!is_local_host(a)) {
      return tl::unexpected(fmt::format("host {} resolves to {}, which is not on a local network", host, a));
    }
    if (!joined.empty()) {
      joined += ',';
    }
    joined += a.find(':') != std::string::npos ? "[" + a + "]" : a;
  }
  // libcurl may look the name up with or without its final dot; both are pinned.
  std::vector<std::string> entries{fmt::format("{}:{}:{}", host, port, joined)};
  if (host.size() > 1 && host.back() == '.') {
    entries.push_back(fmt::format("{}:{}:{}", host.substr(0, host.size() - 1), port, joined));
  }
  return entries;
}

}  // namespace

std::chrono::milliseconds request_timeout(std::optional<std::uint64_t> timeout_ms) {
  if (!timeout_ms) {
    return kDefaultTimeout;
  }
  return std::chrono::milliseconds(std::min<std::uint64_t>(*timeout_ms, static_cast<std::uint64_t>(kMaxTimeout.count())));
}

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
  if (!is_local_host(url->host)) {
    return tl::unexpected(
        fmt::format("SDC endpoint {} is reachable from the server; fiscalize it there instead", url->host));
  }
  endpoint.set(url->href);
  log().info("configured for {}", url->href);
  return url->href;
}

void clear(SdcEndpoint& endpoint) { endpoint.set(std::nullopt); }

Resolver system_resolver() {
  return [](const std::string& host) -> tl::expected<std::vector<std::string>, std::string> {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found); rc != 0) {
      return tl::unexpected(fmt::format("could not resolve host {}: {}", host, gai_strerror(rc)));
    }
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
      if (where != nullptr && inet_ntop(a->ai_family, where, text.data(), text.size()) != nullptr &&
          std::find(out.begin(), out.end(), text.data()) == out.end()) {
        out.emplace_back(text.data());
      }
    }
    return out;
  };
}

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
  const std::string& url = target->href;
  const std::string method = upper_ascii(text::trim(args.method));
  const std::chrono::milliseconds timeout = request_timeout(args.timeout_ms);

  global_init();
  std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
  if (!handle) {
    return tl::unexpected(std::string("HTTP client init failed: curl_easy_init gave no handle"));
  }
  if (method != "POST" && method != "GET") {
    return tl::unexpected(fmt::format("SDC request method {} is not allowed", method));
  }

  Slist headers;
  bool built = headers.add("Accept: application/json");
  std::string body;
  const bool post = method == "POST";
  if (post && args.body) {
    body = lpfr::json::write(*args.body);
    built = built && headers.add("Content-Type: application/json");
  } else if (post) {
    built = built && headers.add("Content-Type:");  // libcurl would otherwise name a form type
  }
  if (args.request_id) {
    if (auto v = header_value(*args.request_id, kRequestIdLimit)) {
      built = built && headers.add("RequestId: " + *v);
    }
  }
  if (args.accept_language) {
    if (auto v = header_value(*args.accept_language, kAcceptLanguageLimit)) {
      built = built && headers.add("Accept-Language: " + *v);
    }
  }
  built = built && headers.add("Expect:");
  if (!built) {
    return tl::unexpected(std::string("HTTP client init failed: the request headers could not be built"));
  }

  const auto start = Clock::now();
  log().info("{} {}", method, url);
  const auto unreachable = [&](const std::string& why) -> tl::unexpected<std::string> {
    log().warn("{} {} failed after {}ms: {}", method, url, ms_since(start), why);
    return tl::unexpected("SDC unreachable: " + why);
  };

  Slist resolve;
  if (!is_ip_literal(target->host)) {
    const Resolver resolver = options.resolver ? options.resolver : system_resolver();
    auto entries = pinned_addresses(resolver, target->host, target->effective_port());
    if (!entries) {
      return unreachable(entries.error());
    }
    for (const auto& e : *entries) {
      if (!resolve.add(e)) {
        return tl::unexpected(std::string("HTTP client init failed: the address list could not be built"));
      }
    }
  }
  // The name lookup counts against the exchange's bound; libcurl gets what is left (0 would mean none).
  const long left = std::max<long>(1, static_cast<long>(timeout.count() - ms_since(start)));

  char detail[CURL_ERROR_SIZE] = {};
  Receiver receiver;
  CURL* c = handle.get();
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, detail);
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, left);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, left);
  curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, &open_local_only);
  if (resolve.get() != nullptr) {
    curl_easy_setopt(c, CURLOPT_RESOLVE, resolve.get());
  }
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  if (post) {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
  } else {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  }
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_data);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &receiver);

  const CURLcode rc = curl_easy_perform(c);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (status == 0) {
    return unreachable(describe(rc, detail));
  }
  if (rc != CURLE_OK) {
    const std::string why =
        receiver.too_large ? fmt::format("answer larger than {} bytes", kMaxAnswerBytes) : describe(rc, detail);
    log().warn("{} {} body unreadable: {}", method, url, why);
    return tl::unexpected("SDC response could not be read: " + why);
  }
  const char* content_type = nullptr;
  curl_easy_getinfo(c, CURLINFO_CONTENT_TYPE, &content_type);
  const std::string text = decode_text(receiver.body, content_type != nullptr ? content_type : "");
  std::string answer = response_json(status, text);
  log().info("{} {} \u2192 {} in {}ms ({} bytes)", method, url, status, ms_since(start), text.size());
  return answer;
}

}  // namespace torvik::shell::sdc
