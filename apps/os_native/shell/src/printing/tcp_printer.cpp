// The network printer over POSIX sockets (tcp_printer_win.cpp is the Winsock side).
#include "torvik/shell/tcp_printer.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <utility>

#include "os_error_text.hpp"

namespace torvik::shell {
namespace {

using Clock = std::chrono::steady_clock;

// Sole owner of a descriptor. Copying is off because two owners would close the same number twice,
// and the second close could hit a descriptor opened since by other code.
class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  [[nodiscard]] int get() const { return fd_; }
  // Hands the descriptor to the caller and leaves -1 behind, so the destructor then does nothing.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Lets unique_ptr free the whole linked list from getaddrinfo, not just its first node.
struct AddrInfoFree {
  void operator()(addrinfo* a) const { ::freeaddrinfo(a); }
};

// The first address of host and port; only that one is ever tried.
tl::expected<std::unique_ptr<addrinfo, AddrInfoFree>, std::string> resolve(std::string_view host, std::uint16_t port) {
  // The lookup takes a C string, which would end at the NUL and silently resolve a shorter name
  // than the one given.
  if (host.find('\0') != std::string_view::npos) {
    return tl::unexpected(std::string("Invalid host/port: host holds a NUL character"));
  }
  addrinfo hints{};
  // IPv4 and IPv6 are both accepted. The service is a port number in text, and AI_NUMERICSERV
  // keeps it from being looked up as a service name.
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  const int rc = ::getaddrinfo(std::string(host).c_str(), service.c_str(), &hints, &found);
  if (rc != 0) {
    // For EAI_SYSTEM the real cause is in errno, so it must be read before another call can change
    // it; other codes have their own texts.
    const std::string why = rc == EAI_SYSTEM ? detail::system_text(errno) : std::string(::gai_strerror(rc));
    return tl::unexpected("Invalid host/port: " + why);
  }
  std::unique_ptr<addrinfo, AddrInfoFree> list(found);
  if (list == nullptr) {
    return tl::unexpected(std::string("Could not resolve printer address"));
  }
  return list;
}

// Connected, blocking socket; failure: the text after the caller's prefix.
tl::expected<int, std::string> connect_within(const addrinfo& a, std::chrono::milliseconds timeout) {
  // A time-out of 0 fails at once instead of meaning "no limit".
  if (timeout.count() <= 0) {
    return tl::unexpected(std::string(kTimedOutText));
  }
  // Non-blocking makes connect return at once, so that poll can bound the wait. SOCK_CLOEXEC keeps
  // the descriptor out of programs this process starts.
  const int fd = ::socket(a.ai_family, a.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a.ai_protocol);
  if (fd < 0) {
    return tl::unexpected(detail::system_text(errno));
  }
  // From here on, each early return closes the socket through the guard.
  Socket guard(fd);
  if (::connect(fd, a.ai_addr, a.ai_addrlen) != 0) {
    if (errno != EINPROGRESS) {
      return tl::unexpected(detail::system_text(errno));
    }
    // The deadline is fixed once, so interrupted waits do not restart the clock: with 5000 ms
    // allowed and a signal after 2000 ms, the next poll gets about 3000 ms.
    const auto deadline = Clock::now() + timeout;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      // This must be tested before poll, for which a negative time-out means waiting for ever.
      // Less than one full millisecond left rounds to 0 and counts as timed out.
      if (left.count() <= 0) {
        return tl::unexpected(std::string(kTimedOutText));
      }
      pollfd p{fd, POLLOUT, 0};
      const int n = ::poll(&p, 1, static_cast<int>(left.count()));
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n < 0) {
        return tl::unexpected(detail::system_text(errno));
      }
      if (n == 0) {
        return tl::unexpected(std::string(kTimedOutText));
      }
      break;
    }
    int err = 0;
    socklen_t len = sizeof err;
    // Writable only means that the attempt has finished, well or badly; SO_ERROR tells which. The
    // call's own failure is in errno, while the connection's failure is in err.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) {
      return tl::unexpected(detail::system_text(errno));
    }
    if (err != 0) {
      return tl::unexpected(detail::system_text(err));
    }
  }
  // Blocking mode is restored because the later send and recv rely on waiting, bounded by the
  // socket's time-out options. Only the one flag is cleared; the others are kept.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return tl::unexpected(detail::system_text(errno));
  }
  return guard.release();
}

// Splits into whole seconds and the remaining microseconds, as tv_usec must stay below one
// million: 1500 ms becomes 1 s and 500000 us.
timeval to_timeval(std::chrono::milliseconds ms) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(ms.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((ms.count() % 1000) * 1000);
  return tv;
}

}  // namespace

// Resolves, connects, then sends the payload whole. The connect time-out does not cover the name
// lookup, and the write time-out applies to each send rather than to the whole job. An empty
// payload still connects and then succeeds.
tl::expected<void, std::string> tcp_print(std::string_view host, std::uint16_t port,
                                          std::chrono::milliseconds connect_timeout,
                                          std::chrono::milliseconds write_timeout,
                                          std::span<const std::uint8_t> payload) {
  auto addr = resolve(host, port);
  if (!addr) {
    return tl::unexpected(std::move(addr.error()));
  }
  auto fd = connect_within(**addr, connect_timeout);
  if (!fd) {
    return tl::unexpected("TCP connect failed: " + fd.error());
  }
  Socket s(*fd);
  // A refused setting leaves the write without a time-out; 0 is none already.
  const timeval tv = to_timeval(write_timeout);
  (void)::setsockopt(s.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  std::size_t done = 0;
  while (done < payload.size()) {
    // MSG_NOSIGNAL turns a connection closed by the printer into an error return; without it
    // SIGPIPE would by default end the process. One send may take only part of the data, so the
    // loop goes on from the count so far.
    const ssize_t n = ::send(s.get(), payload.data() + done, payload.size() - done, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return tl::unexpected("TCP write failed: " + detail::system_text(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// Succeeds as soon as the connection is made. No data is sent, so a check cannot cause a print.
tl::expected<void, std::string> tcp_probe(std::string_view host, std::uint16_t port,
                                          std::chrono::milliseconds connect_timeout,
                                          std::chrono::milliseconds read_timeout) {
  auto addr = resolve(host, port);
  if (!addr) {
    return tl::unexpected(std::move(addr.error()));
  }
  auto fd = connect_within(**addr, connect_timeout);
  if (!fd) {
    return tl::unexpected("unreachable: " + fd.error());
  }
  Socket s(*fd);
  // Bounds the read below, which would otherwise block on a printer that stays silent.
  const timeval tv = to_timeval(read_timeout);
  (void)::setsockopt(s.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  // Whatever the read gives (a byte, the end, a time-out, an error), the printer was there.
  unsigned char byte = 0;
  (void)::recv(s.get(), &byte, 1, 0);
  return {};
}

}  // namespace torvik::shell
