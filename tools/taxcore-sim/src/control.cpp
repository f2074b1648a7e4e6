/*
 * Turns text lines from TCP clients into calls on one shared Service and sends back the answers.
 * serve_control gives each accepted connection its own thread running serve_client, which cuts the
 * stream into lines. Each line goes through run_control_command, and its answer is sent before the
 * next line is taken. The threads hold the service and the stop flag by reference, so
 * serve_control joins them before it returns.
 */
#include "control.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <sstream>
#include <thread>
#include <vector>

#include "http.hpp"
#include "tls_server.hpp"

namespace taxcore_sim {

namespace {

// Runs of blanks count as one separator, so an empty argument cannot be written as nothing between
// two blanks.
std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  std::string w;
  while (in >> w) {
    out.push_back(w);
  }
  return out;
}

// The number must fill the whole word: "20x" stops at the x and is refused, as are an empty word
// and a value too large for int.
bool to_int(const std::string& s, int& out) {
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc{} && p == s.data() + s.size();
}

std::string_view cert_name(ClientCert c) {
  switch (c) {
    case ClientCert::None: return "none";
    case ClientCert::Verified: return "verified";
    case ClientCert::Unverified: return "unverified";
  }
  return "none";
}

// send may take only part of the data, so the rest is sent again until nothing is left.
// MSG_NOSIGNAL turns a client that has gone into a false result instead of a SIGPIPE that would
// end the process.
bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) {
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Owns fd and closes it on each way out. A false wait, end of input or a read error ends this
// client only.
void serve_client(Service& service, int fd, const std::atomic<bool>& stop) {
  std::string pending;
  char buf[65536];
  while (!stop.load()) {
    if (!wait_readable(fd, 60000, stop)) {
      break;
    }
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) {
      break;
    }
    pending.append(buf, static_cast<std::size_t>(n));
    std::size_t nl;
    // One read may hold several commands or part of one. Complete lines are answered in order, and
    // the unfinished rest waits in pending for the next read.
    while ((nl = pending.find('\n')) != std::string::npos) {
      std::string line = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      if (!line.empty() && line.back() == '\r') {
        line.pop_back();
      }
      if (!send_all(fd, run_control_command(service, line))) {
        ::close(fd);
        return;
      }
    }
  }
  ::close(fd);
}

}  // namespace

// A command is recognised by its name and its word count together, so "RESET now" gets "ERR
// unknown command". Arguments are parsed before the service is called, so a line refused for bad
// arguments changes nothing.
std::string run_control_command(Service& service, const std::string& line) {
  const auto w = words(line);
  if (w.empty()) {
    return "ERR empty command\n";
  }
  const std::string& cmd = w[0];
  if (cmd == "PING" && w.size() == 1) {
    return "OK\n";
  }
  if (cmd == "RESET" && w.size() == 1) {
    service.reset();
    return "OK\n";
  }
  if (cmd == "TOKEN" && w.size() == 3) {
    auto token = from_hex(w[1]);
    auto expires = from_hex(w[2]);
    if (!token || !expires) {
      return "ERR bad hex\n";
    }
    service.set_token(std::move(*token), std::move(*expires));
    return "OK\n";
  }
  if (cmd == "SCRIPT" && w.size() == 6) {
    const auto e = endpoint_from_name(w[1]);
    const auto m = mode_from_name(w[2]);
    Reply r;
    auto body = from_hex(w[5]);
    if (!e || !m || !to_int(w[3], r.status) || !to_int(w[4], r.delay_ms) || !body) {
      return "ERR bad SCRIPT arguments\n";
    }
    r.mode = *m;
    r.body = std::move(*body);
    // A reply without a body carries no content type either.
    if (r.body.empty()) {
      r.content_type.clear();
    }
    service.script(*e, std::move(r));
    return "OK\n";
  }
  // The "off" form has three words and the setting form below has six, so the two cannot be
  // confused.
  if (cmd == "STANDING" && w.size() == 3 && w[2] == "off") {
    const auto e = endpoint_from_name(w[1]);
    if (!e) {
      return "ERR bad STANDING arguments\n";
    }
    service.set_standing(*e, std::nullopt);
    return "OK\n";
  }
  if (cmd == "STANDING" && w.size() == 6) {
    const auto e = endpoint_from_name(w[1]);
    const auto m = mode_from_name(w[2]);
    Reply r;
    auto body = from_hex(w[5]);
    if (!e || !m || !to_int(w[3], r.status) || !to_int(w[4], r.delay_ms) || !body) {
      return "ERR bad STANDING arguments\n";
    }
    r.mode = *m;
    r.body = std::move(*body);
    if (r.body.empty()) {
      r.content_type.clear();
    }
    service.set_standing(*e, std::move(r));
    return "OK\n";
  }
  if (cmd == "UNSCRIPT" && w.size() == 2) {
    const auto e = endpoint_from_name(w[1]);
    if (!e) {
      return "ERR unknown endpoint\n";
    }
    service.unscript(*e);
    return "OK\n";
  }
  if (cmd == "FORGET" && w.size() == 1) {
    service.forget_tokens();
    return "OK\n";
  }
  if (cmd == "COUNT" && w.size() == 2) {
    const auto e = endpoint_from_name(w[1]);
    if (!e) {
      return "ERR unknown endpoint\n";
    }
    return "OK " + std::to_string(service.count(*e)) + "\n";
  }
  if (cmd == "QUEUE" && w.size() == 3) {
    auto id = from_hex(w[1]);
    auto json = from_hex(w[2]);
    if (!id || !json) {
      return "ERR bad hex\n";
    }
    service.queue_command(std::move(*id), std::move(*json));
    return "OK\n";
  }
  if (cmd == "POA" && (w.size() == 4 || (w.size() == 5 && w[4] == "crc"))) {
    auto id = from_hex(w[1]);
    auto uid = from_hex(w[2]);
    // "-" becomes a present but empty string, which passes the check below; an absent value is
    // left to mean bad hex.
    auto arp = w[3] == "-" ? std::optional<std::string>(std::string()) : from_hex(w[3]);
    if (!id || !uid || !arp) {
      return "ERR bad hex\n";
    }
    // The last argument is true when the fifth word, "crc", was given.
    if (!service.issue_proof_of_audit(std::move(*id), std::move(*uid), std::move(*arp), w.size() == 5)) {
      return "ERR no audit request to prove\n";
    }
    return "OK\n";
  }
  if (cmd == "AUDITKEY" && w.size() == 2) {
    auto der = from_hex(w[1]);
    if (!der) {
      return "ERR bad hex\n";
    }
    service.set_audit_key(std::move(*der));
    return "OK\n";
  }
  if (cmd == "PACKAGES" && w.size() == 1) {
    const auto packages = service.packages();
    // The count comes first, then three words for each package, so a client knows how many to
    // read.
    std::string out = "OK " + std::to_string(packages.size());
    for (const auto& p : packages) {
      out += " " + std::to_string(p.seq) + " " + (p.ok ? "ok" : "bad") + " " + to_hex(p.text);
    }
    return out + "\n";
  }
  if (cmd == "HANDSHAKE" && w.size() == 2 && (w[1] == "stall" || w[1] == "normal")) {
    service.set_handshake_stall(w[1] == "stall");
    return "OK\n";
  }
  if (cmd == "LOG" && w.size() == 1) {
    std::string out;
    for (const auto& r : service.log()) {
      // The method, target, body and headers are sent as hex, so blanks or newlines in them cannot
      // split a field or a line. The header count tells the reader how many name and value pairs
      // follow.
      out += "REQ " + std::to_string(r.seq) + " " + std::string(endpoint_name(r.endpoint)) + " " +
             std::string(cert_name(r.client_cert)) + " " + to_hex(r.request.method) + " " + to_hex(r.request.target) +
             " " + to_hex(r.request.body) + " " + std::to_string(r.request.headers.size());
      for (const auto& [k, v] : r.request.headers) {
        out += " " + to_hex(k) + " " + to_hex(v);
      }
      out += "\n";
    }
    // The number of requests is not announced, so this line is how a client knows the log is
    // complete; an empty log is just "END".
    out += "END\n";
    return out;
  }
  return "ERR unknown command\n";
}

void serve_control(Service& service, int listen_fd, const std::atomic<bool>& stop) {
  std::vector<std::thread> clients;
  while (!stop.load()) {
    // The wait is limited to 1000 ms so that the stop flag is checked again even when nobody
    // connects.
    if (!wait_readable(listen_fd, 1000, stop)) {
      continue;
    }
    const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      continue;
    }
    // fd is captured by value because each turn of the loop has its own; service and stop are
    // shared by reference.
    clients.emplace_back([&service, fd, &stop] { serve_client(service, fd, stop); });
  }
  // Finished clients stay in the vector until here. The join waits for those still running, whose
  // loops end once they see stop.
  for (auto& t : clients) {
    t.join();
  }
}

}  // namespace taxcore_sim
