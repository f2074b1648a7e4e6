// The start of an audit of the secure element: Start Audit on the card (CRC form first, then the
// plain one) under the 300 s spacing, the local ARP file, and the complete start that opens the audit
// cycle row and sends the ARP with the card's amounts to TaxCore. Log target "lpfr::audit".
#pragma once

#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "error.hpp"
#include "models/taxcore_commands.hpp"
#include "smartcard/card_ops.hpp"
#include "codec/time_text.hpp"

namespace lpfr {

class ProcessorState;
class Smartcard;
class TaxcoreLpfr;

inline constexpr std::size_t kArpSize = 260;

// What the card answered to Start Audit.
struct CardAuditStart {
  bool success = false;
  std::string message;  // "Audit started successfully with CRC" / "... without CRC"
  std::optional<std::string> arp_payload;  // Base64 of the 260 bytes: 348 characters
  bool uses_crc = false;
};

// The request TaxCore gets with an ARP: the card's counts of ten-thousandths become whole currency
// units (integer division). The one place these amounts are scaled, for the ARP file and both senders.
[[nodiscard]] AuditProofRequest audit_proof_request(std::string arp_payload, const AmountStatus& card_amounts);

// "A proof of audit was started less than 5 minutes ago; the next one can start at HH:MM:SS", the
// moment in the machine's local time.
[[nodiscard]] std::string audit_spacing_refusal(Timestamp next_start);

// Start Audit on the card; blocking. Within 300 s of the last start: the spacing refusal, and nothing
// is sent. The CRC form ("88210102000000") is taken when it answers 9000 with 264 bytes (the ARP is
// the first 260); else the plain form ("88210400000000") must answer 9000 with 260 bytes, or
// SmartcardError "Failed to start audit. Both CRC and no-CRC versions failed.". Transport errors are
// returned as they are (the plain form is not tried after one on the CRC form). A start is recorded
// for the spacing only on success. Callers that must not race another start hold `card_lock`.
[[nodiscard]] Result<CardAuditStart> start_audit(ProcessorState& state, Smartcard& sc);

// Writes audit/arp/arp_YYYYMMDD_HHMMSS.json (UTC now) of the current UID: the indented request of
// `audit_proof_request`. The cached identity must pass the TIN, UID and organization checks; the
// folder must exist (it is not created). Returns the file's path.
[[nodiscard]] Result<std::filesystem::path> save_arp_package(const ProcessorState& state, const Smartcard& sc,
                                                             std::string_view payload,
                                                             const AmountStatus& card_amounts);

// `proof_of_audit`: token, API URL ("No API URL available. Please connect first."), Start Audit and
// the amount status under `card_lock`, then the ARP and the amounts to TaxCore. No cycle row, no ARP
// file, no log line of its own.
[[nodiscard]] boost::asio::awaitable<Result<void>> proof_of_audit(std::shared_ptr<TaxcoreLpfr> lpfr);

}  // namespace lpfr
