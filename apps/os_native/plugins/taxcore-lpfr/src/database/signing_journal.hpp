// The signing journal in the store (`pending_signings`): one row for each signing the card may have
// made whose invoice rows are not committed yet. The signing commits its row before the Sign Invoice
// APDU, the card's raw answer into it right after, and the row leaves in the transaction of the
// invoice's rows (insert_signed_invoice_rows); what is left is finished by the signing's recovery.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "database/database.hpp"
#include "database/sqlite.hpp"
#include "error.hpp"

namespace lpfr {

struct PendingSigningRow {
  std::int64_t id = 0;
  std::string uid;
  std::int64_t sdc_time = 0;  // Unix milliseconds, as sent to the card
  std::optional<std::string> request_id;
  std::string record;                 // the signing's record (JSON), as the signing wrote it
  std::optional<std::string> answer;  // the card's raw answer (hexadecimal), once it is kept
  friend bool operator==(const PendingSigningRow&, const PendingSigningRow&) = default;
};

// Commits a new row without an answer; its id.
[[nodiscard]] Result<std::int64_t> insert_pending_signing(const Database& db, std::string_view uid,
                                                          std::int64_t sdc_time,
                                                          const std::optional<std::string>& request_id,
                                                          std::string_view record);

// How soon a kept answer must be on disk. `WithNextCommit`: it is in the write-ahead log when the call
// returns (a crash of the process keeps it) and on disk with the next commit that syncs the log, which
// the rows' transaction is; a power loss before that leaves the row without its answer, which the
// recovery resolves from the card's last signed invoice. Sound because the card signs nothing else
// before the next journal row, a commit that syncs the log.
enum class AnswerDurability : std::uint8_t { OnDisk, WithNextCommit };

// Commits the card's answer into the row `id`; LpfrError::Sql also when there is no such row.
[[nodiscard]] Result<void> keep_signing_answer(const Database& db, std::int64_t id, std::string_view answer,
                                               AnswerDurability durability);

// Removes the row `id` (none there is success).
[[nodiscard]] Result<void> delete_pending_signing(const Database& db, std::int64_t id);
// The same statement on a connection the caller holds, inside its transaction.
[[nodiscard]] sql::SqlResult<void> delete_pending_signing(sql::Connection& conn, std::int64_t id);

// The UID's rows, oldest SDC time first (equal times in the order they were written).
[[nodiscard]] Result<std::vector<PendingSigningRow>> pending_signings_of(const Database& db, std::string_view uid);

// A pending signing an earlier version kept as files (its request record and, when the card had
// answered, the answer).
struct EarlierPendingSigning {
  std::string uid;
  std::int64_t sdc_time = 0;
  std::optional<std::string> request_id;
  std::string record;
  std::optional<std::string> answer;
};

// Takes the earlier version's pending signings into the journal in one transaction; one whose UID,
// SDC time and record are there already (a take-over the files outlived) is not written twice.
[[nodiscard]] Result<void> import_pending_signings(const Database& db, std::span<const EarlierPendingSigning> earlier);

}  // namespace lpfr
