// The SDC proxy: the interface's requests to an E-SDC fiscal device on the shop's local network. The
// endpoint must be on a local network, a request may not leave it, and a host name is resolved once,
// checked address by address and pinned, so no second lookup can move the connection elsewhere.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "torvik/shell/command_records.hpp"
#include "torvik/shell/sdc_endpoint.hpp"

namespace torvik::shell::sdc {

inline constexpr std::string_view kLogTarget = "sdc::transport";
inline constexpr std::size_t kRequestIdLimit = 32;
inline constexpr std::size_t kAcceptLanguageLimit = 64;
inline constexpr std::chrono::milliseconds kDefaultTimeout{30'000};
inline constexpr std::chrono::milliseconds kMaxTimeout{120'000};

// An absolute URL in its normalised form: scheme and host lower-case, an IPv4 host dotted, an IPv6
// host compressed in brackets, a default port left out, dot segments resolved, at least "/" as path.
struct Url {
  std::string scheme;
  std::string host;                  // as the URL gives it: "10.0.0.5", "[fd12::1]", "printer.local."
  std::optional<std::uint16_t> port;  // none: the scheme's default
  bool credentials = false;          // a non-empty user name or password was given
  std::string href;                  // the whole serialisation, without credentials

  [[nodiscard]] std::uint16_t effective_port() const;
};

// Parses an absolute URL; the error is the parser's text for the fault ("invalid port number", ...).
[[nodiscard]] tl::expected<Url, std::string> parse_url(std::string_view text);

// Whether `host` names a host on a local network: a private, loopback or link-local address, or a
// name under localhost, .local or .home.arpa.
[[nodiscard]] bool is_local_host(std::string_view host);

// The request URL for `path` relative to `endpoint`, or the refusal text.
[[nodiscard]] tl::expected<Url, std::string> join_request_url(const Url& endpoint, std::string_view path);

// The trimmed text when it is 1..limit bytes of printable ASCII; otherwise none. Never shortens.
[[nodiscard]] std::optional<std::string> header_value(std::string_view text, std::size_t limit);

// `timeoutMs` of a request as the exchange uses it.
[[nodiscard]] std::chrono::milliseconds request_timeout(std::optional<std::uint64_t> timeout_ms);

// Answer text of a device as UTF-8: the Content-Type's charset, UTF-8 when none is named, a byte-order
// mark deciding for UTF-8 or UTF-16; malformed sequences become U+FFFD.
[[nodiscard]] std::string decode_text(std::string_view bytes, std::string_view content_type);

// sdc_configure: stores and returns the endpoint's URL text, or the refusal text (the old value stays).
[[nodiscard]] tl::expected<std::string, std::string> configure(SdcEndpoint& endpoint, std::string_view text);

// sdc_clear.
void clear(SdcEndpoint& endpoint);

// The addresses a host name stands for, as text ("192.168.1.20", "fd12::1"), or why there are none.
using Resolver = std::function<tl::expected<std::vector<std::string>, std::string>(const std::string& host)>;

// getaddrinfo.
[[nodiscard]] Resolver system_resolver();

struct RequestOptions {
  Resolver resolver;  // system_resolver() when empty
};

// sdc_request, blocking for at most the request's time-out (plus the name lookup): the SdcResponse
// JSON text, or the refusal text. A device answer of any status is a success.
[[nodiscard]] tl::expected<std::string, std::string> request(const SdcEndpoint& endpoint, const SdcRequestArgs& args,
                                                             const RequestOptions& options = {});

}  // namespace torvik::shell::sdc
