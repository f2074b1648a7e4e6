// How many threads of this process are named like the card monitor, as /proc shows them (Linux only:
// the suites that include this are not built for Windows).
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace lpfr::testing {

// The kernel keeps 15 characters of a thread's name.
inline int card_monitor_threads() {
  int n = 0;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    n += name == "lpfr-card-monit" ? 1 : 0;
  }
  return n;
}

}  // namespace lpfr::testing
