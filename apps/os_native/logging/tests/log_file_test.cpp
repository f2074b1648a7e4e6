/*
 * These tests pin down when a log file is moved to a stamped copy, how many copies stay, and what
 * becomes of a line that cannot be written. Those that use LogFile work in a temporary folder of
 * their own, many with a stepping clock that makes the stamped names known in advance, and then
 * compare folder names and contents. open() comes before the first write(), and limits of 4 or 10
 * bytes bring on a rotation within a few short lines.
 */
#include "torvik/logging/log_file.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support.hpp"

namespace torvik::logging {
namespace {

using testing::names_in;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// A clock that gives the seconds it is told, one per call unless held.
struct StepClock {
  // The first call gives 09:05:00, which is why the expected copies end in "_09-05-00". Seconds do
  // not carry into minutes.
  int second = 0;
  bool hold = false;
  // The returned function points back at this object, so the StepClock must be declared before the
  // LogFile that uses it.
  WallClock fn() {
    return [this] {
      WallTime t{2025, 3, 14, 9, 5, second};
      if (!hold) {
        ++second;
      }
      return t;
    };
  }
};

// With each field padded, the text order of the stamps is also their time order.
TEST(RotationStamp, IsZeroPaddedLocalTime) {
  EXPECT_EQ(rotation_stamp(WallTime{2025, 3, 4, 7, 5, 9}), "2025-03-04_07-05-09");
}

TEST(LogFileStart, ACurrentFileAtTheLimitIsRotatedBeforeTheFirstLine) {
  TempDir dir;
  // At open() a file exactly at the limit counts as full, whereas a write that only reaches the
  // limit does not rotate.
  write_file(dir.path() / "torvik.log", std::string(kMaxLogFileBytes, 'x'));
  StepClock clock;
  LogFile f(dir.path(), "torvik", {.clock = clock.fn()});
  ASSERT_TRUE(f.open());
  EXPECT_EQ(f.current_size(), 0u);
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"torvik.log", "torvik_2025-03-14_09-05-00.log"}));
  // The size shows that the old bytes were moved, not cut off.
  EXPECT_EQ(std::filesystem::file_size(dir.path() / "torvik_2025-03-14_09-05-00.log"), kMaxLogFileBytes);
}

TEST(LogFileStart, OneByteUnderTheLimitIsKeptAndRotatedWhenTheNextLineWouldPassIt) {
  TempDir dir;
  write_file(dir.path() / "torvik.log", std::string(kMaxLogFileBytes - 1, 'x'));
  StepClock clock;
  LogFile f(dir.path(), "torvik", {.clock = clock.fn()});
  ASSERT_TRUE(f.open());
  // The count starts from the bytes already on disk. Starting from 0 would let a file grow to
  // almost twice the limit after a restart.
  EXPECT_EQ(f.current_size(), kMaxLogFileBytes - 1);
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"torvik.log"}));
  f.write("a\n");  // 5 MiB + 1: passes the limit
  EXPECT_EQ(read_file(dir.path() / "torvik.log"), "a\n");
  // The stamp is still second 00, so an open() without a rotation must not have read the clock.
  EXPECT_EQ(std::filesystem::file_size(dir.path() / "torvik_2025-03-14_09-05-00.log"), kMaxLogFileBytes - 1);
}

TEST(LogFileWrite, ALineThatReachesTheLimitExactlyStaysInTheCurrentFile) {
  TempDir dir;
  StepClock clock;
  LogFile f(dir.path(), "torvik", {.max_bytes = 10, .clock = clock.fn()});
  ASSERT_TRUE(f.open());
  f.write("12345\n");
  f.write("abc\n");  // 10 bytes: not past the limit
  EXPECT_EQ(read_file(dir.path() / "torvik.log"), "12345\nabc\n");
  // 10 + 2 bytes would pass the limit, so the file is rotated first and the new line starts an
  // empty one.
  f.write("z\n");
  EXPECT_EQ(read_file(dir.path() / "torvik.log"), "z\n");
  EXPECT_EQ(read_file(dir.path() / "torvik_2025-03-14_09-05-00.log"), "12345\nabc\n");
}

TEST(LogFileWrite, ALineLongerThanTheLimitGoesWholeIntoAnEmptyFileAndIsRotatedAwayNext) {
  TempDir dir;
  StepClock clock;
  LogFile f(dir.path(), "torvik", {.max_bytes = 10, .clock = clock.fn()});
  ASSERT_TRUE(f.open());
  const std::string long_line = std::string(25, 'L') + "\n";
  // 26 bytes against a limit of 10. The file is empty, so the line is written whole, neither split
  // nor refused.
  f.write(long_line);
  EXPECT_EQ(read_file(dir.path() / "torvik.log"), long_line);
  // 26 + 2 is past the limit, so the long line moves out as a copy of its own.
  f.write("n\n");
  EXPECT_EQ(read_file(dir.path() / "torvik.log"), "n\n");
  EXPECT_EQ(read_file(dir.path() / "torvik_2025-03-14_09-05-00.log"), long_line);
}

TEST(LogFileRotation, FiveCopiesStayAndTheOldestGoesFirst) {
  TempDir dir;
  for (int i = 0; i < 5; ++i) {
    write_file(dir.path() / ("torvik_2025-01-0" + std::to_string(i + 1) + "_00-00-00.log"), "old");
  }
  // Neither of these is a copy of "torvik".
  write_file(dir.path() / "torvik-errors_2024-01-01_00-00-00.log", "e");
  write_file(dir.path() / "torvik_2024-01-01_00-00-00.log.bak", "b");
  StepClock clock;
  LogFile f(dir.path(), "torvik", {.max_bytes = 4, .clock = clock.fn()});
  ASSERT_TRUE(f.open());
  f.write("abc\n");
  // 4 + 4 bytes pass the limit of 4. The new copy is the sixth, so the one of 2025-01-01 is
  // removed.
  f.write("def\n");  // rotates
  // The two 2024 files are older than every real copy. Matching by prefix alone would have counted
  // them and removed them first.
  EXPECT_EQ(names_in(dir.path()),
            (std::set<std::string>{"torvik.log", "torvik_2025-01-02_00-00-00.log", "torvik_2025-01-03_00-00-00.log",
                                   "torvik_2025-01-04_00-00-00.log", "torvik_2025-01-05_00-00-00.log",
                                   "torvik_2025-03-14_09-05-00.log", "torvik-errors_2024-01-01_00-00-00.log",
                                   "torvik_2024-01-01_00-00-00.log.bak"}));
}

TEST(LogFileRotation, SixCopiesAtStartArePrunedToFive) {
  TempDir dir;
  for (int i = 0; i < 6; ++i) {
    write_file(dir.path() / ("torvik_2025-01-0" + std::to_string(i + 1) + "_00-00-00.log"), "old");
  }
  // There is no torvik.log to rotate, so the pruning must come from open() itself.
  LogFile f(dir.path(), "torvik");
  ASSERT_TRUE(f.open());
  // The stamps come back oldest first, without the base name or the extension.
  EXPECT_EQ(rotated_stamps(dir.path(), "torvik"),
            (std::vector<std::string>{"2025-01-02_00-00-00", "2025-01-03_00-00-00", "2025-01-04_00-00-00",
                                      "2025-01-05_00-00-00", "2025-01-06_00-00-00"}));
}

TEST(LogFileRotation, ASecondRotationInTheSameSecondMovesTheEarlierCopyToBak) {
  TempDir dir;
  StepClock clock;
  // Held, so that both rotations ask for the same stamped name.
  clock.hold = true;
  LogFile f(dir.path(), "torvik", {.max_bytes = 4, .clock = clock.fn()});
  ASSERT_TRUE(f.open());
  f.write("one\n");
  f.write("two\n");    // first rotation: "one" goes to the stamped copy
  f.write("three\n");  // same second: that copy becomes .bak
  EXPECT_EQ(read_file(dir.path() / "torvik_2025-03-14_09-05-00.log"), "two\n");
  EXPECT_EQ(read_file(dir.path() / "torvik_2025-03-14_09-05-00.log.bak"), "one\n");
  // The .bak file is not listed as a copy.
  EXPECT_EQ(rotated_stamps(dir.path(), "torvik"), (std::vector<std::string>{"2025-03-14_09-05-00"}));
}

TEST(LogFileFailure, ALineThatCannotBeWrittenGoesOutAheadOfTheNextOne) {
  TempDir dir;
  StepClock clock;
  clock.hold = true;
  // The LogFile's callback refers to this vector, so it is declared first.
  std::vector<std::string> reports;
  LogFile f(dir.path(), "torvik",
            {.max_bytes = 4, .clock = clock.fn(), .report_failure = [&](std::string_view r) { reports.emplace_back(r); }});
  ASSERT_TRUE(f.open());
  f.write("one\n");
  // The rotated name and its .bak are both non-empty folders: the rotation cannot move them.
  const auto rotated = dir.path() / "torvik_2025-03-14_09-05-00.log";
  std::filesystem::create_directories(rotated / "x");
  std::filesystem::create_directories(dir.path() / "torvik_2025-03-14_09-05-00.log.bak" / "x");
  // "one\n" already fills the 4 bytes, so this line needs a rotation, and the rotation is blocked.
  f.write("two\n");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].find("two"), std::string::npos);
  // The 4 bytes are "two\n", kept in memory for the next write.
  EXPECT_EQ(f.pending_bytes(), 4u);
  std::filesystem::remove_all(rotated);
  std::filesystem::remove_all(dir.path() / "torvik_2025-03-14_09-05-00.log.bak");
  f.write("three\n");
  EXPECT_EQ(f.pending_bytes(), 0u);
  EXPECT_EQ(read_file(rotated), "one\n");
  // Once the way is free, one rotation moves "one" out and both lines follow into the new file, 10
  // bytes in all although the limit is 4. The held line is not parted from the next by another
  // rotation.
  EXPECT_EQ(read_file(dir.path() / "torvik.log"), "two\nthree\n");
}

TEST(LogFileStart, AFolderThatCannotBeMadeFailsTheStart) {
  TempDir dir;
  // A plain file takes the folder's path, so the folder cannot be made. The error comes from
  // open(), not from the constructor.
  write_file(dir.path() / "logs", "a file where the folder should be");
  LogFile f(dir.path() / "logs", "torvik");
  auto r = f.open();
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("cannot make the log folder"), std::string::npos);
}

}  // namespace
}  // namespace torvik::logging
