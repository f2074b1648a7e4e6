// A raw HTTP/1.1 client for the tests: the request goes out byte for byte as written (any method,
// any target, any header bytes), and the answer comes back with its status, headers in wire order and
// body. One connection per request ("Connection: close").
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lpfr::testing {

// Composes a request as text, sends it over a new IPv4 TCP connection and splits whatever comes
// back into status, headers and body. get and post fill a WireRequest and hand it to exchange,
// which does all the socket work and returns a WireResponse. A failed exchange is reported through
// error with status left at 0, so callers can compare status alone. No state is kept between
// calls.
struct WireResponse {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased
  std::string body;
  std::string error;  // set when the exchange failed

  // Compares names exactly, so `name` must be given in lower case; when a header is repeated, the
  // first one on the wire is returned.
  [[nodiscard]] std::optional<std::string> header(std::string_view name) const {
    for (const auto& [n, v] : headers) {
      if (n == name) {
        return v;
      }
    }
    return std::nullopt;
  }
  [[nodiscard]] std::vector<std::string> header_names() const {
    std::vector<std::string> out;
    for (const auto& h : headers) {
      out.push_back(h.first);
    }
    return out;
  }
};

// get and post initialise this by position, so the order of the fields matters.
struct WireRequest {
  std::string method = "GET";
  std::string target = "/";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // When false, a test can send a body without a length or put its own Content-Length in
  // `headers`.
  bool send_length = true;  // Content-Length for a body (or for POST)
  // Only nullopt leaves the header out; an empty string still sends a "Host: " line.
  std::optional<std::string> host = std::string("127.0.0.1");  // the Host header; none when empty
};

inline std::string lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return s;
}

// `host` is the IPv4 address to connect to, independent of the Host header in `req`.
inline WireResponse exchange(std::uint16_t port, const WireRequest& req, const std::string& host = "127.0.0.1",
                             int timeout_s = 20) {
  WireResponse out;
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) {
    out.error = "socket";
    return out;
  }
  // The limit applies to each blocking socket call, not to the exchange as a whole.
  timeval tv{.tv_sec = timeout_s, .tv_usec = 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  ::inet_pton(AF_INET, host.c_str(), &addr.sin_addr);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    out.error = "connect";
    return out;
  }
  std::string wire = req.method + " " + req.target + " HTTP/1.1\r\n";
  if (req.host) {
    wire += "Host: " + *req.host + "\r\n";
  }
  wire += "Connection: close\r\n";
  for (const auto& [n, v] : req.headers) {
    wire += n + ": " + v + "\r\n";
  }
  if (req.send_length && (!req.body.empty() || req.method == "POST")) {
    wire += "Content-Length: " + std::to_string(req.body.size()) + "\r\n";
  }
  wire += "\r\n";
  wire += req.body;
  std::size_t sent = 0;
  while (sent < wire.size()) {
    // send may take only part of the data, hence the offset; MSG_NOSIGNAL turns a closed peer into
    // an error return instead of a SIGPIPE that would end the test process.
    const ssize_t n = ::send(fd, wire.data() + sent, wire.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) {
      break;  // the server may refuse before reading everything; read its answer anyway
    }
    sent += static_cast<std::size_t>(n);
  }
  std::string raw;
  char buf[65536];
  // Reads until the server closes, which the "Connection: close" header asks for; a timeout ends
  // the loop too, and what has arrived is still parsed.
  while (true) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      break;
    }
    raw.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  const auto end = raw.find("\r\n\r\n");
  if (end == std::string::npos) {
    out.error = "no answer: " + raw;
    return out;
  }
  const std::string head = raw.substr(0, end);
  std::size_t line_end = head.find("\r\n");
  const std::string status_line = head.substr(0, line_end);
  // "HTTP/1.1 200" is 12 characters, with the code at offsets 9 to 11.
  if (status_line.size() < 12) {
    out.error = "bad status line: " + status_line;
    return out;
  }
  out.status = std::stoi(status_line.substr(9, 3));
  while (line_end != std::string::npos) {
    const std::size_t start = line_end + 2;
    line_end = head.find("\r\n", start);
    // `head` stops before the blank line, so the last header has no line break after it and runs
    // to the end.
    const std::string line = head.substr(start, line_end == std::string::npos ? std::string::npos : line_end - start);
    const auto colon = line.find(':');
    if (colon == std::string::npos) {
      continue;
    }
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') {
      value.erase(0, 1);
    }
    out.headers.emplace_back(lower(line.substr(0, colon)), value);
  }
  out.body = raw.substr(end + 4);
  // An answer to HEAD may carry the Content-Length of a body that is not sent.
  if (req.method != "HEAD") {
    if (const auto len = out.header("content-length")) {
      // Drops bytes beyond the declared length; the min keeps resize from padding a shorter body
      // with zero bytes.
      out.body.resize(std::min(out.body.size(), static_cast<std::size_t>(std::stoul(*len))));
    }
  }
  return out;
}

inline WireResponse get(std::uint16_t port, const std::string& target,
                        std::vector<std::pair<std::string, std::string>> headers = {}) {
  return exchange(port, WireRequest{"GET", target, std::move(headers), {}, true});
}

inline WireResponse post(std::uint16_t port, const std::string& target, std::string body,
                         std::vector<std::pair<std::string, std::string>> headers = {}) {
  return exchange(port, WireRequest{"POST", target, std::move(headers), std::move(body), true});
}

}  // namespace lpfr::testing
