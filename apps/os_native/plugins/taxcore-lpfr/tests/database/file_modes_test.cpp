// The store and the files SQLite makes beside it are the owner's only whatever the umask: the store is
// created 0600 before SQLite opens it, and SQLite gives its rollback journal, write-ahead log and
// shared-memory index the store's mode.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/store_fixture.hpp"

namespace lpfr {
namespace {

namespace fs = std::filesystem;
using testing::exec;
using testing::TempDir;

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

class StoreFileModes : public ::testing::Test {
 protected:
  void SetUp() override { old_mask_ = ::umask(022); }
  void TearDown() override { ::umask(old_mask_); }

  fs::path db_file() const { return dir_.path() / "app" / "lpfr" / "lpfr.db"; }
  fs::path side_file(const char* suffix) const { return fs::path(db_file()) += suffix; }

  TempDir dir_;
  mode_t old_mask_ = 0;
};

TEST_F(StoreFileModes, TheStoreItsFoldersAndItsJournalAreTheOwnersOnly) {
  auto db = Database::open(dir_.path() / "app" / "lpfr");
  ASSERT_TRUE(db.has_value()) << db.error().display();
  EXPECT_EQ(mode_of(dir_.path() / "app"), 0700U);
  EXPECT_EQ(mode_of(dir_.path() / "app" / "lpfr"), 0700U);
  EXPECT_EQ(mode_of(db_file()), 0600U);

  // The rollback journal (of a store before the write-ahead log) exists while a write transaction
  // is open.
  auto conn = db->connection();
  ASSERT_TRUE(conn.has_value());
  exec(**conn, "PRAGMA journal_mode = DELETE;");
  exec(**conn, "BEGIN IMMEDIATE; INSERT INTO app_settings (key, value, updated_at) VALUES ('k', 'v', 'now');");
  ASSERT_TRUE(fs::exists(side_file("-journal")));
  EXPECT_EQ(mode_of(side_file("-journal")), 0600U);
  exec(**conn, "COMMIT;");
}

TEST_F(StoreFileModes, TheWriteAheadLogAndItsIndexAreTheOwnersOnly) {
  auto db = Database::open(dir_.path() / "app" / "lpfr");
  ASSERT_TRUE(db.has_value()) << db.error().display();
  auto conn = db->connection();
  ASSERT_TRUE(conn.has_value());
  exec(**conn, "PRAGMA journal_mode = WAL;");
  exec(**conn, "INSERT INTO app_settings (key, value, updated_at) VALUES ('k', 'v', 'now');");
  ASSERT_TRUE(fs::exists(side_file("-wal")));
  EXPECT_EQ(mode_of(side_file("-wal")), 0600U);
  EXPECT_EQ(mode_of(side_file("-shm")), 0600U);
}

}  // namespace
}  // namespace lpfr
