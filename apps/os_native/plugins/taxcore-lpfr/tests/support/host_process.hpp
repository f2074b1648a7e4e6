// The host program (torvik-lpfr-host) as a child process: started with its own arguments and extra
// environment, its standard output and error in files, stopped with SIGTERM. Also the free loopback
// port it is given and a wait for its POS API to answer.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/http_client.hpp"

extern char** environ;

namespace lpfr::testing {

// A port that was free a moment ago on 127.0.0.1 (bound to 0, read back, closed).
inline std::uint16_t free_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = 0;
  ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  socklen_t len = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ::close(fd);
    return 0;
  }
  ::close(fd);
  return ntohs(a.sin_port);
}

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class HostProcess {
 public:
  // `env` adds to (or replaces in) this process's environment, an empty value removes the variable;
  // `log_dir` receives host.out and host.err.
  static std::optional<HostProcess> start(const std::string& program, const std::vector<std::string>& args,
                                          const std::map<std::string, std::string>& env,
                                          const std::filesystem::path& log_dir) {
    HostProcess h;
    h.out_ = log_dir / "host.out";
    h.err_ = log_dir / "host.err";
    std::vector<std::string> env_lines;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string line(*e);
      const auto eq = line.find('=');
      if (eq != std::string::npos && env.count(line.substr(0, eq)) != 0) {
        continue;
      }
      env_lines.push_back(line);
    }
    for (const auto& [k, v] : env) {
      if (!v.empty()) {
        env_lines.push_back(k + "=" + v);
      }
    }
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (auto& a : argv) {
      cargv.push_back(a.data());
    }
    cargv.push_back(nullptr);
    std::vector<char*> cenv;
    for (auto& e : env_lines) {
      cenv.push_back(e.data());
    }
    cenv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, h.out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, h.err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, program.c_str(), &fa, nullptr, cargv.data(), cenv.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
      return std::nullopt;
    }
    h.pid_ = pid;
    return h;
  }

  HostProcess() = default;
  HostProcess(HostProcess&& o) noexcept { *this = std::move(o); }
  HostProcess& operator=(HostProcess&& o) noexcept {
    std::swap(pid_, o.pid_);
    std::swap(status_, o.status_);
    std::swap(out_, o.out_);
    std::swap(err_, o.err_);
    return *this;
  }
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;
  ~HostProcess() { (void)stop(); }

  // Waits for the end; the exit status, or 128 + the signal that ended it.
  int wait() {
    if (pid_ > 0) {
      int st = 0;
      ::waitpid(pid_, &st, 0);
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      pid_ = -1;
    }
    return status_;
  }

  // SIGTERM, then the exit status; SIGKILL after `patience` (status 128 + 9).
  int stop(std::chrono::milliseconds patience = std::chrono::milliseconds(10000)) {
    if (pid_ <= 0) {
      return status_;
    }
    ::kill(pid_, SIGTERM);
    const auto until = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < until) {
      int st = 0;
      if (::waitpid(pid_, &st, WNOHANG) == pid_) {
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        pid_ = -1;
        return status_;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid_, SIGKILL);
    return wait();
  }

  [[nodiscard]] bool running() {
    if (pid_ <= 0) {
      return false;
    }
    int st = 0;
    if (::waitpid(pid_, &st, WNOHANG) == pid_) {
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      pid_ = -1;
      return false;
    }
    return true;
  }

  // True once GET /api/v3/attention answers 200 on `port`; false when the host ended or time ran out.
  bool await_api(std::uint16_t port, std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (!running()) {
        return false;
      }
      if (get(port, "/api/v3/attention").status == 200) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  [[nodiscard]] std::string out() const { return read_file(out_); }
  [[nodiscard]] std::string err() const { return read_file(err_); }
  [[nodiscard]] pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int status_ = -1;
  std::filesystem::path out_;
  std::filesystem::path err_;
};

}  // namespace lpfr::testing
