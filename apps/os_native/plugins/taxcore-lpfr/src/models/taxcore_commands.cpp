/*
 * Converts the records exchanged with TaxCore between structs and JSON text. Each type has one
 * field table; the to_json methods write by it, and the parse functions read by it through
 * read_json, which turns a reader failure into an LpfrError. Lists of commands need no table of
 * their own, as the Command table serves their elements.
 */
#include "models/taxcore_commands.hpp"

#include <utility>

#include "models/read_json.hpp"

namespace lpfr {

const json::Record<Command>& json_record(json::Tag<Command>) {
  using R = Command;
  // Also used for the commands file of a local audit, so a changed key affects that file as well
  // as the API. An unknown `type` number is not refused here.
  static const json::Record<R> r{
      "Command",
      {
          json::required<&R::command_id>("commandId"),
          json::required<&R::type>("type"),
          json::required<&R::payload>("payload"),
          json::required<&R::uid>("uid"),
      },
  };
  return r;
}

const json::Record<AuditPackage>& json_record(json::Tag<AuditPackage>) {
  using R = AuditPackage;
  static const json::Record<R> r{
      "AuditPackage",
      {
          json::required<&R::key>("key"),
          json::required<&R::iv>("iv"),
          json::required<&R::payload>("payload"),
      },
  };
  return r;
}

const json::Record<AuditDataStatus>& json_record(json::Tag<AuditDataStatus>) {
  using R = AuditDataStatus;
  // {} reads as both members absent, but an array must hold two values, such as [null,null]. An
  // empty command list and an absent one stay distinct: [] against null.
  static const json::Record<R> r{
      "AuditDataStatus",
      {
          json::optional<&R::status>("status"),
          json::optional<&R::commands>("commands"),
      },
      json::ArrayForm::EveryField,
  };
  return r;
}

const json::Record<AuditProofRequest>& json_record(json::Tag<AuditProofRequest>) {
  using R = AuditProofRequest;
  static const json::Record<R> r{
      "AuditProofRequest",
      {
          json::required<&R::audit_request_payload>("auditRequestPayload"),
          json::required<&R::sum>("sum"),
          json::required<&R::limit>("limit"),
      },
  };
  return r;
}

const json::Record<PendingCommands>& json_record(json::Tag<PendingCommands>) {
  using R = PendingCommands;
  // Written as an object around the list, {"commands":[]} when empty, whereas commands_to_json
  // writes the bare array.
  static const json::Record<R> r{
      "PendingCommands",
      {
          json::required<&R::commands>("commands"),
      },
  };
  return r;
}

std::string Command::to_json() const { return json::to_text(*this); }

std::string AuditPackage::to_json() const { return json::to_text(*this); }

std::string AuditDataStatus::to_json() const { return json::to_text(*this); }

std::string AuditProofRequest::to_json(json::Style style) const { return json::to_text(*this, style); }

std::string PendingCommands::to_json() const { return json::to_text(*this); }

Result<std::vector<Command>> parse_commands_json(std::string_view text) {
  // All or nothing: one element that does not fit Command refuses the whole list.
  return read_json<std::vector<Command>>(text);
}

Result<Command> parse_command_json(std::string_view text) { return read_json<Command>(text); }

Result<AuditPackage> parse_audit_package_json(std::string_view text) { return read_json<AuditPackage>(text); }

Result<AuditDataStatus> parse_audit_data_status_json(std::string_view text) {
  // A failure comes back as an error, not as AuditDataStatus::rejected(); turning it into status
  // -1 is left to the caller.
  return read_json<AuditDataStatus>(text);
}

std::string commands_to_json(const std::vector<Command>& commands) { return json::to_text(commands); }

}  // namespace lpfr
