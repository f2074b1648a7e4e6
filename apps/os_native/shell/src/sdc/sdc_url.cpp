// The proxy's URL handling. libcurl's URL API assembles and normalises the URL (ports, dot segments,
// the serialisation); what the WHATWG URL Standard asks beyond it is done here: host parsing (domain
// lower-casing and IDNA, the IPv4 number forms, IPv6 compression), backslashes as slashes, the
// percent-encode sets, "%2e" dot segments and credentials, which are recorded and left out.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <idn2.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "codec/hex.hpp"
#include "codec/percent.hpp"
#include "sdc_text.hpp"
#include "torvik/shell/sdc_proxy.hpp"

namespace torvik::shell::sdc {
namespace {

using Parsed = tl::expected<Url, std::string>;

constexpr std::string_view kEmptyHost = "empty host";
constexpr std::string_view kBadIdn = "invalid international domain name";
constexpr std::string_view kBadPort = "invalid port number";
constexpr std::string_view kBadIpv4 = "invalid IPv4 address";
constexpr std::string_view kBadIpv6 = "invalid IPv6 address";
constexpr std::string_view kBadDomainChar = "invalid domain character";
constexpr std::string_view kNoBase = "relative URL without a base";

tl::unexpected<std::string> fail(std::string_view text) { return tl::unexpected(std::string(text)); }

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    c = lower(c);
  }
  return out;
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") {
    return 80;
  }
  if (scheme == "https" || scheme == "wss") {
    return 443;
  }
  if (scheme == "ftp") {
    return 21;
  }
  return std::nullopt;
}

// ---- Hosts.

// One part of a WHATWG IPv4 host: decimal, "0x" hex or leading-zero octal; none when malformed.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) {
    return std::nullopt;
  }
  int radix = 10;
  // A lone "0" fails both size checks and stays decimal; "0x" with nothing after it yields 0; "08"
  // is refused, as 8 is not an octal digit.
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    radix = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    radix = 8;
    part.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (const char c : part) {
    const int d = lpfr::hex_digit_value(c);
    if (d < 0 || d >= radix) {
      return std::nullopt;
    }
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(d);
    // The cap, 2^40 - 256, is above the largest limit of 2^32 and keeps the next multiplication by
    // up to 16 far below 64 bits, so a long digit string cannot wrap round to a small address.
    if (value > 0xFFFFFFFFULL * 256) {
      value = 0xFFFFFFFFULL * 256;  // large enough to fail every range check below
    }
  }
  return value;
}

// Returns at least one part, even for an empty host, which ends_in_number() relies on when it
// calls back().
std::vector<std::string_view> ipv4_parts(std::string_view host) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = host.find('.', start);
    parts.push_back(host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) {
      break;
    }
    start = dot + 1;
  }
  if (parts.size() > 1 && parts.back().empty()) {
    parts.pop_back();
  }
  return parts;
}

// The standard's "ends in a number": such a host must be an IPv4 address.
bool ends_in_number(std::string_view host) {
  const auto parts = ipv4_parts(host);
  const std::string_view last = parts.back();
  if (last.empty()) {
    return false;
  }
  bool digits = true;
  for (const char c : last) {
    digits = digits && is_digit(c);
  }
  if (digits) {
    return true;
  }
  // All-digit parts count even when malformed, so "a.09" is then refused as an IPv4 address
  // instead of passing as a name; a hex part counts only if it parses.
  return last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X') && ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view host) {
  const auto parts = ipv4_parts(host);
  if (parts.size() > 4) {
    return std::nullopt;
  }
  std::vector<std::uint64_t> numbers;
  for (const auto part : parts) {
    auto n = ipv4_number(part);
    if (!n) {
      return std::nullopt;
    }
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) {
      return std::nullopt;
    }
  }
  // With n parts the last one covers 5 - n bytes: the limit is 2^32 for one part and 256 for four.
  // "127.1" has limit 2^24 and gives (127 << 24) + 1, which prints as 127.0.0.1.
  const std::uint64_t limit = 1ULL << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) {
    return std::nullopt;
  }
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    address += numbers[i] << (8 * (3 - i));
  }
  return std::to_string((address >> 24) & 0xFF) + "." + std::to_string((address >> 16) & 0xFF) + "." +
         std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

// The standard's IPv6 serialisation: lower-case hex, the first longest run of two or more zero pieces
// compressed to "::".
std::string serialize_ipv6(const std::array<unsigned char, 16>& a) {
  std::array<unsigned, 8> piece{};
  for (std::size_t i = 0; i < 8; ++i) {
    piece[i] = (static_cast<unsigned>(a[2 * i]) << 8) | a[2 * i + 1];
  }
  int best = -1;
  // Starting at 1 with a strict > below means that a single zero piece is not compressed and that
  // the first of equal runs wins.
  int best_len = 1;
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && piece[static_cast<std::size_t>(j)] == 0) {
      ++j;
    }
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = (j == i) ? i + 1 : j;
  }
  std::string out;
  static constexpr char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      // The piece before the run already wrote one colon, so one more completes "::"; only a run
      // at the start writes both. For 2001:db8:0:0:0:0:0:1, best = 2 and best_len = 5, giving
      // "2001:db8:" + ":" + "1".
      out += (i == 0) ? "::" : ":";
      i += best_len - 1;
      continue;
    }
    unsigned p = piece[static_cast<std::size_t>(i)];
    std::string h;
    do {
      h.insert(h.begin(), kHex[p & 0xF]);
      p >>= 4;
    } while (p != 0);
    out += h;
    if (i != 7) {
      out += ':';
    }
  }
  return out;
}

std::optional<std::array<unsigned char, 16>> ipv6_bytes(const std::string& text) {
  std::array<unsigned char, 16> a{};
  if (inet_pton(AF_INET6, text.c_str(), a.data()) != 1) {
    return std::nullopt;
  }
  return a;
}

bool forbidden_domain_char(unsigned char c) {
  static constexpr std::string_view kForbidden = " #%/:<>?@[\\]^|";
  return c <= 0x1F || c == 0x7F || kForbidden.find(static_cast<char>(c)) != std::string_view::npos;
}

tl::expected<std::string, std::string> parse_host(std::string_view input) {
  if (input.empty()) {
    return fail(kEmptyHost);
  }
  if (input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') {
      return fail(kBadIpv6);
    }
    // The brackets are taken off for parsing and put back afterwards, so an IPv6 host keeps them
    // in its result, and different spellings of one address compare equal.
    auto bytes = ipv6_bytes(std::string(input.substr(1, input.size() - 2)));
    if (!bytes) {
      return fail(kBadIpv6);
    }
    return "[" + serialize_ipv6(*bytes) + "]";
  }
  std::string domain = lpfr::percent_decode(input);
  bool ascii = true;
  for (const char c : domain) {
    ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  }
  if (ascii) {
    domain = lower_ascii(domain);
  } else {
    char* out = nullptr;
    const int rc = idn2_to_ascii_8z(domain.c_str(), &out, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
    std::unique_ptr<char, decltype(&idn2_free)> owned(out, &idn2_free);
    if (rc != IDN2_OK || out == nullptr) {
      return fail(kBadIdn);
    }
    domain = lower_ascii(out);
  }
  if (domain.empty()) {
    return fail(kEmptyHost);
  }
  for (const char c : domain) {
    // Runs on the decoded name, so "a%2Fb" is refused here instead of bringing a slash into the
    // assembled URL.
    if (forbidden_domain_char(static_cast<unsigned char>(c))) {
      return fail(kBadDomainChar);
    }
  }
  if (ends_in_number(domain)) {
    auto v4 = parse_ipv4(domain);
    if (!v4) {
      return fail(kBadIpv4);
    }
    return *v4;
  }
  return domain;
}

// ---- Path, query and fragment.

bool in_set(unsigned char c, std::string_view extra) {
  return c <= 0x20 || c >= 0x7F || extra.find(static_cast<char>(c)) != std::string_view::npos;
}

// '%' is in none of the sets passed in, so existing escapes pass unchanged: "%20" does not become
// "%2520".
void encode_into(std::string& out, std::string_view s, std::string_view extra) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (in_set(c, extra)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += ch;
    }
  }
}

// A path segment the standard reads as "." or "..", percent-encoded dots included.
std::string_view dot_segment(std::string_view seg) {
  // The returned views point at literals, not at the local `s`; an empty one means an ordinary
  // segment.
  const std::string s = lower_ascii(seg);
  if (s == "." || s == "%2e") {
    return ".";
  }
  if (s == ".." || s == ".%2e" || s == "%2e." || s == "%2e%2e") {
    return "..";
  }
  return {};
}

// Rebuilds everything after the authority: path, then query, then fragment, each with its own
// encode set. `\a\%2E%2e\b c?x='1'` becomes `/a/../b%20c?x=%271%27`; the ".." is only spelled out
// here, and libcurl resolves it when it parses the assembled URL.
std::string special_tail(std::string_view tail) {
  // The fragment is cut first, as a '?' after '#' belongs to it.
  const std::size_t hash = tail.find('#');
  const std::string_view before_fragment = tail.substr(0, hash);
  const std::size_t q = before_fragment.find('?');
  std::string path(before_fragment.substr(0, q));
  // Done on the path copy only: a backslash in the query or fragment stays as it is.
  for (char& c : path) {
    if (c == '\\') {
      c = '/';
    }
  }
  if (path.empty()) {
    path = "/";
  }
  std::string out;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t slash = path.find('/', start);
    const std::string_view seg =
        std::string_view(path).substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    const std::string_view dots = dot_segment(seg);
    if (!dots.empty()) {
      out += dots;
    } else {
      encode_into(out, seg, "\"#<>?^`{}");
    }
    if (slash == std::string::npos) {
      break;
    }
    out += '/';
    start = slash + 1;
  }
  if (q != std::string_view::npos) {
    out += '?';
    encode_into(out, before_fragment.substr(q + 1), "\"#<>'");
  }
  if (hash != std::string_view::npos) {
    out += '#';
    encode_into(out, tail.substr(hash + 1), "\"<>`");
  }
  return out;
}

std::string curl_failure(CURLUcode rc) {
  switch (rc) {
    case CURLUE_BAD_PORT_NUMBER:
      return std::string(kBadPort);
    case CURLUE_BAD_IPV6:
      return std::string(kBadIpv6);
    case CURLUE_NO_HOST:
      return std::string(kEmptyHost);
    case CURLUE_BAD_HOSTNAME:
      return std::string(kBadDomainChar);
    case CURLUE_BAD_SCHEME:
    case CURLUE_BAD_SLASHES:
      return std::string(kNoBase);
    default:
      return curl_url_strerror(rc);
  }
}

struct CurlUrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlFree {
  void operator()(char* p) const { curl_free(p); }
};

}  // namespace

// An explicit port wins, else the scheme's default; 0 stands for a scheme without one.
std::uint16_t Url::effective_port() const { return port ? *port : default_port(scheme).value_or(0); }

// Splits the text by hand, canonicalises each part, then has libcurl parse the reassembled string
// and takes href from it. Scheme, host and port come from the code here, in one spelling, so they
// can be compared directly.
Parsed parse_url(std::string_view text) {
  std::string s;
  // Tabs and line breaks go from anywhere in the text, before the scheme is looked for, so a
  // scheme split by a newline still reads as one word.
  for (const char c : text) {
    if (c != '\t' && c != '\n' && c != '\r') {
      s += c;
    }
  }
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= 0x20) {
    s.erase(s.begin());
  }
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= 0x20) {
    s.pop_back();
  }
  const std::size_t colon = s.find(':');
  if (colon == std::string::npos || colon == 0 || !is_alpha(s[0])) {
    return fail(kNoBase);
  }
  for (std::size_t i = 1; i < colon; ++i) {
    const char c = s[i];
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') {
      return fail(kNoBase);
    }
  }
  Url url;
  url.scheme = lower_ascii(std::string_view(s).substr(0, colon));
  std::string_view rest = std::string_view(s).substr(colon + 1);
  const auto standard_port = default_port(url.scheme);
  // This still returns success, with no host parsed, so a caller has to look at the scheme before
  // using the result.
  if (!standard_port) {
    // Not a scheme the proxy speaks: only its name matters, for the refusal.
    url.href = url.scheme + std::string(rest);
    return url;
  }

  // Any number of slashes is accepted, none included: "http:h" and "http:/h" both lead to host
  // "h".
  while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) {
    rest.remove_prefix(1);
  }
  const std::size_t authority_end = rest.find_first_of("/\\?#");
  std::string_view authority = rest.substr(0, authority_end);
  const std::string_view tail = authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);
  // The last '@' ends the userinfo, so "u:p@q@h" has password "p@q" and host "h". The credentials
  // flag is set only if user or password is non-empty; the text itself goes no further.
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view userinfo = authority.substr(0, at);
    const std::size_t sep = userinfo.find(':');
    const std::string_view user = userinfo.substr(0, sep);
    const std::string_view password = sep == std::string_view::npos ? std::string_view() : userinfo.substr(sep + 1);
    url.credentials = !user.empty() || !password.empty();
    authority.remove_prefix(at + 1);
  }
  std::string_view host_text = authority;
  std::optional<std::string_view> port_text;
  const std::size_t bracket = authority.rfind(']');
  // For a bracketed host the search starts at ']', so the colons inside an IPv6 address are not
  // taken for the port separator.
  const std::size_t port_colon =
      authority.find(':', (!authority.empty() && authority.front() == '[' && bracket != std::string_view::npos) ? bracket : 0);
  if (port_colon != std::string_view::npos) {
    host_text = authority.substr(0, port_colon);
    port_text = authority.substr(port_colon + 1);
  }
  auto host = parse_host(host_text);
  if (!host) {
    return tl::unexpected(std::move(host.error()));
  }
  if (port_text && !port_text->empty()) {
    std::uint32_t port = 0;
    for (const char c : *port_text) {
      if (!is_digit(c)) {
        return fail(kBadPort);
      }
      port = port * 10 + static_cast<std::uint32_t>(c - '0');
      // Checked after each digit, so `port` never exceeds 655359 and cannot overflow on a long
      // string.
      if (port > 65535) {
        return fail(kBadPort);
      }
    }
    // A default port is left unset, so an https URL with ":443" and one without it give the same
    // port and href.
    if (port != *standard_port) {
      url.port = static_cast<std::uint16_t>(port);
    }
  }
  url.host = *host;

  std::string assembled = url.scheme + "://" + url.host;
  if (url.port) {
    assembled += ":" + std::to_string(*url.port);
  }
  assembled += special_tail(tail);
  std::unique_ptr<CURLU, CurlUrlDeleter> handle(curl_url());
  if (!handle) {
    return fail("out of memory");
  }
  // CURLU_NON_SUPPORT_SCHEME lets ws and wss through even where the libcurl build has no support
  // for them.
  if (const CURLUcode rc = curl_url_set(handle.get(), CURLUPART_URL, assembled.c_str(), CURLU_NON_SUPPORT_SCHEME);
      rc != CURLUE_OK) {
    return tl::unexpected(curl_failure(rc));
  }
  char* href = nullptr;
  if (const CURLUcode rc = curl_url_get(handle.get(), CURLUPART_URL, &href, CURLU_NO_DEFAULT_PORT); rc != CURLUE_OK) {
    return tl::unexpected(curl_failure(rc));
  }
  std::unique_ptr<char, CurlFree> owned(href);
  url.href = href;
  return url;
}

// Takes the host with or without brackets, in any letter case and with trailing dots. It tests the
// spelling only, without a DNS lookup; an address form settles the answer, and the name suffixes
// are tried last.
bool is_local_host(std::string_view host) {
  std::string t(text::trim(host));
  while (!t.empty() && t.back() == '.') {
    t.pop_back();
  }
  t = lower_ascii(t);

  // Strict dotted quad: four decimal parts of 0..255 without leading zeros.
  {
    const auto parts = ipv4_parts(t);
    bool quad = parts.size() == 4 && !t.empty() && t.back() != '.';
    std::array<unsigned, 4> octet{};
    for (std::size_t i = 0; quad && i < parts.size(); ++i) {
      const auto p = parts[i];
      quad = !p.empty() && p.size() <= 3 && (p.size() == 1 || p[0] != '0');
      unsigned v = 0;
      for (const char c : p) {
        quad = quad && is_digit(c);
        v = v * 10 + static_cast<unsigned>(c - '0');
      }
      quad = quad && v <= 255;
      octet[i] = v;
    }
    if (quad) {
      return octet[0] == 10 || octet[0] == 127 || (octet[0] == 169 && octet[1] == 254) ||
             (octet[0] == 172 && octet[1] >= 16 && octet[1] <= 31) || (octet[0] == 192 && octet[1] == 168);
    }
  }

  std::string_view inner = t;
  while (!inner.empty() && inner.front() == '[') {
    inner.remove_prefix(1);
  }
  while (!inner.empty() && inner.back() == ']') {
    inner.remove_suffix(1);
  }
  // Drops a zone, so that "fe80::1%en0" is judged by its address alone.
  inner = inner.substr(0, inner.find('%'));
  if (auto a = ipv6_bytes(std::string(inner))) {
    const auto& b = *a;
    bool unspecified_or_loopback = true;
    for (std::size_t i = 0; i < 15; ++i) {
      unspecified_or_loopback = unspecified_or_loopback && b[i] == 0;
    }
    if (unspecified_or_loopback && (b[15] == 0 || b[15] == 1)) {
      return true;
    }
    // fc00::/7 (first byte fc or fd) and fe80::/10 (fe80 to febf).
    return (b[0] & 0xFE) == 0xFC || (b[0] == 0xFE && (b[1] & 0xC0) == 0x80);
  }

  const auto ends_with = [&](std::string_view suffix) {
    return t.size() >= suffix.size() && std::string_view(t).substr(t.size() - suffix.size()) == suffix;
  };
  // The suffixes begin with a dot, so "printer.local" matches but "mylocal" does not.
  return t == "localhost" || ends_with(".localhost") || ends_with(".local") || ends_with(".home.arpa");
}

// Appends the path to the endpoint's href instead of resolving it as a relative reference, so a
// leading '/' keeps the endpoint's own path: an endpoint ending in "/api/" with "/v1" gives
// "/api/v1".
tl::expected<Url, std::string> join_request_url(const Url& endpoint, std::string_view path) {
  const std::string_view p = text::trim(path);
  if (p.find("://") != std::string_view::npos || p.substr(0, 2) == "//") {
    return tl::unexpected(std::string("SDC request path must be relative"));
  }
  if (p.empty() || p == "/") {
    return endpoint;
  }
  std::string_view base = endpoint.href;
  while (!base.empty() && base.back() == '/') {
    base.remove_suffix(1);
  }
  const std::string_view relative = p.front() == '/' ? p.substr(1) : p;
  auto joined = parse_url(std::string(base) + "/" + std::string(relative));
  if (!joined) {
    return tl::unexpected("SDC request path is not usable: " + joined.error());
  }
  // Compares the parsed result, not the input text, so the check sees what normalisation made of
  // it. effective_port() makes an unset port equal to the scheme's default.
  if (joined->scheme != endpoint.scheme || joined->host != endpoint.host ||
      joined->effective_port() != endpoint.effective_port() || joined->credentials) {
    return tl::unexpected(std::string("SDC request path must stay on the configured endpoint"));
  }
  return joined;
}

// Gives a trimmed copy, or nothing if the value is empty, longer than `limit` bytes after
// trimming, or holds a byte outside 0x20 to 0x7E. That range excludes CR and LF, so a value cannot
// end its header line.
std::optional<std::string> header_value(std::string_view value, std::size_t limit) {
  const std::string_view t = text::trim(value);
  if (t.empty() || t.size() > limit) {
    return std::nullopt;
  }
  for (const char c : t) {
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) {
      return std::nullopt;
    }
  }
  return std::string(t);
}

}  // namespace torvik::shell::sdc
