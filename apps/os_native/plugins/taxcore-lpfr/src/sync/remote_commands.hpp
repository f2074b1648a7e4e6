// TaxCore's remote commands: applying one command (`command_handlers::execute_command`), the
// once-only bookkeeping in `executed_commands`, the processing of a received list with its reports to
// TaxCore, and the poll that reports the device online and processes what comes back.
//
// Once-only: a command id with a successful row is never applied again, whichever path brings it
// (online, media, interface). The check, the application and the record of one command id run under
// one process-wide per-id lock, so the same command arriving by two paths at once is applied once.
// Commands are taken only for the card's own UID (ASCII letters compared without regard to case).
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "models/taxcore_commands.hpp"

namespace lpfr {

class ProcessorState;
class Smartcard;
class TaxcoreLpfr;

enum class TaxcoreCommandType : std::uint32_t {
  TaxRates = 0,
  TimeServer = 1,
  VerificationUrl = 2,
  TaxCorePublicKey = 4,
  EndAudit = 5,
  ConfigurationUpdate = 7,
  SecureElementDirective = 8,
};

// What applying one command gave. `executed_at` is the system's UTC time when the outcome was made,
// in the store's form ("+00:00", 0, 3, 6 or 9 fraction digits).
struct CommandOutcome {
  std::string command_id;
  std::string message;
  std::string executed_at;
  bool success = false;

  friend bool operator==(const CommandOutcome&, const CommandOutcome&) = default;
};

// A verification URL base goes into every receipt's QR code: only an absolute "https" URL with a
// host name or address (and at most a port) and no blank, control character or user part is taken.
[[nodiscard]] bool is_acceptable_verification_url(std::string_view url);

// The type-8 handler: the payload trimmed of white space, decoded as strict Base64 and forwarded to
// the secure element. Blocking (one APDU at most).
[[nodiscard]] Result<CommandOutcome> apply_directive_command(const Command& command, Smartcard& sc);

namespace command_handlers {

// Applies exactly one command; no once-only check, no record, no report. An error means the command
// was not handled at all (a type without a handler, an undecodable directive, a card failure); an
// outcome with success false means it was understood but did not take effect.
[[nodiscard]] boost::asio::awaitable<Result<CommandOutcome>> execute_command(Command command,
                                                                             std::shared_ptr<ProcessorState> state,
                                                                             std::shared_ptr<Smartcard> sc);

}  // namespace command_handlers

// One command through the once-only record.
struct CommandRun {
  enum class Kind {
    Applied,          // run now; `applied` and `executed_at` (the SDC time recorded) tell how
    AlreadyExecuted,  // a successful earlier run; nothing applied; `executed_at` is the stored time
    OtherUid,         // addressed to another secure element; nothing applied or recorded
  };
  Kind kind = Kind::Applied;
  Result<CommandOutcome> applied;
  std::string executed_at;
  // The record write failed: the command is not protected against a second run.
  std::optional<LpfrError> record_error;

  // Applied with an outcome of success true, or already executed.
  [[nodiscard]] bool done() const;
};

// What to do when the once-only check itself fails.
enum class CheckFailure { RunAnyway, Fail };

// Under the command id's lock: the UID filter, the check, the application and the record with
// `source` ("online", "media", "interface"; whole-second SDC time). Fails only when the check fails
// and `on_check_failure` is Fail.
[[nodiscard]] boost::asio::awaitable<Result<CommandRun>> run_command_once(
    std::shared_ptr<ProcessorState> state, std::shared_ptr<Smartcard> sc, Command command, std::string source,
    CheckFailure on_check_failure = CheckFailure::RunAnyway);

// Where the outcomes are reported; obtained when first needed when not given.
struct TaxcoreReportTarget {
  std::string api_url;
  std::string token;
};

struct CommandBatchResult {
  std::vector<CommandOutcome> outcomes;  // one per command, in list order
  bool proof_of_audit_applied = false;   // a type-5 command succeeded in this run
};

// The list in order: check, execute, record, log, report, one command after the other. Outcomes are
// reported to TaxCore unless `source` is "media"; a command for another UID is not reported. Never
// fails: every problem of one command is logged and counted. Log target "lpfr::taxcore".
[[nodiscard]] boost::asio::awaitable<CommandBatchResult> process_command_batch(
    std::shared_ptr<TaxcoreLpfr> lpfr, std::vector<Command> commands, std::string source,
    std::optional<TaxcoreReportTarget> report_to = std::nullopt);

// The same, giving the outcomes only. `source` must outlive the call (a literal in practice).
[[nodiscard]] boost::asio::awaitable<std::vector<CommandOutcome>> process_commands(std::shared_ptr<TaxcoreLpfr> lpfr,
                                                                                  std::vector<Command> commands,
                                                                                  std::string_view source);

// Reports the device online and processes the commands TaxCore answers with (source "online"): true
// when a proof of audit was applied. Errors: the token's, SmartcardError "API URL not available.
// Please connect first.", the online report's.
[[nodiscard]] boost::asio::awaitable<Result<bool>> poll_commands(std::shared_ptr<TaxcoreLpfr> lpfr);

}  // namespace lpfr
