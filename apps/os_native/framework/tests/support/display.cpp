#include "tests/support/display.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <string>

namespace torvik::app::testing {

void XvfbEnvironment::SetUp() {
  if (const char* display = std::getenv("DISPLAY"); display != nullptr && *display != '\0') {
    return;
  }
  // -displayfd: the server picks a free display number and writes it once it accepts clients, so
  // there is neither a race for the number nor a readiness poll.
  std::array<int, 2> fds{};
  ASSERT_EQ(pipe2(fds.data(), O_CLOEXEC), 0);
  const pid_t parent = getpid();
  pid_ = fork();
  ASSERT_GE(pid_, 0) << "Xvfb could not be started";
  if (pid_ == 0) {
    // The server ends with this test binary even when the binary crashes.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) {
      _exit(1);
    }
    if (fds[1] == 3) {
      fcntl(3, F_SETFD, 0);
    } else {
      dup2(fds[1], 3);  // the copy stays open across exec
    }
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten", "tcp",
           static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);

  std::string number;
  pollfd wait{fds[0], POLLIN, 0};
  while (number.find('\n') == std::string::npos && poll(&wait, 1, 10000) == 1) {
    char buffer[16];
    const ssize_t got = read(fds[0], buffer, sizeof buffer);
    if (got <= 0) {
      break;
    }
    number.append(buffer, static_cast<std::size_t>(got));
  }
  close(fds[0]);
  ASSERT_NE(number.find('\n'), std::string::npos) << "Xvfb did not report its display";
  number.resize(number.find('\n'));
  setenv("DISPLAY", (":" + number).c_str(), 1);
}

void XvfbEnvironment::TearDown() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
}

}  // namespace torvik::app::testing
