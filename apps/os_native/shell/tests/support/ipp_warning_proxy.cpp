/*
 * Relays connections from a Unix socket of its own to an upstream one and rewrites IPP status
 * bytes in the answers. An acceptor thread pairs a client with a fresh upstream connection and
 * starts two threads for the pair: one copies requests up as raw bytes, the other parses answers
 * to find where each body begins. The relay threads shut their sockets down but leave them open;
 * fds_ owns the descriptors until the destructor wakes, joins and closes, in that order.
 */
#include "tests/support/ipp_warning_proxy.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

namespace torvik::shell::testing {
namespace {

namespace fs = std::filesystem;

int connect_unix(const fs::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool send_all(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    // MSG_NOSIGNAL turns a vanished peer into an error return; a plain send would raise SIGPIPE
    // and end the test process. A send may take only part of the data, hence the loop.
    const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w <= 0) {
      return false;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// Buffered reads from one side of the relay.
class Reader {
 public:
  explicit Reader(int fd) : fd_(fd) {}
  // Up to and including the first "\r\n\r\n" (headers) or "\r\n" (a chunk-size line).
  bool until(std::string_view end, std::string& out) {
    for (;;) {
      // Bytes received beyond the delimiter stay in buf_ for the next call, so until and exactly
      // can be mixed freely on one stream.
      if (const auto at = buf_.find(end); at != std::string::npos) {
        out = buf_.substr(0, at + end.size());
        buf_.erase(0, at + end.size());
        return true;
      }
      if (!fill()) {
        return false;
      }
    }
  }
  // With n == 0 this succeeds without reading, which the closing chunk of a chunked body relies
  // on.
  bool exactly(std::size_t n, std::string& out) {
    while (buf_.size() < n) {
      if (!fill()) {
        return false;
      }
    }
    out = buf_.substr(0, n);
    buf_.erase(0, n);
    return true;
  }

 private:
  bool fill() {
    char tmp[16384];
    const ssize_t r = ::recv(fd_, tmp, sizeof tmp, 0);
    if (r <= 0) {
      return false;
    }
    buf_.append(tmp, static_cast<std::size_t>(r));
    return true;
  }
  int fd_;
  std::string buf_;
};

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// The name must be passed in lower case, and the value comes back in lower case too. Searching for
// the preceding line break keeps the status line and the middle of other values from matching; a
// missing header gives an empty string.
std::string header(const std::string& head, const std::string& name) {
  const std::string l = lower(head);
  const auto at = l.find("\r\n" + name + ":");
  if (at == std::string::npos) {
    return {};
  }
  // The 3 covers the line break and the colon. For "\r\ncontent-length: 42" at 0, from is 17, the
  // space moves it to 18, and "42" is returned.
  auto from = at + 3 + name.size();
  const auto to = l.find("\r\n", from);
  while (from < to && l[from] == ' ') {
    ++from;
  }
  return l.substr(from, to - from);
}

}  // namespace

IppWarningProxy::IppWarningProxy(fs::path upstream) : upstream_(std::move(upstream)) {
  char tmpl[] = "/tmp/torvik-ipp-proxy-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) {
    return;
  }
  dir_ = tmpl;
  socket_ = dir_ / "proxy.sock";
  listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, socket_.c_str(), sizeof a.sun_path - 1);
  if (::bind(listen_fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_fd_, 16) != 0) {
    ::close(listen_fd_);
    listen_fd_ = -1;
    return;
  }
  // Started last, once the socket is listening, so a client can connect as soon as the constructor
  // returns. After an earlier return there is no thread and acceptor_ is not joinable.
  acceptor_ = std::thread([this] { accept_loop(); });
}

IppWarningProxy::~IppWarningProxy() {
  stop_ = true;
  if (listen_fd_ >= 0) {
    ::shutdown(listen_fd_, SHUT_RDWR);
  }
  if (acceptor_.joinable()) {
    // The acceptor must be finished first: it is the one that adds to threads_ and fds_, so both
    // lists are final from here on.
    acceptor_.join();
  }
  {
    std::lock_guard l(m_);
    for (const int fd : fds_) {
      ::shutdown(fd, SHUT_RDWR);
    }
  }
  // The shutdowns above make blocked recv calls return, so these joins can finish. Descriptors are
  // closed only afterwards; closing earlier could let the system reuse a number that a relay
  // thread still holds.
  for (auto& t : threads_) {
    t.join();
  }
  for (const int fd : fds_) {
    ::close(fd);
  }
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
  }
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

void IppWarningProxy::accept_loop() {
  while (!stop_) {
    const int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      if (stop_ || errno != EINTR) {
        return;
      }
      continue;
    }
    const int server = connect_unix(upstream_);
    std::lock_guard l(m_);
    // Recorded even when the upstream refuses, so the destructor closes the client descriptor in
    // that case as well.
    fds_.push_back(client);
    if (server < 0) {
      ::shutdown(client, SHUT_RDWR);
      continue;
    }
    fds_.push_back(server);
    // Requests go up unchanged.
    threads_.emplace_back([client, server] {
      char buf[16384];
      // When the client stops sending, only the upstream's write side is shut down, so answers
      // still under way can come back through the other thread.
      for (;;) {
        const ssize_t r = ::recv(client, buf, sizeof buf, 0);
        if (r <= 0 || !send_all(server, buf, static_cast<std::size_t>(r))) {
          break;
        }
      }
      ::shutdown(server, SHUT_WR);
    });
    // Answers come down one HTTP response at a time, the IPP status of each looked at.
    threads_.emplace_back([this, client, server] {
      Reader in(server);
      std::string head;
      while (in.until("\r\n\r\n", head)) {
        if (!send_all(client, head.data(), head.size())) {
          break;
        }
        // "HTTP/1.1 " is 9 characters, so the number starts at index 9. The min keeps a shorter
        // head within the string, and atoi then yields 0.
        const int code = std::atoi(head.c_str() + std::min<std::size_t>(9, head.size()));
        // These answers carry no body; after a 100, for instance, the next bytes are the head of
        // the real answer.
        if (code < 200 || code == 204 || code == 304) {
          continue;
        }
        const bool ipp = header(head, "content-type") == "application/ipp";
        std::size_t body_at = 0;  // offset in the body of the next byte relayed
        // Rewrites in place, so the length already sent to the client stays true. A body starting
        // 02 00 00 00 leaves as 02 00 00 01. The size test ensures that index 3 - body_at lies
        // inside data, also when the body arrives in several chunks. The counter rises before the
        // send, so a client holding the changed answer finds it counted.
        const auto pass = [&](std::string data) {
          // The status code is the body's bytes 2 and 3.
          if (ipp && body_at <= 3 && body_at + data.size() > 3 && (body_at > 2 || data[2 - body_at] == 0) &&
              data[3 - body_at] == 0) {
            data[3 - body_at] = 0x01;
            ++warnings_;
          }
          body_at += data.size();
          return send_all(client, data.data(), data.size());
        };
        bool ok = true;
        if (header(head, "transfer-encoding") == "chunked") {
          for (;;) {
            std::string size_line;
            if (!in.until("\r\n", size_line) || !send_all(client, size_line.data(), size_line.size())) {
              ok = false;
              break;
            }
            // strtoul stops at the first character that is not a hex digit: "1a\r\n" gives 26.
            const std::size_t n = std::strtoul(size_line.c_str(), nullptr, 16);
            std::string data;
            std::string crlf;
            if (!in.exactly(n, data) || !pass(std::move(data)) || !in.exactly(2, crlf) ||
                !send_all(client, crlf.data(), crlf.size())) {
              ok = false;
              break;
            }
            // The zero chunk has passed through the same steps, including its final line break,
            // before the loop ends.
            if (n == 0) {
              break;
            }
          }
        } else if (const std::string length = header(head, "content-length"); !length.empty()) {
          std::string data;
          // The body is read in full before any of it is passed on, so the status bytes arrive in
          // one piece.
          ok = in.exactly(std::strtoul(length.c_str(), nullptr, 10), data) && pass(std::move(data));
        }
        if (!ok) {
          break;
        }
      }
      ::shutdown(client, SHUT_WR);
    });
  }
}

}  // namespace torvik::shell::testing
