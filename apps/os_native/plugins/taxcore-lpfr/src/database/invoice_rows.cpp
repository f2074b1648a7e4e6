/*
 * Writes a signed invoice and its audit package to the store in one transaction, and reads back
 * packages and verification URLs by card UID. The write looks for the package row first: if it is
 * there, only the kept answer and the journal deletion are applied, otherwise both rows are
 * inserted before them. All statements of an operation run on the one connection lent to its
 * lambda. Every failure returns early, before the commit, so a partly done write is not kept.
 */
#include "database/invoice_rows.hpp"

#include "database/signing_journal.hpp"
#include "json/record.hpp"

namespace lpfr {

namespace {

constexpr std::string_view kFindPackage = "SELECT invoice_id FROM audit_packages WHERE uid = ? AND file_path = ?";

// Should several rows share a UID and file name, the one with the lowest id is answered.
constexpr std::string_view kPackageByFile =
    "SELECT key, iv, payload FROM audit_packages WHERE uid = ? AND file_path = ? ORDER BY id LIMIT 1";

constexpr std::string_view kInsertInvoice =
    "INSERT INTO invoices (date_and_time_of_issue, cashier, buyer_id, buyer_cost_center_id, invoice_number, "
    "referent_document_number, referent_document_dt, options, invoice_type, transaction_type, payment, items, "
    "created_at, status) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

constexpr std::string_view kInsertPackage =
    "INSERT INTO audit_packages (invoice_id, key, iv, payload, file_path, created_at, status, uid) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?)";

}  // namespace

std::vector<IndexedStatement> signing_lookups() {
  // These are the same constants the functions below execute, so a changed query is also the one
  // checked against its index.
  return {{kFindPackage, "idx_audit_packages_file_path_uid"}, {kPackageByFile, "idx_audit_packages_file_path_uid"}};
}

Result<SignedInvoiceRows> insert_signed_invoice_rows(const Database& db, const InvoiceData& request,
                                                     const AuditPackage& package, std::string_view file_name,
                                                     std::string_view uid, const std::optional<KeptPosAnswer>& answer,
                                                     std::optional<std::int64_t> pending_row,
                                                     const std::function<Result<void>()>& before_package_insert) {
  return db.with_connection([&](sql::Connection& conn) -> Result<SignedInvoiceRows> {
    // Immediate mode takes SQLite's write lock before the lookup. Two completions of the same file
    // name therefore cannot both find no row and both insert.
    auto tx = conn.begin(sql::TransactionMode::Immediate);
    if (!tx) {
      return tl::unexpected(tx.error());
    }
    auto existing = conn.fetch_optional(kFindPackage, uid, file_name);
    if (!existing) {
      return tl::unexpected(existing.error());
    }
    // The kept answer and the end of the journal row go with the rows, whichever way they are found.
    const auto keep_answer = [&]() -> sql::SqlResult<void> {
      // Deleting the journal row inside this transaction means it disappears only if the invoice
      // rows are committed; after a rollback it is still there.
      if (pending_row) {
        if (auto d = delete_pending_signing(conn, *pending_row); !d) {
          return d;
        }
      }
      if (!answer) {
        return {};
      }
      // Runs on `conn` because Database::store_pos_response would take another connection, whose
      // write would meet the lock this transaction holds. The returned number is dropped, so a
      // RequestId that already has an answer counts as success.
      return insert_pos_response(conn, answer->request_id, answer->response_json, db.now_text()).map([](auto) {});
    };
    if (*existing) {
      // Rows of an earlier completion whose answer did not follow them get it now.
      if (auto kept = keep_answer(); !kept) {
        return tl::unexpected(kept.error());
      }
      // Needed although no invoice was inserted: the journal deletion and the answer take effect
      // only here.
      if (auto c = tx->commit(); !c) {
        return tl::unexpected(c.error());
      }
      // An invoice_id that is NULL or cannot be read is answered as 0, so a package row without
      // one gives {0, false}.
      const auto id = (*existing)->optional_int64("invoice_id");
      return SignedInvoiceRows{id && *id ? **id : 0, false};
    }

    const std::optional<std::string> options =
        request.options ? std::optional<std::string>(request.options->to_json()) : std::nullopt;
    const std::string payment = json::to_text(request.payment);
    const std::string items = json::to_text(request.items);
    const std::string created_at = db.now_text();
    auto inv = conn.execute(kInsertInvoice, request.date_and_time_of_issue, request.cashier, request.buyer_id,
                            request.buyer_cost_center_id, request.invoice_number, request.referent_document_number,
                            request.referent_document_dt, options, static_cast<std::int64_t>(request.invoice_type),
                            static_cast<std::int64_t>(request.transaction_type), payment, items, created_at,
                            std::string_view("pending"));
    if (!inv) {
      return tl::unexpected(inv.error());
    }
    // Must be read before the callback and the package insert, since a further insert on this
    // connection would replace the value.
    const std::int64_t invoice_id = conn.last_insert_rowid();
    // An empty function, the default, is skipped. At this point the invoice row exists but is
    // uncommitted, and the write lock is held.
    if (before_package_insert) {
      if (auto ok = before_package_insert(); !ok) {
        return tl::unexpected(ok.error());
      }
    }
    // The values follow the column order of the statement, with `uid` last. The clock is read
    // again, so this created_at can be later than the invoice's.
    auto pkg = conn.execute(kInsertPackage, invoice_id, package.key, package.iv, package.payload, file_name,
                            db.now_text(), std::string_view("pending"), uid);
    if (!pkg) {
      return tl::unexpected(pkg.error());
    }
    if (auto kept = keep_answer(); !kept) {
      return tl::unexpected(kept.error());
    }
    if (auto c = tx->commit(); !c) {
      return tl::unexpected(c.error());
    }
    return SignedInvoiceRows{invoice_id, true};
  });
}

Result<std::optional<std::string>> get_verification_url(const Database& db, std::string_view uid) {
  return db.with_connection([&](sql::Connection& conn) -> Result<std::optional<std::string>> {
    auto row = conn.fetch_optional("SELECT verification_url FROM verification_url WHERE uid = ?", uid);
    if (!row) {
      return tl::unexpected(row.error());
    }
    // No row is a successful, empty result, distinct from a failed query.
    if (!*row) {
      return std::optional<std::string>();
    }
    auto text = (*row)->text("verification_url");
    if (!text) {
      return tl::unexpected(text.error());
    }
    return std::optional<std::string>(std::move(*text));
  });
}

Result<std::optional<AuditPackage>> find_audit_package_by_file(const Database& db, std::string_view uid,
                                                               std::string_view file_name) {
  return db.with_connection([&](sql::Connection& conn) -> Result<std::optional<AuditPackage>> {
    auto row = conn.fetch_optional(kPackageByFile, uid, file_name);
    if (!row) {
      return tl::unexpected(row.error());
    }
    if (!*row) {
      return std::optional<AuditPackage>();
    }
    auto key = (*row)->text("key");
    auto iv = (*row)->text("iv");
    auto payload = (*row)->text("payload");
    // When several columns fail, the error reported is the first in the order key, iv, payload; a
    // package is never returned partly filled.
    if (!key || !iv || !payload) {
      return tl::unexpected(!key ? key.error() : !iv ? iv.error() : payload.error());
    }
    return std::optional<AuditPackage>(AuditPackage{std::move(*key), std::move(*iv), std::move(*payload)});
  });
}

}  // namespace lpfr
