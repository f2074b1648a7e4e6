// The local POS API under /api/v3: the route table with its layers (`pos_api_router`), the HTTP
// listener over Boost.Beast, and serving until the LAN access switch changes (`serve_pos_api`).
// Native POS software speaks it unauthenticated, as the E-SDC protocol does; browser pages only from
// allowed origins (access.hpp). Only the routes below exist.
//
// Route table (matched exactly after the path's leading segments are lower-cased):
//   GET  /api/v3/attention               GET  /api/v3/environment-parameters
//   GET  /api/v3/status                  POST /api/v3/pin
//   POST /api/v3/invoices                GET  /api/v3/invoices/{requestId}
// GET routes answer HEAD too. No route: 404, empty body. A route without the method: 405, empty body,
// "Allow: GET,HEAD" or "Allow: POST"; a preflight of an allowed origin: 204. Request bodies are read
// whole, at most 2 MiB (else 413).
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "error.hpp"
#include "server/access.hpp"
#include "server/api_error.hpp"
#include "server/backend.hpp"
#include "server/environment.hpp"
#include "server/http.hpp"
#include "server/lan_access.hpp"

namespace lpfr::pos_api {

inline constexpr std::size_t kMaxRequestBody = 2'097'152;
inline constexpr std::string_view kBodyRefusal = "Failed to buffer the request body: ";

// A routed handler: the request (its path lower-cased) and, for GET /api/v3/invoices/{requestId},
// the request id segment exactly as sent (not percent-decoded).
using RouteHandler = std::function<HandlerResult(const HttpRequest& req, const std::optional<std::string>& request_id)>;

// The invoice endpoints, built apart from this frame. An empty slot answers 500 "SDC_ERROR".
struct InvoiceRoutes {
  RouteHandler post_invoice;
  RouteHandler get_invoice;
};

// The router's state (the application handle): every request reaches the rest of the processor
// through it.
struct PosApiContext {
  std::shared_ptr<PosApiBackend> backend;
  InvoiceRoutes invoices;
  AccessPolicy access{};
};

enum class RouteId { Attention, EnvironmentParameters, Status, Pin, PostInvoice, GetInvoice };

struct RouteLookup {
  enum class Outcome { Found, NoPath, WrongMethod };
  Outcome outcome = Outcome::NoPath;
  RouteId route = RouteId::Attention;
  std::string allow;                      // WrongMethod: "GET,HEAD" or "POST"
  std::optional<std::string> request_id;  // GetInvoice
};

// Exact matching of an already lower-cased path; methods compare case-sensitively.
[[nodiscard]] RouteLookup find_route(std::string_view method, std::string_view path);

// The complete HTTP service: routes, layers and state.
class PosApiService {
 public:
  explicit PosApiService(PosApiContext ctx) : ctx_(std::move(ctx)) {}

  // The answer to one request, through every layer; `received` is when it arrived.
  [[nodiscard]] HttpResponse handle(const HttpRequest& req, std::chrono::steady_clock::time_point received) const;
  // The server's own refusal of a request body (413 or 400, text/plain), through every layer. A
  // request that no POST route takes gets its routing answer (404 or 405) instead.
  [[nodiscard]] HttpResponse refuse_body(const HttpRequest& req, std::uint16_t status, std::string_view reason,
                                         std::chrono::steady_clock::time_point received) const;

 private:
  [[nodiscard]] HttpResponse route(const HttpRequest& req) const;
  [[nodiscard]] HttpResponse dispatch(const RouteLookup& found, const HttpRequest& req) const;

  PosApiContext ctx_;
};

// Built once per successful bind.
[[nodiscard]] std::shared_ptr<const PosApiService> pos_api_router(PosApiContext ctx);

// Connections are read and written without holding a thread; only a request whose head and body
// have arrived takes a worker, for as long as its handler runs.
struct ListenerOptions {
  std::size_t worker_threads = 32;  // handlers running at once; further requests wait for one
  // From the connection's start or its previous answer until the request head is whole; a client
  // that has not sent it by then (idle or slow) is closed.
  std::chrono::milliseconds head_deadline{10'000};
  std::chrono::milliseconds body_deadline{30'000};   // for the whole body
  std::chrono::milliseconds write_deadline{30'000};  // for the whole answer
  std::size_t max_head_bytes = 16 * 1024;            // request line and headers; more: 431
  std::size_t max_header_lines = 100;                // more: 431
  std::size_t max_connections = 512;                 // more: 503 and closed
  std::size_t max_connections_per_address = 128;     // from one client address; more: 503 and closed
  std::size_t keep_alive_max_count = 100;            // requests on one connection
};

// One bound TCP listener serving a PosApiService. The port is bound exclusively: a second process
// cannot share it.
class PosApiListener {
 public:
  // Binds host:port (port 0: any free port). Failure: the system's error text.
  [[nodiscard]] static tl::expected<std::unique_ptr<PosApiListener>, std::string> bind(
      std::shared_ptr<const PosApiService> service, const std::string& host, int port, ListenerOptions options = {});
  PosApiListener(const PosApiListener&) = delete;
  PosApiListener& operator=(const PosApiListener&) = delete;
  // Releases the port; a listener that never served closes its socket here.
  ~PosApiListener();

  [[nodiscard]] const std::string& host() const;
  [[nodiscard]] int port() const;

  // Accepts and serves connections until stop(); returns once every connection has closed. Failure:
  // the I/O loop's error text. Once only.
  [[nodiscard]] tl::expected<void, std::string> listen();
  // Accept no new connection; requests in progress finish and their answers go out. Any thread, also
  // before listen() has started (it then returns at once).
  void stop();

  struct Impl;  // the listener's state, shared with its connections inside mod.cpp

 private:
  explicit PosApiListener(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Serves on `listener` until `lan` sees a version newer than the one it carries (any send, also of
// the same value), the channel closes, or `stop` is requested; then stops gracefully. Ends with
// nothing, or with the accept loop's failure (LpfrError::Io).
[[nodiscard]] Result<void> serve_pos_api(PosApiListener& listener, LanAccessReceiver lan, std::stop_token stop = {});

// The address a public IPv4 destination would be reached from (a UDP socket is connected to it; nothing
// is sent), when that is an IPv4 address other than 0.0.0.0 and 127.0.0.0/8.
inline constexpr std::string_view kRouteProbeAddress = "1.1.1.1";
[[nodiscard]] std::optional<std::string> local_ipv4_address(std::string_view probe = kRouteProbeAddress);

}  // namespace lpfr::pos_api
