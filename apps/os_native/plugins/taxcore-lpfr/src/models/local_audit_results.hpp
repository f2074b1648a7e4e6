// The records of a local audit on removable media and of the error report: the commands file read
// from the medium, the lines of the results file written back to it, and the answers of
// `run_local_audit` and `export_error_report`. Every optional value is written as null.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "json/record.hpp"
#include "json/value.hpp"
#include "models/taxcore_commands.hpp"

namespace lpfr {

// The content of a "{UID}.commands" file: a JSON array of commands, an object whose "commands" holds
// such an array (other keys ignored), or one command object. Whatever the form, `commands` holds the
// list in file order.
struct CommandFile {
  enum class Form { List, Wrapped, Single };
  Form form = Form::List;
  std::vector<Command> commands;

  friend bool operator==(const CommandFile&, const CommandFile&) = default;
};

// Tries the three forms in that order. A text that is not JSON fails with the reader's error and its
// position; JSON that fits no form fails with "data did not match any variant of untagged enum
// CommandFile" (no position).
[[nodiscard]] Result<CommandFile> parse_command_file_json(std::string_view text);

// One line of a "{UID}.results" file.
struct CommandResult {
  std::string command_id;
  bool success = false;
  std::string date_and_time;  // RFC 3339, whole seconds, "+00:00"

  friend bool operator==(const CommandResult&, const CommandResult&) = default;
};

// The results file's content: the list indented by two blanks per level, no final newline; an empty
// list is "[]".
[[nodiscard]] std::string command_results_to_json(const std::vector<CommandResult>& results);

// The answer of `run_local_audit` and the report of its "finished" event.
struct LocalAuditResult {
  bool success = true;
  std::string message;
  std::string target_dir;
  std::uint64_t packages_copied = 0;
  std::optional<std::string> arp_file;
  std::uint64_t commands_executed = 0;
  bool poa_applied = false;
  std::optional<std::string> results_file;

  // Compact, keys in field order.
  [[nodiscard]] std::string to_response_json() const;
  // An object value (members in key-byte order once written).
  [[nodiscard]] json::Value to_json_value() const;

  friend bool operator==(const LocalAuditResult&, const LocalAuditResult&) = default;
};

// The answer of `export_error_report`.
struct ErrorReportResult {
  bool success = false;
  std::string path;
  std::uint64_t entry_count = 0;
  std::optional<std::string> covers_from;
  std::optional<std::string> covers_to;
  std::string message;

  // Not written: success false, empty path, no entries or times, and the reason.
  [[nodiscard]] static ErrorReportResult failed(std::string message);

  [[nodiscard]] std::string to_response_json() const;

  friend bool operator==(const ErrorReportResult&, const ErrorReportResult&) = default;
};

const json::Record<CommandResult>& json_record(json::Tag<CommandResult>);
const json::Record<LocalAuditResult>& json_record(json::Tag<LocalAuditResult>);
const json::Record<ErrorReportResult>& json_record(json::Tag<ErrorReportResult>);

}  // namespace lpfr
