// One invoice signed end to end: the Sign Invoice exchange and everything that makes the signed
// receipt complete (journal, verification URL and QR code, the archive files, the audit package and
// the store rows), with nothing lost when the process stops at any point.
//
// The signing's record is committed to the store's signing journal before the card is asked, and the
// card's raw answer into the same row right after it comes back; the row is deleted in the
// transaction that commits the invoice and audit-package rows. `recover_pending_signings` finishes
// what such a row describes: an answer held is completed; a request without an answer is completed
// from the card's last signed invoice when that is the invoice the request produced, and dropped when
// the card never saw it. Pending files an earlier version left in se/request and se/response are
// taken into the journal first, once, and removed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "database/database.hpp"
#include "error.hpp"
#include "json/record.hpp"
#include "models/invoice_request.hpp"
#include "models/signed_invoice.hpp"
#include "models/tax_rates.hpp"

namespace lpfr {

class ProcessorState;
class Smartcard;

// What the signing wrote down before it asked the card: enough to complete the invoice later.
struct PendingSigning {
  std::string uid;
  std::int64_t sdc_time = 0;  // Unix milliseconds, as sent to the card
  std::string archive_name;   // the name of both archive files
  std::string language;       // of the counter extension and the journal
  std::string apdu;           // the Sign Invoice APDU, lower-case hexadecimal
  TaxRateGroup group;         // the group the tax items were computed from
  InvoiceData request;
  // The POS's RequestId: its answer is stored with the signing's completion, so that a retry after a
  // crash replays the receipt instead of signing the sale again.
  std::optional<std::string> request_id;

  friend bool operator==(const PendingSigning&, const PendingSigning&) = default;
};

const json::Record<PendingSigning>& json_record(json::Tag<PendingSigning>);

// Signs `request` on the card and completes it, the receipt texts in `language` (every caller passes
// "sr-Cyrl-RS"; the process-wide language is set to it as well). The caller holds `card_lock` for the
// whole call. Pending signings of the UID are completed first; one whose fate needs the card and
// cannot be learnt refuses the new signing with that error.
//
// Refused before the card: no identity ("Taxpayer information not available. Please export
// certificate first."), the identity checks, fields and amounts the card cannot take, no tax rates
// ("No tax rates available. Please connect first."), a label in no category of the group, no
// folder set (the paths' error), since the signing cannot be made durable without it, and a spent
// signing limit (signing_limit_refusal). The card's readings kept for the status
// (Smartcard::status_snapshot) take the amounts read and the signed invoice's number.
//
// Once the card has signed, the signed result is answered even when a later bookkeeping step (audit
// package, store rows) fails: that failure is logged and the invoice stays in the journal until a
// later signing or start-up completes it.
//
// With a `request_id`, the POS answer for it is stored with the rows, and a pending
// signing of that id the card already signed is answered as it is instead of signing again; when an
// answer is already kept for the id (a recovery completed it meanwhile), the signing is refused
// (DatabaseError "RequestId … was answered meanwhile") and the card is not asked.
[[nodiscard]] Result<InvoiceResult> sign_invoice(const ProcessorState& state, Smartcard& sc, const Database& db,
                                                 const InvoiceData& request, std::string_view language,
                                                 std::optional<std::string> request_id = std::nullopt);

// The refusal of a signing whose card has spent its signing limit: the AmountStatus read under the
// card lock, right before the Sign Invoice APDU (nothing is written then).
[[nodiscard]] LpfrError signing_limit_refusal();
[[nodiscard]] bool is_signing_limit_refusal(const LpfrError& error);

struct RecoveryReport {
  std::size_t completed = 0;  // invoices the card signed whose bookkeeping is now complete
  std::size_t discarded = 0;  // requests the card never signed
  std::size_t kept = 0;       // answers held whose bookkeeping failed again; tried at the next chance
  friend bool operator==(const RecoveryReport&, const RecoveryReport&) = default;
};

// Completes the pending signings of the card's UID, oldest first (nothing to do without a folder set).
// Fails only when a request without an answer cannot be judged (the card cannot be read) or the
// journal cannot be read or take the earlier files; the rows stay for the next try. The caller
// holds `card_lock`.
[[nodiscard]] Result<RecoveryReport> recover_pending_signings(const ProcessorState& state, Smartcard& sc,
                                                              const Database& db, std::string_view language);

// ---- Test hooks

enum class SigningStep : std::uint8_t {
  RequestPersisted,      // the journal row is committed; the card has not been asked
  ApduReturned,          // the card has answered; the answer is not in the store yet
  AnswerPersisted,       // the raw answer is committed to the journal row
  ResultCompleted,       // parsed and completed (journal, URL, QR)
  ArchivesWritten,       // the two archive files
  AuditPackageWritten,   // the two audit files
  BeforePackageInsert,   // inside the transaction, after the invoices row
  RowsCommitted,         // both rows committed, the journal row deleted with them
  Finished,              // the signing is complete
};

[[nodiscard]] std::string_view signing_step_name(SigningStep step);

// Called at each step of every signing and completion; an error returned at BeforePackageInsert fails
// that insert (and so rolls back the invoices row). Empty: no hook.
using SigningHookForTesting = std::function<Result<void>(SigningStep)>;
void set_signing_hook_for_testing(SigningHookForTesting hook);

}  // namespace lpfr
