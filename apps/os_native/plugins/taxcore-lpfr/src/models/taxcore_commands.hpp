// Records of the exchange with TaxCore over its API: remote commands, the encrypted audit package,
// TaxCore's answer to it, the proof-of-audit request and the pending-commands answer. None of the
// readers is lenient; every field is always written (absent values as null).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "json/record.hpp"
#include "json/writer.hpp"

namespace lpfr {

// A TaxCore remote command; `type` gets its meaning where commands are applied.
struct Command {
  std::string command_id;
  std::uint32_t type = 0;
  std::string payload;
  std::string uid;

  [[nodiscard]] std::string to_json() const;

  friend bool operator==(const Command&, const Command&) = default;
};

// Base64 texts built by the audit package construction; carried here unchanged.
struct AuditPackage {
  std::string key;
  std::string iv;
  std::string payload;

  [[nodiscard]] std::string to_json() const;

  friend bool operator==(const AuditPackage&, const AuditPackage&) = default;
};

// TaxCore's answer to an audit package. Both members may be absent; the positional form must still
// hold both.
struct AuditDataStatus {
  std::optional<std::int32_t> status;
  std::optional<std::vector<Command>> commands;

  // The answer given for a refused package or an answer that cannot be read: status -1, no commands.
  [[nodiscard]] static AuditDataStatus rejected() { return AuditDataStatus{-1, std::nullopt}; }

  // Absent members as null: {"status":null,"commands":null}.
  [[nodiscard]] std::string to_json() const;

  friend bool operator==(const AuditDataStatus&, const AuditDataStatus&) = default;
};

// Amounts in whole currency units.
struct AuditProofRequest {
  std::string audit_request_payload;
  std::uint64_t sum = 0;
  std::uint64_t limit = 0;

  // Compact on the wire; indented (two spaces) in the ARP files.
  [[nodiscard]] std::string to_json(json::Style style = json::Style::Compact) const;

  friend bool operator==(const AuditProofRequest&, const AuditProofRequest&) = default;
};

// The commands TaxCore holds for the device, as handed to the interface; an empty list is written [].
struct PendingCommands {
  std::vector<Command> commands;

  [[nodiscard]] std::string to_json() const;

  friend bool operator==(const PendingCommands&, const PendingCommands&) = default;
};

const json::Record<Command>& json_record(json::Tag<Command>);
const json::Record<AuditPackage>& json_record(json::Tag<AuditPackage>);
const json::Record<AuditDataStatus>& json_record(json::Tag<AuditDataStatus>);
const json::Record<AuditProofRequest>& json_record(json::Tag<AuditProofRequest>);
const json::Record<PendingCommands>& json_record(json::Tag<PendingCommands>);

// Readers of whole JSON texts; a refusal is the JSON reader's failure (LpfrError::Json) with its
// position. Only white space may follow the value.
[[nodiscard]] Result<std::vector<Command>> parse_commands_json(std::string_view text);
[[nodiscard]] Result<Command> parse_command_json(std::string_view text);
[[nodiscard]] Result<AuditPackage> parse_audit_package_json(std::string_view text);
[[nodiscard]] Result<AuditDataStatus> parse_audit_data_status_json(std::string_view text);

// A list of commands as one compact JSON array, in list order.
[[nodiscard]] std::string commands_to_json(const std::vector<Command>& commands);

}  // namespace lpfr
