/*
 * Checks how the storage folders are made and named, and how files in them are picked by name and
 * put in order. The folder tests work on real temporary directories and compare the tree, the
 * returned paths, the errors and the captured log lines. The file tests build lists, either by
 * hand or from a directory listing, and sort them by package number or by modification time. A
 * listing comes in no fixed order, so results are sorted or put in a set before they are compared.
 */
#include "utils/paths.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/log_capture.hpp"
#include "temp_dir.hpp"

namespace lpfr {
namespace {

namespace fs = std::filesystem;
using testing::LogCapture;
using testing::LogLine;
using testing::TempDir;
using testing::tree;
using testing::write_file;

// What for_uid leaves below the base, with parents listed too and a "/" after each folder. There
// is no "logs/" here: for_uid names that folder but leaves making it to ensure_base.
const std::set<std::string> kUidTree = {
    "data/",
    "data/AB12CD34/",
    "data/AB12CD34/audit/",
    "data/AB12CD34/audit/arp/",
    "data/AB12CD34/audit/data/",
    "data/AB12CD34/audit/packages/",
    "data/AB12CD34/pos/",
    "data/AB12CD34/pos/request/",
    "data/AB12CD34/pos/response/",
    "data/AB12CD34/se/",
    "data/AB12CD34/se/request/",
    "data/AB12CD34/se/response/",
};

// Neither "roaming" nor "lpfr" exists at first, so missing parents have to be made as well. The
// second call finds a log file in place and must leave it alone.
TEST(EnsureBase, MakesTheBaseFoldersOnceAndLogs) {
  TempDir tmp;
  const fs::path base = tmp.path() / "roaming" / "lpfr";
  LogCapture log("lpfr");
  ASSERT_TRUE(LpfrPaths::ensure_base(base).has_value());
  EXPECT_EQ(tree(base), (std::set<std::string>{"data/", "logs/"}));
  EXPECT_EQ(log.lines(),
            (std::vector<LogLine>{{spdlog::level::debug, "LPFR base structure ready at " + base.string()}}));

  write_file(base / "logs" / "torvik.log");
  ASSERT_TRUE(LpfrPaths::ensure_base(base).has_value());
  EXPECT_EQ(tree(base), (std::set<std::string>{"data/", "logs/", "logs/torvik.log"}));
}

// A plain file sits where "data" belongs. "logs" is there afterwards, so a failure is not rolled
// back, and the line that reports the structure as ready must not be logged.
TEST(EnsureBase, AFileWhereAFolderBelongsIsAnIoError) {
  TempDir tmp;
  const fs::path base = tmp.path() / "lpfr";
  fs::create_directories(base);
  write_file(base / "data");
  LogCapture log("lpfr");
  const auto made = LpfrPaths::ensure_base(base);
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(made.error().kind(), LpfrError::Kind::Io);
  EXPECT_EQ(made.error().display(), "Not a directory");
  EXPECT_TRUE(fs::is_directory(base / "logs")) << "folders made before the failure stay";
  EXPECT_TRUE(log.lines().empty());

  // Here the obstacle is above the base: a file cannot have children, so not even the base folder
  // can be made. Only the kind of error is checked.
  const fs::path blocked = tmp.path() / "file";
  write_file(blocked);
  const auto below_file = LpfrPaths::ensure_base(blocked / "lpfr");
  ASSERT_FALSE(below_file.has_value());
  EXPECT_EQ(below_file.error().kind(), LpfrError::Kind::Io);
}

// Starts without ensure_base, so for_uid must be able to make the base and "data" itself. The
// paths of the database, the configuration files and the certificate are only names at this point;
// the tree comparison shows that none of them is created.
TEST(ForUid, MakesTheTreeAndNamesAllEighteenPaths) {
  TempDir tmp;
  const fs::path base = tmp.path() / "lpfr";  // not there yet
  LogCapture log("lpfr");
  const auto paths = LpfrPaths::for_uid(base, "AB12CD34");
  ASSERT_TRUE(paths.has_value()) << paths.error().display();
  EXPECT_EQ(tree(base), kUidTree) << "folders only, no file";
  EXPECT_EQ(log.lines(), (std::vector<LogLine>{{spdlog::level::debug, "Storage structure ready for UID AB12CD34"}}));

  const std::string b = base.string();
  const std::vector<std::pair<fs::path, std::string>> fields = {
      {paths->base_dir, b},
      {paths->db_path, b + "/lpfr.db"},
      {paths->logs_dir, b + "/logs"},
      {paths->config_path, b + "/config.json"},
      {paths->data_dir, b + "/data"},
      {paths->uid_dir, b + "/data/AB12CD34"},
      {paths->cert_path, b + "/data/AB12CD34/cert.pem"},
      {paths->uid_config_path, b + "/data/AB12CD34/config.json"},
      {paths->audit_dir, b + "/data/AB12CD34/audit"},
      {paths->audit_data_dir, b + "/data/AB12CD34/audit/data"},
      {paths->audit_packages_dir, b + "/data/AB12CD34/audit/packages"},
      {paths->audit_arp_dir, b + "/data/AB12CD34/audit/arp"},
      {paths->pos_dir, b + "/data/AB12CD34/pos"},
      {paths->pos_request_dir, b + "/data/AB12CD34/pos/request"},
      {paths->pos_response_dir, b + "/data/AB12CD34/pos/response"},
      {paths->se_dir, b + "/data/AB12CD34/se"},
      {paths->se_request_dir, b + "/data/AB12CD34/se/request"},
      {paths->se_response_dir, b + "/data/AB12CD34/se/response"},
  };
  // In the platform's own separators (Windows joins with '\\').
  for (const auto& [got, expected] : fields) {
    // Compared as strings because comparing two fs::path objects goes element by element and would
    // not notice a wrong separator.
    EXPECT_EQ(got.string(), fs::path(expected).make_preferred().string());
  }
}

// The certificate written between the calls stands for data of a card already in use. Neither a
// second call for the same UID nor one for another card may remove it.
TEST(ForUid, IsRepeatableAndKeepsOtherCards) {
  TempDir tmp;
  const fs::path base = tmp.path() / "lpfr";
  const auto first = LpfrPaths::for_uid(base, "AB12CD34");
  ASSERT_TRUE(first.has_value());
  write_file(first->cert_path, "-----BEGIN CERTIFICATE-----");
  const auto again = LpfrPaths::for_uid(base, "AB12CD34");
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*first, *again);
  const auto other = LpfrPaths::for_uid(base, "ZZ99");
  ASSERT_TRUE(other.has_value());
  EXPECT_NE(other->uid_dir, first->uid_dir);
  EXPECT_TRUE(fs::exists(first->cert_path));
  EXPECT_TRUE(fs::is_directory(other->se_response_dir));
}

// The folders are made in the order audit, pos, se. With a file in place of "pos", the audit
// branch is complete, nothing of "se" exists, and the call reports the error without logging
// success.
TEST(ForUid, AFileInThePathIsAnIoErrorAndEarlierFoldersStay) {
  TempDir tmp;
  const fs::path base = tmp.path() / "lpfr";
  fs::create_directories(base / "data" / "AB12CD34");
  write_file(base / "data" / "AB12CD34" / "pos");
  LogCapture log("lpfr");
  const auto paths = LpfrPaths::for_uid(base, "AB12CD34");
  ASSERT_FALSE(paths.has_value());
  EXPECT_EQ(paths.error().kind(), LpfrError::Kind::Io);
  EXPECT_EQ(paths.error().display(), "Not a directory");
  EXPECT_TRUE(fs::is_directory(base / "data" / "AB12CD34" / "audit" / "arp"));
  EXPECT_FALSE(fs::exists(base / "data" / "AB12CD34" / "se"));
  EXPECT_TRUE(log.lines().empty());
}

// The UID becomes a folder name, so one that is empty, is a dot name, or holds a separator or a
// NUL is refused. That happens before any folder is made, which is why the base must still be
// missing at the end.
TEST(ForUid, RefusesAUidThatCouldLeaveTheTree) {
  TempDir tmp;
  const fs::path base = tmp.path() / "lpfr";
  // The NUL case needs the constructor with a length; from a plain literal the string would end
  // after "AB" and be a usable name. The backslash is refused on systems where it is no separator
  // too.
  const std::vector<std::string> uids = {"", ".", "..", "../AB12", "AB/12", "AB\\12", std::string("AB\0CD", 5)};
  for (const std::string& uid : uids) {
    const auto paths = LpfrPaths::for_uid(base, uid);
    ASSERT_FALSE(paths.has_value()) << uid;
    EXPECT_EQ(paths.error().kind(), LpfrError::Kind::Io);
    EXPECT_EQ(paths.error().display(), "UID is not usable as a folder name: " + uid);
  }
  EXPECT_FALSE(fs::exists(base));
}

// Making "a/b" also makes "a", and repeating the call neither fails nor changes the tree.
TEST(EnsureDir, AnExistingFolderIsSuccess) {
  TempDir tmp;
  ASSERT_TRUE(ensure_dir(tmp.path() / "a" / "b").has_value());
  ASSERT_TRUE(ensure_dir(tmp.path() / "a" / "b").has_value());
  EXPECT_EQ(tree(tmp.path()), (std::set<std::string>{"a/", "a/b/"}));
}

// ---- Audit package file names

struct NumberCase {
  const char* name;
  const char* uid;
  // Empty when the name is not a package file of this UID.
  std::optional<std::uint64_t> expected;
};

// A name is the UID twice, each time with a hyphen after it, then the number and ".json", with
// case significant throughout. Leading zeros and a plus sign are allowed, so "007" and "7" are
// different names with the same number. A minus sign, no digits or trailing characters give
// nothing. The largest number is 2^64 - 1; one more is refused instead of wrapping to 0.
TEST(PackageFileNumber, ReadsOnlyTheUidsOwnNames) {
  const std::vector<NumberCase> cases = {
      {"U1-U1-42.json", "U1", 42},
      {"U1-U1-007.json", "U1", 7},
      {"U1-U1-+5.json", "U1", 5},
      {"U1-U1-.json", "U1", std::nullopt},
      {"U1-U1--5.json", "U1", std::nullopt},
      {"U1-U1-4a.json", "U1", std::nullopt},
      {"U1-U1-42.JSON", "U1", std::nullopt},
      {"u1-u1-42.json", "U1", std::nullopt},
      {"U1-U2-42.json", "U1", std::nullopt},
      {"U1-U1-42.json.tmp", "U1", std::nullopt},
      {"U1-U1-18446744073709551615.json", "U1", 18446744073709551615ULL},
      {"U1-U1-18446744073709551616.json", "U1", std::nullopt},
      {"A-B-A-B-3.json", "A-B", 3},  // a UID holding a hyphen works: the whole prefix is compared
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_package_file_number(c.name, c.uid), c.expected) << c.name;
  }
}

// Only the name decides, so the other UID's file, the text file and the upper-case extension drop
// out while the folder stays in. The numbers 3, 7 and 10 show a numeric sort: as text, "10" would
// come before "3".
TEST(PackageFiles, AreCollectedFromAListingAndSortedByNumber) {
  TempDir tmp;
  for (const char* name : {"U1-U1-10.json", "U1-U1-3.json", "U2-U2-1.json", "notes.txt", "U1-U1-2.JSON"}) {
    write_file(tmp.path() / name);
  }
  fs::create_directory(tmp.path() / "U1-U1-7.json");  // not checked for being a file
  auto files = collect_audit_package_files(fs::directory_iterator(tmp.path()), "U1");
  sort_package_files(files);
  const std::vector<PackageFile> expected = {
      {3, tmp.path() / "U1-U1-3.json"},
      {7, tmp.path() / "U1-U1-7.json"},
      {10, tmp.path() / "U1-U1-10.json"},
  };
  EXPECT_EQ(files, expected);
}

// The three fives are listed as b, a, c, which is not alphabetical, so a sort that broke ties by
// path would fail here as well as an unstable one.
TEST(PackageFiles, SortingKeepsTheListingOrderOfEqualNumbers) {
  std::vector<PackageFile> files = {{5, "b"}, {1, "x"}, {5, "a"}, {0, "y"}, {5, "c"}};
  sort_package_files(files);
  EXPECT_EQ(files, (std::vector<PackageFile>{{0, "y"}, {1, "x"}, {5, "b"}, {5, "a"}, {5, "c"}}));
}

// ---- Ordering by file times

TEST(OldestFirst, IsStableForEqualTimes) {
  // Times are plain signed numbers: -5 sorts before 10, and the three entries at 20 keep the order
  // p2, q2, r2.
  std::vector<ListedFile> files = {{"p2", 20}, {"p1", 10}, {"q2", 20}, {"p0", -5}, {"r2", 20}};
  sort_oldest_first(files);
  EXPECT_EQ(files, (std::vector<ListedFile>{{"p0", -5}, {"p1", 10}, {"p2", 20}, {"q2", 20}, {"r2", 20}}));
}

TEST(OldestFirst, ReadsTheLastWriteTimeOfAListingEntry) {
  TempDir tmp;
  const auto now = fs::file_time_type::clock::now();
  write_file(tmp.path() / "old.json");
  write_file(tmp.path() / "new.json");
  // The times are set by hand because two files written one after the other may get the same time
  // on a coarse file system. An hour between them is well beyond such rounding.
  fs::last_write_time(tmp.path() / "old.json", now - std::chrono::hours(2));
  fs::last_write_time(tmp.path() / "new.json", now - std::chrono::hours(1));
  std::vector<ListedFile> files;
  for (const auto& e : fs::directory_iterator(tmp.path())) {
    const auto t = last_write_units(e);
    ASSERT_TRUE(t.has_value());
    files.push_back({e.path(), *t});
  }
  sort_oldest_first(files);
  ASSERT_EQ(files.size(), 2U);
  EXPECT_EQ(files[0].path.filename(), "old.json");
  EXPECT_EQ(files[1].path.filename(), "new.json");
}

// A missing time counts as earlier than a known one. Two missing or two equal times give false
// both ways, which a comparison must do to be usable for sorting: if both orders were true, the
// sort would have undefined behaviour.
TEST(ModifiedEarlier, PutsFilesWithoutATimeFirst) {
  const std::optional<std::int64_t> none;
  EXPECT_TRUE(modified_earlier(none, 5));
  EXPECT_FALSE(modified_earlier(5, none));
  EXPECT_FALSE(modified_earlier(none, none));
  EXPECT_TRUE(modified_earlier(4, 5));
  EXPECT_FALSE(modified_earlier(5, 5));
  EXPECT_FALSE(modified_earlier(6, 5));
}

TEST(ErrorLogFiles, AreCollectedByNameAndSortedByModificationTime) {
  TempDir tmp;
  const auto now = fs::file_time_type::clock::now();
  // Each name with its age in hours. The names that must not be collected are the oldest, so one
  // taken by mistake would also show up near the front of the sorted list.
  const std::vector<std::pair<std::string, int>> files = {
      {"torvik-errors.log", 0},     {"torvik-errors.1.log", 3}, {"torvik-errors.2.log", 2},   {"torvik.log", 9},
      {"old-torvik-errors.log", 9}, {"torvik-error.log", 9},
#ifndef _WIN32
      // Not valid UTF-8: Windows names are UTF-16, and it would read the byte in its ANSI code page.
      {"torvik-errors\xFF.log", 9},
#endif
  };
  for (const auto& [name, hours_ago] : files) {
    write_file(tmp.path() / name);
    fs::last_write_time(tmp.path() / name, now - std::chrono::hours(hours_ago));
  }
  // The name must begin with "torvik-errors" and end in ".log"; "old-torvik-errors.log" only
  // contains the first part and "torvik-error.log" falls one letter short.
  auto logs = collect_error_log_files(fs::directory_iterator(tmp.path()));
  std::set<std::string> names;
  for (const auto& p : logs) {
    names.insert(p.filename().string());
  }
  EXPECT_EQ(names, (std::set<std::string>{"torvik-errors.log", "torvik-errors.1.log", "torvik-errors.2.log"}));

  logs.push_back(tmp.path() / "torvik-errors.gone.log");  // no metadata: sorts first, though listed last
  sort_error_log_files(logs);
  std::vector<std::string> order;
  for (const auto& p : logs) {
    order.push_back(p.filename().string());
  }
  // After the file without a time come the ages 3, 2 and 0 hours. Sorting by name would put
  // "torvik-errors.log" elsewhere than its modification time does.
  EXPECT_EQ(order, (std::vector<std::string>{"torvik-errors.gone.log", "torvik-errors.1.log", "torvik-errors.2.log",
                                             "torvik-errors.log"}));
}

}  // namespace
}  // namespace lpfr
