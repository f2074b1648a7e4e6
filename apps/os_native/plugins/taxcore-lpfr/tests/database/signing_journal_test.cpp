// The signing journal's store operations on a real store file: rows in the order the recovery takes
// them, the answer kept into an existing row only, and the earlier version's files taken over once.
#include "database/signing_journal.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/store_fixture.hpp"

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
  ASSERT_TRUE(keep_signing_answer(db(), *later, "9000"));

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
  EXPECT_FALSE(keep_signing_answer(db(), *id, "9000"));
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

}  // namespace
}  // namespace lpfr
