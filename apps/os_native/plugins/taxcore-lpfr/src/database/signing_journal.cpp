/*
 * Keeps pending signings in SQLite: a row is inserted before its answer exists, the answer is
 * added by id, and the row is deleted by id. Functions taking a Database borrow a connection for
 * one lambda and lift a SqlFailure to an LpfrError; the delete on a given connection returns the
 * SqlFailure itself. Reading back and importing are all or nothing.
 */
#include "database/signing_journal.hpp"

namespace lpfr {

namespace {

// Bound by position: insert_pending_signing and import_pending_signings both pass their arguments
// in this column order.
constexpr std::string_view kInsert =
    "INSERT INTO pending_signings (uid, sdc_time, request_id, record, answer, created_at) VALUES (?, ?, ?, ?, ?, ?)";
constexpr std::string_view kKeepAnswer = "UPDATE pending_signings SET answer = ? WHERE id = ?";
constexpr std::string_view kDelete = "DELETE FROM pending_signings WHERE id = ?";
constexpr std::string_view kOfUid =
    "SELECT id, uid, sdc_time, request_id, record, answer FROM pending_signings WHERE uid = ? "
    "ORDER BY sdc_time, id";
constexpr std::string_view kSame = "SELECT id FROM pending_signings WHERE uid = ? AND sdc_time = ? AND record = ?";

LpfrError lifted(SqlFailure e) { return LpfrError(std::move(e)); }

// Decodes one row of kOfUid, whose select list must keep the names read here. A NULL uid or record
// fails, a NULL request_id or answer reads as absent; if several columns fail, the first checked
// below is reported.
sql::SqlResult<PendingSigningRow> row_from(const sql::Row& r) {
  PendingSigningRow out;
  auto id = r.int64("id");
  auto uid = r.non_null_text("uid");
  auto time = r.int64("sdc_time");
  auto request_id = r.optional_text("request_id");
  auto record = r.non_null_text("record");
  auto answer = r.optional_text("answer");
  if (!id) {
    return tl::unexpected(id.error());
  }
  if (!uid) {
    return tl::unexpected(uid.error());
  }
  if (!time) {
    return tl::unexpected(time.error());
  }
  if (!request_id) {
    return tl::unexpected(request_id.error());
  }
  if (!record) {
    return tl::unexpected(record.error());
  }
  if (!answer) {
    return tl::unexpected(answer.error());
  }
  return PendingSigningRow{*id, std::move(*uid), *time, std::move(*request_id), std::move(*record),
                           std::move(*answer)};
}

}  // namespace

Result<std::int64_t> insert_pending_signing(const Database& db, std::string_view uid, std::int64_t sdc_time,
                                            const std::optional<std::string>& request_id, std::string_view record) {
  const std::string now = db.now_text();
  return db.with_connection([&](sql::Connection& conn) -> Result<std::int64_t> {
    auto r = conn.execute(kInsert, uid, sdc_time, request_id, record, std::nullopt, now);
    if (!r) {
      return tl::unexpected(lifted(std::move(r.error())));
    }
    // SQLite keeps this id per connection, so it is read inside the lambda, before the connection
    // can serve another insert.
    return conn.last_insert_rowid();
  });
}

Result<void> keep_signing_answer(const Database& db, std::int64_t id, std::string_view answer,
                                 AnswerDurability durability) {
  return db.with_connection([&](sql::Connection& conn) -> Result<void> {
    const auto keep = [&] { return conn.execute(kKeepAnswer, answer, id); };
    // The UPDATE commits by itself; OnDisk keeps the connection's normal syncing, the other choice
    // relaxes it for this one commit.
    auto r = durability == AnswerDurability::OnDisk ? keep() : conn.with_deferred_sync(keep);
    if (!r) {
      return tl::unexpected(lifted(std::move(r.error())));
    }
    // An UPDATE that matches no row succeeds with 0 changes, so only the count reveals a missing
    // id.
    if (*r != 1) {
      return tl::unexpected(LpfrError::database("No pending signing row " + std::to_string(id)));
    }
    return {};
  });
}

sql::SqlResult<void> delete_pending_signing(sql::Connection& conn, std::int64_t id) {
  return conn.execute(kDelete, id).map([](std::int64_t) {});
}

Result<void> delete_pending_signing(const Database& db, std::int64_t id) {
  return db.with_connection([&](sql::Connection& conn) -> Result<void> {
    if (auto r = delete_pending_signing(conn, id); !r) {
      return tl::unexpected(lifted(std::move(r.error())));
    }
    return {};
  });
}

Result<std::vector<PendingSigningRow>> pending_signings_of(const Database& db, std::string_view uid) {
  return db.with_connection([&](sql::Connection& conn) -> Result<std::vector<PendingSigningRow>> {
    auto rows = conn.fetch_all(kOfUid, uid);
    if (!rows) {
      return tl::unexpected(lifted(std::move(rows.error())));
    }
    std::vector<PendingSigningRow> out;
    out.reserve(rows->size());
    for (const auto& r : *rows) {
      auto row = row_from(r);
      if (!row) {
        return tl::unexpected(lifted(std::move(row.error())));
      }
      out.push_back(std::move(*row));
    }
    return out;
  });
}

Result<void> import_pending_signings(const Database& db, std::span<const EarlierPendingSigning> earlier) {
  const std::string now = db.now_text();
  return db.with_connection([&](sql::Connection& conn) -> Result<void> {
    // Takes the write lock before the first look-up, so no other connection can insert a matching
    // row between check and insert. A return before the commit rolls back the rows imported so
    // far.
    auto tx = conn.begin(sql::TransactionMode::Immediate);
    if (!tx) {
      return tl::unexpected(lifted(std::move(tx.error())));
    }
    for (const auto& e : earlier) {
      auto same = conn.fetch_optional(kSame, e.uid, e.sdc_time, e.record);
      if (!same) {
        return tl::unexpected(lifted(std::move(same.error())));
      }
      // request_id and answer are not compared, so a matching row stays as it is. The look-up also
      // sees rows inserted earlier in this loop, so a duplicate within `earlier` is skipped too.
      if (*same) {
        continue;
      }
      if (auto r = conn.execute(kInsert, e.uid, e.sdc_time, e.request_id, e.record, e.answer, now); !r) {
        return tl::unexpected(lifted(std::move(r.error())));
      }
    }
    if (auto c = tx->commit(); !c) {
      return tl::unexpected(lifted(std::move(c.error())));
    }
    return {};
  });
}

}  // namespace lpfr
