// The child process: standard streams, exit and signal, the time bound, the secret's pipe and what
// the child inherits.
#include "utils/child_process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "support.hpp"

namespace lpfr {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

Result<ChildRun> run_sh(const std::string& script, std::string_view input = {}, SecretChannel* secret = nullptr,
                        std::chrono::milliseconds bound = 10s,
                        std::vector<std::pair<std::string, std::string>> env = {}) {
  ChildSpec spec{.program = "/bin/sh", .arguments = {"-c", script}, .environment = std::move(env), .secret = secret};
  auto child = ChildProcess::start(spec);
  if (!child) {
    return tl::unexpected(child.error());
  }
  return child->communicate(input, bound);
}

TEST(ChildProcess, CollectsBothOutputsAndTheExitStatus) {
  const auto r = run_sh("cat; printf 'to err' >&2; exit 7", "in\0put"s);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->end, ChildRun::End::Exited);
  EXPECT_EQ(r->code, 7);
  EXPECT_EQ(r->out, "in\0put"s);
  EXPECT_EQ(r->err, "to err");
  EXPECT_FALSE(r->input_error);
}

TEST(ChildProcess, DrainsBothOutputsWhileWriting) {
  // Far more than a pipe holds on each stream, written before the input is read: a reader that took
  // one stream after the other, or wrote all input first, would stall here.
  const std::string input(300'000, 'i');
  const auto r = run_sh("head -c 200000 /dev/zero >&2; head -c 200000 /dev/zero; wc -c", input);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->err.size(), 200'000U);
  EXPECT_EQ(r->out.size(), 200'000U + std::string("300000\n").size());
  EXPECT_TRUE(r->out.ends_with("300000\n"));
}

TEST(ChildProcess, ReportsTheSignalThatEndedTheChild) {
  const auto r = run_sh("kill -SEGV $$");
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->end, ChildRun::End::Signaled);
  EXPECT_EQ(r->code, SIGSEGV);
}

TEST(ChildProcess, IsEndedByItsIdWhenTheTimeBoundPasses) {
  const auto started = std::chrono::steady_clock::now();
  const auto r = run_sh("echo started; exec sleep 30", {}, nullptr, 500ms);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->end, ChildRun::End::TimedOut);
  EXPECT_EQ(r->out, "started\n");
  EXPECT_LT(took, 5s);
  EXPECT_TRUE(testing::children().empty());  // reaped, not left as a zombie or running
}

TEST(ChildProcess, AChildThatClosedItsOutputsButRunsOnIsEndedAtTheBound) {
  const auto r = run_sh("exec >&- 2>&-; sleep 30", {}, nullptr, 300ms);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->end, ChildRun::End::TimedOut);
  EXPECT_TRUE(testing::children().empty());
}

TEST(ChildProcess, AnInputTheChildDoesNotTakeIsReportedAndTheRunGoesOn) {
  const auto r = run_sh("exec 0<&-; echo bye; exit 3", std::string(1 << 20, 'x'));
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->code, 3);
  EXPECT_EQ(r->out, "bye\n");
  ASSERT_TRUE(r->input_error);
  EXPECT_EQ(*r->input_error, std::make_error_code(std::errc::broken_pipe));
}

TEST(ChildProcess, TheSecretIsReadOnItsDescriptorAndIsNowhereElse) {
  auto channel = SecretChannel::open("7319");
  ASSERT_TRUE(channel) << channel.error().display();
  EXPECT_EQ(channel->source(), "fd:3");
  // The child reports what fd 3 holds, its own command line and environment, and its open descriptors
  // (the script spells the secret apart, so that its own text does not hold it).
  const auto r = run_sh(
      "printf 'secret=%s\\n' \"$(cat <&3)\"; tr '\\0' ' ' < /proc/$$/cmdline; echo; "
      "tr '\\0' '\\n' < /proc/$$/environ | grep -c 73''19; for f in /proc/$$/fd/*; do printf '%s ' \"${f##*/}\"; done",
      {}, &*channel, 10s, {{"EXTRA_VAR", "extra"}});
  ASSERT_TRUE(r) << r.error().display();
  std::istringstream lines(r->out);
  std::string secret, cmdline, env_hits, fds;
  std::getline(lines, secret);
  std::getline(lines, cmdline);
  std::getline(lines, env_hits);
  std::getline(lines, fds);
  EXPECT_EQ(secret, "secret=7319");
  EXPECT_EQ(cmdline.find("7319"), std::string::npos) << cmdline;
  EXPECT_EQ(env_hits, "0");
  // 0-2 and the secret's 3; the shell's listing of the folder adds the one it reads it with.
  EXPECT_TRUE(fds == "0 1 2 3 " || fds == "0 1 2 3 4 ") << fds;
}

TEST(ChildProcess, InheritsNothingElseOfOurs) {
  // A descriptor of ours that is not close-on-exec.
  const int leaky = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaky, 0);
  const auto r = run_sh("for f in /proc/$$/fd/*; do printf '%s ' \"${f##*/}\"; done");
  ::close(leaky);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_TRUE(r->out == "0 1 2 " || r->out == "0 1 2 3 ") << r->out;
}

TEST(ChildProcess, TheEnvironmentIsOursWithTheAddedVariableInPlace) {
  testing::ScopedEnv mine("TORVIK_TEST_OWN", "own");
  testing::ScopedEnv replaced("OPENSSL_CONF", "/somewhere/else.cnf");
  const auto r = run_sh("echo \"$TORVIK_TEST_OWN|$OPENSSL_CONF\"; env | grep -c '^OPENSSL_CONF='", {}, nullptr, 10s,
                        {{"OPENSSL_CONF", "/tool/openssl.cnf"}});
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->out, "own|/tool/openssl.cnf\n1\n");
}

TEST(ChildProcess, AProgramThatCannotStartIsAnIoFailure) {
  ChildSpec spec{.program = "/nonexistent/openssl", .arguments = {}, .environment = {}, .secret = nullptr};
  const auto r = ChildProcess::start(spec);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), LpfrError::Kind::Io);
  EXPECT_EQ(r.error().display(), "No such file or directory");
}

TEST(ChildProcess, ASecretTooLongForThePipeIsRefused) {
  const auto r = SecretChannel::open(std::string(kSecretLimit + 1, '1'));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), LpfrError::Kind::Io);
}

TEST(ChildProcess, AChildStillRunningWhenDroppedIsEndedAndReaped) {
  {
    ChildSpec spec{.program = "/bin/sleep", .arguments = {"30"}, .environment = {}, .secret = nullptr};
    auto child = ChildProcess::start(spec);
    ASSERT_TRUE(child) << child.error().display();
    EXPECT_EQ(testing::children().size(), 1U);
  }
  EXPECT_TRUE(testing::children().empty());
}

}  // namespace
}  // namespace lpfr
