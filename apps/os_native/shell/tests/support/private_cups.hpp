// A CUPS scheduler of the test's own: cupsd in the foreground with its configuration, spool, state
// and socket in a fresh folder, reached through CUPS_SERVER (set for this process before anything
// uses libcups), stopped by its process id. Nothing in /etc/cups is read or changed.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace torvik::shell::testing {

class PrivateCups {
 public:
  PrivateCups();
  PrivateCups(const PrivateCups&) = delete;
  PrivateCups& operator=(const PrivateCups&) = delete;
  ~PrivateCups();

  // Empty when the scheduler is up; else what went wrong.
  [[nodiscard]] const std::string& failure() const { return failure_; }
  [[nodiscard]] const std::filesystem::path& socket() const { return socket_; }

  // lpadmin with these arguments; empty on success, else its output.
  [[nodiscard]] std::string lpadmin(const std::vector<std::string>& args) const;
  // A raw queue that sends each job to 127.0.0.1:port.
  [[nodiscard]] std::string add_raw_queue(const std::string& name, int port) const;

  void stop();

 private:
  std::filesystem::path dir_;
  std::filesystem::path socket_;
  pid_t pid_ = -1;
  std::string failure_;
};

// Runs a program (looked up on PATH) with a fixed argument list, output to `log`; its exit status,
// or -1 when it could not be started.
int run_program(const std::vector<std::string>& args, const std::filesystem::path& log);

}  // namespace torvik::shell::testing
