// The results of the audit-cycle commands: an audit start, one step of the audit cycle and the status
// of the cycle. Plain values, written as compact JSON in the fields' order; absent values as null.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "json/record.hpp"
#include "models/taxcore_commands.hpp"
#include "models/command_execution.hpp"

namespace lpfr {

// The answer of `start_suf_audit`, nested in `SufPoaCycleResult`.
struct AuditStartResult {
  bool success = false;
  std::string message;
  std::optional<std::string> arp_payload;  // Base64 of the 260-byte audit request
  std::optional<Command> poa_command;      // never set by an audit start of this processor
  bool uses_crc = false;

  [[nodiscard]] std::string to_response_json() const;
  friend bool operator==(const AuditStartResult&, const AuditStartResult&) = default;
};

// One step of the audit cycle (`execute_suf_poa_cycle`); both nested records are always written.
struct SufPoaCycleResult {
  bool success = true;
  std::string message;
  AuditStartResult audit_response;
  CommandExecutionResult poa_execution;

  // applied: "Proof of audit received and applied" with {true, "Proof of audit applied", "none"};
  // else `message` with {false, "POA not issued yet", "none"}.
  [[nodiscard]] static SufPoaCycleResult make(bool applied, AuditStartResult audit_response, std::string message);

  [[nodiscard]] std::string to_response_json() const;
  friend bool operator==(const SufPoaCycleResult&, const SufPoaCycleResult&) = default;
};

inline constexpr std::uint32_t kAuditIntervalMinutes = 30;

// The answer of `get_suf_poa_status`.
struct SufPoaStatus {
  // The latest cycle's end (else its start) in UTC with "Z" and the fewest fraction digits.
  std::optional<std::string> last_audit_time;
  std::uint32_t audit_interval_minutes = kAuditIntervalMinutes;
  bool immediate_poa_enabled = true;

  [[nodiscard]] std::string to_response_json() const;
  friend bool operator==(const SufPoaStatus&, const SufPoaStatus&) = default;
};

const json::Record<AuditStartResult>& json_record(json::Tag<AuditStartResult>);
const json::Record<SufPoaCycleResult>& json_record(json::Tag<SufPoaCycleResult>);
const json::Record<SufPoaStatus>& json_record(json::Tag<SufPoaStatus>);

}  // namespace lpfr
