// Who may call the POS API. Native POS software sends no Origin and is served; a browser page is
// served only from an origin on the list (the desktop window's own, plus the setting
// `pos_api_allowed_origins`), and only under a Host that names this machine, so neither a foreign
// page nor a DNS-rebound name reaches the card or the store.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/layers.hpp"

namespace lpfr::pos_api {

inline constexpr std::string_view kAllowedOriginsSetting = "pos_api_allowed_origins";
// The origin the desktop window's pages are served from.
inline constexpr std::string_view kDesktopOrigin = "torvik://localhost";

struct AccessPolicy {
  // Exact origins, as browsers write them (lower-case scheme and host, no trailing "/").
  std::vector<std::string> allowed_origins{std::string(kDesktopOrigin)};
  bool lan_access = false;
  // Whether an IP address (text) belongs to this machine; empty: the interfaces' addresses.
  std::function<bool(std::string_view)> is_own_address;
};

// The desktop origin and the setting's entries (separated by blanks or commas), each lower-cased
// and without a trailing "/". An entry without "scheme://host" or a "*" is left out and named in
// `ignored`.
[[nodiscard]] std::vector<std::string> parse_allowed_origins(std::optional<std::string_view> setting,
                                                             std::vector<std::string>* ignored = nullptr);

// Host values that name this machine: 127.0.0.1, localhost, [::1] (any port); while LAN access is on
// also an IP literal of this machine (the address the request came in on, or an interface's). A
// request without Host (HTTP/1.0) is accepted: browsers always send one.
[[nodiscard]] bool host_allowed(std::optional<std::string_view> host, const AccessPolicy& policy,
                                std::string_view local_address);

// Refuses with 403 in the API's error form, before anything else runs: a Host that does not name
// this machine, an Origin not on the list.
[[nodiscard]] HttpResponse access_layer(const HttpRequest& req, const AccessPolicy& policy, const Next& next);

// Whether `address` is one of this machine's interface addresses.
[[nodiscard]] bool is_interface_address(std::string_view address);

}  // namespace lpfr::pos_api
