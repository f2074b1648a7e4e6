// One HTTP(S) exchange over libcurl. A caller describes the whole exchange — its time bounds, proxy and
// redirect rules and TLS checks — and gets the answer or what went wrong, as values; nothing throws out.
// Each option is put to libcurl only as the request asks, so callers keep exactly the transfer they had.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error.hpp"

namespace lpfr::http {

// Whether the proxy settings of the environment (http_proxy, https_proxy, no_proxy) apply.
enum class ProxyRule { FromEnvironment, None };

// Redirects followed: none, or up to `max` of them and only to https.
struct RedirectRule {
  bool follow = false;
  long max = 0;

  [[nodiscard]] static RedirectRule none() { return {}; }
  [[nodiscard]] static RedirectRule https_only(long max) { return {true, max}; }
};

struct TlsOptions {
  bool verify_peer = true;
  bool verify_host = true;
  std::optional<std::string> ca_file;
  bool ca_file_only = false;  // with `ca_file`: no CA folder beside it
  std::optional<std::string> ca_path;
  bool native_ca = false;  // Windows: the system store when no `ca_file` is given
  std::optional<std::string> client_cert;
  std::optional<std::string> client_key;
};

struct TimeBounds {
  std::chrono::milliseconds connect{0};  // 0: libcurl's own bound
  std::chrono::milliseconds total{0};    // 0: none
  // Slower than `low_speed_bytes` a second for `low_speed_time`: the exchange is given up.
  std::optional<long> low_speed_bytes;
  std::chrono::seconds low_speed_time{0};
};

struct Progress {
  std::int64_t download_total = 0;
  std::int64_t download_now = 0;
  std::int64_t upload_total = 0;
  std::int64_t upload_now = 0;
};

constexpr std::size_t kDefaultMaxBody = 16 * 1024 * 1024;

struct Request {
  // Empty: libcurl's default (GET). "GET" and "POST" go through libcurl's own switches unless
  // `method_as_text`; any other verb is sent as text.
  std::string method;
  bool method_as_text = false;
  std::string url;
  std::string protocols = "https";  // the schemes allowed, e.g. "http,https"
  bool http_1_1 = false;            // pin HTTP/1.1 instead of letting TLS negotiate
  bool connect_only = false;        // connect (and handshake) and stop: no request is sent
  std::vector<std::string> headers;  // "Name: value" lines; "Name:" removes one of libcurl's own
  std::optional<std::string> user_agent;
  std::optional<std::string> body;
  TimeBounds time;
  ProxyRule proxy = ProxyRule::FromEnvironment;
  RedirectRule redirects;
  TlsOptions tls;
  std::vector<std::string> resolve;  // pinned "host:port:address[,address]" entries
  // The last gate before a connection: false for an address (numeric text) refuses it.
  std::function<bool(std::string_view address)> allow_address;

  // Answers past this size are refused rather than taken in.
  std::size_t max_body = kDefaultMaxBody;
  // Asked once, when the first bytes of the body arrive: false ends the exchange unread.
  std::function<bool(long status)> wants_body;
  // Takes the body as it arrives (false: it could not be kept); without one the body is collected.
  std::function<bool(std::string_view chunk)> sink;
  std::function<void(const Progress&)> progress;
  std::function<bool()> cancelled;  // polled during the exchange: true stops it
};

// What ended an exchange early. The transport kinds follow libcurl's own codes one to one.
enum class Fault {
  None,
  ResolveHost,
  ResolveProxy,
  Connect,
  TimedOut,
  TlsConnect,     // the handshake failed
  TlsPeer,        // the server's certificate or name did not verify
  TlsCaFile,      // the CA file could not be read
  Send,
  Receive,
  GotNothing,     // the server closed without a word
  Cancelled,      // the request's cancellation hook asked
  TooLarge,       // the body passed `max_body`
  NotWanted,      // `wants_body` declined it
  SinkRefused,    // `sink` could not keep it
  Other,
};

struct Response {
  long status = 0;  // 0: no answer arrived
  std::vector<std::pair<std::string, std::string>> headers;  // the final answer's, in order
  std::string content_type;
  std::string body;  // empty when a sink took it
  Fault fault = Fault::None;
  std::string curl_text;  // libcurl's text for its result code
  std::string detail;     // libcurl's error text for this exchange, without line ends; may be empty
  long os_errno = 0;      // the system error of a failed connect or transfer, or 0

  [[nodiscard]] bool ok() const { return fault == Fault::None; }
  // "<curl_text> (<detail>)", or curl_text alone when there is no detail.
  [[nodiscard]] std::string describe() const;
};

// The messages of the failures that stop an exchange before it starts (as HttpFailure).
inline constexpr std::string_view kNoHandle = "could not create the HTTP client";
inline constexpr std::string_view kHeadersNotBuilt = "could not build the request headers";
inline constexpr std::string_view kResolveNotBuilt = "could not build the address list";

// Runs one exchange, blocking for at most the total bound. The error is only for an exchange that
// could not be set up (or a caller's hook that threw); every transport outcome is in the Response.
[[nodiscard]] Result<Response> perform(const Request& request);

}  // namespace lpfr::http
