/*
 * Decides from the Host and Origin headers whether a request reaches the next handler.
 * access_layer checks Host first, then Origin, and answers 403 at the first failure. The origin
 * list is normalised when the setting is parsed, so requests need only an exact comparison. Host
 * values are reduced to a lower-case name, tested against the loopback names and, with LAN access
 * on, against this machine's addresses.
 */
#include "server/access.hpp"

#include <algorithm>
#include <boost/asio/ip/address.hpp>

#include "server/api_error.hpp"

#ifndef _WIN32
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

namespace lpfr::pos_api {
namespace {

// Changes A to Z only and ignores the locale, so other bytes pass through unchanged.
std::string ascii_lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return out;
}

// "scheme://host[:port]" with a scheme of letters, digits, "+", "-", "." and nothing after the host.
bool looks_like_origin(std::string_view o) {
  const auto sep = o.find("://");
  if (sep == std::string_view::npos || sep == 0 || sep + 3 >= o.size()) {
    return false;
  }
  const auto scheme = o.substr(0, sep);
  if (!std::all_of(scheme.begin(), scheme.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
      })) {
    return false;
  }
  const auto rest = o.substr(sep + 3);
  // A "/" here would start a path and a "*" would be a wildcard; neither can equal an Origin
  // header, so such entries are refused.
  return rest.find_first_of("/?#*@ \t") == std::string_view::npos && is_visible_ascii_or_tab(rest);
}

// The host part of a Host value ("name", "name:port", "[v6]:port"), or nothing when the port part is
// not digits or the brackets do not close.
std::optional<std::string> host_name(std::string_view value) {
  std::string_view name = value;
  std::string_view port;
  // The brackets stay in the name: "[::1]:8080" gives "[::1]" and port "8080". A bare "::1" is
  // split at its first colon, leaving ":1" as the port, which is refused.
  if (value.starts_with('[')) {
    const auto close = value.find(']');
    if (close == std::string_view::npos) {
      return std::nullopt;
    }
    name = value.substr(0, close + 1);
    const auto after = value.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') {
        return std::nullopt;
      }
      port = after.substr(1);
    }
  } else if (const auto colon = value.find(':'); colon != std::string_view::npos) {
    name = value.substr(0, colon);
    port = value.substr(colon + 1);
  }
  // An empty port passes, so "localhost" and "localhost:" are treated alike.
  if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }) || port.size() > 5) {
    return std::nullopt;
  }
  return ascii_lowered(name);
}

std::string printable(std::string_view s) {
  // Keeps control and non-ASCII bytes from a header out of the refusal message.
  return is_visible_ascii_or_tab(s) && s.find('\t') == std::string_view::npos ? std::string(s) : "(unprintable)";
}

HttpResponse refuse(std::string message) {
  return ApiError::with_status(403, "403", std::move(message)).into_response();
}

}  // namespace

std::vector<std::string> parse_allowed_origins(std::optional<std::string_view> setting,
                                               std::vector<std::string>* ignored) {
  // The desktop origin is put in first, so no setting can remove it.
  std::vector<std::string> out{std::string(kDesktopOrigin)};
  if (!setting) {
    return out;
  }
  std::string_view rest = *setting;
  while (!rest.empty()) {
    const auto start = rest.find_first_not_of(" \t\r\n,");
    if (start == std::string_view::npos) {
      break;
    }
    rest.remove_prefix(start);
    const auto end = rest.find_first_of(" \t\r\n,");
    std::string entry = ascii_lowered(rest.substr(0, end));
    // find_first_of gives npos for the last entry; the rest is then consumed whole, which ends the
    // loop.
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    while (entry.ends_with('/')) {
      entry.pop_back();
    }
    if (!looks_like_origin(entry)) {
      if (ignored != nullptr) {
        ignored->push_back(entry);
      }
      continue;
    }
    if (std::find(out.begin(), out.end(), entry) == out.end()) {
      out.push_back(std::move(entry));
    }
  }
  return out;
}

bool is_interface_address(std::string_view address) {
#ifdef _WIN32
  (void)address;
  return false;
#else
  boost::system::error_code ec;
  const auto wanted = boost::asio::ip::make_address(std::string(address), ec);
  if (ec) {
    return false;
  }
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) {
    return false;
  }
  bool found = false;
  for (const ifaddrs* a = list; a != nullptr && !found; a = a->ifa_next) {
    // getifaddrs may list an interface without an address, and its family must not be read.
    if (a->ifa_addr == nullptr) {
      continue;
    }
    if (a->ifa_addr->sa_family == AF_INET && wanted.is_v4()) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
      found = ntohl(in->sin_addr.s_addr) == wanted.to_v4().to_uint();
    } else if (a->ifa_addr->sa_family == AF_INET6 && wanted.is_v6()) {
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(a->ifa_addr);
      boost::asio::ip::address_v6::bytes_type b{};
      std::copy(std::begin(in6->sin6_addr.s6_addr), std::end(in6->sin6_addr.s6_addr), b.begin());
      found = boost::asio::ip::address_v6(b) == wanted.to_v6();
    }
  }
  ::freeifaddrs(list);
  return found;
#endif
}

bool host_allowed(std::optional<std::string_view> host, const AccessPolicy& policy, std::string_view local_address) {
  if (!host) {
    return true;
  }
  const auto name = host_name(*host);
  if (!name) {
    return false;
  }
  // Loopback names are accepted before the LAN setting is looked at, so local callers work with it
  // off.
  if (*name == "127.0.0.1" || *name == "localhost" || *name == "[::1]") {
    return true;
  }
  if (!policy.lan_access) {
    return false;
  }
  std::string literal = *name;
  if (literal.starts_with('[')) {
    // Drops both brackets, since make_address takes the bare literal: "[fe80::1]" becomes
    // "fe80::1".
    literal = literal.substr(1, literal.size() - 2);
  }
  boost::system::error_code ec;
  const auto address = boost::asio::ip::make_address(literal, ec);
  if (ec || address.is_unspecified() || (address.is_v6() && !name->starts_with('['))) {
    return false;  // a name, or an address no client can have reached us on
  }
  if (!local_address.empty()) {
    boost::system::error_code ec2;
    const auto local = boost::asio::ip::make_address(std::string(local_address), ec2);
    // Parsed addresses are compared, not text, so two spellings of one IPv6 address match. A local
    // address that cannot be parsed falls through to the lookup below.
    if (!ec2 && local == address) {
      return true;
    }
  }
  return policy.is_own_address ? policy.is_own_address(address.to_string()) : is_interface_address(address.to_string());
}

HttpResponse access_layer(const HttpRequest& req, const AccessPolicy& policy, const Next& next) {
  if (!host_allowed(req.headers.first("host"), policy, req.local_address)) {
    return refuse("request refused: its Host " + printable(req.headers.first("host").value_or("")) +
                  " does not name this machine");
  }
  // A request without an Origin skips this check and goes on to the handler.
  if (const auto origin = req.headers.first("origin")) {
    if (std::find(policy.allowed_origins.begin(), policy.allowed_origins.end(), *origin) ==
        policy.allowed_origins.end()) {
      return refuse("request refused: the origin " + printable(*origin) + " is not in " +
                    std::string(kAllowedOriginsSetting));
    }
  }
  return next(req);
}

}  // namespace lpfr::pos_api
