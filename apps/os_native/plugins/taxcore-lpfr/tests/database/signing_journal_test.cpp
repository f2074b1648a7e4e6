// The signing journal's store operations on a real store file: rows in the order the recovery takes
// them, the answer kept into an existing row only and on disk when it must be, and the earlier
// version's files taken over once.
#include "database/signing_journal.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/power_cut.hpp"
#include "support/store_fixture.hpp"
#include "support/temp_dir.hpp"

namespace lpfr {
namespace {

using testing::ClockedStoreTest;
using Rows = std::vector<std::vector<std::string>>;

class SigningJournal : public ClockedStoreTest {};

TEST_F(SigningJournal, RowsComeOldestSdcTimeFirstPerUidWithTheirAnswers) {
  auto later = insert_pending_signing(db(), "AB12CD34", 2000, std::string("rq-2"), "{\"b\":1}");
  auto earlier = insert_pending_signing(db(), "AB12CD34", 1000, std::nullopt, "{\"a\":1}");
  auto other = insert_pending_signing(db(), "FFFF0000", 500, std::nullopt, "{\"c\":1}");
  ASSERT_TRUE(later && earlier && other);
  ASSERT_TRUE(keep_signing_answer(db(), *later, "9000", AnswerDurability::OnDisk));

  auto rows = pending_signings_of(db(), "AB12CD34");
  ASSERT_TRUE(rows) << rows.error().display();
  EXPECT_EQ(*rows, (std::vector<PendingSigningRow>{
                       {*earlier, "AB12CD34", 1000, std::nullopt, "{\"a\":1}", std::nullopt},
                       {*later, "AB12CD34", 2000, std::string("rq-2"), "{\"b\":1}", std::string("9000")},
                   }));
  EXPECT_EQ(query("SELECT created_at FROM pending_signings WHERE id = " + std::to_string(*later)),
            (Rows{{"2024-05-01T10:00:00+00:00"}}));

  ASSERT_TRUE(delete_pending_signing(db(), *earlier));
  ASSERT_TRUE(delete_pending_signing(db(), *earlier)) << "a row already gone is no failure";
  auto left = pending_signings_of(db(), "AB12CD34");
  ASSERT_TRUE(left);
  ASSERT_EQ(left->size(), 1u);
  EXPECT_EQ(left->front().id, *later);
}

TEST_F(SigningJournal, AnAnswerForARowThatIsGoneFails) {
  auto id = insert_pending_signing(db(), "AB12CD34", 1000, std::nullopt, "{}");
  ASSERT_TRUE(id);
  ASSERT_TRUE(delete_pending_signing(db(), *id));
  EXPECT_FALSE(keep_signing_answer(db(), *id, "9000", AnswerDurability::WithNextCommit));
  EXPECT_EQ(query("SELECT COUNT(*) FROM pending_signings"), (Rows{{"0"}}));
}

// The files outlive a take-over when the process stops before their removal: taking them again
// writes nothing twice.
TEST_F(SigningJournal, EarlierFilesTakenTwiceLeaveOneRowEach) {
  const std::vector<EarlierPendingSigning> files = {
      {"AB12CD34", 1000, std::nullopt, "{\"a\":1}", std::string("aa9000")},
      {"AB12CD34", 2000, std::string("rq-2"), "{\"b\":1}", std::nullopt},
  };
  ASSERT_TRUE(import_pending_signings(db(), files));
  ASSERT_TRUE(import_pending_signings(db(), files));
  EXPECT_EQ(query("SELECT uid, sdc_time, request_id, record, answer FROM pending_signings ORDER BY sdc_time"),
            (Rows{{"AB12CD34", "1000", "<null>", "{\"a\":1}", "aa9000"},
                  {"AB12CD34", "2000", "rq-2", "{\"b\":1}", "<null>"}}));
}

// The store's files as a power cut now would leave them, each read by a store of its own.
class SigningJournalPowerCut : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing::install_wrapping_vfs(cut_));
    auto db = Database::open(dir_.path());
    ASSERT_TRUE(db.has_value()) << db.error().display();
    db_.emplace(std::move(*db));
  }
  void TearDown() override {
    db_.reset();
    testing::uninstall_wrapping_vfs();
  }

  std::vector<PendingSigningRow> rows_after_cut() {
    const auto folder = copies_.path() / std::to_string(++cuts_);
    const auto file = dir_.path() / kDatabaseFileName;
    cut_.copy_as_after_cut({file, file.string() + "-wal"}, folder);
    auto copy = Database::open(folder);
    EXPECT_TRUE(copy.has_value()) << copy.error().display();
    if (!copy) {
      return {};
    }
    auto rows = pending_signings_of(*copy, "AB12CD34");
    EXPECT_TRUE(rows.has_value());
    return rows ? *rows : std::vector<PendingSigningRow>{};
  }

  static std::vector<std::optional<std::string>> answers(const std::vector<PendingSigningRow>& rows) {
    std::vector<std::optional<std::string>> out;
    for (const auto& r : rows) {
      out.push_back(r.answer);
    }
    return out;
  }

  const Database& db() const { return *db_; }

  testing::PowerCut cut_;
  testing::TempDir dir_;
  testing::TempDir copies_;
  int cuts_ = 0;
  std::optional<Database> db_;
};

TEST_F(SigningJournalPowerCut, AnAnswerKeptOnDiskOutlivesACut) {
  auto id = insert_pending_signing(db(), "AB12CD34", 1000, std::string("rq-1"), "{}");
  ASSERT_TRUE(id);
  EXPECT_EQ(answers(rows_after_cut()), (std::vector<std::optional<std::string>>{std::nullopt}))
      << "the journal row is on disk before the card is asked";
  ASSERT_TRUE(keep_signing_answer(db(), *id, "aa9000", AnswerDurability::OnDisk));
  EXPECT_EQ(answers(rows_after_cut()), (std::vector<std::optional<std::string>>{std::string("aa9000")}));
}

// The signing's own answer: there at once for the store and any crash of the process, lost by a cut
// until the next commit, which takes it to the disk with its own rows; the connection syncs every
// commit again afterwards.
TEST_F(SigningJournalPowerCut, AnAnswerKeptForTheNextCommitReachesTheDiskWithIt) {
  auto id = insert_pending_signing(db(), "AB12CD34", 1000, std::string("rq-1"), "{}");
  ASSERT_TRUE(id);
  ASSERT_TRUE(keep_signing_answer(db(), *id, "aa9000", AnswerDurability::WithNextCommit));
  auto now = pending_signings_of(db(), "AB12CD34");
  ASSERT_TRUE(now);
  EXPECT_EQ(answers(*now), (std::vector<std::optional<std::string>>{std::string("aa9000")}));
  EXPECT_EQ(answers(rows_after_cut()), (std::vector<std::optional<std::string>>{std::nullopt}))
      << "a cut before the next commit leaves the row without its answer";

  auto next = insert_pending_signing(db(), "AB12CD34", 2000, std::nullopt, "{}");
  ASSERT_TRUE(next);
  EXPECT_EQ(answers(rows_after_cut()), (std::vector<std::optional<std::string>>{std::string("aa9000"), std::nullopt}));
  auto c = db().connection();
  ASSERT_TRUE(c);
  EXPECT_TRUE((*c)->syncs_every_commit());
  EXPECT_EQ(testing::rows_of(**c, "PRAGMA synchronous"), (Rows{{"2"}}));
}

}  // namespace
}  // namespace lpfr
