/*
 * Applies a proof of audit to the secure element and brings the store and the audit package files
 * in line with the result. apply_proof_of_audit notes the proof and the card's sum in the store,
 * sends End Audit, completes the audit cycle and then removes the covered packages. The note has
 * to precede the card call, because the card refuses a proof it has already taken, and after a
 * restart the note helps to tell that refusal from a real one. Blocking card, store and file work
 * goes through run_blocking. Once the card has accepted, later failures are logged and do not
 * change the verdict.
 */
#include "smartcard/proof_of_audit.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "database/database.hpp"
#include "smartcard/apdu.hpp"
#include "smartcard/smartcard.hpp"
#include "state/processor_state.hpp"
#include "codec/base64.hpp"
#include "utils/blocking.hpp"
#include "codec/hex.hpp"
#include "utils/log.hpp"
#include "codec/parse_int.hpp"
#include "utils/paths.hpp"

namespace lpfr {
namespace {

namespace fs = std::filesystem;

const std::shared_ptr<spdlog::logger>& audit_log() {
  static const auto log = named_logger("lpfr::audit");
  return log;
}

// Header, then the data length as three bytes (extended Lc), most significant first; no Le.
std::string extended_apdu(std::uint8_t ins, bool crc_form, std::span<const std::uint8_t> data) {
  // A 256-byte proof gives the header 88 20 04 00 and the length 00 01 00; a 260-byte one gives 88
  // 20 01 02 and 00 01 04.
  return apdu::Command{0x88,
                       ins,
                       static_cast<std::uint8_t>(crc_form ? 0x01 : 0x04),
                       static_cast<std::uint8_t>(crc_form ? 0x02 : 0x00),
                       std::vector<std::uint8_t>(data.begin(), data.end()),
                       std::nullopt,
                       apdu::LengthForm::Extended}
      .hex();
}

// Shared by the cycle completion and the package cleanup, so both report a closed store alike.
LpfrError store_not_open() { return LpfrError::database("The store is not open"); }

}  // namespace

// The size alone picks the form: 260 is 256 bytes plus a 4-byte CRC. Any other size gets the plain
// form without complaint, so the length must be checked first, as end_audit does.
std::string end_audit_apdu(std::span<const std::uint8_t> proof) {
  return extended_apdu(0x20, proof.size() == 260, proof);
}

// Here 516, which is 512 plus 4, selects the CRC form; forward_directive checks the length
// beforehand.
std::string directive_apdu(std::span<const std::uint8_t> directive) {
  return extended_apdu(0x40, directive.size() == 516, directive);
}

bool card_accepted(std::string_view answer) { return apdu::Response(answer).ok(); }

// Has two kinds of failure, and callers must test both. Undecodable Base64 and a failed
// transmission come back as errors; a wrong type, a wrong length and a refusal by the card come
// back as a CommandExecutionResult whose message says why.
Result<CommandExecutionResult> end_audit(Smartcard& sc, const Command& command) {
  CommandExecutionResult out;
  out.command_id = command.command_id;
  if (command.type != 5) {
    out.message = fmt::format("Invalid command type: {} (expected 5 for End-Audit)", command.type);
    return out;
  }
  auto proof = decode_base64(command.payload);
  if (!proof) {
    return tl::unexpected(LpfrError::smartcard("Failed to decode Base64 payload: " + proof.error().display()));
  }
  if (proof->size() != 256 && proof->size() != 260) {
    out.message = fmt::format("Invalid payload length: {} bytes (expected 256 or 260 bytes)", proof->size());
    return out;
  }
  auto answer = sc.transmit_hex(end_audit_apdu(*proof));
  if (!answer) {
    return tl::unexpected(std::move(answer.error()));
  }
  out.success = card_accepted(*answer);
  out.message = out.success ? std::string("End audit verified successfully")
                            : "End audit verification failed. Status: " + *answer;
  return out;
}

// Unlike end_audit, a refusal by the card is an error here, so success means that the card
// accepted the directive.
Result<void> forward_directive(Smartcard& sc, std::span<const std::uint8_t> directive) {
  audit_log()->info("Forwarding secure element directive ({} bytes)", directive.size());
  if (directive.size() != 512 && directive.size() != 516) {
    return tl::unexpected(LpfrError::smartcard(
        fmt::format("Invalid directive length: {} bytes (expected 512, or 516 with CRC)", directive.size())));
  }
  auto answer = sc.transmit_hex(directive_apdu(directive));
  if (!answer) {
    return tl::unexpected(std::move(answer.error()));
  }
  if (!card_accepted(*answer)) {
    return tl::unexpected(LpfrError::smartcard("Forward directive failed. Status: " + *answer));
  }
  audit_log()->info("Forward directive completed successfully");
  return {};
}

namespace audit {
namespace {

// Guards g_hook, which may be set on one thread while a step is passed on another.
std::mutex g_hook_mutex;
ProofOfAuditHookForTesting g_hook;

// The app_settings key of the note written before End Audit.
constexpr std::string_view kProofNoteKey = "proof_of_audit_sent";

// A proof End Audit would send to the card: type 5 and Base64 of 256 or 260 bytes.
bool sendable(const Command& command) {
  // These tests repeat those of end_audit and must change with them: a proof that end_audit sends
  // but this function rejects would reach the card without a note.
  if (command.type != 5) {
    return false;
  }
  const auto proof = decode_base64(command.payload);
  return proof && (proof->size() == 256 || proof->size() == 260);
}

// Written down before a proof first goes to the card: the UID, the id of its latest cycle (0 for
// none), the card's sum then, the proof (Base64, no blanks) and the command id (the rest), separated
// by blanks.
struct ProofNote {
  // Must hold no blank, or the words after it would shift when the note is read back.
  std::string uid;
  std::int64_t cycle_id = 0;
  std::uint64_t sum = 0;
  // Compared as text, so the same bytes encoded differently count as another proof.
  std::string payload;
  std::string command_id;
};

// A note that is absent, too short or has an unreadable number yields nothing, which callers treat
// as no earlier run.
std::optional<ProofNote> read_note(const Database& db) {
  const auto text = setting_or_none(db.get_setting(kProofNoteKey));
  if (!text) {
    return std::nullopt;
  }
  std::vector<std::string_view> words;
  std::string_view rest = *text;
  // Four words are cut off and the rest is the command id, which may itself hold blanks: "U1 7
  // 1500 QUJD cmd 9" gives cycle 7, sum 1500, payload "QUJD" and id "cmd 9". The views point into
  // text and are copied into strings on return.
  while (words.size() < 4) {
    const auto blank = rest.find(' ');
    if (blank == std::string_view::npos) {
      return std::nullopt;
    }
    words.push_back(rest.substr(0, blank));
    rest.remove_prefix(blank + 1);
  }
  const auto cycle_id = parse_int<std::int64_t>(words[1]);
  const auto sum = parse_int<std::uint64_t>(words[2]);
  if (!cycle_id || !sum) {
    return std::nullopt;
  }
  return ProofNote{std::string(words[0]), *cycle_id, *sum, std::string(words[3]), std::string(rest)};
}

bool same_proof(const std::optional<ProofNote>& note, std::string_view uid, std::int64_t cycle_id,
                const Command& command) {
  // The sum is left out on purpose of the comparison: it is what may have changed since the note
  // was written.
  return note && note->uid == uid && note->cycle_id == cycle_id && note->payload == command.payload &&
         note->command_id == command.command_id;
}

std::int64_t latest_cycle_id(const std::optional<AuditCycle>& cycle) { return cycle ? cycle->id : 0; }

// The note for this command and the UID's latest cycle, unless an earlier run left it already (then
// true): the earliest sum is the one a reset is measured against.
Result<bool> note_proof(Smartcard& sc, const Database& db, const Command& command, const std::string& uid) {
  auto latest = db.get_latest_audit_cycle(uid);
  if (!latest) {
    return tl::unexpected(std::move(latest.error()));
  }
  const std::int64_t cycle_id = latest_cycle_id(*latest);
  // Returns before the card is read or the note rewritten. After a reset, a fresh note would hold
  // the lowered sum and hide the drop that applied_before looks for.
  if (same_proof(read_note(db), uid, cycle_id, command)) {
    return true;
  }
  auto amounts = sc.amount_status();
  if (!amounts) {
    return tl::unexpected(std::move(amounts.error()));
  }
  // There is one key for all proofs, so a new command or cycle replaces the previous note.
  auto noted = db.set_setting(
      kProofNoteKey, fmt::format("{} {} {} {} {}", uid, cycle_id, amounts->sum, command.payload, command.command_id));
  if (!noted) {
    return tl::unexpected(std::move(noted.error()));
  }
  return false;
}

// Whether the card took this command's proof in an earlier run (it refuses a proof the second time):
// the note names the command and the UID's latest cycle, and that cycle was completed with the proof
// or is still open while the card's sum has fallen below the noted one, which only End Audit does.
bool applied_before(Smartcard& sc, const Database& db, const Command& command, const std::string& uid) {
  // Every doubt, such as a failed query, no cycle or a note for something else, answers false, so
  // the card's refusal stands.
  auto latest = db.get_latest_audit_cycle(uid);
  if (!latest || !*latest) {
    return false;
  }
  const AuditCycle& cycle = **latest;
  const auto note = read_note(db);
  if (!same_proof(note, uid, cycle.id, command)) {
    return false;
  }
  if (cycle.status == "completed") {
    return cycle.poa == command.payload;
  }
  if (cycle.status != "open") {
    return false;
  }
  auto amounts = sc.amount_status();
  // Strictly below: with 1500 noted, a sum of 200 now means the proof was taken, while 1500 or
  // more does not. A failed reading also gives false.
  return amounts && amounts->sum < note->sum;
}

}  // namespace

std::string_view proof_of_audit_step_name(ProofOfAuditStep step) {
  // Without a default label, compilers can warn when a new step has no name here.
  switch (step) {
    case ProofOfAuditStep::ProofNoted:
      return "ProofNoted";
    case ProofOfAuditStep::EndAuditAccepted:
      return "EndAuditAccepted";
    case ProofOfAuditStep::CycleCompleted:
      return "CycleCompleted";
    case ProofOfAuditStep::PackagesCleanedUp:
      return "PackagesCleanedUp";
    case ProofOfAuditStep::CommandRecorded:
      return "CommandRecorded";
  }
  return "?";
}

void set_proof_of_audit_hook_for_testing(ProofOfAuditHookForTesting hook) {
  std::lock_guard lock(g_hook_mutex);
  g_hook = std::move(hook);
}

void pass_proof_of_audit_hook(ProofOfAuditStep step) {
  ProofOfAuditHookForTesting hook;
  {
    // The hook is copied under the lock and called after its release, so a hook may replace itself
    // without a deadlock.
    std::lock_guard lock(g_hook_mutex);
    hook = g_hook;
  }
  if (hook) {
    hook(step);
  }
}

boost::asio::awaitable<Result<CommandExecutionResult>> apply_proof_of_audit(std::shared_ptr<ProcessorState> state,
                                                                            std::shared_ptr<Smartcard> sc,
                                                                            Command command) {
  // The card's own UID is preferred; the command's is used only when the card's identity is not
  // available. The lambdas below refer to uid and command in this coroutine's frame, which stays
  // alive while each is awaited.
  const auto identity = sc->taxpayer_info();
  const std::string uid = identity ? identity->uid : command.uid;
  const auto& db = state->database();
  // Without a store, or for a command end_audit would turn down by itself, no note is written;
  // end_audit still runs and supplies the message.
  const bool to_card = db && sendable(command);
  bool noted_earlier = false;  // by a run of this command that may have ended after End Audit
  if (to_card) {
    auto noting = [sc, db, &command, &uid]() { return note_proof(*sc, *db, command, uid); };
    auto running = run_blocking(std::move(noting));
    auto noted = co_await std::move(running);
    if (noted) {
      noted_earlier = *noted;
    } else {
      // The proof still goes to the card; only a crash right after its acceptance goes unrecognised.
      audit_log()->warn("Failed to note the proof of audit: {}", noted.error().display());
    }
  }
  pass_proof_of_audit_hook(ProofOfAuditStep::ProofNoted);

  auto send = [sc, &command]() { return end_audit(*sc, command); };
  auto verdict = co_await run_blocking(std::move(send));
  // A failed exchange ends here with the cycle and the packages untouched. Any note stays in the
  // store for the next run of the command.
  if (!verdict) {
    co_return verdict;
  }
  // Only a note from an earlier run can explain a refusal. Say run 1 writes the note, the card
  // accepts and the process ends. Run 2 finds the note and is refused, sees the lowered sum and
  // carries on as if accepted, so that the cycle still gets completed.
  if (!verdict->success && noted_earlier) {
    auto checking = [sc, db, &command, &uid]() { return applied_before(*sc, *db, command, uid); };
    auto running = run_blocking(std::move(checking));
    if (co_await std::move(running)) {
      audit_log()->info("Proof of audit already applied to the secure element before a restart (now answered: {})",
                        verdict->message);
      verdict->success = true;
      verdict->message = "End audit verified successfully";
    }
  }
  if (!verdict->success) {
    audit_log()->warn("Proof of audit refused: {}", verdict->message);
    co_return verdict;
  }
  audit_log()->info("Proof of audit applied to the secure element");
  pass_proof_of_audit_hook(ProofOfAuditStep::EndAuditAccepted);

  // Starts as an error, so a missing store takes the same logging path as a failed update.
  Result<std::int64_t> closed = tl::unexpected(store_not_open());
  if (db) {
    auto close = [db, &command, &uid]() { return db->complete_audit_cycle(command.payload, db->now_text(), uid); };
    closed = co_await run_blocking(std::move(close));
  }
  if (!closed) {
    audit_log()->warn("Failed to complete audit cycle: {}", closed.error().display());
  } else if (*closed > 0) {
    audit_log()->info("Audit cycle completed for UID {}", uid);
  } else {
    audit_log()->warn("No open audit cycle to complete for UID {}", uid);
  }
  pass_proof_of_audit_hook(ProofOfAuditStep::CycleCompleted);

  // Must follow the completion above: the cleanup removes files only when the UID's latest cycle
  // has the status "completed".
  auto cleanup = local_audit::cleanup_audited_packages(state, sc, uid);
  auto cleaned = co_await std::move(cleanup);
  if (!cleaned) {
    audit_log()->warn("Failed to clean up packages: {}", cleaned.error().display());
  }
  pass_proof_of_audit_hook(ProofOfAuditStep::PackagesCleanedUp);
  co_return verdict;
}

}  // namespace audit

namespace local_audit {

Result<std::uint64_t> cleanup_audited_packages_blocking(const ProcessorState& state, const Smartcard& sc,
                                                        std::string_view uid) {
  const auto& db = state.database();
  if (!db) {
    return tl::unexpected(store_not_open());
  }
  auto cycle = db->get_latest_audit_cycle(uid);
  if (!cycle) {
    return tl::unexpected(std::move(cycle.error()));
  }
  // Without a completed cycle and its last invoice number there is no bound to delete by, so
  // nothing is removed and the count is 0.
  if (!*cycle || (*cycle)->status != "completed" || !(*cycle)->last_invoice_number_before_start) {
    return std::uint64_t{0};
  }
  std::string_view last = *(*cycle)->last_invoice_number_before_start;
  // Only the part after the last dash is the number: "AB-CD-1234" gives 1234. Text without a dash
  // is parsed whole, and text that is no number ends the cleanup with 0.
  if (const auto dash = last.rfind('-'); dash != std::string_view::npos) {
    last.remove_prefix(dash + 1);
  }
  const auto bound = parse_int<std::uint64_t>(last);
  if (!bound) {
    return std::uint64_t{0};
  }
  auto paths = state.paths(sc.current_uid());
  std::error_code ec;
  if (!paths || !fs::is_directory(paths->audit_packages_dir, ec)) {
    return std::uint64_t{0};
  }
  fs::directory_iterator it(paths->audit_packages_dir, ec);
  if (ec) {
    return tl::unexpected(LpfrError(IoFailure{ec, "listing " + path_text(paths->audit_packages_dir)}));
  }
  std::uint64_t removed = 0;
  // The increment reports through ec instead of throwing. An error midway ends the loop, and the
  // files removed so far are still counted and returned.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const auto file = match_audit_file_entry(uid, *it);
    // The bound is inclusive: with 1234, file 1234 is removed and 1235 is kept. Entries that do
    // not match this UID are skipped.
    if (!file || file->number > *bound) {
      continue;
    }
    // Kept apart from ec, which would otherwise end the whole listing when a single file cannot be
    // removed.
    std::error_code rm;
    if (!fs::remove(file->path, rm) || rm) {
      continue;  // not counted, its row untouched
    }
    (void)db->mark_package_audited(path_text(file->path.filename()));
    ++removed;
  }
  if (removed > 0) {
    audit_log()->info("Cleaned up {} audited package file(s) after POA", removed);
  }
  return removed;
}

boost::asio::awaitable<Result<std::uint64_t>> cleanup_audited_packages(std::shared_ptr<ProcessorState> state,
                                                                       std::shared_ptr<Smartcard> sc, std::string uid) {
  // uid is a by-value parameter and lives in the coroutine frame until the awaited work is done,
  // so capturing it by reference holds.
  auto body = [state, sc, &uid]() { return cleanup_audited_packages_blocking(*state, *sc, uid); };
  auto removed = co_await run_blocking(std::move(body));
  co_return removed;
}

}  // namespace local_audit

}  // namespace lpfr
