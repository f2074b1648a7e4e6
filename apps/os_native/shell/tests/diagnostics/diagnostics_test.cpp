// Crash diagnostics: each case runs the crash program as its own process (one "start"), so the
// process-wide hook and record path are those of a real run.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "torvik/shell/diagnostics.hpp"

// Runs the crash program in its failure modes, then checks how it ended, what it printed and what
// it left in last-crash.json. The fixture gives each test a fresh temporary folder; run() spawns
// the program with its output sent to files there, and record() parses the record the latest run
// left. Modes that fail through fail_here print the line number of the failing call first, so the
// expected messages are built from the child's own output. The strict-reading cases start no
// process and hand text or a file path straight to the parser and the report function.
extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace diag = torvik::shell::diagnostics;

// status is the raw value from waitpid, not an exit code; read it through the W... macros.
struct Child {
  int status = 0;
  std::string out;
  std::string err;
};

// A file that cannot be opened reads as empty text, so record() on a missing record fails in the
// parser with nothing to show.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Binary mode and the explicit size keep the bytes exact, which the cases with \r\n and with
// broken UTF-8 depend on.
void write_file(const fs::path& p, std::string_view text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

class Diagnostics : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the six X's in place, so it needs the string's writable buffer, and root_
    // can be set only afterwards.
    std::string tmpl = (fs::temp_directory_path() / "torvik-diag-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    logs_ = root_ / "logs" / "nested";  // made by the hook
  }
  void TearDown() override { fs::remove_all(root_); }

  // Blocks until the child has ended. Both output files are truncated at each run, so the returned
  // Child holds the text of that run alone, even when a test starts several children in a row.
  Child run(const std::string& mode, const fs::path& dir) {
    const fs::path out = root_ / "stdout";
    const fs::path err = root_ / "stderr";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::string exe = TORVIK_CRASH_PROGRAM;
    // posix_spawn takes non-const argument pointers, hence local copies, which must live until the
    // call returns.
    std::string m = mode;
    std::string d = dir.string();
    char* argv[] = {exe.data(), m.data(), d.data(), nullptr};
    pid_t pid = 0;
    Child r;
    // EXPECT instead of ASSERT, because ASSERT returns without a value and this function has to
    // return a Child.
    EXPECT_EQ(posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    EXPECT_EQ(waitpid(pid, &r.status, 0), pid);
    r.out = read_file(out);
    r.err = read_file(err);
    return r;
  }

  // WTERMSIG means something only after WIFSIGNALED. A mode that fails to fail ends with exit
  // status 5 and so does not count as aborted.
  static bool aborted(const Child& r) { return WIFSIGNALED(r.status) && WTERMSIG(r.status) == SIGABRT; }

  // The record, with a plausible time: the child ran within the last minute.
  diag::LastCrash record() {
    const std::string text = read_file(logs_ / "last-crash.json");
    auto crash = diag::parse_last_crash_json(text);
    EXPECT_TRUE(crash.has_value()) << text;
    if (!crash) {
      return {};
    }
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    // Together the two checks ask for atMs <= now < atMs + 60,000: a record stamped 1,000,000
    // passes while now is between 1,000,000 and 1,059,999.
    EXPECT_LE(crash->at_ms, static_cast<std::uint64_t>(now));
    EXPECT_GT(crash->at_ms + 60'000, static_cast<std::uint64_t>(now));
    // The file is the compact form and nothing else.
    EXPECT_EQ(text, "{\"atMs\":" + std::to_string(crash->at_ms) + ",\"message\":\"" + crash->message + "\"}");
    return *crash;
  }

  fs::path root_;
  fs::path logs_;
};

const std::string kSource = TORVIK_CRASH_PROGRAM_SOURCE;

TEST_F(Diagnostics, FatalErrorInWorkerLeavesTheRecordAndTheNextStartReportsIt) {
  const Child crash = run("fatal-in-worker", logs_);
  ASSERT_TRUE(aborted(crash)) << crash.status << crash.err;
  // fail_here flushes the line number before it fails, so it comes first on standard output, ahead
  // of the [crash] line.
  const std::string line = crash.out.substr(0, crash.out.find('\n'));
  const std::string message = "boom (thread 'worker' at " + kSource + ":" + line + ")";
  const diag::LastCrash rec = record();
  EXPECT_EQ(rec.message, message);
  // The Error record of target "crash", and the default report of the hook before ours.
  EXPECT_NE(crash.out.find("[crash] [error] panic: " + message), std::string::npos) << crash.out;
  EXPECT_NE(crash.err.find("thread 'worker' panicked at " + kSource + ":" + line + ":\nboom\n"), std::string::npos)
      << crash.err;
  EXPECT_FALSE(fs::exists(logs_ / "last-crash.json.tmp"));

  // A second process over the same folder: what it reports can have come only from the file the
  // first one left.
  const Child next = run("snapshot", logs_);
  ASSERT_TRUE(WIFEXITED(next.status) && WEXITSTATUS(next.status) == 0) << next.out;
  EXPECT_EQ(next.out, "{\"os\":\"linux\",\"arch\":\"x86_64\",\"lastCrash\":{\"atMs\":" + std::to_string(rec.at_ms) +
                          ",\"message\":\"boom (thread 'worker' at " + kSource + ":" + line + ")\"}}");

  // A start without a log folder reports no crash although the file is there.
  const Child without = run("snapshot-without-hook", logs_);
  EXPECT_EQ(without.out, "{\"os\":\"linux\",\"arch\":\"x86_64\",\"lastCrash\":null}");
}

TEST_F(Diagnostics, UncaughtExceptionsAreRecordedThenTheRuntimeReportRuns) {
  const Child crash = run("throw-in-worker", logs_);
  ASSERT_TRUE(aborted(crash)) << crash.status;
  EXPECT_EQ(record().message, "disk gone (thread 'worker' at unknown:0)");
  EXPECT_NE(crash.err.find("what():  disk gone"), std::string::npos) << crash.err;

  // The second run replaces the record of the first. 42 is no std::exception and has no what(),
  // hence the fixed text; the thread sets no name and on Linux inherits its creator's, yet must be
  // reported as 'unnamed'.
  const Child other = run("throw-int-unnamed", logs_);
  ASSERT_TRUE(aborted(other));
  EXPECT_EQ(record().message, "unknown panic payload (thread 'unnamed' at unknown:0)");
}

TEST_F(Diagnostics, MainThreadNameAndCutByCharacters) {
  const Child crash = run("fatal-on-main", logs_);
  ASSERT_TRUE(aborted(crash));
  const std::string line = crash.out.substr(0, crash.out.find('\n'));
  // The literal is split after \x9F because a hex escape takes every hex digit that follows, and
  // the "e" would be read as part of it.
  EXPECT_EQ(record().message, "Gr\xC3\xBC\xC3\x9F" "e aus Beograd (thread 'main' at " + kSource + ":" + line + ")");

  ASSERT_TRUE(aborted(run("fatal-long", logs_)));
  // The limit counts characters, not bytes: 1,999 "a" and one "é" make 2,000 characters in 2,001
  // bytes. The "é" stays whole, while the 500 "b" and the thread and place suffix are cut off.
  EXPECT_EQ(record().message, std::string(1999, 'a') + "\xC3\xA9");
}

TEST_F(Diagnostics, BeforeSetUpOnlyTheDefaultReport) {
  const Child crash = run("fatal-without-hook", logs_);
  ASSERT_TRUE(aborted(crash));
  // Installing the hook is what makes the folder, so its absence shows that this mode never got
  // that far.
  EXPECT_FALSE(fs::exists(logs_));
  EXPECT_NE(crash.err.find("panicked at " + kSource), std::string::npos);
  EXPECT_NE(crash.err.find("before set-up"), std::string::npos);
}

TEST_F(Diagnostics, TwoThreadsFailingAtOnceLeaveOneWholeRecord) {
  // Which thread wins varies from run to run, so the race is repeated; either winner is accepted,
  // a mixture of both is not.
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(aborted(run("two-workers", logs_)));
    const std::string m = record().message;
    const auto one_of = [&m](char c, const std::string& thread) {
      const std::string head = std::string(1500, c) + " (thread '" + thread + "' at " + kSource + ":";
      // The size check demands at least one character, the line number, between the colon and the
      // closing bracket.
      return m.starts_with(head) && m.ends_with(")") && m.size() > head.size() + 1;
    };
    EXPECT_TRUE(one_of('a', "worker-a") || one_of('b', "worker-b")) << m.substr(1490);
  }
}

TEST_F(Diagnostics, UnreadableLogFolderGivesNoRecordButTheProcessStillFails) {
  // A file where the folder should be: neither the folder nor the record can be made.
  fs::create_directories(root_);
  write_file(root_ / "blocked", "x");
  const Child crash = run("fatal-in-worker", root_ / "blocked");
  ASSERT_TRUE(aborted(crash));
  EXPECT_NE(crash.out.find("[crash] [error] panic: boom (thread 'worker'"), std::string::npos);
  EXPECT_NE(crash.err.find("panicked at"), std::string::npos);
  EXPECT_EQ(read_file(root_ / "blocked"), "x");
}

// The snapshot over a record file's contents.
struct RecordCase {
  const char* name;
  std::string contents;
  std::string report;
};

TEST_F(Diagnostics, SnapshotReadsTheRecordStrictly) {
  constexpr const char* kNull = R"({"os":"linux","arch":"x86_64","lastCrash":null})";
  // The number cases sit on the edge of 64 bits: 18446744073709551615 is the largest value and is
  // read, one more is refused. 5.0 and 5e3 are refused for their form although their values are
  // whole. In the UTF-8 case \xC3 needs a continuation byte, and \x28 is none.
  const std::vector<RecordCase> cases = {
      {"object", R"({"atMs":1700000000000,"message":"boom"})",
       R"({"os":"linux","arch":"x86_64","lastCrash":{"atMs":1700000000000,"message":"boom"}})"},
      {"blanks and a final line feed", " \t{\"message\":\"m\",\"atMs\":0}\r\n",
       R"({"os":"linux","arch":"x86_64","lastCrash":{"atMs":0,"message":"m"}})"},
      {"extra key", R"({"atMs":5,"message":"m","thread":"worker"})",
       R"({"os":"linux","arch":"x86_64","lastCrash":{"atMs":5,"message":"m"}})"},
      {"array form", R"([18446744073709551615,"m"])",
       R"({"os":"linux","arch":"x86_64","lastCrash":{"atMs":18446744073709551615,"message":"m"}})"},
      {"atMs a text", R"({"atMs":"1","message":"m"})", kNull},
      {"atMs negative", R"({"atMs":-5,"message":"m"})", kNull},
      {"atMs fraction", R"({"atMs":5.0,"message":"m"})", kNull},
      {"atMs exponent", R"({"atMs":5e3,"message":"m"})", kNull},
      {"atMs beyond 64 bits", R"({"atMs":18446744073709551616,"message":"m"})", kNull},
      {"message missing", R"({"atMs":5})", kNull},
      {"message a number", R"({"atMs":5,"message":7})", kNull},
      {"duplicate key", R"({"atMs":5,"atMs":6,"message":"m"})", kNull},
      {"trailing object", R"({"atMs":5,"message":"m"}{"atMs":6,"message":"n"})", kNull},
      {"trailing characters", R"({"atMs":5,"message":"m"}x)", kNull},
      {"array too long", R"([5,"m",1])", kNull},
      {"array too short", R"([5])", kNull},
      {"not UTF-8", "{\"atMs\":5,\"message\":\"\xC3\x28\"}", kNull},
      {"empty", "", kNull},
      {"a string", R"("boom")", kNull},
  };
  // No hook runs in this test, so the folder has to be made here before the record is written.
  fs::create_directories(logs_);
  const fs::path path = logs_ / "last-crash.json";
  for (const auto& c : cases) {
    write_file(path, c.contents);
    EXPECT_EQ(lpfr::json::to_text(diag::crash_report_from(path)), c.report) << c.name;
  }
  fs::remove(path);
  EXPECT_EQ(lpfr::json::to_text(diag::crash_report_from(path)), kNull) << "missing file";
  EXPECT_EQ(lpfr::json::to_text(diag::crash_report_from(std::nullopt)), kNull) << "path not set";
}

TEST(CrashMessage, ReaderTexts) {
  // The reader's own messages, for the cases whose refusal text is fixed.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"atMs":5,"atMs":6,"message":"m"})", "duplicate field `atMs`"},
      {R"({"atMs":5})", "missing field `message`"},
      {R"([5])", "invalid length 1, expected struct LastCrash with 2 elements"},
      {R"({"atMs":5,"message":"m"}x)", "trailing characters"},
      {R"({"atMs":"1","message":"m"})", "invalid type: string \"1\", expected an unsigned 64-bit integer"},
  };
  for (const auto& [text, error] : cases) {
    auto r = diag::parse_last_crash_json(text);
    // ASSERT, because error() may be read only when the parse was refused.
    ASSERT_FALSE(r.has_value()) << text;
    EXPECT_EQ(r.error().message, error) << text;
    EXPECT_EQ(r.error().line, 1U) << text;
  }
}

}  // namespace
