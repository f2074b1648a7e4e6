// The four audit_packages statements of the sweep on a real store file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "database/database.hpp"

namespace lpfr {
namespace {

// Runs the package statements against a fresh store in its own temporary directory, so each test
// starts from the same six rows and may change them freely. The rows differ in UID, status,
// attempt count, file name and time text, which lets one call show several filters at once.
class AuditPackageStore : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so the template has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/h9-audit-store-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    auto db = Database::open(dir_);
    ASSERT_TRUE(db) << db.error().display();
    db_.emplace(std::move(*db));
    // Ids 1..6; created_at out of id order; one row of another UID, one without a file name.
    run("INSERT INTO audit_packages (key, iv, payload, file_path, created_at, submitted_at, status, uid, attempts) "
        "VALUES "
        "('k1', 'i1', 'p1', 'U-U-1.json', '2024-05-01T10:00:02+00:00', NULL, 'pending', 'U', 0),"
        "('k2', 'i2', 'p2', 'U-U-2.json', '2024-05-01T10:00:00+00:00', '2024-05-01T11:00:00.5+00:00', 'pending', 'U', 9),"
        "('k3', 'i3', 'p3', NULL, '2024-05-01T10:00:01+00:00', NULL, 'pending', 'U', 10),"
        "('k4', 'i4', 'p4', 'U-U-4.json', 'not a time', NULL, 'verified', 'U', 0),"
        "('k5', 'i5', 'p5', 'V-V-5.json', '2024-05-01T09:00:00+00:00', NULL, 'pending', 'V', 12),"
        "('k6', 'i6', 'p6', 'U-U-6.json', 'garbage', 'garbage', 'pending', 'U', 11)");
  }
  void TearDown() override {
    // The store is closed before its directory goes. The error_code form of remove_all keeps a
    // failed clean-up from throwing.
    db_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  void run(const std::string& sql) {
    auto c = db_->connection();
    ASSERT_TRUE(c);
    ASSERT_TRUE((*c)->execute_batch(sql));
  }
  // Reads a row back past the methods under test, as one text: status, attempts and submission
  // time, with '-' for NULL. A missing row or a failed query gives "?".
  std::string row(std::int64_t id) {
    auto c = db_->connection();
    auto r = (*c)->fetch_optional(
        "SELECT status || ' ' || attempts || ' ' || IFNULL(submitted_at, '-') FROM audit_packages WHERE id = ?", id);
    return r && *r ? (*r)->text_at(0).value_or("?") : "?";
  }

  std::filesystem::path dir_;
  std::optional<Database> db_;
};

TEST_F(AuditPackageStore, PendingRowsOfTheUidBelowTheLimitOldestFirst) {
  auto rows = db_->get_pending_audit_packages("U", 10);
  ASSERT_TRUE(rows) << rows.error().display();
  std::vector<std::int64_t> ids;
  for (const auto& r : *rows) {
    ids.push_back(r.id);
  }
  // Of the rows of U, 4 is verified and 3 and 6 have 10 and 11 attempts, so the limit of 10 is
  // exclusive: 2 passes with 9. Row 2 comes first because it was created two seconds before row 1.
  EXPECT_EQ(ids, (std::vector<std::int64_t>{2, 1}));
  const AuditPackageRow& two = (*rows)[0];
  EXPECT_EQ(two.key, "k2");
  EXPECT_EQ(two.iv, "i2");
  EXPECT_EQ(two.payload, "p2");
  EXPECT_EQ(two.file_path, "U-U-2.json");
  EXPECT_EQ(two.invoice_id, std::nullopt);
  EXPECT_EQ(two.status, "pending");
  EXPECT_EQ(two.uid, "U");
  EXPECT_EQ(two.attempts, 9);
  // 2024-05-01T10:00:00Z is 1714557600 s.
  EXPECT_EQ(two.created_at, (Timestamp{1714557600, 0}));
  // 11:00:00.5 is 3600.5 s after the creation time: 1714557600 + 3600 = 1714561200 s, and the half
  // second is 500'000'000 ns.
  EXPECT_EQ(two.submitted_at, (Timestamp{1714561200, 500'000'000}));
  EXPECT_EQ((*rows)[1].submitted_at, std::nullopt);

  // A time that is not RFC 3339 reads as the epoch; a higher limit takes the row in.
  auto more = db_->get_pending_audit_packages("U", 12);
  ASSERT_TRUE(more);
  ASSERT_EQ(more->size(), 4U);
  // The order is that of the texts.
  EXPECT_EQ(more->at(1).id, 3);
  // "garbage" sorts after the digits of the real times, so the order is 2, 3, 1, 6 although its
  // parsed time is the epoch. Its submitted_at is an engaged epoch value, unlike the nullopt of a
  // NULL.
  EXPECT_EQ(more->at(3).id, 6);
  EXPECT_EQ(more->at(3).created_at, Timestamp{});
  EXPECT_EQ(more->at(3).submitted_at, Timestamp{});
  EXPECT_EQ(db_->get_pending_audit_packages("W", 10).value().size(), 0U);
}

TEST_F(AuditPackageStore, MarkAndIncrementWriteTheRowAndTheTime) {
  ASSERT_TRUE(db_->mark_audit_package(1, "verified", "2024-06-01T00:00:00+00:00"));
  EXPECT_EQ(row(1), "verified 0 2024-06-01T00:00:00+00:00");
  // The new count is returned, 9 + 1 = 10. Reaching ten leaves the row pending, since failing it
  // is the retirement's work.
  EXPECT_EQ(db_->increment_audit_attempts(2, "2024-06-02T00:00:00+00:00"), Result<std::int64_t>(10));
  EXPECT_EQ(row(2), "pending 10 2024-06-02T00:00:00+00:00");
  EXPECT_EQ(db_->increment_audit_attempts(2, "2024-06-03T00:00:00+00:00"), Result<std::int64_t>(11));
  // No such row: an error, nothing written.
  EXPECT_FALSE(db_->increment_audit_attempts(99, "2024-06-03T00:00:00+00:00"));
  // Marking an unknown id succeeds with no row changed, whereas the increment has no count to
  // return and fails.
  EXPECT_TRUE(db_->mark_audit_package(99, "verified", "x"));
}

TEST_F(AuditPackageStore, RetirementFailsTheUidsExhaustedPendingRowsAndNamesTheirFiles) {
  auto names = db_->retire_exhausted_audit_packages("U", 10);
  ASSERT_TRUE(names) << names.error().display();
  // Row 3 is retired too but has no file name.
  EXPECT_EQ(*names, std::vector<std::string>{"U-U-6.json"});
  // The limit is inclusive here: 10 attempts retire a row and 9 do not, which complements the
  // exclusive limit of the pending query. Attempts and submission time are kept.
  EXPECT_EQ(row(3), "failed 10 -");
  EXPECT_EQ(row(6), "failed 11 garbage");
  EXPECT_EQ(row(2), "pending 9 2024-05-01T11:00:00.5+00:00");
  EXPECT_EQ(row(5), "pending 12 -");
  // The retired rows are no longer pending, so a repeated call does not name their files again.
  EXPECT_EQ(db_->retire_exhausted_audit_packages("U", 10).value(), std::vector<std::string>{});
}

}  // namespace
}  // namespace lpfr
