// The store rows of a signed invoice: its `invoices` row and its `audit_packages` row, written
// together (with the kept POS answer and the end of its signing journal row) or not at all, and the lookups the signing makes (the verification URL base, whether an
// invoice's package row already exists, the package of a row).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "database/database.hpp"
#include "error.hpp"
#include "models/invoice_request.hpp"
#include "models/taxcore_commands.hpp"

namespace lpfr {

struct SignedInvoiceRows {
  std::int64_t invoice_id = 0;
  bool inserted = false;  // false: the package row of that file name was there already
};

// The POS answer of a sale that came with a RequestId, kept with its rows.
struct KeptPosAnswer {
  std::string_view request_id;
  std::string_view response_json;
};

// In one IMMEDIATE transaction: when no `audit_packages` row of `uid` has `file_name`, inserts the
// `invoices` row (status "pending") and the package row (status "pending") that refers to it. A row
// already there is answered instead, so completing an invoice twice leaves one pair of rows. The
// `answer`, when given, is kept in the same transaction either way (a RequestId's first answer stays),
// and so is the deletion of the signing journal's row `pending_row`.
// `before_package_insert` runs between the two inserts; an error from it rolls all back.
[[nodiscard]] Result<SignedInvoiceRows> insert_signed_invoice_rows(
    const Database& db, const InvoiceData& request, const AuditPackage& package, std::string_view file_name,
    std::string_view uid, const std::optional<KeptPosAnswer>& answer = std::nullopt,
    std::optional<std::int64_t> pending_row = std::nullopt,
    const std::function<Result<void>()>& before_package_insert = {});

// The package of the UID's `audit_packages` row whose file name is `file_name`; none when there is
// no such row.
[[nodiscard]] Result<std::optional<AuditPackage>> find_audit_package_by_file(const Database& db, std::string_view uid,
                                                                             std::string_view file_name);

// The package lookups of this module, for the query-plan check.
[[nodiscard]] std::vector<IndexedStatement> signing_lookups();

// The `verification_url` of the UID's row; none when there is no row.
[[nodiscard]] Result<std::optional<std::string>> get_verification_url(const Database& db, std::string_view uid);

}  // namespace lpfr
