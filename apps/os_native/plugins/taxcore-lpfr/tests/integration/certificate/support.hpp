// Test bench of the certificate and token tests: the card PKI made by scripts/fixtures/make-card-pki in
// a temporary folder (once per test program), an `openssl s_server` on 127.0.0.1:443 that requires a
// client certificate, log capture by logger name (support/log_capture.hpp), and a look at this process's children in /proc.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace lpfr::testing {

namespace fs = std::filesystem;

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::vector<std::uint8_t> read_bytes(const fs::path& p) {
  const std::string s = read_file(p);
  return {s.begin(), s.end()};
}

inline void write_file(const fs::path& p, std::string_view text,
                       fs::perms perms = fs::perms::owner_read | fs::perms::owner_write) {
  std::ofstream(p, std::ios::binary) << text;
  fs::permissions(p, perms);
}

// ---- The card PKI

struct Pki {
  fs::path dir;
  std::map<std::string, std::string> env;  // the script's KEY=value lines
  std::string pin = "1234";
  std::string skip_reason;  // set when the tools are missing

  [[nodiscard]] fs::path file(const std::string& name) const { return dir / name; }
  [[nodiscard]] std::string at(const std::string& key) const {
    const auto it = env.find(key);
    return it == env.end() ? std::string() : it->second;
  }
};

inline fs::path fixture_script() {
  return fs::path(LPFR_TEST_DATA_DIR) / ".." / ".." / ".." / ".." / ".." / ".." / "scripts" / "fixtures" /
         "make-card-pki";
}

// Runs the fixture script into `dir` with extra environment assignments ("CARD_TOKEN_OBJECTS=key").
inline Pki make_pki(const fs::path& dir, const std::vector<std::string>& assignments = {}) {
  Pki pki;
  pki.dir = dir;
  std::string command;
  for (const auto& a : assignments) {
    command += "'" + a + "' ";
  }
  const std::string own = "." + std::to_string(::getpid());
  const fs::path out = dir.string() + own + ".out";
  const fs::path err = dir.string() + own + ".err";
  command = "env " + command + "'" + fixture_script().string() + "' '" + dir.string() + "' > '" + out.string() +
            "' 2> '" + err.string() + "'";
  const int rc = std::system(command.c_str());
  const std::string stderr_text = read_file(err);
  const std::string stdout_text = read_file(out);
  std::error_code ec;
  fs::remove(out, ec);
  fs::remove(err, ec);
  if (rc != 0) {
    if (stderr_text.find("is not installed") != std::string::npos ||
        stderr_text.find("not found") != std::string::npos ||
        stderr_text.find("engine is not in") != std::string::npos) {
      pki.skip_reason = "card PKI tools missing: " + stderr_text;
    } else {
      ADD_FAILURE() << "make-card-pki failed (" << rc << "): " << stderr_text;
    }
    return pki;
  }
  std::istringstream lines(stdout_text);
  for (std::string line; std::getline(lines, line);) {
    if (const auto eq = line.find('='); eq != std::string::npos) {
      pki.env[line.substr(0, eq)] = line.substr(eq + 1);
    }
  }
  return pki;
}

// The PKI the tests share. CTest runs each test in a process of its own, so it lives in a folder of
// this user that outlasts the process; the script keeps a complete set and remakes it when it changed.
inline const Pki& shared_pki() {
  static const Pki pki = make_pki(fs::temp_directory_path() / ("torvik-card-pki-" + std::to_string(::getuid())));
  return pki;
}

#define LPFR_REQUIRE_PKI(pki)                    \
  do {                                           \
    if (!(pki).skip_reason.empty()) {            \
      GTEST_SKIP() << (pki).skip_reason;         \
    }                                            \
    ASSERT_FALSE((pki).env.empty()) << "no PKI"; \
  } while (0)

// Sets an environment variable for the life of the object (tests of one program run one at a time).
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) {
      old_ = old;
    }
    if (value) {
      ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// ---- This process's children

struct ProcEntry {
  pid_t pid = 0;
  std::vector<std::string> argv;
  std::vector<std::string> environ;
};

inline std::vector<std::string> split_nul(const std::string& s) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < s.size()) {
    const std::size_t end = s.find('\0', start);
    out.push_back(s.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) {
      break;
    }
    start = end + 1;
  }
  return out;
}

// Live children of this process, with their command line and environment as /proc shows them.
inline std::vector<ProcEntry> children() {
  std::vector<ProcEntry> out;
  const pid_t self = ::getpid();
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) {
      continue;
    }
    const std::string stat = read_file(entry.path() / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) {
      continue;
    }
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid != self || state == "Z") {
      continue;
    }
    ProcEntry p;
    p.pid = static_cast<pid_t>(std::stol(name));
    p.argv = split_nul(read_file(entry.path() / "cmdline"));
    p.environ = split_nul(read_file(entry.path() / "environ"));
    out.push_back(std::move(p));
  }
  return out;
}

// ---- A TLS server on 127.0.0.1:443

inline bool listening_on_443() {
  // Local address 127.0.0.1:443 in /proc/net/tcp's hexadecimal form, state 0A (LISTEN).
  std::istringstream lines(read_file("/proc/net/tcp"));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream f(line);
    std::string slot, local, remote, st;
    f >> slot >> local >> remote >> st;
    if (local == "0100007F:01BB" && st == "0A") {
      return true;
    }
  }
  return false;
}

// `openssl s_server` with its standard streams piped: the test sees what the client sent and decides
// when the answer goes back (the server closes the connection when its input ends).
class TlsServer {
 public:
  struct Options {
    fs::path cert;
    fs::path key;
    fs::path ca;
  };

  explicit TlsServer(const Options& o) {
    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe failed";
      return;
    }
    err_path_ = o.cert.parent_path() / "s_server.err";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> args = {"openssl",
                                     "s_server",
                                     "-accept",
                                     "127.0.0.1:443",
                                     "-cert",
                                     o.cert.string(),
                                     "-key",
                                     o.key.string(),
                                     "-CAfile",
                                     o.ca.string(),
                                     "-Verify",
                                     "1",
                                     "-verify_return_error",
                                     "-quiet",
                                     "-no_ign_eof",
                                     "-naccept",
                                     "1"};
    std::vector<char*> argv;
    for (auto& a : args) {
      argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    const int rc = ::posix_spawnp(&pid_, "openssl", &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    in_ = in[1];
    out_ = out[0];
    if (rc != 0) {
      ADD_FAILURE() << "cannot start openssl s_server";
      pid_ = -1;
      return;
    }
    reader_ = std::thread([this] { read_loop(); });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!listening_on_443() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ready_ = listening_on_443();
  }
  TlsServer(const TlsServer&) = delete;
  TlsServer& operator=(const TlsServer&) = delete;
  ~TlsServer() { stop(); }

  [[nodiscard]] bool ready() const { return ready_; }
  [[nodiscard]] std::string diagnostics() const { return read_file(err_path_); }

  // Answers `response` as soon as a whole request has arrived (or at once, when one has).
  void answer_with(std::string response) {
    std::lock_guard l(m_);
    response_ = std::move(response);
    cv_.notify_all();
  }
  // Waits for a whole request (up to the empty line); nothing when none came in time.
  std::optional<std::string> wait_for_request(std::chrono::milliseconds within) {
    std::unique_lock l(m_);
    if (!cv_.wait_for(l, within, [&] { return request_complete_; })) {
      return std::nullopt;
    }
    return received_;
  }
  [[nodiscard]] std::string received() const {
    std::lock_guard l(m_);
    return received_;
  }

  void stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
    }
    {
      std::lock_guard l(m_);
      stopping_ = true;
      cv_.notify_all();
    }
    if (reader_.joinable()) {
      reader_.join();
    }
    if (in_ >= 0) {
      ::close(in_);
      in_ = -1;
    }
    if (out_ >= 0) {
      ::close(out_);
      out_ = -1;
    }
  }

 private:
  void read_loop() {
    std::thread writer([this] {
      std::unique_lock l(m_);
      cv_.wait(l, [&] { return stopping_ || (request_complete_ && response_); });
      if (stopping_) {
        return;
      }
      const std::string text = *response_;
      l.unlock();
      std::size_t done = 0;
      while (done < text.size()) {
        const ssize_t n = ::write(in_, text.data() + done, text.size() - done);
        if (n <= 0) {
          break;
        }
        done += static_cast<std::size_t>(n);
      }
      ::close(in_);
      in_ = -1;
    });
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(out_, buffer, sizeof buffer);
      if (n <= 0) {
        break;
      }
      std::lock_guard l(m_);
      received_.append(buffer, static_cast<std::size_t>(n));
      if (received_.find("\r\n\r\n") != std::string::npos) {
        request_complete_ = true;
        cv_.notify_all();
      }
    }
    {
      std::lock_guard l(m_);
      stopping_ = stopping_ || !request_complete_;
      cv_.notify_all();
    }
    writer.join();
  }

  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  fs::path err_path_;
  bool ready_ = false;
  std::thread reader_;
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::string received_;
  bool request_complete_ = false;
  bool stopping_ = false;
  std::optional<std::string> response_;
};

// An answer of the token endpoint as TaxCore gives it.
inline std::string http_answer(std::string_view json) {
  return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(json.size()) +
         "\r\nConnection: close\r\n\r\n" + std::string(json);
}

}  // namespace lpfr::testing
