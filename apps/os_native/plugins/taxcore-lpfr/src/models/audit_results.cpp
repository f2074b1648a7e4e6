/*
 * Maps the audit results to their JSON keys and builds the outcome of one audit step. Each table
 * pairs members with keys in output order, and the to_response_json methods leave the writing to
 * json::to_text. SufPoaCycleResult::make is the only logic here, choosing between the applied and
 * the not-yet-issued form.
 */
#include "models/audit_results.hpp"

#include <utility>

namespace lpfr {

const json::Record<AuditStartResult>& json_record(json::Tag<AuditStartResult>) {
  using R = AuditStartResult;
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid. The key strings are separate from the member names: renaming a member leaves the JSON
  // unchanged.
  static const json::Record<R> r{
      "AuditStartResult",
      {
          json::required<&R::success>("success"),
          json::required<&R::message>("message"),
          json::optional<&R::arp_payload>("arpPayload"),
          json::optional<&R::poa_command>("poaCommand"),
          json::required<&R::uses_crc>("usesCrc"),
      },
  };
  return r;
}

const json::Record<SufPoaCycleResult>& json_record(json::Tag<SufPoaCycleResult>) {
  using R = SufPoaCycleResult;
  static const json::Record<R> r{
      "SufPoaCycleResult",
      {
          json::required<&R::success>("success"),
          json::required<&R::message>("message"),
          json::required<&R::audit_response>("auditResponse"),
          json::required<&R::poa_execution>("poaExecution"),
      },
  };
  return r;
}

const json::Record<SufPoaStatus>& json_record(json::Tag<SufPoaStatus>) {
  using R = SufPoaStatus;
  static const json::Record<R> r{
      "SufPoaStatus",
      {
          json::optional<&R::last_audit_time>("lastAuditTime"),
          json::required<&R::audit_interval_minutes>("auditIntervalMinutes"),
          json::required<&R::immediate_poa_enabled>("immediatePoaEnabled"),
      },
  };
  return r;
}

// The outer success is true in both forms; whether the proof took effect shows only in
// poa_execution.success. The message argument is ignored when applied is true.
SufPoaCycleResult SufPoaCycleResult::make(bool applied, AuditStartResult audit_response, std::string message) {
  SufPoaCycleResult out;
  out.success = true;
  out.audit_response = std::move(audit_response);
  out.poa_execution.command_id = "none";
  if (applied) {
    out.message = "Proof of audit received and applied";
    out.poa_execution.success = true;
    out.poa_execution.message = "Proof of audit applied";
  } else {
    // The caller's text goes to the outer message only, while the nested one stays fixed.
    out.message = std::move(message);
    out.poa_execution.success = false;
    out.poa_execution.message = "POA not issued yet";
  }
  return out;
}

std::string AuditStartResult::to_response_json() const { return json::to_text(*this); }
std::string SufPoaCycleResult::to_response_json() const { return json::to_text(*this); }
std::string SufPoaStatus::to_response_json() const { return json::to_text(*this); }

}  // namespace lpfr
