// The TaxCore API client: every HTTPS call the fiscal processor makes to TaxCore except the token
// request. Each operation is one request on a client of its own (no connection reuse, no retry, no
// cache); the server certificate and host name are always verified; proxies come from HTTP_PROXY,
// HTTPS_PROXY, ALL_PROXY and NO_PROXY. Log lines go to "lpfr::taxcore"; the token is never logged.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "models/tax_rates.hpp"
#include "models/taxcore_commands.hpp"
#include "models/taxcore_records.hpp"

namespace spdlog {
class logger;
}

namespace lpfr::taxcore_api {

// Every call is bounded: connecting (name look-up, TCP and TLS) and the whole exchange. A call that
// passes a bound fails with LpfrError::Http.
inline constexpr std::chrono::seconds kConnectTimeout{10};
inline constexpr std::chrono::seconds kTotalTimeout{60};

struct ClientSettings {
  // A PEM file of the roots to trust instead of the system store. Verification is never off.
  std::optional<std::string> ca_bundle;
  std::chrono::milliseconds connect_timeout = kConnectTimeout;
  std::chrono::milliseconds total_timeout = kTotalTimeout;
};

// Process-wide; read when a call starts. Initially the bounds above and, when the environment
// variable TORVIK_CA_BUNDLE names a file, that file as the trusted roots (how test runs trust their CA).
[[nodiscard]] ClientSettings client_settings();
void set_client_settings(ClientSettings settings);

// A status as written in log lines and errors: "404 Not Found"; "599 <unknown status code>".
[[nodiscard]] std::string status_text(long status);

// Statuses that are no verdict of TaxCore on what was sent but say it cannot serve now: 401, 403,
// 408, 429 and every 5xx.
[[nodiscard]] bool unavailable_status(long status);

// Why a call did not reach TaxCore's verdict: a transport failure or time-out (LpfrError::Http), or a
// refusal with one of the statuses above; `status` is 0 for a transport failure.
struct Unavailable {
  std::string reason;
  long status = 0;
};
// Nothing for any other error: TaxCore answered, or the call never left (no address, no token).
[[nodiscard]] std::optional<Unavailable> unavailable(const LpfrError& error);

// Text for one URL path segment: every byte except A-Z a-z 0-9 - . _ ~ as %XX (upper-case hex); the
// segments "." and ".." are written %2E and %2E%2E so that they cannot move the request up the path.
[[nodiscard]] std::string encode_path_segment(std::string_view text);

// `base_url` is the TaxCore API address from the card certificate. The calls under /api/v3/sdc drop
// every trailing "/" from it first; the two public ones append their path to it unchanged.
[[nodiscard]] boost::asio::awaitable<Result<TaxRates>> get_tax_rates(std::string base_url);
[[nodiscard]] boost::asio::awaitable<Result<std::vector<Environment>>> get_environments(std::string base_url);
[[nodiscard]] boost::asio::awaitable<Result<std::vector<Command>>> get_init_commands(std::string base_url,
                                                                                    std::string token);
// A refused package, or an answer that is not an AuditDataStatus, gives AuditDataStatus::rejected()
// as a value (with a Warn line). A transport failure is an error, and so is a status of
// `unavailable_status` (SmartcardError "Audit package request failed with status: ..."): that is no
// refusal of the package.
[[nodiscard]] boost::asio::awaitable<Result<AuditDataStatus>> submit_audit_package(std::string base_url,
                                                                                  std::string token,
                                                                                  AuditPackage package);
[[nodiscard]] boost::asio::awaitable<Result<void>> submit_audit_request_payload(std::string base_url,
                                                                              std::string token,
                                                                              AuditProofRequest request);
// Sends the bare JSON literal true or false; the answer must be a list of commands (LpfrError::Json
// otherwise, an empty answer included).
[[nodiscard]] boost::asio::awaitable<Result<std::vector<Command>>> notify_online_status(std::string base_url,
                                                                                       std::string token,
                                                                                       bool online);
// The command id goes into the path percent-encoded as one segment.
[[nodiscard]] boost::asio::awaitable<Result<void>> notify_command_processed(std::string base_url, std::string token,
                                                                          std::string command_id, bool success);

// Whether TaxCore's host answers on port 443 at all: a TCP connection and the start of a TLS handshake
// within the connect bound, directly (no proxy, as the token tool connects). Fails (LpfrError::Http)
// only when the name does not resolve, the connection is refused or nothing comes back in time; a
// handshake the server ends (it wants a client certificate) counts as an answer. Blocking.
[[nodiscard]] Result<void> reach_host(std::string_view host);

// The logger of target "lpfr::taxcore" (registered on first use, or the one already registered).
[[nodiscard]] std::shared_ptr<spdlog::logger> logger();

}  // namespace lpfr::taxcore_api
