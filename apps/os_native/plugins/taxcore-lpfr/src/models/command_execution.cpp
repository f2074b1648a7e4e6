/*
 * Gives the command outcome its JSON keys, in a static table built on first use, and writes it as
 * text through json::to_text.
 */
#include "models/command_execution.hpp"

namespace lpfr {

const json::Record<CommandExecutionResult>& json_record(json::Tag<CommandExecutionResult>) {
  using R = CommandExecutionResult;
  static const json::Record<R> r{
      "CommandExecutionResult",
      {
          json::required<&R::success>("success"),
          json::required<&R::message>("message"),
          json::required<&R::command_id>("commandId"),
      },
  };
  return r;
}

std::string CommandExecutionResult::to_response_json() const { return json::to_text(*this); }

}  // namespace lpfr
