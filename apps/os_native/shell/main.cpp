// torvik: the desktop program. Its whole life is `run` on the main thread.
#include <cstdio>
#include <cstdlib>

#include "torvik/shell/startup.hpp"

int main() {
  torvik::shell::run();
  // The window has closed. The scheduler's threads, the card monitor and the store's workers have no
  // shutdown step: they end with the process, before any static object is torn down under them.
  std::fflush(nullptr);
  std::_Exit(0);
}
