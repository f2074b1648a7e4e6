/*
 * Takes remote commands from receipt to report: filters them by card UID, skips those already
 * executed, applies the rest by type, records the result and tells TaxCore. A list enters through
 * `process_command_batch`, which passes each command to `run_command_once`; that one holds the
 * per-id lock around the check, the call to `command_handlers::execute_command` and the record.
 * The type handlers turn a bad payload or a failed store write into an outcome with success false,
 * so the batch can go on to the next command. Store statements run through `run_blocking`, with
 * the coroutine frame keeping their arguments alive.
 */
#include "sync/remote_commands.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <chrono>
#include <utility>

#include "processor/fiscal_processor.hpp"
#include "models/tax_rates.hpp"
#include "models/taxcore_records.hpp"
#include "smartcard/proof_of_audit.hpp"
#include "smartcard/smartcard.hpp"
#include "state/processor_state.hpp"
#include "taxcore/taxcore_api.hpp"
#include "taxcore/taxcore_call.hpp"
#include "codec/base64.hpp"
#include "utils/blocking.hpp"
#include "utils/identity.hpp"
#include "utils/keyed_lock.hpp"
#include "utils/log.hpp"
#include "utils/sdc_time.hpp"
#include "codec/time_text.hpp"

namespace lpfr {
namespace {

const std::shared_ptr<spdlog::logger>& taxcore_log() {
  static const auto log = named_logger("lpfr::taxcore");
  return log;
}

const std::shared_ptr<spdlog::logger>& card_log() {
  static const auto log = named_logger("lpfr::card");
  return log;
}

// One permit per command id, for every path that applies commands.
KeyedAsyncLock& command_lock() {
  static KeyedAsyncLock lock;
  return lock;
}

// Reads the system clock, not the SDC clock. The time stored with the command record is a
// different one, taken from `sdc_time()` in `run_command_once`.
std::string system_now_text() { return format_store_utc(Timestamp::from_sys(std::chrono::system_clock::now())); }

CommandOutcome outcome(const Command& c, bool success, std::string message) {
  return CommandOutcome{c.command_id, std::move(message), system_now_text(), success};
}

LpfrError store_not_open() { return LpfrError::database("The store is not open"); }

// Length in bytes of the Unicode white space character that starts `s` (UTF-8), or 0.
std::size_t white_space_at(std::string_view s) {
  if (s.empty()) {
    return 0;
  }
  const auto b = static_cast<unsigned char>(s[0]);
  // Besides the space this takes 0x09 to 0x0D: tab, line feed, vertical tab, form feed and
  // carriage return.
  if (b == ' ' || (b >= 0x09 && b <= 0x0D)) {
    return 1;
  }
  // U+0085 (next line) and U+00A0 (no-break space), both encoded in UTF-8 with the lead byte 0xC2.
  if (s.size() >= 2 && b == 0xC2 && (static_cast<unsigned char>(s[1]) == 0x85 || static_cast<unsigned char>(s[1]) == 0xA0)) {
    return 2;
  }
  if (s.size() >= 3) {
    const auto b1 = static_cast<unsigned char>(s[1]);
    const auto b2 = static_cast<unsigned char>(s[2]);
    if ((b == 0xE1 && b1 == 0x9A && b2 == 0x80) ||                                        // U+1680
        (b == 0xE2 && b1 == 0x80 && (b2 <= 0x8A || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF)) ||  // U+2000-200A, 2028, 2029, 202F
        (b == 0xE2 && b1 == 0x81 && b2 == 0x9F) ||                                        // U+205F
        (b == 0xE3 && b1 == 0x80 && b2 == 0x80)) {                                        // U+3000
      return 3;
    }
  }
  return 0;
}

std::size_t white_space_before(std::string_view s) {
  // Tries the last one, two and three bytes, and accepts a length only when the character starting
  // there fills it exactly. For a text ending in E3 80 80 the lengths 1 and 2 start on a
  // continuation byte and give 0, and length 3 matches. For a text ending in " x" length 2 finds
  // the space but gets 1 back, so nothing is cut.
  for (const std::size_t n : {std::size_t{1}, std::size_t{2}, std::size_t{3}}) {
    if (s.size() >= n && white_space_at(s.substr(s.size() - n)) == n) {
      return n;
    }
  }
  return 0;
}

std::string_view trim_unicode_white_space(std::string_view s) {
  // The loop ends when the length found is 0, which an empty view also gives, so a text of nothing
  // but white space comes out empty.
  while (const std::size_t n = white_space_at(s)) {
    s.remove_prefix(n);
  }
  while (const std::size_t n = white_space_before(s)) {
    s.remove_suffix(n);
  }
  return s;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Lowers A to Z by hand so that the result does not depend on the locale; other bytes must
    // match exactly.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) {
      return false;
    }
  }
  return true;
}

bool host_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// ---- The handlers of the command types

Result<CommandOutcome> tax_rates_command(const Command& c, const Database& db) {
  taxcore_log()->info("Processing tax rates update {}", c.command_id);
  auto groups = parse_tax_rate_groups_json(c.payload);
  if (!groups) {
    return outcome(c, false, "Failed to parse tax rates JSON: " + groups.error().display());
  }
  // An empty list is refused before anything is stored, so the rates already in the store are
  // kept. It also makes the `front()` below valid.
  if (groups->empty()) {
    return outcome(c, false, "No tax rates found in payload");
  }
  const TaxRateGroup* current = select_current_tax_rate_group(*groups);
  // When no group is selected as current, the first of the list stands in, so a non-empty payload
  // still gives a current group.
  if (current == nullptr) {
    current = &groups->front();
  }
  card_log()->info("tax rates: {} group(s), current is group {} valid from {}", groups->size(), current->group_id,
                   current->valid_from);
  // Counted before the list is moved into `rates`, since the messages after the store write still
  // need the number.
  const std::size_t n = groups->size();
  TaxRates rates{*current, std::move(*groups)};
  if (auto stored = db.store_tax_rates(c.uid, rates); !stored) {
    return outcome(c, false, "Failed to store tax rates: " + stored.error().display());
  }
  taxcore_log()->info("Tax rates stored ({} groups)", n);
  return outcome(c, true, fmt::format("Tax rates updated successfully ({} groups)", n));
}

// Everything of type 1 but the re-synchronisation, which the caller starts.
Result<CommandOutcome> time_server_command(const Command& c, SdcTime& clock, const Database& db, bool& resync) {
  // The running clock takes the server first and the setting is saved afterwards. From here on the
  // value returned by `set_server` is used, not the raw payload.
  auto server = clock.set_server(c.payload);
  if (!server) {
    return outcome(c, false, server.error());
  }
  // A failed save is only a warning: the server is already in use by the running clock, so the
  // command still counts as successful.
  if (auto saved = db.set_setting("ntp_server", *server); !saved) {
    taxcore_log()->warn("NTP server {} applied but not saved: {}", *server, saved.error().display());
  }
  card_log()->info("Time server set by TaxCore: {}", *server);
  // Set only once the server has been accepted, so a refused payload starts no re-synchronisation.
  resync = true;
  return outcome(c, true, "Time server set to " + *server);
}

Result<CommandOutcome> verification_url_command(const Command& c, const Database& db) {
  taxcore_log()->info("Processing verification URL update {}", c.command_id);
  // The check comes before the write, so a refused URL leaves the stored one untouched.
  if (!is_acceptable_verification_url(c.payload)) {
    return outcome(c, false,
                   "Verification URL refused (an absolute https URL with a host is required): " + c.payload);
  }
  if (auto stored = db.store_verification_url(c.uid, c.payload); !stored) {
    return outcome(c, false, "Failed to store verification URL: " + stored.error().display());
  }
  return outcome(c, true, "Verification URL updated to: " + c.payload);
}

Result<CommandOutcome> configuration_command(const Command& c, const Database& db) {
  taxcore_log()->info("Processing configuration update {}", c.command_id);
  auto config = parse_configuration_json(c.payload);
  if (!config) {
    return outcome(c, false, "Failed to parse configuration JSON: " + config.error().display());
  }
  if (auto stored = db.store_configuration(c.uid, *config); !stored) {
    return outcome(c, false, "Failed to store configuration: " + stored.error().display());
  }
  taxcore_log()->info("Configuration stored");
  return outcome(c, true, "Configuration updated successfully");
}

}  // namespace

// Works from the outside in: scheme, forbidden bytes, authority, then host and port. Path, query
// and fragment are held only to the byte check.
bool is_acceptable_verification_url(std::string_view url) {
  constexpr std::string_view kScheme = "https://";
  if (url.size() <= kScheme.size() || !ascii_iequals(url.substr(0, kScheme.size()), kScheme)) {
    return false;
  }
  for (const char ch : url) {
    // The cast matters where `char` is signed: bytes above 0x7F would be negative there and fall
    // under the `<= 0x20` test. With it, UTF-8 bytes pass here, and the host check below refuses
    // them in the host.
    const auto b = static_cast<unsigned char>(ch);
    // The backslash is refused because some URL parsers read it as a slash and would end the host
    // at another place than this function does.
    if (b <= 0x20 || b == 0x7F || ch == '\\') {
      return false;
    }
  }
  std::string_view rest = url.substr(kScheme.size());
  // The authority ends at the first slash, question mark or hash, or at the end of the text when
  // there is none. An "@" later in the path or query is therefore allowed.
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.find('@') != std::string_view::npos) {
    return false;
  }
  std::string_view host = authority;
  std::string_view port;
  // A bracketed address holds colons itself, so the port is looked for only after the closing
  // bracket. "[::1]:8443" has its bracket at index 4, which gives the address "::1" and the port
  // part ":8443". "[]" has it at index 1 and is refused.
  if (host.starts_with('[')) {
    const auto close = host.find(']');
    if (close == std::string_view::npos || close == 1) {
      return false;
    }
    for (const char ch : host.substr(1, close - 1)) {
      if (!(host_char(ch) || ch == ':') || ch == '-') {
        return false;
      }
    }
    port = host.substr(close + 1);
    // After the bracket only a port may follow; "[::1]x" ends here.
    if (!port.empty() && !port.starts_with(':')) {
      return false;
    }
  } else {
    // Splits at the first colon. "a.example:80:90" gives the port part ":80:90", and the digit
    // check below refuses its second colon.
    const auto colon = host.find(':');
    if (colon != std::string_view::npos) {
      port = host.substr(colon);
      host = host.substr(0, colon);
    }
    if (host.empty() || host.front() == '.' || host.front() == '-') {
      return false;
    }
    for (const char ch : host) {
      if (!host_char(ch)) {
        return false;
      }
    }
  }
  // `port` still carries its colon here, so an empty view means that no port was given, while a
  // lone ":" becomes empty after the removal and is refused. One to five digits are accepted.
  if (!port.empty()) {
    port.remove_prefix(1);
    if (port.empty() || port.size() > 5) {
      return false;
    }
    for (const char ch : port) {
      if (ch < '0' || ch > '9') {
        return false;
      }
    }
  }
  return true;
}

Result<CommandOutcome> apply_directive_command(const Command& command, Smartcard& sc) {
  auto bytes = decode_base64(trim_unicode_white_space(command.payload));
  // A payload that does not decode returns before the card is used.
  if (!bytes) {
    return tl::unexpected(LpfrError::smartcard("Failed to decode Base64 payload: " + bytes.error().display()));
  }
  if (auto sent = forward_directive(sc, *bytes); !sent) {
    return tl::unexpected(std::move(sent.error()));
  }
  return outcome(command, true, "Directive applied by the secure element");
}

namespace command_handlers {

// The command is taken by value and so lives in the coroutine frame. That lets the bodies given to
// `run_blocking` capture it by reference: the frame waits at the `co_await` until they have
// returned.
boost::asio::awaitable<Result<CommandOutcome>> execute_command(Command command, std::shared_ptr<ProcessorState> state,
                                                               std::shared_ptr<Smartcard> sc) {
  const std::uint32_t type = command.type;
  if (type == 5) {
    auto apply = audit::apply_proof_of_audit(state, sc, command);
    auto r = co_await std::move(apply);
    if (!r) {
      co_return tl::unexpected(std::move(r.error()));
    }
    co_return outcome(command, r->success, std::move(r->message));
  }
  if (type == 8) {
    auto body = [sc, &command]() { return apply_directive_command(command, *sc); };
    auto r = co_await run_blocking(std::move(body));
    co_return r;
  }
  // Answered with success and without touching the store, so the command is recorded as done and
  // does not count as a failure.
  if (type == 4) {
    taxcore_log()->info("Command {} is the deprecated TaxCorePublicKey; nothing to apply", command.command_id);
    co_return outcome(command, true, "TaxCorePublicKey is deprecated; the key comes from the secure element");
  }
  // Stands before the store check, so an unknown type is named as such even when the store is
  // closed. It also leaves type 7 as the only one that can reach the `default` of the switch
  // below.
  if (type != 0 && type != 1 && type != 2 && type != 7) {
    co_return tl::unexpected(LpfrError::smartcard(fmt::format("Unknown command type: {}", type)));
  }
  const auto& db = state->database();
  if (!db) {
    co_return tl::unexpected(store_not_open());
  }
  if (type == 1) {
    bool resync = false;
    auto clock = state->sdc_time();
    auto body = [clock, db, &command, &resync]() { return time_server_command(command, *clock, *db, resync); };
    auto r = co_await run_blocking(std::move(body));
    // `resync` was written by the body on the blocking pool and is read only after that body has
    // finished. The re-synchronisation runs detached, so the outcome of the command neither waits
    // for it nor depends on it.
    if (resync) {
      auto ex = co_await boost::asio::this_coro::executor;
      boost::asio::co_spawn(ex, resync_sdc_time(clock), boost::asio::detached);
    }
    co_return r;
  }
  // The store blocks: the statements run on the blocking pool.
  auto body = [db, &command, type]() -> Result<CommandOutcome> {
    switch (type) {
      case 0: return tax_rates_command(command, *db);
      case 2: return verification_url_command(command, *db);
      default: return configuration_command(command, *db);
    }
  };
  auto r = co_await run_blocking(std::move(body));
  co_return r;
}

}  // namespace command_handlers

bool CommandRun::done() const {
  // `applied` is tested before it is dereferenced because it may hold an error, which counts as
  // not done.
  return kind == Kind::AlreadyExecuted || (kind == Kind::Applied && applied && applied->success);
}

boost::asio::awaitable<Result<CommandRun>> run_command_once(std::shared_ptr<ProcessorState> state,
                                                            std::shared_ptr<Smartcard> sc, Command command,
                                                            std::string source, CheckFailure on_check_failure) {
  CommandRun run;
  const auto identity = sc->taxpayer_info();
  // The UID from the taxpayer data comes first; `current_uid()` is asked only when there is none.
  const std::optional<std::string> card_uid = identity ? std::optional<std::string>(identity->uid) : sc->current_uid();
  // Without a known card UID a command is treated like one for another card: it is neither applied
  // nor recorded. This comes back as an ordinary run with Kind::OtherUid, not as an error.
  if (!card_uid || !uid_matches(command.uid, *card_uid)) {
    run.kind = CommandRun::Kind::OtherUid;
    run.applied = outcome(command, false,
                          fmt::format("Command is for UID {}, not for this secure element ({})", command.uid,
                                      card_uid.value_or("none connected")));
    co_return run;
  }
  const auto& db = state->database();
  // Held until the function returns. A second path bringing the same id waits here, and its check
  // then sees the record written by the first.
  auto guard = co_await command_lock().lock(command.command_id);

  // Starts as an error, so a closed store counts as a failed check and `on_check_failure` decides
  // what follows.
  Result<std::optional<std::string>> earlier = tl::unexpected(store_not_open());
  if (db) {
    auto check = [db, &command]() { return db->get_command_executed_at(command.command_id); };
    earlier = co_await run_blocking(std::move(check));
  }
  if (!earlier && on_check_failure == CheckFailure::Fail) {
    co_return tl::unexpected(std::move(earlier.error()));
  }
  // The first test says that the check worked, the second that it found an earlier run. After a
  // failed check with RunAnyway both are skipped and the command is executed.
  if (earlier && *earlier) {
    run.kind = CommandRun::Kind::AlreadyExecuted;
    run.executed_at = **earlier;
    run.applied = outcome(command, true, "Command already executed at " + run.executed_at);
    co_return run;
  }

  auto execute = command_handlers::execute_command(command, state, sc);
  run.applied = co_await std::move(execute);
  // False for an error as well as for an outcome that did not take effect. Both are recorded below
  // with success false.
  const bool success = run.applied && run.applied->success;
  // Whole seconds of the SDC clock; reading it also makes it the clock's last issued time.
  run.executed_at = format_store_utc(Timestamp{state->sdc_time()->now().seconds, 0});
  Result<void> recorded = tl::unexpected(store_not_open());
  if (db) {
    auto record = [db, &command, &run, &source, success]() {
      return db->record_executed_command(command.command_id, command.uid, command.type, success, run.executed_at,
                                         source);
    };
    recorded = co_await run_blocking(std::move(record));
  }
  // The command has already been applied and cannot be taken back here, so a failed write is
  // handed to the caller beside the result and does not replace it.
  if (!recorded) {
    run.record_error = std::move(recorded.error());
  }
  if (command.type == static_cast<std::uint32_t>(TaxcoreCommandType::EndAudit)) {
    audit::pass_proof_of_audit_hook(audit::ProofOfAuditStep::CommandRecorded);
  }
  co_return run;
}

boost::asio::awaitable<CommandBatchResult> process_command_batch(std::shared_ptr<TaxcoreLpfr> lpfr,
                                                                std::vector<Command> commands, std::string source,
                                                                std::optional<TaxcoreReportTarget> report_to) {
  CommandBatchResult out;
  std::size_t done = 0;
  const auto sc = lpfr->smartcard();
  const auto state = lpfr->state();
  const bool report = source != "media";
  std::optional<LpfrError> report_unavailable;
  taxcore_log()->info("Received {} command(s) from TaxCore", commands.size());
  std::size_t number = 0;
  for (const Command& command : commands) {
    ++number;
    taxcore_log()->debug("Processing command {}: id {}, type {}", number, command.command_id, command.type);
    // Without card or state each command still gets a failed outcome of its own, which keeps the
    // outcomes one per command in list order. The card's error is named first when both are
    // missing.
    if (!sc || !state) {
      const std::string message = "Processing failed: " + (sc ? state.error() : sc.error()).display();
      taxcore_log()->warn("Command {} (type {}) failed: {}", command.command_id, command.type, message);
      out.outcomes.push_back(outcome(command, false, message));
      continue;
    }
    auto once = run_command_once(*state, *sc, command, source, CheckFailure::RunAnyway);
    auto run = co_await std::move(once);
    CommandOutcome result;
    // Kept apart from `result`, which is moved into the outcomes before the report is sent.
    bool reported_success = false;
    if (!run) {
      result = outcome(command, false, "Processing failed: " + run.error().display());
    } else if (run->kind == CommandRun::Kind::OtherUid) {
      taxcore_log()->warn("Command {} (type {}) not executed: {}", command.command_id, command.type,
                          run->applied->message);
      out.outcomes.push_back(std::move(*run->applied));
      // Skips the report and leaves `done` alone, so the command appears among the failed in the
      // closing log line.
      continue;
    } else if (run->kind == CommandRun::Kind::AlreadyExecuted) {
      taxcore_log()->info("Command {} already executed at {}; not running it again", command.command_id,
                          run->executed_at);
      ++done;
      result = std::move(*run->applied);
      // An earlier success is reported as success again, so TaxCore gets an answer for a command
      // it has sent a second time.
      reported_success = true;
    } else {
      result = run->applied ? std::move(*run->applied)
                            : outcome(command, false, "Processing failed: " + run->applied.error().display());
      if (run->record_error) {
        taxcore_log()->warn("Failed to record command {}: {}", command.command_id, run->record_error->display());
      }
      if (result.success) {
        ++done;
        if (command.type == 5) {
          // Set only when the proof was applied in this run; a type-5 command found already
          // executed leaves it false. `poll_commands` returns this flag.
          out.proof_of_audit_applied = true;
        }
        taxcore_log()->info("Command {} (type {}) executed", command.command_id, command.type);
      } else {
        taxcore_log()->warn("Command {} (type {}) failed: {}", command.command_id, command.type, result.message);
      }
      reported_success = result.success;
    }
    out.outcomes.push_back(std::move(result));
    if (!report) {
      continue;
    }
    // Runs at the first report that needs a target. A target found here serves the rest of the
    // list, and a failure is remembered too, so a batch of ten commands asks for the token once
    // and not ten times.
    if (!report_to && !report_unavailable) {
      auto fetch = lpfr->get_valid_token();
      auto token = co_await std::move(fetch);
      auto api = (*sc)->api_url();
      if (!token) {
        report_unavailable = std::move(token.error());
      } else if (!api) {
        report_unavailable = LpfrError::smartcard("API URL not available. Please connect first.");
      } else {
        report_to = TaxcoreReportTarget{*api, token->token};
      }
    }
    if (!report_to) {
      // `report_unavailable` holds a value here: with no target, the block above has set it for
      // this command or for an earlier one.
      taxcore_log()->warn("Failed to report result for command {}: {}", command.command_id,
                          report_unavailable->display());
      continue;
    }
    auto notify =
        taxcore_api::notify_command_processed(report_to->api_url, report_to->token, command.command_id, reported_success);
    // A failed report is only logged. The command keeps its outcome and its record, and the next
    // one follows.
    if (auto sent = co_await std::move(notify); !sent) {
      taxcore_log()->warn("Failed to report result for command {}: {}", command.command_id, sent.error().display());
    }
  }
  // Whatever is not in `done` counts as failed. Five commands, two applied, one already executed,
  // one for another UID and one refused, give "3 ok, 2 failed".
  taxcore_log()->info("Command processing complete: {} ok, {} failed", done, commands.size() - done);
  co_return out;
}

boost::asio::awaitable<std::vector<CommandOutcome>> process_commands(std::shared_ptr<TaxcoreLpfr> lpfr,
                                                                    std::vector<Command> commands,
                                                                    std::string_view source) {
  auto batch = process_command_batch(std::move(lpfr), std::move(commands), std::string(source));
  auto result = co_await std::move(batch);
  co_return std::move(result.outcomes);
}

boost::asio::awaitable<Result<bool>> poll_commands(std::shared_ptr<TaxcoreLpfr> lpfr) {
  auto opening = lpfr->taxcore_access({.no_api_url = "API URL not available. Please connect first."});
  auto access = co_await std::move(opening);
  if (!access) {
    co_return tl::unexpected(std::move(access.error()));
  }
  std::string used = access->token.token;
  // The online report doubles as the poll: its answer is the list of waiting commands.
  auto online = call_with_refresh(*lpfr, used, [url = access->api_url](const std::string& t) {
    return taxcore_api::notify_online_status(url, t, true);
  });
  auto commands = co_await std::move(online);
  if (!commands) {
    co_return tl::unexpected(std::move(commands.error()));
  }
  // Nothing to process, so the batch and its first and last log lines are skipped.
  if (commands->empty()) {
    co_return false;
  }
  // The list can be moved here, since the caller gets only the flag and not the commands.
  auto batch =
      process_command_batch(lpfr, std::move(*commands), "online", TaxcoreReportTarget{access->api_url, used});
  auto result = co_await std::move(batch);
  co_return result.proof_of_audit_applied;
}

}  // namespace lpfr
