/*
 * Maps the local audit's records to and from JSON through field tables, and finds out which of
 * three shapes a commands file has. Each json_record overload gives the generic JSON functions the
 * table of one record, so keys and their order are stated in one place. parse_command_file_json
 * first makes sure the text is JSON, then tries list, wrapper object and single command, and moves
 * what it read into one CommandFile.
 */
#include "models/local_audit_results.hpp"

#include <utility>

#include "json/text_source.hpp"

namespace lpfr {
namespace {

// The `Wrapped` form of a commands file.
struct WrappedCommands {
  // Required when read, so an object without "commands" fails as a wrapper and goes on to the
  // single-command attempt.
  std::vector<Command> commands;
};

const json::Record<WrappedCommands>& json_record(json::Tag<WrappedCommands>) {
  using R = WrappedCommands;
  // Built once, on the first call, even when threads call together; the static lifetime keeps the
  // returned reference valid.
  static const json::Record<R> r{
      "Wrapped",
      {
          json::required<&R::commands>("commands"),
      },
  };
  return r;
}

}  // namespace

Result<CommandFile> parse_command_file_json(std::string_view text) {
  // The whole text must be one JSON value first, so that a syntax fault is reported as itself.
  auto value = json::parse(text);
  if (!value) {
    return tl::unexpected(LpfrError(std::move(value.error())));
  }
  // Each form is tried on the text itself, so that its own rules (a key given twice) still apply.
  if (auto list = json::from_text<std::vector<Command>>(text)) {
    return CommandFile{CommandFile::Form::List, std::move(*list)};
  }
  // The wrapped form has no positional form.
  if (value->is_object()) {
    // The error of a failed attempt is dropped. {"commands":5} therefore falls through to the
    // Command reader and ends in the no-variant error below.
    if (auto wrapped = json::from_text<WrappedCommands>(text)) {
      return CommandFile{CommandFile::Form::Wrapped, std::move(wrapped->commands)};
    }
  }
  // Not limited to objects, unlike the wrapped attempt: an array that failed as a list is offered
  // to the Command reader too.
  if (auto single = json::from_text<Command>(text)) {
    // Filled by push_back because an initializer list would copy the command instead of moving it.
    std::vector<Command> one;
    one.push_back(std::move(*single));
    return CommandFile{CommandFile::Form::Single, std::move(one)};
  }
  return tl::unexpected(LpfrError(json::Error{"data did not match any variant of untagged enum CommandFile", 0, 0}));
}

const json::Record<CommandResult>& json_record(json::Tag<CommandResult>) {
  using R = CommandResult;
  static const json::Record<R> r{
      "CommandResult",
      {
          json::required<&R::command_id>("commandId"),
          json::required<&R::success>("success"),
          json::required<&R::date_and_time>("dateAndTime"),
      },
  };
  return r;
}

const json::Record<LocalAuditResult>& json_record(json::Tag<LocalAuditResult>) {
  using R = LocalAuditResult;
  static const json::Record<R> r{
      "LocalAuditResult",
      {
          json::required<&R::success>("success"),
          json::required<&R::message>("message"),
          json::required<&R::target_dir>("targetDir"),
          json::required<&R::packages_copied>("packagesCopied"),
          json::optional<&R::arp_file>("arpFile"),
          json::required<&R::commands_executed>("commandsExecuted"),
          json::required<&R::poa_applied>("poaApplied"),
          json::optional<&R::results_file>("resultsFile"),
      },
  };
  return r;
}

const json::Record<ErrorReportResult>& json_record(json::Tag<ErrorReportResult>) {
  using R = ErrorReportResult;
  static const json::Record<R> r{
      "ErrorReportResult",
      {
          json::required<&R::success>("success"),
          json::required<&R::path>("path"),
          json::required<&R::entry_count>("entryCount"),
          json::optional<&R::covers_from>("coversFrom"),
          json::optional<&R::covers_to>("coversTo"),
          json::required<&R::message>("message"),
      },
  };
  return r;
}

std::string command_results_to_json(const std::vector<CommandResult>& results) {
  return json::to_text(results, json::Style::Indented);
}

std::string LocalAuditResult::to_response_json() const { return json::to_text(*this); }

json::Value LocalAuditResult::to_json_value() const { return json::to_value(*this); }

ErrorReportResult ErrorReportResult::failed(std::string message) {
  // Only the message is set below. The rest of the answer comes from the struct's member defaults,
  // so changing a default there changes what a failure reports.
  ErrorReportResult out;
  out.message = std::move(message);
  return out;
}

std::string ErrorReportResult::to_response_json() const { return json::to_text(*this); }

}  // namespace lpfr
