// The end of an audit and the secure element directives: End Audit with TaxCore's proof of audit, the
// audit cycle closed and the covered package files removed, and the opaque directive blocks that
// TaxCore sends for the secure element. Card exchanges go straight to the transport as lower-case
// hexadecimal (no named-APDU log lines) and take no `card_lock`. Log target "lpfr::audit".
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "error.hpp"
#include "models/command_execution.hpp"
#include "models/taxcore_commands.hpp"

namespace lpfr {

class ProcessorState;
class Smartcard;

// Header, three length bytes (most significant first) and the data, lower-case hexadecimal. The form
// follows from the length alone: 256 bytes 88 20 04 00, 260 bytes 88 20 01 02 (End Audit); 512 bytes
// 88 40 04 00, 516 bytes 88 40 01 02 (directive). Callers check the length first.
[[nodiscard]] std::string end_audit_apdu(std::span<const std::uint8_t> proof);
[[nodiscard]] std::string directive_apdu(std::span<const std::uint8_t> directive);

// True when a card answer (hexadecimal text) is at least four characters and ends with "9000".
[[nodiscard]] bool card_accepted(std::string_view answer);

// End Audit for one proof-of-audit command (type 5, Base64 of 256 or 260 bytes); at most one APDU,
// blocking. A type other than 5 and a wrong length are results with success false; bad Base64
// (SmartcardError "Failed to decode Base64 payload: ...") and transport failures are errors.
[[nodiscard]] Result<CommandExecutionResult> end_audit(Smartcard& sc, const Command& command);

// One directive block of 512 bytes, or 516 with its CRC; at most one APDU, blocking. Anything the
// card does not answer with 9000 is SmartcardError "Forward directive failed. Status: {answer}".
[[nodiscard]] Result<void> forward_directive(Smartcard& sc, std::span<const std::uint8_t> directive);

namespace audit {

// End Audit, then, when the card accepted the proof, the UID's open audit cycle completed with the
// proof's text and the covered packages cleaned up. Store and clean-up failures after acceptance are
// logged and do not change the accepted outcome.
//
// A card takes each proof once, so after a crash behind an accepted End Audit the same command comes
// again and is refused. Before a proof first goes to the card, the command, the UID's latest cycle
// and the card's sum are noted (app_settings "proof_of_audit_sent"); a refusal of the same command
// counts as acceptance, and completion and clean-up are finished, when that cycle was completed with
// the proof, or is still open and the card's sum has fallen below the noted one (only End Audit
// lowers it). Another command with the same proof is refused as before.
[[nodiscard]] boost::asio::awaitable<Result<CommandExecutionResult>> apply_proof_of_audit(
    std::shared_ptr<ProcessorState> state, std::shared_ptr<Smartcard> sc, Command command);

// ---- Test hooks

enum class ProofOfAuditStep : std::uint8_t {
  ProofNoted,          // the proof is noted on the open cycle; End Audit not sent yet
  EndAuditAccepted,    // the card took the proof; the cycle is still open
  CycleCompleted,      // the cycle row completed; the clean-up not run yet
  PackagesCleanedUp,   // the covered files removed and their rows marked
  CommandRecorded,     // the command's executed_commands row written; not reported yet
};

[[nodiscard]] std::string_view proof_of_audit_step_name(ProofOfAuditStep step);

// Called at each step of every proof-of-audit application. Empty: no hook.
using ProofOfAuditHookForTesting = std::function<void(ProofOfAuditStep)>;
void set_proof_of_audit_hook_for_testing(ProofOfAuditHookForTesting hook);
void pass_proof_of_audit_hook(ProofOfAuditStep step);

}  // namespace audit

namespace local_audit {

// Removes the UID's package files whose number is not above the bound of its latest cycle (the
// number after the last "-" of last_invoice_number_before_start) when that cycle is 'completed', and
// marks their rows 'audited'. The number of files removed; a listing failure is LpfrError::Io.
[[nodiscard]] boost::asio::awaitable<Result<std::uint64_t>> cleanup_audited_packages(
    std::shared_ptr<ProcessorState> state, std::shared_ptr<Smartcard> sc, std::string uid);

// The same on the calling thread, which it blocks (store and folder work).
[[nodiscard]] Result<std::uint64_t> cleanup_audited_packages_blocking(const ProcessorState& state, const Smartcard& sc,
                                                                      std::string_view uid);

}  // namespace local_audit

}  // namespace lpfr
