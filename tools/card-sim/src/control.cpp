/*
 * Serves a line-based control channel on a loopback TCP port, through which tests steer the
 * simulated card and its reader. `listen` must succeed before `run`, which accepts connections and
 * gives each its own thread in `serve`. There the byte stream is cut into lines, and `execute`
 * answers each with one line starting with "ok" or "error". Syntax is checked here, while most
 * value ranges are checked by `Card`, whose error text is passed on. Connections share the card
 * and the link; the card does its own locking.
 */
#include "control.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "crypto.hpp"
#include "pcsc_probe.hpp"

namespace cardsim {

namespace {

// 1 MiB. The largest forced answer, 65535 bytes, takes 131070 hexadecimal digits and fits easily.
constexpr std::size_t kMaxLine = 1 << 20;
constexpr auto kDefaultAwait = std::chrono::milliseconds(5000);

// Sent as it stands, without going through `ok`, so the text itself has to begin with "ok" and
// stay on one line.
constexpr std::string_view kHelp =
    "ok commands: insert | remove | reset | status | log [clear] | await present|absent [ms] | "
    "force [INS] HEX | force clear | delay INS|all MS | delay clear | get WHAT | "
    "set pin|tries|max-tries|sum|limit|version|counters|idlen|uid|tin|api-url|subject|cert|taxpayer-data|"
    "last-answer|audit-data|audit-crc ...";

// Strips blanks only; tabs are refused as control characters by `execute`.
std::string_view trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') {
    s.remove_prefix(1);
  }
  while (!s.empty() && s.back() == ' ') {
    s.remove_suffix(1);
  }
  return s;
}

// First blank-separated word and the rest of the line.
std::pair<std::string_view, std::string_view> split_first(std::string_view s) {
  // "  force  14 9000 " gives "force" and "14 9000". The results are views into the caller's text,
  // which must outlive them.
  s = trim(s);
  const std::size_t space = s.find(' ');
  if (space == std::string_view::npos) {
    return {s, {}};
  }
  return {s.substr(0, space), trim(s.substr(space + 1))};
}

std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  // An empty first word marks the end. Since `split_first` trims, runs of blanks produce no empty
  // words.
  for (auto [w, rest] = split_first(s); !w.empty(); std::tie(w, rest) = split_first(rest)) {
    out.push_back(w);
  }
  return out;
}

std::string ok(std::string_view text = {}) { return text.empty() ? "ok" : fmt::format("ok {}", text); }
std::string error(std::string_view text) { return fmt::format("error {}", text); }

std::string result(const Card::Status& status, std::string_view done) {
  return status ? ok(done) : error(status.error());
}

std::optional<std::uint32_t> parse_u32(std::string_view s) {
  const auto v = parse_u64(s);
  // Refuses values that would lose bits in the cast: 4294967295 passes, 4294967296 does not.
  if (!v || *v > 0xFFFFFFFFu) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(*v);
}

bool printable(std::string_view s) {
  for (const char c : s) {
    // The cast matters where `char` is signed: a UTF-8 byte such as C3 would otherwise be
    // negative, count as below 0x20 and be refused.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      return false;
    }
  }
  return true;
}

}  // namespace

// Card and link are used by reference from the connection threads, so both must outlive the server
// and its open connections.
ControlServer::ControlServer(Card& card, VpcdLink& link, std::string reader)
    : card_(card), link_(link), reader_(std::move(reader)) {}

ControlServer::~ControlServer() {
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
  }
}

// Port 0 lets the system choose a free one; `getsockname` then reads the real port, which is what
// the caller gets back. If a later step fails, the socket stays in `listen_fd_` for the destructor
// to close.
tl::expected<std::uint16_t, std::string> ControlServer::listen(std::uint16_t port) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) {
    return tl::unexpected(fmt::format("socket: {}", std::strerror(errno)));
  }
  // Lets a restarted simulator bind the same port while old connections still linger in TIME_WAIT.
  const int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // never reachable from outside the machine
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    return tl::unexpected(fmt::format("cannot bind 127.0.0.1:{}: {}", port, std::strerror(errno)));
  }
  if (::listen(listen_fd_, 16) != 0) {
    return tl::unexpected(fmt::format("listen: {}", std::strerror(errno)));
  }
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

void ControlServer::run(std::stop_token stop) {
  while (!stop.stop_requested()) {
    // Blocks until a client connects, so a stop request takes effect once this call has returned.
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // An interrupted call or a client that gave up before being accepted says nothing about the
      // listening socket, so the loop goes on. Other errors end the server loop.
      if (errno == EINTR || errno == ECONNABORTED) {
        continue;
      }
      std::fprintf(stderr, "card-sim: control accept failed: %s\n", std::strerror(errno));
      return;
    }
    // One thread per client, so a client sitting in a long `await` does not hold up the others.
    // `run` does not join these threads, and they use `this`.
    std::thread([this, fd] { serve(fd); }).detach();
  }
}

void ControlServer::serve(int fd) {
  std::string buffer;
  char chunk[4096];
  for (;;) {
    // TCP keeps no line borders, so complete lines are used up before more is read. After
    // "status\nlog\nge" two replies go out in order, and "ge" waits in the buffer for the rest of
    // its line.
    const std::size_t nl = buffer.find('\n');
    if (nl == std::string::npos) {
      // Checked only while no line end is in sight, which stops a client without line breaks from
      // growing the buffer without bound.
      if (buffer.size() > kMaxLine) {
        const std::string reply = error("line too long") + "\n";
        ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
        break;
      }
      const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
      if (got < 0 && errno == EINTR) {
        continue;
      }
      // 0 means that the client closed its side; an unfinished last line is dropped, not executed.
      if (got <= 0) {
        break;
      }
      buffer.append(chunk, static_cast<std::size_t>(got));
      continue;
    }
    std::string line = buffer.substr(0, nl);
    buffer.erase(0, nl + 1);
    // Accepts CR LF line ends; a CR left in place would be refused by `printable`.
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    const std::string reply = execute(line) + "\n";
    // With `MSG_NOSIGNAL` a client that has gone away makes the call fail instead of raising
    // SIGPIPE, which would by default end the whole process.
    if (::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) < 0) {
      break;
    }
  }
  ::close(fd);
}

std::string ControlServer::execute(std::string_view line) {
  const auto [verb, rest] = split_first(line);
  // `what` and `tail` suit verbs with a single name; `force` and `delay` split `rest` again into
  // all its words.
  const auto [what, tail] = split_first(rest);
  // Only the verb and, for a few verbs, the name of what it acts on are shown: a value (a PIN) never is.
  const bool named = verb == "set" || verb == "get" || verb == "log" || verb == "await";
  std::fputs(fmt::format("card-sim: control: {}{}{}\n", verb, named ? " " : "", named ? what : "").c_str(), stderr);
  // Comes before any verb acts, because stored texts such as the UID are later repeated in the
  // one-line status reply.
  if (!printable(line)) {
    return error("control characters are not allowed");
  }
  if (verb == "help") {
    return std::string(kHelp);
  }
  if (verb == "insert") {
    link_.insert();
    return ok("inserted");
  }
  if (verb == "remove") {
    link_.remove();
    return ok("removed");
  }
  if (verb == "reset") {
    if (!link_.connected()) {
      return error("no card in the reader");
    }
    // The reset is requested through PC/SC by reader name and does not touch `card_` directly
    // here, which is why a connection to the reader is needed first.
    auto done = pcsc_reset(reader_);
    return done ? ok("reset") : error(done.error());
  }
  if (verb == "status") {
    // Reader names often contain blanks; the quotes keep the key=value pairs of the reply
    // separable.
    const std::string reader = reader_.find(' ') == std::string::npos ? reader_ : "\"" + reader_ + "\"";
    return ok(fmt::format("inserted={} connected={} reader={} {}", link_.inserted() ? 1 : 0,
                          link_.connected() ? 1 : 0, reader, card_.status_text()));
  }
  if (verb == "log") {
    if (what == "clear") {
      card_.clear_log();
      return ok("cleared");
    }
    if (!what.empty()) {
      return error("usage: log [clear]");
    }
    return ok(card_.log_text());
  }
  if (verb == "await") {
    if (what != "present" && what != "absent") {
      return error("usage: await present|absent [ms]");
    }
    auto ms = kDefaultAwait;
    if (!tail.empty()) {
      const auto v = parse_u32(tail);
      if (!v) {
        return error("the wait is in whole milliseconds");
      }
      ms = std::chrono::milliseconds(*v);
    }
    // Waits without holding a lock of the card, so APDUs and other control clients carry on
    // meanwhile.
    auto done = pcsc_await(reader_, what == "present", ms);
    return done ? ok(what) : error(done.error());
  }
  if (verb == "force") {
    const auto args = words(rest);
    // "clear" is not hexadecimal, so it cannot be mistaken for an answer. "force 13 6F00" applies
    // to INS 13 only, "force 6F00" to the next command of any kind.
    if (args.size() == 1 && args[0] == "clear") {
      card_.clear_forced();
      return ok("cleared");
    }
    if (args.empty() || args.size() > 2) {
      return error("usage: force [INS] HEX");
    }
    std::optional<std::uint8_t> ins;
    if (args.size() == 2) {
      ins = parse_hex_byte(args[0]);
      if (!ins) {
        return error("INS is one hexadecimal byte");
      }
    }
    // The answer is the last word in both forms, with or without an INS before it.
    auto bytes = from_hex(args.back());
    if (!bytes || bytes->empty() || bytes->size() > 0xFFFF) {
      return error("the answer is 1 to 65535 bytes of hexadecimal");
    }
    card_.force(ins, std::move(*bytes));
    return ok(ins ? fmt::format("forced for INS {:02X}", *ins) : std::string("forced"));
  }
  if (verb == "delay") {
    const auto args = words(rest);
    if (args.size() == 1 && args[0] == "clear") {
      card_.clear_delays();
      return ok("cleared");
    }
    if (args.size() != 2) {
      return error("usage: delay INS|all MS");
    }
    std::optional<std::uint8_t> ins;
    // For "all" the value stays empty, which `set_delay` stores as the entry for every
    // instruction.
    if (args[0] != "all") {
      ins = parse_hex_byte(args[0]);
      if (!ins) {
        return error("INS is one hexadecimal byte or 'all'");
      }
    }
    const auto ms = parse_u32(args[1]);
    // At most ten minutes. 0 is valid and removes the entry.
    if (!ms || *ms > 600000) {
      return error("the delay is 0 to 600000 ms");
    }
    card_.set_delay(ins, std::chrono::milliseconds(*ms));
    return ok("delay set");
  }
  if (verb == "get") {
    if (!tail.empty()) {
      return error("usage: get WHAT");
    }
    auto value = card_.get(what);
    return value ? ok(*value) : error(value.error());
  }
  if (verb == "set") {
    return set(what, tail);
  }
  return error(fmt::format("unknown command '{}'", verb));
}

std::string ControlServer::set(std::string_view what, std::string_view rest) {
  const auto args = words(rest);
  // Shared by the settings with one numeric value. It checks only that there is exactly one
  // number; the range is left to the card method in `apply`, whose error becomes the reply.
  const auto one_number = [&](auto apply, std::string_view done) {
    const auto v = args.size() == 1 ? parse_u64(args[0]) : std::nullopt;
    if (!v) {
      return error(fmt::format("usage: set {} N", what));
    }
    return result(apply(*v), done);
  };
  if (what == "pin") {
    if (args.size() != 1) {
      return error("usage: set pin DDDD");
    }
    return result(card_.set_pin(args[0]), "pin set");
  }
  if (what == "tries") {
    return one_number([&](std::uint64_t v) { return card_.set_tries(v); }, "tries set");
  }
  if (what == "max-tries") {
    return one_number([&](std::uint64_t v) { return card_.set_max_tries(v); }, "max-tries set");
  }
  if (what == "sum") {
    return one_number([&](std::uint64_t v) { return card_.set_sum(v); }, "sum set");
  }
  if (what == "limit") {
    return one_number([&](std::uint64_t v) { return card_.set_limit(v); }, "limit set");
  }
  if (what == "idlen") {
    // Values over 65535 become 0, which the card refuses. A bare cast would turn 65792 into 256, a
    // valid length.
    return one_number(
        [&](std::uint64_t v) { return card_.set_internal_data_len(static_cast<std::uint16_t>(v > 0xFFFF ? 0 : v)); },
        "idlen set");
  }
  if (what == "version") {
    // Takes "1.2.3" as well as "1 2 3": a single word is split at its dots, otherwise the words
    // are the parts.
    std::vector<std::string_view> parts = args;
    if (args.size() == 1) {
      parts.clear();
      std::string_view s = args[0];
      // For "1.2.3" it stores "1" and "2", each time cutting off the part and its dot; then no dot
      // is found, `substr` takes the remaining "3" and the loop ends.
      for (std::size_t dot = s.find('.'); ; dot = s.find('.')) {
        parts.push_back(s.substr(0, dot));
        if (dot == std::string_view::npos) {
          break;
        }
        s.remove_prefix(dot + 1);
      }
    }
    // The count is tested before each index, so a wrong number of parts ends in the usage reply
    // and not in a read past the end.
    const auto a = parts.size() == 3 ? parse_u32(parts[0]) : std::nullopt;
    const auto b = parts.size() == 3 ? parse_u32(parts[1]) : std::nullopt;
    const auto c = parts.size() == 3 ? parse_u32(parts[2]) : std::nullopt;
    if (!a || !b || !c) {
      return error("usage: set version A.B.C");
    }
    return result(card_.set_version(*a, *b, *c), "version set");
  }
  if (what == "counters") {
    const auto sale = args.size() == 3 ? parse_u32(args[0]) : std::nullopt;
    const auto refund = args.size() == 3 ? parse_u32(args[1]) : std::nullopt;
    const auto total = args.size() == 3 ? parse_u32(args[2]) : std::nullopt;
    if (!sale || !refund || !total) {
      return error("usage: set counters SALE REFUND TOTAL");
    }
    return result(card_.set_counters(*sale, *refund, *total), "counters set");
  }
  if (what == "uid" || what == "tin" || what == "api-url") {
    // One word only, so these values cannot contain blanks; `set subject` can set the same fields
    // from the rest of the line.
    if (args.size() != 1) {
      return error(fmt::format("usage: set {} VALUE", what));
    }
    return result(card_.set_subject(what, args[0]), fmt::format("{} set", what));
  }
  if (what == "subject") {
    // The value is the rest of the line with its inner blanks, so "set subject street Long Road 5"
    // stores "Long Road 5". Without a value the field becomes empty.
    const auto [field, value] = split_first(rest);
    if (field.empty()) {
      return error("usage: set subject FIELD TEXT");
    }
    return result(card_.set_subject(field, value), "subject set");
  }
  if (what == "cert") {
    // Tested before the file form, so a file of that name has to be given with a path, as in
    // "./generated".
    if (args.size() == 1 && args[0] == "generated") {
      return result(card_.use_generated_certificate(), "certificate generated");
    }
    if (args.empty() || args.size() > 2) {
      return error("usage: set cert FILE [KEYFILE] | set cert generated");
    }
    // Files are read before the card is called, so its lock is not held during disk access and an
    // unreadable file changes nothing.
    auto cert = crypto::read_certificate_file(std::string(args[0]));
    if (!cert) {
      return error(cert.error());
    }
    // Stays empty when no key file is named; the card then keeps its current private key.
    std::optional<Bytes> key;
    if (args.size() == 2) {
      auto k = crypto::read_private_key_file(std::string(args[1]));
      if (!k) {
        return error(k.error());
      }
      key = std::move(*k);
    }
    return result(card_.set_certificate(std::move(*cert), std::move(key)), "certificate set");
  }
  if (what == "taxpayer-data" || what == "last-answer") {
    if (args.size() != 1) {
      return error(fmt::format("usage: set {} HEX|none", what));
    }
    // "none" stands for empty bytes. For `last-answer` this makes LastSignedInvoice report no
    // data, as on a card that has not signed yet.
    auto bytes = args[0] == "none" ? std::optional<Bytes>(Bytes{}) : from_hex(args[0]);
    if (!bytes) {
      return error("not hexadecimal");
    }
    if (what == "taxpayer-data") {
      return result(card_.set_taxpayer_data(std::move(*bytes)), "taxpayer-data set");
    }
    return result(card_.set_last_answer(std::move(*bytes)), "last-answer set");
  }
  if (what == "audit-data") {
    if (args.size() != 1) {
      return error("usage: set audit-data HEX|none|generated");
    }
    // Differs from "none": this returns to the data built from the counters, while "none" sets
    // custom data of zero length.
    if (args[0] == "generated") {
      return result(card_.set_audit_data(std::nullopt), "audit-data generated");
    }
    auto bytes = args[0] == "none" ? std::optional<Bytes>(Bytes{}) : from_hex(args[0]);
    if (!bytes) {
      return error("not hexadecimal");
    }
    return result(card_.set_audit_data(std::move(*bytes)), "audit-data set");
  }
  if (what == "audit-crc") {
    if (args.size() != 1 || (args[0] != "on" && args[0] != "off")) {
      return error("usage: set audit-crc on|off");
    }
    card_.set_audit_crc(args[0] == "on");
    return ok(fmt::format("audit-crc {}", args[0]));
  }
  return error(fmt::format("unknown setting '{}'", what));
}

}  // namespace cardsim
