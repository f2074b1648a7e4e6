// The outcome of one End Audit or of a whole proof-of-audit step, as the audit commands answer it.
#pragma once

#include <string>

#include "json/record.hpp"

namespace lpfr {

// success false means the command was understood but did not take effect.
struct CommandExecutionResult {
  bool success = false;
  std::string message;
  std::string command_id;

  // Compact, success, message, commandId: the answer of `end_audit` and `execute_suf_poa`.
  [[nodiscard]] std::string to_response_json() const;

  friend bool operator==(const CommandExecutionResult&, const CommandExecutionResult&) = default;
};

const json::Record<CommandExecutionResult>& json_record(json::Tag<CommandExecutionResult>);

}  // namespace lpfr
