// The installation's MRC against a real folder: imposed through LPFR_MRC, minted once and kept in
// "device-serial", and every way the file can be unusable or unreadable.
#include "processor/mrc.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "support/store_fixture.hpp"
#include "support/env.hpp"
#include "support/log_capture.hpp"

namespace lpfr {
namespace {

using spdlog::level::err;
using spdlog::level::info;
using spdlog::level::warn;
using testing::LogCapture;
using testing::TempDir;

// Runs resolve_mrc() against a temporary data folder and compares the returned text, the bytes in
// "device-serial" and the log. A usable LPFR_MRC decides the result alone; otherwise the stored
// serial is put behind "TV-0001-", and a missing or unusable one is replaced by a minted serial. A
// second call stands for the next start: the same answer shows that the serial was kept, a
// different one that it was temporary.
const std::regex kMintedMrc("TV-0001-[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}");

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Binary mode keeps "\r\n" and invalid bytes exactly as given, and truncation lets one case follow
// another in the same file.
void write_file(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::size_t count_level(const LogCapture& log, spdlog::level::level_enum level) {
  std::size_t n = 0;
  for (const auto& l : log.lines()) {
    n += l.level == level ? 1 : 0;
  }
  return n;
}

class MrcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The environment belongs to the whole process: a value inherited from the shell or left by
    // another test would override the stored serial.
    testing::unset_env("LPFR_MRC");
    // One level below the temporary folder, which leaves room beside it for the folders some tests
    // make themselves.
    data_dir_ = tmp_.path() / "lpfr";
    std::filesystem::create_directories(data_dir_);
    serial_file_ = data_dir_ / "device-serial";
  }
  void TearDown() override { testing::unset_env("LPFR_MRC"); }

  TempDir tmp_;
  std::filesystem::path data_dir_;
  std::filesystem::path serial_file_;
  LogCapture log_;
};

TEST_F(MrcTest, AFirstStartMintsAndStoresASerialThatTheNextStartReadsBack) {
  const std::string first = resolve_mrc(data_dir_);
  // The pattern asks for 12 + 1 + 3 + 1 + 15 = 32 lower-case hex digits after the prefix, with a
  // fixed 4 and one of 8, 9, a or b: a version 4 UUID without its dashes.
  ASSERT_TRUE(std::regex_match(first, kMintedMrc)) << first;
  // "TV-0001-" is 8 characters long, so the rest is the serial.
  const std::string serial = first.substr(8);
  EXPECT_EQ(read_file(serial_file_), serial);  // the serial alone, no line end
  EXPECT_TRUE(log_.contains(info, "minted device serial " + serial + " (stored in " + serial_file_.string() + ")"));
  EXPECT_TRUE(log_.contains(info, "MRC for this installation: " + first));

  log_.clear();
  EXPECT_EQ(resolve_mrc(data_dir_), first);
  // Comparing the full list also proves that the second start minted nothing.
  EXPECT_EQ(log_.lines(), (std::vector<testing::LogLine>{{info, "MRC for this installation: " + first}}));
  // Nothing but the serial file is left behind by the atomic write.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(data_dir_)) {
    ++entries;
  }
  EXPECT_EQ(entries, 1U);
}

TEST_F(MrcTest, AMissingDataFolderIsCreatedBeforeTheFileIsWritten) {
  // Neither "appdata" nor "lpfr" exists yet, so both levels have to be created.
  const auto nested = tmp_.path() / "appdata" / "lpfr";
  const std::string mrc = resolve_mrc(nested);
  ASSERT_TRUE(std::regex_match(mrc, kMintedMrc)) << mrc;
  EXPECT_EQ(read_file(nested / "device-serial"), mrc.substr(8));
  EXPECT_EQ(resolve_mrc(nested), mrc);
}

TEST_F(MrcTest, AStoredSerialIsReadWithoutTheWhiteSpaceAroundItAndNotRewritten) {
  struct Case {
    std::string stored;
    std::string mrc;
  };
  // The accepted edges: blanks of several kinds around the serial, punctuation inside it, and
  // exactly 32 characters, the longest allowed.
  const Case cases[] = {
      {"abc123\n", "TV-0001-abc123"},
      {"\r\n\t SER!AL~42 \r\n", "TV-0001-SER!AL~42"},
      {"\xC2\xA0"
       "nbsp\xE2\x80\x83",
       "TV-0001-nbsp"},  // Unicode blanks count as white space
      {std::string(32, 'Z'), "TV-0001-" + std::string(32, 'Z')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    write_file(serial_file_, c.stored);
    log_.clear();
    EXPECT_EQ(resolve_mrc(data_dir_), c.mrc);
    // Trimming affects the returned MRC only; the file keeps its blanks.
    EXPECT_EQ(read_file(serial_file_), c.stored);
    EXPECT_EQ(count_level(log_, warn) + count_level(log_, err), 0U) << log_.joined();
  }
}

// These files can all be read as text, but their content doesn't fit, so they are overwritten. A
// file that can't be read is treated differently, as the next test shows.
TEST_F(MrcTest, AnUnusableStoredSerialIsReplacedByANewlyMintedOne) {
  const std::string cases[] = {
      "ab-cd",               // a "-" would split the MRC
      "ab cd",               // a blank inside
      std::string(33, 'a'),  // longer than 32
      "",                    // nothing
      " \n",                 // nothing once trimmed
      "caf\xC3\xA9",         // outside 0x21-0x7E
  };
  for (const auto& stored : cases) {
    SCOPED_TRACE(stored);
    write_file(serial_file_, stored);
    log_.clear();
    const std::string mrc = resolve_mrc(data_dir_);
    ASSERT_TRUE(std::regex_match(mrc, kMintedMrc)) << mrc;
    EXPECT_TRUE(log_.contains(
        warn, "device serial in " + serial_file_.string() + " is not usable as an MRC part; minting a new one"))
        << log_.joined();
    EXPECT_EQ(read_file(serial_file_), mrc.substr(8));
    // The same MRC again shows that the replacement was stored and is itself usable.
    EXPECT_EQ(resolve_mrc(data_dir_), mrc);
  }
}

TEST_F(MrcTest, AnUnreadableSerialFileIsLeftAloneAndATemporarySerialServesThisRun) {
  struct Case {
    std::string name;
    std::string failure;
  };
  const Case cases[] = {
      {"a folder in its place", "Is a directory"},
      {"bytes that are not UTF-8", "stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous case left; a folder at this path would keep write_file from opening
    // it.
    std::filesystem::remove_all(serial_file_);
    // The failure text serves twice: it picks the obstacle to set up here and is expected in the
    // log line below.
    if (c.failure == "Is a directory") {
      std::filesystem::create_directory(serial_file_);
    } else {
      // The bytes 0xFF and 0xFE never occur in valid UTF-8.
      write_file(serial_file_, "ab\xFF\xFE");
    }
    log_.clear();
    const std::string first = resolve_mrc(data_dir_);
    ASSERT_TRUE(std::regex_match(first, kMintedMrc)) << first;
    EXPECT_TRUE(log_.contains(err, "cannot read device serial from " + serial_file_.string() + ": " + c.failure +
                                       ". Using a temporary serial for this session"))
        << log_.joined();
    // Not written: the next run mints another temporary serial, and the file keeps its content.
    const std::string second = resolve_mrc(data_dir_);
    EXPECT_NE(second, first);
    if (c.failure == "Is a directory") {
      EXPECT_TRUE(std::filesystem::is_directory(serial_file_));
    } else {
      EXPECT_EQ(read_file(serial_file_), "ab\xFF\xFE");
    }
  }
}

TEST_F(MrcTest, AFolderThatCannotBeMadeStillYieldsAnMrcForThisRun) {
  const auto blocked = tmp_.path() / "blocked";
  // A plain file at the folder's path makes creating the folder fail whatever rights the test runs
  // with, which removed permissions would not do for root.
  write_file(blocked, "a file where the folder should be");
  const auto path = blocked / "device-serial";
  const std::string first = resolve_mrc(blocked);
  ASSERT_TRUE(std::regex_match(first, kMintedMrc)) << first;
  bool logged = false;
  for (const auto& l : log_.lines()) {
    // Only the start and the end are matched, because the system's own error text stands between
    // them.
    logged =
        logged || (l.level == err && l.text.starts_with("failed to persist device serial to " + path.string() + ": ") &&
                   l.text.ends_with(". The MRC will change on the next start"));
  }
  EXPECT_TRUE(logged) << log_.joined();
  // The message about a minted and stored serial must not appear when storing failed.
  EXPECT_FALSE(log_.joined().find("minted device serial") != std::string::npos);
  EXPECT_EQ(read_file(blocked), "a file where the folder should be");
  EXPECT_NE(resolve_mrc(blocked), first);
}

TEST_F(MrcTest, AnImposedMrcWinsOverTheStoredSerialAndIsUsedTrimmed) {
  write_file(serial_file_, "stored42");
  testing::set_env("LPFR_MRC", "  XY-1234-ENV0001 \t");
  EXPECT_EQ(resolve_mrc(data_dir_), "XY-1234-ENV0001");
  // The only line logged: the stored serial isn't mentioned when the variable decides.
  EXPECT_EQ(log_.lines(), (std::vector<testing::LogLine>{{info, "MRC taken from LPFR_MRC: XY-1234-ENV0001"}}));
  EXPECT_EQ(read_file(serial_file_), "stored42");

  // Gone again: the stored serial is used once more.
  testing::unset_env("LPFR_MRC");
  EXPECT_EQ(resolve_mrc(data_dir_), "TV-0001-stored42");
}

TEST_F(MrcTest, AnImposedMrcOfBlanksOrNotUtf8IsIgnored) {
  write_file(serial_file_, "stored42");
  // The last value has the right form except for one byte that is not UTF-8, so the encoding alone
  // rules it out.
  for (const char* value : {"", "   ", " \t\n", "AB-0001-\xFF"}) {
    SCOPED_TRACE(value);
    testing::set_env("LPFR_MRC", value);
    log_.clear();
    EXPECT_EQ(resolve_mrc(data_dir_), "TV-0001-stored42");
    // An ignored value leaves no trace in the log, not even a warning.
    EXPECT_EQ(log_.joined().find("LPFR_MRC"), std::string::npos) << log_.joined();
  }
}

TEST_F(MrcTest, AnImposedMrcOutsideTheFormIsUsedUnchangedAfterAWarning) {
  const std::string cases[] = {
      "AB-0001-XY-Z",                     // four parts
      "ABC-0001-XYZ",                     // a 3-character product code
      "AB-0001-" + std::string(33, 'S'),  // a 33-character serial
      "AB-001-XYZ",                       // a 3-character version code
      "A_-0001-XYZ",                      // not a letter or digit
      "AB-0001-",                         // an empty serial
      "AB0001XYZ",                        // no parts at all
  };
  for (const auto& value : cases) {
    SCOPED_TRACE(value);
    testing::set_env("LPFR_MRC", value.c_str());
    log_.clear();
    EXPECT_EQ(resolve_mrc(data_dir_), value);
    // The exact list fixes the order too: first the warning, then the line naming the MRC in use.
    EXPECT_EQ(log_.lines(),
              (std::vector<testing::LogLine>{
                  {warn, "LPFR_MRC (" + value +
                             ") is not ProductCode(2)-ProductVersionCode(4)-DeviceSerialNumber(<=32); using it as "
                             "given, but PURS will reject it"},
                  {info, "MRC taken from LPFR_MRC: " + value},
              }));
  }
  // After all the cases there is still no serial file, so an imposed MRC mints nothing, even when
  // its form is wrong.
  EXPECT_FALSE(std::filesystem::exists(serial_file_));
}

TEST_F(MrcTest, AConformingImposedMrcMayHoldAnyVisibleCharacterInItsSerial) {
  // All ASCII punctuation but "-", which separates the parts, makes 31 characters; the final 0
  // brings the serial to the limit of 32. The codes in front mix letter case and digits.
  const std::string value = "z9-AbC1-" + std::string("!\"#$%&'()*+,./:;<=>?@[\\]^_`{|}~0");
  ASSERT_EQ(value.size() - 8, 32U);
  testing::set_env("LPFR_MRC", value.c_str());
  EXPECT_EQ(resolve_mrc(data_dir_), value);
  EXPECT_EQ(count_level(log_, warn), 0U) << log_.joined();
}

}  // namespace
}  // namespace lpfr
