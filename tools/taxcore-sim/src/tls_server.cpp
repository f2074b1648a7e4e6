/*
 * Accepts loopback TCP connections, runs a TLS handshake on each, reads one HTTP request and plays
 * back the reply the service picks, including deliberately broken ones. An address goes through
 * parse_address and listen_on, and the resulting descriptor is passed to serve_tls, which starts a
 * thread per accepted connection. These threads share the service, the SSL_CTX and the stop flag,
 * so service.handle can run on several threads at once. Longer waits are cut into short slices
 * that recheck stop.
 */
#include "tls_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "http.hpp"

namespace taxcore_sim {

namespace {

constexpr int kIdleTimeoutMs = 10000;  // a client silent this long is dropped

void sleep_unless_stopped(int ms, const std::atomic<bool>& stop) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!stop.load() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Sends everything, advancing by the count SSL_write accepted; empty data succeeds without a
// write.
bool write_all(SSL* ssl, std::string_view data) {
  while (!data.empty()) {
    const int n = SSL_write(ssl, data.data(), static_cast<int>(data.size()));
    if (n <= 0) {
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Holds the connection open, answering nothing, until the client leaves or the double stops.
void hold(int fd, SSL* ssl, const std::atomic<bool>& stop) {
  char buf[4096];
  while (!stop.load()) {
    if (!wait_readable(fd, 50, stop)) {
      continue;
    }
    // A null ssl means no handshake took place, so the raw bytes are read and thrown away.
    const int n = ssl != nullptr ? SSL_read(ssl, buf, sizeof buf) : static_cast<int>(::read(fd, buf, sizeof buf));
    if (n <= 0) {
      return;
    }
  }
}

// The certificate has to be looked for first, because SSL_get_verify_result also gives X509_V_OK
// when the client sent none. The get1 call takes a reference, hence the free.
ClientCert client_cert_of(SSL* ssl) {
  X509* peer = SSL_get1_peer_certificate(ssl);
  if (peer == nullptr) {
    return ClientCert::None;
  }
  X509_free(peer);
  return SSL_get_verify_result(ssl) == X509_V_OK ? ClientCert::Verified : ClientCert::Unverified;
}

void serve_connection(Service& service, SSL_CTX* ctx, int fd, const std::atomic<bool>& stop) {
  // SSL_accept and SSL_write block without going through wait_readable; these socket timeouts
  // bound each of their kernel reads and writes.
  timeval tv{kIdleTimeoutMs / 1000, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  if (service.handshake_stall()) {
    hold(fd, nullptr, stop);
    ::close(fd);
    return;
  }
  SSL* ssl = SSL_new(ctx);
  if (ssl == nullptr) {
    ::close(fd);
    return;
  }
  SSL_set_fd(ssl, fd);
  if (SSL_accept(ssl) != 1) {
    ERR_clear_error();
    SSL_free(ssl);
    ::close(fd);
    return;
  }
  const ClientCert cert = client_cert_of(ssl);

  std::string received;
  ParseResult parsed;
  char buf[16384];
  while (!stop.load()) {
    // Bytes OpenSSL has already decrypted are invisible to poll, so without the SSL_pending check
    // the loop could wait for data it already holds.
    if (SSL_pending(ssl) == 0 && !wait_readable(fd, kIdleTimeoutMs, stop)) {
      break;
    }
    const int n = SSL_read(ssl, buf, sizeof buf);
    if (n <= 0) {
      break;
    }
    received.append(buf, static_cast<std::size_t>(n));
    // The whole accumulated text is parsed again after each read, so a request may arrive split at
    // any byte.
    parsed = parse_request(received);
    if (parsed.state != ParseState::NeedMore) {
      break;
    }
  }
  if (parsed.state == ParseState::Bad) {
    (void)write_all(ssl, build_response(400, "text/plain", parsed.error));
  } else if (parsed.state == ParseState::Done) {
    const Reply reply = service.handle(parsed.request, cert);
    sleep_unless_stopped(reply.delay_ms, stop);
    switch (reply.mode) {
      case Mode::Answer: (void)write_all(ssl, build_response(reply.status, reply.content_type, reply.body)); break;
      case Mode::Raw: (void)write_all(ssl, reply.body); break;
      // The length passed is 100 above the real one: a 20-byte body goes with 120.
      case Mode::Truncate:
        (void)write_all(ssl, build_response(reply.status, reply.content_type, reply.body, reply.body.size() + 100));
        break;
      case Mode::Stall: hold(fd, ssl, stop); break;
      case Mode::Drop: break;
    }
    if (reply.mode == Mode::Drop) {
      // No close_notify: the client sees the connection end with nothing.
      SSL_free(ssl);
      ::close(fd);
      return;
    }
  }
  SSL_shutdown(ssl);
  ERR_clear_error();
  SSL_free(ssl);
  ::close(fd);
}

}  // namespace

std::optional<Address> parse_address(std::string_view text, std::string& error) {
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) {
    error = "expected HOST:PORT";
    return std::nullopt;
  }
  Address a;
  a.host = std::string(text.substr(0, colon));
  const auto port = text.substr(colon + 1);
  unsigned value = 0;
  auto [p, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  // The end pointer check rejects trailing text such as "80x", and the range check must precede
  // the narrowing cast, which would turn 65536 into 0.
  if (ec != std::errc{} || p != port.data() + port.size() || value > 65535) {
    error = "bad port";
    return std::nullopt;
  }
  a.port = static_cast<std::uint16_t>(value);
  in_addr addr{};
  if (inet_pton(AF_INET, a.host.c_str(), &addr) != 1 || (ntohl(addr.s_addr) >> 24) != 127) {
    error = "only IPv4 loopback addresses (127.0.0.0/8) are served";
    return std::nullopt;
  }
  return a;
}

// On success the caller owns the descriptor; serve_tls does not close it.
std::optional<Listener> listen_on(const Address& a, std::string& error, int& errno_out) {
  errno_out = 0;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    errno_out = errno;
    error = std::strerror(errno);
    return std::nullopt;
  }
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(a.port);
  inet_pton(AF_INET, a.host.c_str(), &sa.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, 64) != 0) {
    // Saved before close, which may overwrite errno.
    errno_out = errno;
    error = std::strerror(errno);
    ::close(fd);
    return std::nullopt;
  }
  socklen_t len = sizeof sa;
  // Reads back the port the kernel chose when 0 was requested.
  getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  return Listener{fd, ntohs(sa.sin_port)};
}

bool wait_readable(int fd, int timeout_ms, const std::atomic<bool>& stop) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!stop.load()) {
    pollfd p{fd, POLLIN, 0};
    // Each poll lasts at most 50 ms so that stop is noticed soon. A hangup also counts as
    // readable, leaving the following read to report it.
    const int r = ::poll(&p, 1, 50);
    if (r > 0) {
      return true;
    }
    if (r < 0 && errno != EINTR) {
      return false;
    }
    if (std::chrono::steady_clock::now() >= until) {
      return false;
    }
  }
  return false;
}

void serve_tls(Service& service, SSL_CTX* ctx, int listen_fd, const std::atomic<bool>& stop) {
  std::vector<std::thread> connections;
  while (!stop.load()) {
    if (!wait_readable(listen_fd, 1000, stop)) {
      continue;
    }
    const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      continue;
    }
    connections.emplace_back([&service, ctx, fd, &stop] { serve_connection(service, ctx, fd, stop); });
  }
  // The threads hold references to service and stop, so they must finish before this returns.
  for (auto& t : connections) {
    t.join();
  }
}

}  // namespace taxcore_sim
