// The child process on Windows (under wine in the test command): CreateProcessW with piped standard
// streams, the exit status, the time bound, and the secret handed over through a named pipe.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "utils/child_process.hpp"

namespace lpfr {
namespace {

using namespace std::chrono_literals;

// Runs real cmd.exe command lines through ChildProcess and checks what comes back: both output
// streams, the exit code, the time bound and a secret read from a pipe. Most tests go through
// run_cmd, which starts the child and then communicates with it, passing a start failure on as the
// error. The last two check refusals that come before any child runs.
std::filesystem::path cmd_exe() {
  wchar_t dir[MAX_PATH] = {};
  // On success the result is the length without the terminating null, so it serves directly as the
  // string's length.
  const UINT n = GetSystemDirectoryW(dir, MAX_PATH);
  return std::filesystem::path(std::wstring(dir, n)) / L"cmd.exe";
}

Result<ChildRun> run_cmd(const std::string& line, std::string_view input = {}, SecretChannel* secret = nullptr,
                         std::chrono::milliseconds bound = 20s) {
  // /d skips the AutoRun commands from the registry, which could add output of their own; /c runs
  // the line and then exits.
  ChildSpec spec{.program = cmd_exe(), .arguments = {"/d", "/c", line}, .environment = {}, .secret = secret};
  auto child = ChildProcess::start(spec);
  if (!child) {
    return tl::unexpected(child.error());
  }
  return child->communicate(input, bound);
}

TEST(WindowsChildProcess, CollectsBothOutputsAndTheExitStatus) {
  const auto r = run_cmd("echo to out& echo to err 1>&2& exit /b 7");
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->end, ChildRun::End::Exited);
  EXPECT_EQ(r->code, 7);
  EXPECT_EQ(r->out, "to out\r\n");
  // The space before 1>&2 belongs to the echoed text, so it shows up here; "to out" is followed
  // directly by & and has none.
  EXPECT_EQ(r->err, "to err \r\n");
}

TEST(WindowsChildProcess, TheSecretIsReadFromItsPipeAndIsNotInTheCommandLine) {
  auto channel = SecretChannel::open("7319");
  ASSERT_TRUE(channel) << channel.error().display();
  ASSERT_TRUE(channel->source().starts_with("file:")) << channel->source();
  // Drops the five characters of "file:", leaving the bare pipe path for type.
  const std::string pipe = channel->source().substr(5);
  EXPECT_EQ(pipe.find("7319"), std::string::npos) << pipe;
  const auto r = run_cmd("type " + pipe, {}, &*channel);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->end, ChildRun::End::Exited);
  // An exact match: the secret arrives with no line ending added.
  EXPECT_EQ(r->out, "7319");
}

TEST(WindowsChildProcess, AChildPastItsTimeBoundIsEnded) {
  const auto started = std::chrono::steady_clock::now();
  // A loop of step 0 never ends.
  const auto r = run_cmd("for /l %i in (1,0,2) do @rem", {}, nullptr, 1500ms);
  const auto took = std::chrono::steady_clock::now() - started;
  // Running out of time is not an error of the Result; it is a successful run whose end is
  // TimedOut.
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->end, ChildRun::End::TimedOut);
  // The lower limit sits 100 ms under the 1500 ms bound as tolerance; the upper one shows that the
  // endless loop was really cut short.
  EXPECT_GE(took, 1400ms);
  EXPECT_LT(took, 15s);
}

TEST(WindowsChildProcess, AProgramThatCannotStartIsAnIoFailure) {
  ChildSpec spec{.program = "C:\\nonexistent\\openssl.exe", .arguments = {}, .environment = {}, .secret = nullptr};
  const auto r = ChildProcess::start(spec);
  // The failure must come from start() itself, before there is a child to communicate with.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), LpfrError::Kind::Io);
}

TEST(WindowsChildProcess, ASecretTooLongForThePipeIsRefused) {
  // One character over kSecretLimit, the smallest length that must be refused, and already at
  // open().
  const auto r = SecretChannel::open(std::string(kSecretLimit + 1, '1'));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), LpfrError::Kind::Io);
}

}  // namespace
}  // namespace lpfr
