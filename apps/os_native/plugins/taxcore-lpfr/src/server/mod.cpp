#include "server/mod.hpp"

#include <httplib.h>

#include <array>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <cerrno>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include "server/layers.hpp"
#include "server/pin.hpp"
#include "server/status.hpp"

#ifdef _WIN32
#include <winsock2.h>
#else
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace lpfr::pos_api {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kGetAllow = "GET,HEAD";
constexpr std::string_view kPostAllow = "POST";
constexpr std::string_view kInvoicesPrefix = "/api/v3/invoices/";

struct RouteEntry {
  std::string_view path;
  bool get;  // a GET route (answers HEAD too); else a POST route
  RouteId id;
};

constexpr std::array kRoutes = {
    RouteEntry{"/api/v3/attention", true, RouteId::Attention},
    RouteEntry{"/api/v3/environment-parameters", true, RouteId::EnvironmentParameters},
    RouteEntry{"/api/v3/status", true, RouteId::Status},
    RouteEntry{"/api/v3/pin", false, RouteId::Pin},
    RouteEntry{"/api/v3/invoices", false, RouteId::PostInvoice},
};

bool method_fits(bool get_route, std::string_view method) {
  return get_route ? (method == "GET" || method == "HEAD") : method == "POST";
}

RouteLookup lookup_for(bool get_route, RouteId id, std::string_view method) {
  RouteLookup r;
  r.route = id;
  if (method_fits(get_route, method)) {
    r.outcome = RouteLookup::Outcome::Found;
  } else {
    r.outcome = RouteLookup::Outcome::WrongMethod;
    r.allow = std::string(get_route ? kGetAllow : kPostAllow);
  }
  return r;
}

HttpResponse method_not_allowed(const std::string& allow) {
  HttpResponse r = HttpResponse::empty(405);
  r.headers.set("allow", allow);
  return r;
}

// The two innermost layers around a routed answer.
HttpResponse inner_layers(const HttpRequest& req, const Next& answer) {
  return cors_layer(req, [&](const HttpRequest& r) { return plain_text_layer(r, answer); });
}

// The three outer layers; `routed` gets the request with its path lower-cased.
HttpResponse outer_layers(const HttpRequest& req, Clock::time_point received, const Next& routed) {
  return log_request_layer(
      req,
      [&](const HttpRequest& r1) {
        return echo_request_id_layer(r1, [&](const HttpRequest& r2) { return lowercase_path_layer(r2, routed); });
      },
      received);
}

HttpResponse answer(HandlerResult result) {
  if (result) {
    return std::move(*result);
  }
  return result.error().into_response();
}

std::string last_socket_error_text() {
#ifdef _WIN32
  return std::system_category().message(::WSAGetLastError());
#else
  const int e = errno;
  return e != 0 ? std::system_category().message(e) : std::string("unknown error");
#endif
}

// Exclusive use of the port: without SO_REUSEPORT (POSIX) and with SO_EXCLUSIVEADDRUSE (Windows) a
// second process fails to bind instead of sharing the port. SO_REUSEADDR on POSIX only lets a rebind
// pass while old connections linger in TIME_WAIT.
void exclusive_port_options(socket_t sock) {
  int yes = 1;
#ifdef _WIN32
  ::setsockopt(sock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes), sizeof yes);
#else
  ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
#endif
}

HttpRequest from_httplib(const httplib::Request& r) {
  HttpRequest out;
  out.method = r.method;
  out.target = r.target;
  for (const auto& [name, value] : r.headers) {
    out.headers.add(name, value);
  }
  out.body = r.body;
  return out;
}

void to_httplib(HttpResponse in, httplib::Response& out) {
  out.status = in.status;
  out.headers.clear();
  for (const auto& h : in.headers.all()) {
    out.headers.emplace(h.name, h.value);
  }
  out.body = std::move(in.body);
}

// What the server knows of the request on this worker thread between the library's hooks.
struct Exchange {
  bool started = false;  // the request line and headers were read
  bool served = false;   // our service built the answer
  Clock::time_point received{};
};
thread_local Exchange tls_exchange;

bool reads_body(std::string_view method) {
  return method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE";
}

}  // namespace

RouteLookup find_route(std::string_view method, std::string_view path) {
  for (const auto& e : kRoutes) {
    if (path == e.path) {
      return lookup_for(e.get, e.id, method);
    }
  }
  if (path.starts_with(kInvoicesPrefix)) {
    const std::string_view id = path.substr(kInvoicesPrefix.size());
    if (!id.empty() && id.find('/') == std::string_view::npos) {
      RouteLookup r = lookup_for(true, RouteId::GetInvoice, method);
      r.request_id = std::string(id);
      return r;
    }
  }
  return RouteLookup{};
}

HttpResponse PosApiService::dispatch(const RouteLookup& found, const HttpRequest& req) const {
  PosApiBackend& backend = *ctx_.backend;
  const auto missing = [] {
    return ApiError::with_status(500, "SDC_ERROR", "the invoice endpoints are not available").into_response();
  };
  switch (found.route) {
    case RouteId::Attention:
      return attention_handler();
    case RouteId::EnvironmentParameters:
      return answer(environment_parameters_handler(backend));
    case RouteId::Status:
      return status_handler(backend);
    case RouteId::Pin:
      return answer(pin_handler(backend, req.body));
    case RouteId::PostInvoice:
      return ctx_.invoices.post_invoice ? answer(ctx_.invoices.post_invoice(req, found.request_id)) : missing();
    case RouteId::GetInvoice:
      return ctx_.invoices.get_invoice ? answer(ctx_.invoices.get_invoice(req, found.request_id)) : missing();
  }
  return missing();
}

HttpResponse PosApiService::route(const HttpRequest& req) const {
  const RouteLookup found = find_route(req.method, req.path());
  return inner_layers(req, [&](const HttpRequest& r) -> HttpResponse {
    switch (found.outcome) {
      case RouteLookup::Outcome::NoPath:
        return HttpResponse::empty(404);
      case RouteLookup::Outcome::WrongMethod:
        return method_not_allowed(found.allow);
      case RouteLookup::Outcome::Found:
        break;
    }
    // No failure of a handler leaves the frame as anything but an error answer of the POS API form.
    try {
      return dispatch(found, r);
    } catch (const std::exception& e) {
      return ApiError::with_status(500, "SDC_ERROR", std::string("internal error: ") + e.what()).into_response();
    } catch (...) {
      return ApiError::with_status(500, "SDC_ERROR", "internal error").into_response();
    }
  });
}

HttpResponse PosApiService::handle(const HttpRequest& req, Clock::time_point received) const {
  return outer_layers(req, received, [this](const HttpRequest& r) { return route(r); });
}

HttpResponse PosApiService::refuse_body(const HttpRequest& req, std::uint16_t status, std::string_view reason,
                                        Clock::time_point received) const {
  return outer_layers(req, received, [&](const HttpRequest& r) -> HttpResponse {
    const RouteLookup found = find_route(r.method, r.path());
    if (found.outcome != RouteLookup::Outcome::Found) {
      return route(r);
    }
    return inner_layers(
        r, [&](const HttpRequest&) { return HttpResponse::text(status, std::string(kBodyRefusal) + std::string(reason)); });
  });
}

std::shared_ptr<const PosApiService> pos_api_router(PosApiContext ctx) {
  return std::make_shared<const PosApiService>(std::move(ctx));
}

// ---- The listener

struct PosApiListener::Impl {
  // Gives access to the bound socket, which the library leaves open when a server never listens.
  class Server final : public httplib::Server {
   public:
    // The library listens with a backlog of 5, so a burst of POS connections would wait for SYN
    // retries; listening again on the bound socket raises it (Linux; Windows keeps its own).
    void raise_backlog() {
      const socket_t s = svr_sock_.load();
      if (s != INVALID_SOCKET) {
        (void)::listen(s, SOMAXCONN);
      }
    }
    void close_unused_socket() {
      const socket_t s = svr_sock_.exchange(INVALID_SOCKET);
      if (s != INVALID_SOCKET) {
#ifdef _WIN32
        ::closesocket(s);
#else
        ::close(s);
#endif
      }
    }
  };

  std::shared_ptr<const PosApiService> service;
  std::string host;
  int port = 0;
  Server server;
  std::atomic<bool> listen_called{false};
  std::atomic<bool> listen_done{false};
  std::atomic<bool> stop_requested{false};

  void install(const ListenerOptions& o);
};

void PosApiListener::Impl::install(const ListenerOptions& o) {
  const std::size_t workers = o.worker_threads;
  server.new_task_queue = [workers] { return new httplib::ThreadPool(workers); };
  server.set_socket_options(exclusive_port_options);
  server.set_tcp_nodelay(true);
  server.set_payload_max_length(kMaxRequestBody);
  server.set_keep_alive_timeout(o.keep_alive_timeout.count());
  server.set_keep_alive_max_count(o.keep_alive_max_count);
  server.set_read_timeout(o.read_timeout.count(), 0);
  server.set_write_timeout(o.write_timeout.count(), 0);

  server.set_pre_routing_handler([](const httplib::Request& req, httplib::Response&) {
    tls_exchange = Exchange{.started = true, .served = false, .received = Clock::now()};
    // The library would cut answers to a Range and compress them for an Accept-Encoding; the POS API
    // answers whole and as written. The request object is the library's own, not a const one.
    auto& mutable_req = const_cast<httplib::Request&>(req);
    mutable_req.ranges.clear();
    mutable_req.headers.erase("Accept-Encoding");
    // A request with neither a length nor chunks has no body (RFC 9112, 6.3); the library would
    // otherwise read until the client closes.
    if (!req.has_header("Content-Length") && !req.has_header("Transfer-Encoding")) {
      mutable_req.headers.emplace("Content-Length", "0");
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  // Every method the library dispatches reaches our router, which does its own matching.
  const auto all = [svc = service](const httplib::Request& req, httplib::Response& res) {
    tls_exchange.served = true;
    const auto received = tls_exchange.started ? tls_exchange.received : Clock::now();
    to_httplib(svc->handle(from_httplib(req), received), res);
  };
  constexpr const char* kAnyPath = ".*";
  server.Get(kAnyPath, all);
  server.Post(kAnyPath, all);
  server.Put(kAnyPath, all);
  server.Patch(kAnyPath, all);
  server.Delete(kAnyPath, all);
  server.Options(kAnyPath, all);

  // The library answers a few requests before any handler runs: a body over the limit (413), a body
  // it could not read or a method it does not dispatch (400). They get our answers and layers too.
  server.set_error_handler(httplib::Server::HandlerWithResponse(
      [svc = service](const httplib::Request& req, httplib::Response& res) -> httplib::Server::HandlerResponse {
        if (tls_exchange.served) {
          return httplib::Server::HandlerResponse::Unhandled;
        }
        const auto received = tls_exchange.started ? tls_exchange.received : Clock::now();
        const HttpRequest ours = from_httplib(req);
        if (ours.method.empty() || ours.target.empty()) {
          return httplib::Server::HandlerResponse::Unhandled;  // not even a request line
        }
        if (res.status == 413) {
          to_httplib(svc->refuse_body(ours, 413, "length limit exceeded", received), res);
        } else if (res.status == 400 && tls_exchange.started && reads_body(ours.method)) {
          to_httplib(svc->refuse_body(ours, 400, "error reading a body from connection", received), res);
        } else if (res.status == 400) {
          to_httplib(svc->handle(ours, received), res);  // a method no route has: 404 or 405
        } else {
          return httplib::Server::HandlerResponse::Unhandled;
        }
        return httplib::Server::HandlerResponse::Handled;
      }));

  server.set_post_routing_handler([](const httplib::Request&, httplib::Response& res) {
    res.headers.erase("Accept-Ranges");  // the library's, not ours
    tls_exchange = Exchange{};
  });
}

PosApiListener::PosApiListener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

PosApiListener::~PosApiListener() {
  if (impl_ && !impl_->listen_called.load()) {
    impl_->server.close_unused_socket();
  }
}

tl::expected<std::unique_ptr<PosApiListener>, std::string> PosApiListener::bind(
    std::shared_ptr<const PosApiService> service, const std::string& host, int port, ListenerOptions options) {
  auto impl = std::make_unique<Impl>();
  impl->service = std::move(service);
  impl->host = host;
  impl->install(options);
  errno = 0;
  if (port == 0) {
    const int bound = impl->server.bind_to_any_port(host);
    if (bound <= 0) {
      return tl::unexpected(last_socket_error_text());
    }
    impl->port = bound;
  } else {
    if (!impl->server.bind_to_port(host, port)) {
      return tl::unexpected(last_socket_error_text());
    }
    impl->port = port;
  }
  impl->server.raise_backlog();
  return std::unique_ptr<PosApiListener>(new PosApiListener(std::move(impl)));
}

const std::string& PosApiListener::host() const { return impl_->host; }

int PosApiListener::port() const { return impl_->port; }

tl::expected<void, std::string> PosApiListener::listen() {
  impl_->listen_called = true;
  if (impl_->stop_requested.load()) {
    impl_->server.close_unused_socket();
    impl_->listen_done = true;
    return {};
  }
  errno = 0;
  const bool ok = impl_->server.listen_after_bind();
  const std::string error = ok ? std::string() : last_socket_error_text();
  impl_->listen_done = true;
  if (!ok) {
    return tl::unexpected(error);
  }
  return {};
}

void PosApiListener::stop() {
  impl_->stop_requested = true;
  if (!impl_->listen_called.load()) {
    return;
  }
  // The library ignores a stop until its accept loop runs; wait for that (or for the end).
  while (!impl_->server.is_running() && !impl_->listen_done.load()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  impl_->server.stop();
}

Result<void> serve_pos_api(PosApiListener& listener, LanAccessReceiver lan, std::stop_token stop) {
  std::stop_source ended;
  tl::expected<void, std::string> served;
  std::thread accept_loop([&] {
    served = listener.listen();
    ended.request_stop();
  });
  {
    std::stop_callback forward(stop, [&] { ended.request_stop(); });
    (void)lan.wait_for_change(ended.get_token());
  }
  listener.stop();
  accept_loop.join();
  if (!served) {
    return tl::unexpected(LpfrError(IoFailure{{}, served.error()}));
  }
  return {};
}

std::optional<std::string> local_ipv4_address(std::string_view probe) {
  namespace ip = boost::asio::ip;
  boost::system::error_code ec;
  const auto target = ip::make_address_v4(std::string(probe), ec);
  if (ec) {
    return std::nullopt;
  }
  boost::asio::io_context io;
  ip::udp::socket socket(io);
  socket.open(ip::udp::v4(), ec);
  if (!ec) {
    socket.bind(ip::udp::endpoint(ip::address_v4::any(), 0), ec);
  }
  if (!ec) {
    socket.connect(ip::udp::endpoint(target, 80), ec);  // chooses the route; sends nothing
  }
  ip::udp::endpoint local;
  if (!ec) {
    local = socket.local_endpoint(ec);
  }
  boost::system::error_code ignored;
  socket.close(ignored);
  if (ec || !local.address().is_v4()) {
    return std::nullopt;
  }
  const ip::address_v4 a = local.address().to_v4();
  if (a.is_unspecified() || a.is_loopback()) {
    return std::nullopt;
  }
  return a.to_string();
}

}  // namespace lpfr::pos_api
