// The network printer over Winsock (tcp_printer.cpp is the POSIX side).
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <string>

#include "torvik/shell/tcp_printer.hpp"

namespace torvik::shell {
namespace {

// Turns a Windows or Winsock error code into UTF-8 text followed by the number. The code must be
// fetched by the caller before other calls, since those can overwrite the thread's last error.
std::string system_text(int code) {
  wchar_t* buf = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and writes its address into buf, hence the
  // cast of a pointer to a pointer; the buffer must go back through LocalFree. IGNORE_INSERTS
  // leaves placeholders as they stand, as there are no arguments to fill them.
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text;
  if (n != 0 && buf != nullptr) {
    // The first call only measures and the second converts. The explicit length n means that no
    // terminating NUL is counted or written.
    const int len = WideCharToMultiByte(CP_UTF8, 0, buf, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
    if (len > 0) {
      text.resize(static_cast<std::size_t>(len));
      WideCharToMultiByte(CP_UTF8, 0, buf, static_cast<int>(n), text.data(), len, nullptr, nullptr);
    }
    LocalFree(buf);
  }
  // System messages end in a line break, which would split the final message before its "(os error
  // ...)" part.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  return (text.empty() ? std::string("Unknown error") : text) + " (os error " + std::to_string(code) + ")";
}

// Winsock must be started before other socket calls. The static initialiser runs once, even with
// several threads arriving together, and its outcome is kept, so a failed start is not tried
// again.
bool winsock_ready() {
  static const bool ready = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return ready;
}

// Sole owner of a handle. The empty state is INVALID_SOCKET rather than a negative number, because
// SOCKET is an unsigned type.
class Socket {
 public:
  explicit Socket(SOCKET s) : s_(s) {}
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() {
    if (s_ != INVALID_SOCKET) {
      closesocket(s_);
    }
  }
  [[nodiscard]] SOCKET get() const { return s_; }
  SOCKET release() {
    const SOCKET s = s_;
    s_ = INVALID_SOCKET;
    return s;
  }

 private:
  SOCKET s_;
};

// Owns the list that getaddrinfo allocates. Addresses inside it are valid only while this object
// lives, so the caller keeps it in scope through the connect.
struct AddrList {
  addrinfo* list = nullptr;
  AddrList() = default;
  AddrList(const AddrList&) = delete;
  AddrList& operator=(const AddrList&) = delete;
  ~AddrList() {
    if (list != nullptr) {
      freeaddrinfo(list);
    }
  }
};

// Fills the caller's list, which must be empty on entry, since an earlier pointer would be
// overwritten and not freed. Starting Winsock comes first because the lookup depends on it.
tl::expected<void, std::string> resolve(std::string_view host, std::uint16_t port, AddrList& out) {
  if (!winsock_ready()) {
    return tl::unexpected("Invalid host/port: " + system_text(WSAGetLastError()));
  }
  // getaddrinfo reads a C string and would stop at the NUL, looking up only the part before it.
  if (host.find('\0') != std::string_view::npos) {
    return tl::unexpected(std::string("Invalid host/port: host holds a NUL character"));
  }
  // Windows resolves an empty name to this computer's own addresses; it names no printer, as on Linux.
  if (host.empty()) {
    return tl::unexpected("Invalid host/port: " + system_text(WSAHOST_NOT_FOUND));
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  const std::string h(host);
  const std::string service = std::to_string(port);
  const int rc = getaddrinfo(h.c_str(), service.c_str(), &hints, &out.list);
  // Here getaddrinfo returns a Winsock error code directly, so system_text can describe it.
  if (rc != 0) {
    return tl::unexpected("Invalid host/port: " + system_text(rc));
  }
  if (out.list == nullptr) {
    return tl::unexpected(std::string("Could not resolve printer address"));
  }
  return {};
}

// Makes one attempt on the one address passed in; a time-out of 0 fails at once. Returns a
// blocking socket that the caller must take over, or the error text without a prefix.
tl::expected<SOCKET, std::string> connect_within(const addrinfo& a, std::chrono::milliseconds timeout) {
  if (timeout.count() <= 0) {
    return tl::unexpected(std::string(kTimedOutText));
  }
  Socket s(socket(a.ai_family, a.ai_socktype, a.ai_protocol));
  if (s.get() == INVALID_SOCKET) {
    return tl::unexpected(system_text(WSAGetLastError()));
  }
  // In non-blocking mode connect returns at once, which lets select below set the limit on the
  // wait.
  u_long nonblocking = 1;
  ioctlsocket(s.get(), FIONBIO, &nonblocking);
  if (connect(s.get(), a.ai_addr, static_cast<int>(a.ai_addrlen)) != 0) {
    const int err = WSAGetLastError();
    // WSAEWOULDBLOCK means that the attempt is under way; other codes are real failures.
    if (err != WSAEWOULDBLOCK) {
      return tl::unexpected(system_text(err));
    }
    fd_set writable;
    fd_set failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(s.get(), &writable);
    // Winsock reports a failed connect in the exception set, not the writable one. Without this
    // set a refused connection would look like a time-out.
    FD_SET(s.get(), &failed);
    timeval tv{};
    tv.tv_sec = static_cast<long>(timeout.count() / 1000);
    // The remainder goes in as microseconds: 2500 ms becomes 2 s and 500000 us.
    tv.tv_usec = static_cast<long>((timeout.count() % 1000) * 1000);
    // Winsock ignores the first argument, which is why it can be 0.
    const int n = select(0, nullptr, &writable, &failed, &tv);
    if (n == SOCKET_ERROR) {
      return tl::unexpected(system_text(WSAGetLastError()));
    }
    if (n == 0) {
      return tl::unexpected(std::string(kTimedOutText));
    }
    int so_error = 0;
    int len = sizeof so_error;
    // select returns for success and failure alike; the pending socket error tells them apart,
    // with 0 meaning connected.
    getsockopt(s.get(), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&so_error), &len);
    if (so_error != 0) {
      return tl::unexpected(system_text(so_error));
    }
  }
  // The send and recv that follow expect to block under their own time-outs, so the mode is
  // switched back before the handle is released.
  u_long blocking = 0;
  ioctlsocket(s.get(), FIONBIO, &blocking);
  return s.release();
}

}  // namespace

// Only the first resolved address is tried. Lookup errors pass through unchanged, while connect
// and write errors get a prefix that names the stage. Success means that Winsock accepted all the
// bytes, not that the label was printed.
tl::expected<void, std::string> tcp_print(std::string_view host, std::uint16_t port,
                                          std::chrono::milliseconds connect_timeout,
                                          std::chrono::milliseconds write_timeout,
                                          std::span<const std::uint8_t> payload) {
  AddrList addr;
  if (auto r = resolve(host, port, addr); !r) {
    return r;
  }
  auto connected = connect_within(*addr.list, connect_timeout);
  if (!connected) {
    return tl::unexpected("TCP connect failed: " + connected.error());
  }
  Socket s(*connected);
  // A refused setting leaves the write without a time-out; 0 is none already.
  const DWORD ms = static_cast<DWORD>(write_timeout.count());
  // Winsock takes this option as a DWORD of milliseconds, not as a timeval as on POSIX. It limits
  // each send, not the whole transfer.
  setsockopt(s.get(), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
  std::size_t done = 0;
  while (done < payload.size()) {
    // send takes its length as an int, so a piece is held to 2^30 bytes, which fits. A payload of
    // 2^30 + 5 bytes needs at least two calls, the last for what is left.
    const std::size_t chunk = payload.size() - done > (1U << 30) ? (1U << 30) : payload.size() - done;
    const int n = send(s.get(), reinterpret_cast<const char*>(payload.data() + done), static_cast<int>(chunk), 0);
    if (n == SOCKET_ERROR) {
      return tl::unexpected("TCP write failed: " + system_text(WSAGetLastError()));
    }
    // send may accept less than the piece offered, so progress follows the returned count.
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// Connects and then reads at most one byte without sending anything, so only a failed lookup or
// connect makes the check fail.
tl::expected<void, std::string> tcp_probe(std::string_view host, std::uint16_t port,
                                          std::chrono::milliseconds connect_timeout,
                                          std::chrono::milliseconds read_timeout) {
  AddrList addr;
  if (auto r = resolve(host, port, addr); !r) {
    return r;
  }
  auto connected = connect_within(*addr.list, connect_timeout);
  if (!connected) {
    return tl::unexpected("unreachable: " + connected.error());
  }
  Socket s(*connected);
  // The read time-out keeps a printer that sends nothing from holding the check in recv.
  const DWORD ms = static_cast<DWORD>(read_timeout.count());
  setsockopt(s.get(), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
  // Whatever the read gives (a byte, the end, a time-out, an error), the printer was there.
  char byte = 0;
  recv(s.get(), &byte, 1, 0);
  return {};
}

}  // namespace torvik::shell
