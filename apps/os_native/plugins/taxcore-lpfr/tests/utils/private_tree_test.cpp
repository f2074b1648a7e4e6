// The folder tree is made for its owner only whatever the umask, and a tree that an earlier build left
// open to other users is closed at start-up with one Info line.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/log_capture.hpp"
#include "temp_dir.hpp"
#include "utils/paths.hpp"
#include "utils/private_files.hpp"

namespace lpfr {
namespace {

namespace fs = std::filesystem;
using testing::LogCapture;
using testing::LogLine;
using testing::TempDir;
using testing::write_file;

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Every entry below `root` (and `root` itself) with its permission bits.
std::map<std::string, mode_t> modes(const fs::path& root) {
  std::map<std::string, mode_t> out{{".", mode_of(root)}};
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    out[fs::relative(e.path(), root).generic_string()] = mode_of(e.path());
  }
  return out;
}

// Sets the umask for one test and puts the old one back.
class Umask {
 public:
  explicit Umask(mode_t mask) : old_(::umask(mask)) {}
  ~Umask() { ::umask(old_); }
  Umask(const Umask&) = delete;
  Umask& operator=(const Umask&) = delete;

 private:
  mode_t old_;
};

TEST(PrivateTree, EveryFolderIsTheOwnersOnlyUnderUmask022) {
  const Umask mask(022);
  TempDir tmp;
  const fs::path base = tmp.path() / "rs.torvik.app" / "lpfr";
  ASSERT_TRUE(LpfrPaths::ensure_base(base).has_value());
  ASSERT_TRUE(LpfrPaths::for_uid(base, "AB12CD34").has_value());
  const auto all = modes(tmp.path() / "rs.torvik.app");
  ASSERT_EQ(all.size(), 15U);  // the missing parent, base, logs, data, the UID folder and its 10 folders
  for (const auto& [path, mode] : all) {
    EXPECT_EQ(mode, 0700U) << path;
  }
}

TEST(PrivateTree, AUmaskThatTakesOwnerBitsStillLeavesUsableFolders) {
  const Umask mask(0277);
  TempDir tmp;
  const fs::path dir = tmp.path() / "a" / "b";
  ASSERT_TRUE(ensure_private_dir(dir).has_value());
  EXPECT_EQ(mode_of(tmp.path() / "a"), 0700U);
  EXPECT_EQ(mode_of(dir), 0700U);
  ASSERT_TRUE(create_private_file(dir / "f").has_value());
  EXPECT_EQ(mode_of(dir / "f"), 0600U);
}

TEST(PrivateTree, ExistingEntriesKeepTheirModeAndAFileInThePathIsNotAFolder) {
  TempDir tmp;
  fs::create_directories(tmp.path() / "open");
  ::chmod((tmp.path() / "open").c_str(), 0755);
  write_file(tmp.path() / "open" / "f");
  ::chmod((tmp.path() / "open" / "f").c_str(), 0644);
  ASSERT_TRUE(ensure_private_dir(tmp.path() / "open").has_value());
  ASSERT_TRUE(create_private_file(tmp.path() / "open" / "f").has_value());
  EXPECT_EQ(mode_of(tmp.path() / "open"), 0755U);
  EXPECT_EQ(mode_of(tmp.path() / "open" / "f"), 0644U);

  const auto made = ensure_private_dir(tmp.path() / "open" / "f" / "below");
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(made.error().display(), "Not a directory");
}

TEST(PrivateTree, AnOpenTreeIsClosedAtStartWithOneInfoLine) {
  TempDir tmp;
  const fs::path base = tmp.path() / "lpfr";
  {
    const Umask mask(022);
    // As an earlier build made it: folders by the umask, the store and a journal left by a crash too.
    fs::create_directories(base / "logs");
    for (const char* leaf : {"audit/data", "audit/packages", "audit/arp", "pos/request", "pos/response",
                             "se/request", "se/response"}) {
      fs::create_directories(base / "data" / "AB12CD34" / leaf);
    }
    fs::create_directories(base / "data" / "XY98");
    write_file(base / "lpfr.db");
    write_file(base / "lpfr.db-journal");
    write_file(base / "data" / "AB12CD34" / "cert.pem");
    ::chmod((base / "data" / "AB12CD34" / "cert.pem").c_str(), 0600);
  }
  LogCapture log("lpfr");
  narrow_tree_access(base);
  const auto all = modes(base);
  for (const auto& [path, mode] : all) {
    EXPECT_EQ(mode, path == "." || path.find('.') == std::string::npos ? 0700U : 0600U) << path;
  }
  // base, logs, data, 2 UID folders, 3 + 7 folders of one, the store and its journal.
  EXPECT_EQ(log.lines(),
            (std::vector<LogLine>{{spdlog::level::info, "17 folders and files of " + base.string() +
                                                            " were open to other users; now only their owner may "
                                                            "use them"}}));

  LogCapture again("lpfr");
  narrow_tree_access(base);
  EXPECT_TRUE(again.lines().empty());
  EXPECT_EQ(modes(base), all);
}

TEST(PrivateTree, NarrowingDoesNotFollowALinkOutOfTheTree) {
  TempDir tmp;
  const fs::path base = tmp.path() / "lpfr";
  ASSERT_TRUE(LpfrPaths::ensure_base(base).has_value());
  fs::create_directories(tmp.path() / "elsewhere");
  ::chmod((tmp.path() / "elsewhere").c_str(), 0755);
  write_file(tmp.path() / "other.db");
  ::chmod((tmp.path() / "other.db").c_str(), 0644);
  fs::create_directory_symlink(tmp.path() / "elsewhere", base / "data" / "LINKED");
  fs::create_symlink(tmp.path() / "other.db", base / "lpfr.db");
  narrow_tree_access(base);
  EXPECT_EQ(mode_of(tmp.path() / "elsewhere"), 0755U);
  EXPECT_EQ(mode_of(tmp.path() / "other.db"), 0644U);
}

}  // namespace
}  // namespace lpfr
