// The descriptor owner: each way out (destruction, move, reset, close, release) closes a descriptor
// once or hands it over, never both.
#include "utils/unique_fd.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace lpfr {
namespace {

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(UniqueFd, ClosesOnceOnEveryWayOut) {
  int raw[2] = {-1, -1};
  ASSERT_EQ(::pipe2(raw, O_CLOEXEC), 0);
  const int a = raw[0];
  const int b = raw[1];
  {
    UniqueFd owner(a);
    EXPECT_TRUE(owner);
    EXPECT_EQ(owner.get(), a);
    UniqueFd moved = std::move(owner);
    EXPECT_FALSE(owner);  // NOLINT(bugprone-use-after-move): a moved-from owner owns nothing
    EXPECT_EQ(moved.get(), a);
    EXPECT_TRUE(is_open(a));
  }
  EXPECT_FALSE(is_open(a));

  UniqueFd second(b);
  EXPECT_EQ(second.close(), 0);
  EXPECT_FALSE(second);
  EXPECT_FALSE(is_open(b));
  EXPECT_EQ(second.close(), 0);  // owns nothing: nothing to close

  const int c = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(c, 0);
  int handed = -1;
  {
    UniqueFd third(c);
    handed = third.release();
  }
  EXPECT_EQ(handed, c);
  EXPECT_TRUE(is_open(c));
  UniqueFd fourth(c);
  fourth.reset();
  EXPECT_FALSE(is_open(c));
  EXPECT_FALSE(UniqueFd(-1));
}

}  // namespace
}  // namespace lpfr
