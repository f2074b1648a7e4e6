#include "utils/process_guard.hpp"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace lpfr {
namespace {

// In a child of its own, so that this test process keeps its limits. The child's exit status holds
// one bit per finding.
TEST(ProcessGuard, RefusesCoreFilesAndIsNotDumpable) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // A process starts dumpable, and a soft limit above 0 is what a crash would be written under.
    const rlimit some{1 << 20, RLIM_INFINITY};
    int bits = (::setrlimit(RLIMIT_CORE, &some) == 0 && ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 1) ? 0 : 1;
    bits |= refuse_core_dumps().has_value() ? 0 : 2;
    bits |= ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 0 ? 0 : 4;
    rlimit now{};
    bits |= (::getrlimit(RLIMIT_CORE, &now) == 0 && now.rlim_cur == 0 && now.rlim_max == 0) ? 0 : 8;
    ::_exit(bits);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1 set-up, 2 failed, 4 still dumpable, 8 core limit not 0/0";
}

}  // namespace
}  // namespace lpfr
