/*
 * Runs a cupsd of its own in a temporary directory, with configuration, spool, logs and socket all
 * kept there. The constructor writes the configuration, points libcups at the socket through the
 * environment, starts the daemon and waits until it accepts connections; problems it detects are
 * left in failure_. Queue setup then runs the lpadmin program, which inherits that environment and
 * so talks to this daemon.
 */
#include "tests/support/private_cups.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

extern char** environ;

namespace torvik::shell::testing {
namespace {

namespace fs = std::filesystem;

pid_t spawn(const std::vector<std::string>& args, const fs::path& log) {
  std::vector<char*> argv;
  for (const auto& a : args) {
    argv.push_back(const_cast<char*>(a.c_str()));
  }
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  pid_t pid = -1;
  // Looks the program up in PATH and passes on the current environment, including variables set
  // earlier with setenv.
  const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  return rc == 0 ? pid : -1;
}

// A file that cannot be opened gives an empty string, so log text can be added to a message
// without checking first.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool socket_answers(const fs::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
  // Connecting proves that someone is listening; the socket file's mere presence would not.
  const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

int run_program(const std::vector<std::string>& args, const fs::path& log) {
  const pid_t pid = spawn(args, log);
  if (pid < 0) {
    return -1;
  }
  int status = 0;
  // Waits without a time limit. -1 covers a program that did not start and one ended by a signal,
  // which keeps both apart from real exit codes of 0 to 255.
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
    return -1;
  }
  return WEXITSTATUS(status);
}

PrivateCups::PrivateCups() {
  char tmpl[] = "/tmp/torvik-cups-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) {
    failure_ = "mkdtemp failed";
    return;
  }
  dir_ = tmpl;
  // Backends run as the user lp: the folders must be traversable.
  ::chmod(dir_.c_str(), 0755);
  // Parent folders are created along the way, so "etc/ppd" also provides the etc folder that the
  // two configuration files need.
  for (const char* sub : {"etc/ppd", "etc/ssl", "spool/tmp", "cache", "state", "log"}) {
    fs::create_directories(dir_ / sub);
  }
  socket_ = dir_ / "cups.sock";
  const std::string d = dir_.string();
  std::ofstream(dir_ / "etc/cups-files.conf")
      << "ServerRoot " << d << "/etc\nRequestRoot " << d << "/spool\nTempDir " << d << "/spool/tmp\nCacheDir " << d
      << "/cache\nStateDir " << d << "/state\nErrorLog " << d << "/log/error_log\nAccessLog " << d
      << "/log/access_log\nPageLog " << d << "/log/page_log\nSystemGroup root\n";
  std::ofstream(dir_ / "etc/cupsd.conf") << "Listen " << socket_.string()
                                         << "\nLogLevel info\nWebInterface No\nBrowsing Off\n"
                                            "<Location />\nOrder allow,deny\nAllow localhost\n</Location>\n";
  // libcups reads these at its first use; the user's own defaults must not leak in.
  ::setenv("CUPS_SERVER", socket_.c_str(), 1);
  ::unsetenv("PRINTER");
  ::unsetenv("LPDEST");
  // -f keeps cupsd in the foreground, so pid_ stays the daemon's own and stop can signal and reap
  // it.
  pid_ = spawn({"cupsd", "-f", "-c", d + "/etc/cupsd.conf", "-s", d + "/etc/cups-files.conf"}, dir_ / "cupsd.log");
  if (pid_ < 0) {
    failure_ = "cupsd could not be started";
    return;
  }
  // Tries 200 times with 25 ms pauses, about 5 seconds. After that the logs go into the failure
  // text, because the directory is deleted with the object.
  for (int i = 0; i < 200; ++i) {
    if (socket_answers(socket_)) {
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  failure_ = "cupsd did not come up: " + read_file(dir_ / "cupsd.log") + read_file(dir_ / "log/error_log");
}

std::string PrivateCups::lpadmin(const std::vector<std::string>& args) const {
  std::vector<std::string> argv{"lpadmin"};
  argv.insert(argv.end(), args.begin(), args.end());
  const fs::path log = dir_ / "lpadmin.log";
  // spawn appends to the log, so an old one is removed first; otherwise an error would also quote
  // output from earlier calls.
  fs::remove(log);
  const int rc = run_program(argv, log);
  // An empty string means success; otherwise the text holds the exit code and what lpadmin
  // printed.
  return rc == 0 ? std::string() : "lpadmin exit " + std::to_string(rc) + ": " + read_file(log);
}

std::string PrivateCups::add_raw_queue(const std::string& name, int port) const {
  // -E has to follow -p: there it enables the queue and lets it accept jobs, while before -p it
  // asks for encryption. Port 9100 gives a device URI ending in ":9100" on the loopback interface.
  return lpadmin({"-p", name, "-E", "-v", "socket://127.0.0.1:" + std::to_string(port), "-m", "raw"});
}

void PrivateCups::stop() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }
}

PrivateCups::~PrivateCups() {
  stop();
  if (!dir_.empty()) {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
}

}  // namespace torvik::shell::testing
