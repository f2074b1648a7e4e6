// A program that fails on purpose, for the crash diagnostics tests; each run is one "start".
//   crash_program MODE LOG_DIR
// Modes that fail print the line of the failing call first (for the expected record), then fail.
#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include "torvik/app/ipc.hpp"
#include "torvik/shell/app_commands.hpp"
#include "torvik/shell/diagnostics.hpp"

namespace {

namespace diag = torvik::shell::diagnostics;

void name_this_thread(const char* name) { pthread_setname_np(pthread_self(), name); }

[[noreturn]] void fail_here(const std::string& message) {
  const auto where = diag::SourcePlace::current();
  std::printf("%u\n", where.line + 3);
  std::fflush(stdout);
  diag::fatal_error(message);
}

// The diagnostics_snapshot command as the page calls it, answer on standard output.
int snapshot() {
  const torvik::app::CommandTable table = torvik::shell::app_command_table(torvik::shell::AppCommandServices{});
  const torvik::app::CommandHandler* handler = table.find("diagnostics_snapshot");
  if (handler == nullptr) {
    return 3;
  }
  int rc = 4;
  (*handler)(torvik::app::Json(lpfr::json::Object{}), torvik::app::CallContext{},
             torvik::app::Reply([&rc](torvik::app::CommandResult r) {
               if (r) {
                 std::printf("%s", r->c_str());
                 rc = 0;
               } else {
                 std::printf("refused: %s", r.error().c_str());
               }
             }));
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: crash_program MODE LOG_DIR\n");
    return 2;
  }
  const std::string mode = argv[1];
  const std::string dir = argv[2];
  if (mode == "snapshot-without-hook") {
    return snapshot();
  }
  if (mode != "fatal-without-hook") {
    diag::install_crash_hook(dir);
  }
  if (mode == "snapshot") {
    return snapshot();
  }
  if (mode == "fatal-in-worker") {
    std::thread([] {
      name_this_thread("worker");
      fail_here("boom");
    }).join();
  } else if (mode == "throw-in-worker") {
    std::thread([] {
      name_this_thread("worker");
      throw std::runtime_error("disk gone");
    }).join();
  } else if (mode == "throw-int-unnamed") {
    std::thread([] { throw 42; }).join();
  } else if (mode == "fatal-on-main") {
    fail_here("Grüße aus Beograd");
  } else if (mode == "fatal-long") {
    // 2,500 characters, the 2,000th of them "é" (two bytes).
    std::string text(1999, 'a');
    text += "\xC3\xA9";
    text += std::string(500, 'b');
    fail_here(text);
  } else if (mode == "fatal-without-hook") {
    fail_here("before set-up");
  } else if (mode == "two-workers") {
    std::thread a([] {
      name_this_thread("worker-a");
      diag::fatal_error(std::string(1500, 'a'));
    });
    std::thread b([] {
      name_this_thread("worker-b");
      diag::fatal_error(std::string(1500, 'b'));
    });
    a.join();
    b.join();
  }
  return 5;  // no failure happened
}
