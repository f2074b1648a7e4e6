// The X display of the display tests: DISPLAY when it is set, else an Xvfb of this test binary.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

namespace torvik::app::testing {

class XvfbEnvironment final : public ::testing::Environment {
 public:
  void SetUp() override;
  void TearDown() override;

 private:
  pid_t pid_ = -1;
};

}  // namespace torvik::app::testing
