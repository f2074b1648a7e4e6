// The TaxCore double for the client's tests: the test PKI, the double as a child process (started and
// stopped by the test), its control channel, and running one coroutine to completion.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// Runs helper programs for the tests and drives the long-lived double. run_child runs a program to
// its end and collects its output, and the PKI helpers are built on it. Sim::start spawns the
// double and learns its two ports from its ready line; after that each command opens its own
// loopback connection through control(), which the scripting helpers, count() and log() share.
// Tokens, bodies and headers cross that channel as hex. The children inherit this process's
// environment through `environ`.
extern char** environ;

namespace lpfr::testing {

// Drives the coroutine on a private io_context in the calling thread and rethrows what it threw. T
// cannot be void, as the completion handler takes a value.
template <class T>
T run_sync(boost::asio::awaitable<T> task) {
  boost::asio::io_context io;
  std::optional<T> out;
  std::exception_ptr failure;
  boost::asio::co_spawn(io, std::move(task), [&](std::exception_ptr e, T v) {
    failure = e;
    if (!e) {
      out.emplace(std::move(v));
    }
  });
  // Returns once the context has no work left, so the handler has run by then and either `failure`
  // or `out` is set.
  io.run();
  if (failure) {
    std::rethrow_exception(failure);
  }
  return std::move(*out);
}

// Encodes a field for the control line, whose words are split at spaces. Empty input becomes "-",
// because an empty word would vanish and shift the fields after it; "AB" becomes "4142".
inline std::string hex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  if (bytes.empty()) {
    return "-";
  }
  std::string out;
  for (const char ch : bytes) {
    // Without the cast a byte such as 0xE9 is negative where char is signed, and c >> 4 would
    // index before the table.
    const auto c = static_cast<unsigned char>(ch);
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 0x0F]);
  }
  return out;
}

// Reverses hex(), including "-" for empty. Digits are taken in pairs and an odd last one is
// dropped: "414" gives "A".
inline std::string unhex(const std::string& h) {
  if (h == "-") {
    return {};
  }
  std::string out;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16)));
  }
  return out;
}

struct ChildResult {
  // Stays -1 when the pipes or the child could not be created.
  int status = -1;  // exit status, or 128 + signal
  std::string out;
};

// Runs argv to its end with `input` on its standard input; standard error goes to /dev/null.
inline ChildResult run_child(const std::vector<std::string>& argv, const std::string& input = {}) {
  int in[2];
  int out[2];
  // Close-on-exec keeps the parent's pipe ends out of the child; a child holding the write end of
  // its own input would never see that input end. The copies made by adddup2 on 0 and 1 stay open
  // across the exec.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
    return {};
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const auto& a : argv) {
    args.push_back(const_cast<char*>(a.c_str()));
  }
  args.push_back(nullptr);
  pid_t pid = 0;
  // The "p" variant searches PATH, which is what lets callers pass bare names such as "bash" and
  // "env".
  const int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // The parent must drop the child's ends: while out[1] stays open here, the read loop below would
  // never reach end of file.
  close(in[0]);
  close(out[1]);
  ChildResult r;
  if (rc != 0) {
    close(in[1]);
    close(out[0]);
    return r;
  }
  // Input is written from a second thread while this one reads. With a single thread, a child
  // blocked on a full output pipe and a parent blocked on a full input pipe would wait for each
  // other forever. Closing the descriptor tells the child that its input has ended.
  std::thread writer([fd = in[1], input] {
    std::size_t done = 0;
    while (done < input.size()) {
      const ssize_t n = write(fd, input.data() + done, input.size() - done);
      if (n <= 0) {
        break;
      }
      done += static_cast<std::size_t>(n);
    }
    close(fd);
  });
  char buf[4096];
  ssize_t n;
  while ((n = read(out[0], buf, sizeof buf)) > 0) {
    r.out.append(buf, static_cast<std::size_t>(n));
  }
  close(out[0]);
  writer.join();
  int st = 0;
  // Waits only after the output is drained, as a child still blocked on a full pipe would never
  // exit. A child killed by signal 9 gives 128 + 9 = 137, as in a shell.
  waitpid(pid, &st, 0);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return r;
}

// The test PKI of scripts/fixtures/make-card-pki, made once per build tree and shared by the tests.
struct Pki {
  std::string dir;
  [[nodiscard]] std::string file(const std::string& name) const { return dir + "/" + name; }
};

// Gives nothing when the script fails or the build does not define both macros, so callers must
// check the result.
inline std::optional<Pki> test_pki() {
#if defined(TORVIK_MAKE_CARD_PKI) && defined(TORVIK_TEST_PKI_DIR)
  // The script keeps a complete set as it is and serialises callers of one folder itself.
  const std::string dir = TORVIK_TEST_PKI_DIR;
  if (run_child({"bash", TORVIK_MAKE_CARD_PKI, dir}).status != 0) {
    return std::nullopt;
  }
  return Pki{dir};
#else
  return std::nullopt;
#endif
}

// The card fixture's KEY=value lines (softhsm2 token, certificate, token tool); empty when the script
// failed or the suite was built without it.
inline std::map<std::string, std::string> make_card_pki(const std::filesystem::path& dir,
                                                        const std::vector<std::string>& assignments = {}) {
  std::map<std::string, std::string> env;
#ifdef TORVIK_MAKE_CARD_PKI
  // Going through `env` sets the NAME=value assignments for the script alone and leaves this
  // process's environment as it is. Without assignments it simply runs bash.
  std::vector<std::string> argv{"env"};
  argv.insert(argv.end(), assignments.begin(), assignments.end());
  argv.insert(argv.end(), {"bash", TORVIK_MAKE_CARD_PKI, dir.string()});
  const auto r = run_child(argv);
  if (r.status != 0) {
    return env;
  }
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    // Splits at the first '=', so a value may itself contain one. Lines without '=' are skipped,
    // and a repeated key keeps its last value.
    if (const auto eq = line.find('='); eq != std::string::npos) {
      env[line.substr(0, eq)] = line.substr(eq + 1);
    }
  }
#else
  (void)dir;
  (void)assignments;
#endif
  return env;
}

struct RecordedRequest {
  std::uint64_t seq = 0;
  std::string endpoint;
  std::string client_cert;  // none, verified, unverified
  std::string method;
  std::string target;
  std::string body;
  // A list of pairs rather than a map, so the order of the headers and repeated names survive.
  std::vector<std::pair<std::string, std::string>> headers;

  [[nodiscard]] std::vector<std::string> header_names() const {
    std::vector<std::string> out;
    for (const auto& h : headers) {
      out.push_back(h.first);
    }
    return out;
  }
};

// The double as a child process; stopped (SIGTERM, then waited for) when destroyed.
class Sim {
 public:
  struct Options {
    std::string cert = "server.pem";  // file names inside the PKI folder
    std::string key = "server.key";
    std::uint16_t port = 0;  // 0: a free one
    std::vector<std::string> extra_args = {};  // after the others, e.g. the run command's "--demo UID"
  };

  // Starts the double; on a taken port it retries for up to `patience`.
  static std::optional<Sim> start(const Pki& pki, Options o, std::chrono::seconds patience = std::chrono::seconds(90)) {
#ifdef TORVIK_TAXCORE_SIM
    // The deadline is checked only after a failed attempt, so the double is tried at least once
    // even with zero patience.
    const auto until = std::chrono::steady_clock::now() + patience;
    while (true) {
      Sim s;
      const int r = s.spawn(pki, o);
      if (r == 0) {
        return s;
      }
      // Only status 4, the taken port, is worth another try; any other status fails the test at
      // once.
      if (r != 4 || std::chrono::steady_clock::now() >= until) {
        ADD_FAILURE() << "the TaxCore double did not start (status " << r << ")";
        return std::nullopt;
      }
      std::this_thread::sleep_for(std::chrono::seconds(1));  // the port is taken by another test run
    }
#else
    (void)pki;
    (void)o;
    (void)patience;
    return std::nullopt;
#endif
  }

  Sim() = default;
  Sim(Sim&& o) noexcept { *this = std::move(o); }
  // Swapping hands a double already held here to `o`, so it is stopped when `o` is destroyed, not
  // at the assignment. The move constructor swaps with the empty defaults, which leaves its source
  // owning nothing.
  Sim& operator=(Sim&& o) noexcept {
    std::swap(pid_, o.pid_);
    std::swap(stdin_fd_, o.stdin_fd_);
    std::swap(https_port_, o.https_port_);
    std::swap(control_port_, o.control_port_);
    return *this;
  }
  Sim(const Sim&) = delete;
  Sim& operator=(const Sim&) = delete;
  ~Sim() { stop(); }

  void stop() {
    // The guard matters beyond repeated calls: kill with pid -1 would signal every process this
    // user may signal. Resetting the fields makes a second stop() do nothing.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int st = 0;
      waitpid(pid_, &st, 0);
      pid_ = -1;
    }
    if (stdin_fd_ >= 0) {
      close(stdin_fd_);
      stdin_fd_ = -1;
    }
  }

  [[nodiscard]] std::uint16_t https_port() const { return https_port_; }
  [[nodiscard]] std::string base_url() const {
    return https_port_ == 443 ? std::string("https://127.0.0.1") : "https://127.0.0.1:" + std::to_string(https_port_);
  }

  // One control command; the answer lines without their line ends.
  std::vector<std::string> control(const std::string& line) const {
    std::vector<std::string> lines;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(control_port_);
    inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
    if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
      close(fd);
      ADD_FAILURE() << "control channel unreachable";
      return lines;
    }
    const std::string out = line + "\n";
    (void)!write(fd, out.data(), out.size());
    std::string got;
    char buf[65536];
    // LOG is answered with many lines closed by an END line; for other commands reading stops at
    // the first line end.
    const bool multi = line == "LOG";
    while (true) {
      const ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) {
        break;
      }
      got.append(buf, static_cast<std::size_t>(n));
      // END must be a line of its own: at the very start when the log is empty, otherwise right
      // after a line end. That line stays in the returned list, and log() stops at it.
      if ((!multi && got.find('\n') != std::string::npos) ||
          (multi && (got.starts_with("END\n") || got.find("\nEND\n") != std::string::npos))) {
        break;
      }
    }
    close(fd);
    std::istringstream in(got);
    std::string l;
    while (std::getline(in, l)) {
      lines.push_back(l);
    }
    return lines;
  }

  // Expects exactly one line, "OK". A mismatch is recorded as a non-fatal failure, so the test
  // goes on.
  void ok(const std::string& line) const {
    const auto a = control(line);
    EXPECT_EQ(a, std::vector<std::string>{"OK"}) << line;
  }
  void reset() const { ok("RESET"); }
  void live_token(const std::string& token, const std::string& expires = "2099-01-01T00:00:00+00:00") const {
    ok("TOKEN " + hex(token) + " " + hex(expires));
  }
  // The words go out in the order endpoint, mode, status, delay, body, which differs from the
  // parameter order. With status 200 and the defaults the line ends in "200 0 -".
  void script(const std::string& endpoint, const std::string& mode, int status, const std::string& body = {},
              int delay_ms = 0) const {
    ok("SCRIPT " + endpoint + " " + mode + " " + std::to_string(status) + " " + std::to_string(delay_ms) + " " +
       hex(body));
  }
  void queue(const std::string& id, const std::string& json) const { ok("QUEUE " + hex(id) + " " + hex(json)); }
  // Every request of `endpoint` answered so until standing_off.
  void standing(const std::string& endpoint, const std::string& mode, int status, const std::string& body = {},
                int delay_ms = 0) const {
    ok("STANDING " + endpoint + " " + mode + " " + std::to_string(status) + " " + std::to_string(delay_ms) + " " +
       hex(body));
  }
  void standing_off(const std::string& endpoint) const { ok("STANDING " + endpoint + " off"); }
  // The double forgets its live tokens, as after a restart.
  void forget_tokens() const { ok("FORGET"); }
  // "OK 3" gives 3; an answer of any other form gives 0.
  [[nodiscard]] std::size_t count(const std::string& endpoint) const {
    const auto lines = control("COUNT " + endpoint);
    return lines.size() == 1 && lines[0].rfind("OK ", 0) == 0 ? std::stoul(lines[0].substr(3)) : 0;
  }

  std::vector<RecordedRequest> log() const {
    std::vector<RecordedRequest> out;
    for (const auto& line : control("LOG")) {
      if (line == "END") {
        break;
      }
      // Words are read in a fixed order, ending with the header count and then that many name and
      // value pairs. An empty value arrives as "-", which keeps the pairs aligned.
      std::istringstream in(line);
      std::string tag, method, target, body;
      std::size_t count = 0;
      RecordedRequest r;
      in >> tag >> r.seq >> r.endpoint >> r.client_cert >> method >> target >> body >> count;
      r.method = unhex(method);
      r.target = unhex(target);
      r.body = unhex(body);
      for (std::size_t i = 0; i < count; ++i) {
        std::string k, v;
        in >> k >> v;
        r.headers.emplace_back(unhex(k), unhex(v));
      }
      out.push_back(std::move(r));
    }
    return out;
  }

 private:
  // 0 when ready; else the double's exit status.
  int spawn(const Pki& pki, const Options& o) {
#ifdef TORVIK_TAXCORE_SIM
    int in[2];
    int out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
      return -1;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    std::vector<std::string> argv = {TORVIK_TAXCORE_SIM,
                                           "--cert",
                                           pki.file(o.cert),
                                           "--key",
                                           pki.file(o.key),
                                           "--ca",
                                           pki.file("ca.pem"),
                                           "--listen",
                                           "127.0.0.1:" + std::to_string(o.port),
                                           "--control",
                                           "127.0.0.1:0",
                                           "--watch-stdin"};
    argv.insert(argv.end(), o.extra_args.begin(), o.extra_args.end());
    std::vector<char*> args;
    for (const auto& a : argv) {
      args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(out[1]);
    if (rc != 0) {
      close(in[1]);
      close(out[0]);
      return -1;
    }
    pid_ = pid;
    // Held open as long as the double should run, since it is started with --watch-stdin. The
    // kernel closes this end even when the test process dies without running destructors.
    stdin_fd_ = in[1];
    std::string line;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until) {
      pollfd p{out[0], POLLIN, 0};
      // Waits in slices of 100 ms so that the 20 s limit is noticed even when the double prints
      // nothing.
      if (poll(&p, 1, 100) <= 0) {
        continue;
      }
      char buf[256];
      const ssize_t n = read(out[0], buf, sizeof buf);
      if (n <= 0) {
        break;
      }
      line.append(buf, static_cast<std::size_t>(n));
    }
    close(out[0]);
    unsigned hp = 0;
    unsigned cp = 0;
    if (std::sscanf(line.c_str(), "ready https=127.0.0.1:%u control=127.0.0.1:%u", &hp, &cp) != 2) {
      int st = 0;
      kill(pid_, SIGTERM);
      waitpid(pid_, &st, 0);
      pid_ = -1;
      close(stdin_fd_);
      stdin_fd_ = -1;
      return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    https_port_ = static_cast<std::uint16_t>(hp);
    control_port_ = static_cast<std::uint16_t>(cp);
    return 0;
#else
    (void)pki;
    (void)o;
    return -1;
#endif
  }

  // -1 in either of these two means nothing is owned, and stop() relies on that.
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  std::uint16_t https_port_ = 0;
  std::uint16_t control_port_ = 0;
};

}  // namespace lpfr::testing
