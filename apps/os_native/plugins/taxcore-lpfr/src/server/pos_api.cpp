#include "server/pos_api.hpp"

#include <fmt/format.h>
#include <openssl/crypto.h>

#include <array>
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <exception>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "server/access.hpp"
#include "server/layers.hpp"
#include "server/pin.hpp"
#include "server/status.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#ifndef _WIN32
#include <fcntl.h>
#include <sys/socket.h>

#include <cerrno>
#include <system_error>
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

// The outer layers; `routed` gets the request with its path lower-cased.
HttpResponse outer_layers(const HttpRequest& req, const AccessPolicy& access, Clock::time_point received,
                          const Next& routed) {
  return log_request_layer(
      req,
      [&](const HttpRequest& r1) {
        return echo_request_id_layer(r1, [&](const HttpRequest& r2) {
          return access_layer(r2, access, [&](const HttpRequest& r3) { return lowercase_path_layer(r3, routed); });
        });
      },
      received);
}

HttpResponse answer(HandlerResult result) {
  if (result) {
    return std::move(*result);
  }
  return result.error().into_response();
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
        return is_preflight(r) ? preflight_answer(found.allow) : method_not_allowed(found.allow);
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
  return outer_layers(req, ctx_.access, received, [this](const HttpRequest& r) { return route(r); });
}

HttpResponse PosApiService::refuse_body(const HttpRequest& req, std::uint16_t status, std::string_view reason,
                                        Clock::time_point received) const {
  return outer_layers(req, ctx_.access, received, [&](const HttpRequest& r) -> HttpResponse {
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

// ---- The listener (Boost.Beast over the connection's own I/O thread; handlers on a worker pool)

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

// Memory that is overwritten before it is given back: the bytes a request arrived in (a PIN among
// them) do not outlive the buffers and fields that read them.
template <class T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() = default;
  template <class U>
  WipingAllocator(const WipingAllocator<U>&) noexcept {}  // NOLINT(google-explicit-constructor)
  T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
  void deallocate(T* p, std::size_t n) noexcept {
    OPENSSL_cleanse(p, n * sizeof(T));
    std::allocator<T>{}.deallocate(p, n);
  }
  template <class U>
  friend bool operator==(const WipingAllocator&, const WipingAllocator<U>&) noexcept {
    return true;
  }
};

using ReadBuffer = beast::basic_flat_buffer<WipingAllocator<char>>;
using BodyText = bhttp::basic_string_body<char, std::char_traits<char>, WipingAllocator<char>>;
using HeadParser = bhttp::request_parser<bhttp::empty_body, WipingAllocator<char>>;
using BodyParser = bhttp::request_parser<BodyText, WipingAllocator<char>>;
using Answer = bhttp::response<bhttp::string_body>;

// Bodies above this size are followed by giving freed memory back to the system.
constexpr std::size_t kTrimAfterBody = 256 * 1024;
// After a refusal the rest of what the client sends is read and dropped for a while, so that the
// close does not reset the connection before the client has read the answer.
constexpr std::chrono::seconds kDrainTime{2};
constexpr std::size_t kDrainBytes = 4 * 1024 * 1024;
// How long a graceful stop waits for the head of a request whose connection is new or has begun it.
constexpr std::chrono::milliseconds kStopGrace{1000};

void give_back_memory() {
#if defined(__GLIBC__)
  ::malloc_trim(0);
#endif
}

bool no_body_status(unsigned status) { return status < 200 || status == 204 || status == 304; }

class Session;

}  // namespace

struct PosApiListener::Impl {
  std::shared_ptr<const PosApiService> service;
  std::string host;
  int port = 0;
  ListenerOptions options;
  // The connection books; sessions end on either thread. Declared before the I/O context, so that
  // sessions still owned by it find them when it is destroyed.
  std::mutex m;
  std::size_t connections = 0;
  std::map<asio::ip::address, std::size_t> per_address;
  std::set<Session*> sessions;  // each removes itself as it ends

  asio::io_context io{1};
  tcp::acceptor acceptor{io};
  asio::steady_timer accept_retry{io};
  std::unique_ptr<asio::thread_pool> handlers;  // destroyed (joined) first: its work posts to `io`
  std::atomic<bool> listen_called{false};
  std::atomic<bool> stop_requested{false};
  bool stopping = false;  // I/O thread only

  void accept();
  void refuse_connection(tcp::socket socket);
  void stop_on_io();
  void released(Session* session, const asio::ip::address& peer);
};

namespace {

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(PosApiListener::Impl& owner, tcp::socket socket, asio::ip::address peer)
      : owner_(owner),
        peer_(std::move(peer)),
        stream_(std::move(socket)),
        buffer_(std::max<std::size_t>(owner.options.max_head_bytes, 16 * 1024) + 64 * 1024) {
    boost::system::error_code ec;
    const auto local = stream_.socket().local_endpoint(ec);
    if (!ec) {
      local_address_ = local.address().to_string();
    }
  }
  ~Session() { owner_.released(this, peer_); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  void start() { read_head(); }

  // Graceful stop: a connection whose request is being served closes after its answer; one idle
  // between requests is closed at once; a new one, or one whose next request has begun to arrive,
  // has a moment for its request head (a POS that connected just before the stop is still served).
  void stop_if_waiting() {
    if (!waiting_for_head_) {
      return;
    }
    boost::system::error_code ec;
    const bool arriving = buffer_.size() > 0 || stream_.socket().available(ec) > 0;
    if (served_ > 0 && !arriving) {
      close_now();
      return;
    }
    grace_.expires_after(kStopGrace);
    grace_.async_wait([self = shared_from_this()](boost::system::error_code e) {
      if (!e && self->waiting_for_head_) {
        self->close_now();
      }
    });
  }

 private:
  const ListenerOptions& options() const { return owner_.options; }

  void read_head() {
    head_.emplace();
    head_->header_limit(static_cast<std::uint32_t>(options().max_head_bytes));
    head_->body_limit(boost::none);  // a length over the limit is answered 413 below, with the request's layers
    waiting_for_head_ = true;
    // One deadline for the wait and the whole head: a client that sends a byte now and then is
    // closed all the same.
    stream_.expires_after(options().head_deadline);
    bhttp::async_read_header(stream_, buffer_, *head_,
                             [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_head(ec); });
  }

  void on_head(beast::error_code ec) {
    waiting_for_head_ = false;
    grace_.cancel();
    if (ec == bhttp::error::header_limit || ec == bhttp::error::buffer_overflow) {
      refuse_head(431, "the request head is larger than " + std::to_string(options().max_head_bytes) + " bytes");
      return;
    }
    if (ec) {
      // The client closed or stalled (the stream has closed the socket on a deadline), or the head is
      // not HTTP; only the last gets an answer.
      if (ec != bhttp::error::end_of_stream && ec != asio::error::eof && ec != beast::error::timeout &&
          ec != asio::error::operation_aborted && ec != asio::error::connection_reset &&
          ec != asio::error::bad_descriptor && ec != bhttp::error::partial_message) {
        refuse_head(400, "the request head cannot be read: " + ec.message());
      } else {
        close_now();
      }
      return;
    }
    const auto& msg = head_->get();
    if (static_cast<std::size_t>(std::distance(msg.begin(), msg.end())) > options().max_header_lines) {
      refuse_head(431, "the request has more than " + std::to_string(options().max_header_lines) + " header lines");
      return;
    }
    received_ = Clock::now();
    request_ = HttpRequest{};
    request_.method = std::string(msg.method_string());
    request_.target = std::string(msg.target());
    for (const auto& f : msg) {
      request_.headers.add(std::string(f.name_string()), std::string(f.value()));
    }
    request_.local_address = local_address_;
    version_ = msg.version();
    keep_alive_ = msg.keep_alive();
    method_was_head_ = msg.method() == bhttp::verb::head;

    if (head_->is_done()) {
      serve(std::nullopt);
      return;
    }
    if (const auto length = head_->content_length(); length && *length > kMaxRequestBody) {
      serve(Refusal{413, "length limit exceeded"});
      return;
    }
    const auto expect = msg[bhttp::field::expect];
    if (version_ >= 11 && ascii_iequals(expect, "100-continue")) {
      auto go_on = std::make_shared<bhttp::response<bhttp::empty_body>>(bhttp::status::continue_, version_);
      stream_.expires_after(options().body_deadline);
      bhttp::async_write(stream_, *go_on, [self = shared_from_this(), go_on](beast::error_code e, std::size_t) {
        if (e) {
          self->close_now();
          return;
        }
        self->read_body();
      });
      return;
    }
    read_body();
  }

  void read_body() {
    body_.emplace(std::move(*head_));
    head_.reset();
    body_->body_limit(kMaxRequestBody);
    stream_.expires_after(options().body_deadline);
    bhttp::async_read(stream_, buffer_, *body_,
                      [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_body(ec); });
  }

  void on_body(beast::error_code ec) {
    if (ec == bhttp::error::body_limit) {
      body_.reset();
      serve(Refusal{413, "length limit exceeded"});
      return;
    }
    if (ec == beast::error::timeout || ec == asio::error::operation_aborted) {
      body_.reset();
      close_now();
      return;
    }
    if (ec) {
      body_.reset();
      serve(Refusal{400, "error reading a body from connection"});
      return;
    }
    const auto& text = body_->get().body();
    request_.body.assign(text.data(), text.size());
    body_.reset();  // its storage is wiped as it is freed
    serve(std::nullopt);
  }

  struct Refusal {
    std::uint16_t status;
    std::string reason;
  };

  // The answer is built on a worker (handlers may wait for the card), then written from here.
  void serve(std::optional<Refusal> refusal) {
    close_after_ = refusal.has_value();
    // Everything read is in request_ now: the parsers and the read bytes go (wiped) before the answer
    // is built, so no copy outlives the request.
    head_.reset();
    body_.reset();
    if (buffer_.size() == 0) {
      buffer_.shrink_to_fit();
    }
    auto work = asio::make_work_guard(owner_.io);
    asio::post(*owner_.handlers, [self = shared_from_this(), refusal = std::move(refusal), work]() mutable {
      const PosApiService& service = *self->owner_.service;
      HttpResponse res = refusal ? service.refuse_body(self->request_, refusal->status, refusal->reason, self->received_)
                                 : service.handle(self->request_, self->received_);
      const bool large = self->request_.body.size() > kTrimAfterBody;
      wipe_text(self->request_.body);
      self->request_ = HttpRequest{};
      if (large) {
        give_back_memory();
      }
      asio::post(self->owner_.io, [self, res = std::move(res), work]() mutable { self->write(std::move(res)); });
    });
  }

  void write(HttpResponse res) {
    ++served_;
    const bool head_request = method_was_head_;
    auto answer = std::make_shared<Answer>();
    answer->version(version_);
    answer->result(res.status);
    if (const auto phrase = reason_phrase(res.status)) {
      answer->reason(*phrase);
    }
    for (const auto& h : res.headers.all()) {
      if (!ascii_iequals(h.name, "content-length") && !ascii_iequals(h.name, "connection") &&
          !ascii_iequals(h.name, "transfer-encoding")) {
        answer->insert(h.name, h.value);
      }
    }
    if (!no_body_status(res.status)) {
      answer->content_length(res.body.size());
      if (!head_request) {
        answer->body() = std::move(res.body);
      }
    }
    const bool keep = keep_alive_ && !close_after_ && !owner_.stopping && served_ < options().keep_alive_max_count;
    answer->keep_alive(keep);
    stream_.expires_after(options().write_deadline);
    bhttp::async_write(stream_, *answer, [self = shared_from_this(), answer, keep](beast::error_code ec, std::size_t) {
      if (ec) {
        self->close_now();
        return;
      }
      if (!keep) {
        self->drain_and_close();
        return;
      }
      self->read_head();
    });
  }

  // A head the server will not read: an answer in the API's error form, then the close.
  void refuse_head(std::uint16_t status, std::string message) {
    version_ = 11;
    method_was_head_ = false;
    keep_alive_ = false;
    close_after_ = true;
    write(ApiError::with_status(status, std::to_string(status), std::move(message)).into_response());
  }

  void drain_and_close() {
    boost::system::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    if (ec) {
      close_now();
      return;
    }
    stream_.expires_after(kDrainTime);
    drain();
  }

  void drain() {
    auto scratch = std::make_shared<std::array<char, 16 * 1024>>();
    stream_.async_read_some(asio::buffer(*scratch),
                            [self = shared_from_this(), scratch](beast::error_code ec, std::size_t n) {
                              self->drained_ += n;
                              if (ec || self->drained_ > kDrainBytes) {
                                self->close_now();
                                return;
                              }
                              self->drain();
                            });
  }

  void close_now() {
    boost::system::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream_.socket().close(ec);
  }

  PosApiListener::Impl& owner_;
  asio::ip::address peer_;
  beast::tcp_stream stream_;
  asio::steady_timer grace_{stream_.get_executor()};
  ReadBuffer buffer_;
  std::string local_address_;
  std::optional<HeadParser> head_;
  std::optional<BodyParser> body_;
  HttpRequest request_;
  Clock::time_point received_{};
  unsigned version_ = 11;
  bool keep_alive_ = false;
  bool close_after_ = false;
  bool method_was_head_ = false;
  bool waiting_for_head_ = false;
  std::size_t served_ = 0;
  std::size_t drained_ = 0;
};

}  // namespace

void PosApiListener::Impl::released(Session* session, const asio::ip::address& peer) {
  std::lock_guard lock(m);
  sessions.erase(session);
  --connections;
  if (auto it = per_address.find(peer); it != per_address.end() && --it->second == 0) {
    per_address.erase(it);
  }
}

void PosApiListener::Impl::refuse_connection(tcp::socket socket) {
  HttpResponse res = ApiError::with_status(503, "503", "too many connections").into_response();
  const std::string wire = fmt::format(
      "HTTP/1.1 503 Service Unavailable\r\ncontent-type: application/json\r\ncontent-length: {}\r\nconnection: "
      "close\r\n\r\n{}",
      res.body.size(), res.body);
  boost::system::error_code ec;
  socket.non_blocking(true, ec);
  (void)socket.write_some(asio::buffer(wire), ec);
  socket.shutdown(tcp::socket::shutdown_both, ec);
  socket.close(ec);
}

void PosApiListener::Impl::accept() {
  acceptor.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted || !acceptor.is_open()) {
      return;
    }
    if (ec) {
      // Out of descriptors or the like: try again shortly instead of spinning.
      accept_retry.expires_after(std::chrono::milliseconds(50));
      accept_retry.async_wait([this](boost::system::error_code e) {
        if (!e && acceptor.is_open()) {
          accept();
        }
      });
      return;
    }
#ifndef _WIN32
    (void)::fcntl(socket.native_handle(), F_SETFD, FD_CLOEXEC);  // no child program keeps it open
#endif
    boost::system::error_code peer_ec;
    const auto peer = socket.remote_endpoint(peer_ec);
    if (peer_ec) {
      accept();
      return;
    }
    std::shared_ptr<Session> session;
    {
      std::lock_guard lock(m);
      std::size_t& from_peer = per_address[peer.address()];
      if (connections < options.max_connections && from_peer < options.max_connections_per_address) {
        ++connections;
        ++from_peer;
        session = std::make_shared<Session>(*this, std::move(socket), peer.address());
        sessions.insert(session.get());
      } else if (from_peer == 0) {
        per_address.erase(peer.address());
      }
    }
    if (session) {
      session->start();
    } else {
      refuse_connection(std::move(socket));
    }
    accept();
  });
}

void PosApiListener::Impl::stop_on_io() {
  stopping = true;
  boost::system::error_code ec;
  acceptor.close(ec);
  accept_retry.cancel();
  std::vector<std::shared_ptr<Session>> open;
  {
    std::lock_guard lock(m);
    // A session whose last owner is gone waits in its destructor for this lock; it is skipped.
    for (Session* s : sessions) {
      if (auto alive = s->weak_from_this().lock()) {
        open.push_back(std::move(alive));
      }
    }
  }
  for (const auto& s : open) {
    s->stop_if_waiting();
  }
}

PosApiListener::PosApiListener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

PosApiListener::~PosApiListener() {
  if (impl_) {
    boost::system::error_code ec;
    impl_->acceptor.close(ec);
    if (impl_->handlers) {
      impl_->handlers->join();
    }
  }
}

tl::expected<std::unique_ptr<PosApiListener>, std::string> PosApiListener::bind(
    std::shared_ptr<const PosApiService> service, const std::string& host, int port, ListenerOptions options) {
  auto impl = std::make_unique<Impl>();
  impl->service = std::move(service);
  impl->host = host;
  impl->options = options;
  boost::system::error_code ec;
  const auto address = asio::ip::make_address(host, ec);
  if (ec) {
    return tl::unexpected(ec.message());
  }
  const tcp::endpoint endpoint(address, static_cast<unsigned short>(port));
  auto& a = impl->acceptor;
#ifdef _WIN32
  a.open(endpoint.protocol(), ec);
#else
  // Close-on-exec from the start: a child program (the token request's openssl) must not inherit
  // the listening socket, or the port stays taken after the listener closes.
  const int fd = ::socket(endpoint.protocol().family(), SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return tl::unexpected(std::system_category().message(errno));
  }
  a.assign(endpoint.protocol(), fd, ec);
#endif
#ifndef _WIN32
  // Lets a rebind pass while old connections linger in TIME_WAIT; without SO_REUSEPORT a second
  // process still cannot share the port.
  if (!ec) {
    a.set_option(tcp::acceptor::reuse_address(true), ec);
  }
#endif
  if (!ec) {
    a.bind(endpoint, ec);
  }
  if (!ec) {
    a.listen(asio::socket_base::max_listen_connections, ec);
  }
  if (ec) {
    return tl::unexpected(ec.message());
  }
  impl->port = a.local_endpoint(ec).port();
  impl->handlers = std::make_unique<asio::thread_pool>(std::max<std::size_t>(options.worker_threads, 1));
  return std::unique_ptr<PosApiListener>(new PosApiListener(std::move(impl)));
}

const std::string& PosApiListener::host() const { return impl_->host; }

int PosApiListener::port() const { return impl_->port; }

tl::expected<void, std::string> PosApiListener::listen() {
  impl_->listen_called = true;
  if (impl_->stop_requested.load()) {
    boost::system::error_code ec;
    impl_->acceptor.close(ec);
    return {};
  }
  impl_->accept();
  try {
    impl_->io.run();
  } catch (const std::exception& e) {
    return tl::unexpected(std::string(e.what()));
  }
  return {};
}

void PosApiListener::stop() {
  impl_->stop_requested = true;
  asio::post(impl_->io, [impl = impl_.get()] { impl->stop_on_io(); });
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
