/*
 * Carries commands to the secure element as hexadecimal APDU text and reads the verdict from the
 * status at the end of its answer. After an accepted proof of audit, the store's audit cycle is
 * closed and the package files which that audit covers are deleted. The order matters: the store
 * is touched only after the card accepts, and the cleanup looks for a cycle already marked
 * completed. Trouble in these later steps is logged and leaves the card's verdict unchanged.
 */
#include "proof_of_audit.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "smartcard/mod.hpp"
#include "utils/base64.hpp"
#include "utils/blocking.hpp"
#include "utils/hex.hpp"
#include "utils/log.hpp"
#include "utils/parse_int.hpp"
#include "utils/paths.hpp"

namespace lpfr {
namespace {

namespace fs = std::filesystem;

const std::shared_ptr<spdlog::logger>& audit_log() {
  static const auto log = named_logger("lpfr::audit");
  return log;
}

// Header, then the data length as three bytes, most significant first; no Le.
std::string extended_apdu(std::uint8_t ins, bool crc_form, std::span<const std::uint8_t> data) {
  // The zero after P1 and P2 marks the extended length form. A 260-byte proof is 0x0104 long, so
  // its command starts 88 20 01 02 00 01 04; with 256 bytes it starts 88 20 04 00 00 01 00.
  std::vector<std::uint8_t> apdu{0x88, ins, static_cast<std::uint8_t>(crc_form ? 0x01 : 0x04),
                                 static_cast<std::uint8_t>(crc_form ? 0x02 : 0x00), 0x00,
                                 static_cast<std::uint8_t>((data.size() >> 8) & 0xFF),
                                 static_cast<std::uint8_t>(data.size() & 0xFF)};
  apdu.insert(apdu.end(), data.begin(), data.end());
  return encode_hex_lower(apdu);
}

LpfrError store_not_open() { return LpfrError::database("The store is not open"); }

}  // namespace

const json::Record<CommandExecutionResult>& json_record(json::Tag<CommandExecutionResult>) {
  using R = CommandExecutionResult;
  // Built once on first use; the quoted names are the JSON keys, so changing one changes the
  // response that callers receive.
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

std::string end_audit_apdu(std::span<const std::uint8_t> proof) {
  // 260 bytes selects the CRC form and any other size the plain one, so end_audit checks the size
  // before calling this.
  return extended_apdu(0x20, proof.size() == 260, proof);
}

std::string directive_apdu(std::span<const std::uint8_t> directive) {
  // 516 bytes selects the CRC form, four more than the plain 512; forward_directive has already
  // refused other sizes.
  return extended_apdu(0x40, directive.size() == 516, directive);
}

// The answer is hexadecimal text whose last four digits are the status word, so data in front of
// "9000" does not matter.
bool card_accepted(std::string_view answer) { return answer.size() >= 4 && answer.ends_with("9000"); }

// A wrong command type, a wrong length or a refusal by the card comes back as a result with a
// message. Undecodable Base64 and a failed transmission come back as errors.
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
  // Checked on the decoded bytes, before anything is sent to the card.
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

Result<void> forward_directive(Smartcard& sc, std::span<const std::uint8_t> directive) {
  audit_log()->info("Forwarding secure element directive ({} bytes)", directive.size());
  // Unlike end_audit, this reports a wrong length and a refusal by the card as errors, since there
  // is no result object to carry a message.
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

boost::asio::awaitable<Result<CommandExecutionResult>> apply_proof_of_audit(std::shared_ptr<Smartcard> sc,
                                                                           Command command) {
  // `command` is a by-value parameter living in the coroutine frame, so the reference stays valid
  // while the call is awaited; `sc` is copied to keep the card object alive.
  auto send = [sc, &command]() { return end_audit(*sc, command); };
  auto verdict = co_await run_blocking(std::move(send));
  if (!verdict) {
    co_return verdict;
  }
  // A refused proof ends here, with the audit cycle still open and the package files in place.
  if (!verdict->success) {
    audit_log()->warn("Proof of audit refused: {}", verdict->message);
    co_return verdict;
  }
  audit_log()->info("Proof of audit applied to the secure element");

  const auto identity = sc->taxpayer_info();
  // The card's own UID is preferred; the one in the command serves only when the card gives no
  // identity.
  const std::string uid = identity ? identity->uid : command.uid;
  const auto& db = sc->database();
  // Starts as an error, so that a store that is not open takes the same warning path as a failed
  // update.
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

  // Runs whatever became of the close above. The cleanup reads the cycle's status itself and
  // removes nothing unless the latest one is completed.
  auto cleanup = local_audit::cleanup_audited_packages(sc, uid);
  auto cleaned = co_await std::move(cleanup);
  if (!cleaned) {
    audit_log()->warn("Failed to clean up packages: {}", cleaned.error().display());
  }
  // This is still the card's verdict; a store or cleanup failure shows only in the log.
  co_return verdict;
}

}  // namespace audit

namespace local_audit {

Result<std::uint64_t> cleanup_audited_packages_blocking(Smartcard& sc, std::string_view uid) {
  const auto& db = sc.database();
  if (!db) {
    return tl::unexpected(store_not_open());
  }
  auto cycle = db->get_latest_audit_cycle(uid);
  if (!cycle) {
    return tl::unexpected(std::move(cycle.error()));
  }
  // Without a completed cycle and its last invoice number there is no bound for deletion, so
  // nothing is removed and zero is returned.
  if (!*cycle || (*cycle)->status != "completed" || !(*cycle)->last_invoice_number_before_start) {
    return std::uint64_t{0};
  }
  std::string_view last = *(*cycle)->last_invoice_number_before_start;
  // Keeps what follows the last dash: "AB12-CD34-57" becomes "57". A text without a dash is parsed
  // whole.
  if (const auto dash = last.rfind('-'); dash != std::string_view::npos) {
    last.remove_prefix(dash + 1);
  }
  const auto bound = parse_int<std::uint64_t>(last);
  if (!bound) {
    return std::uint64_t{0};
  }
  auto paths = sc.paths();
  std::error_code ec;
  // A missing folder means there is nothing to clean, not a failure.
  if (!paths || !fs::is_directory(paths->audit_packages_dir, ec)) {
    return std::uint64_t{0};
  }
  fs::directory_iterator it(paths->audit_packages_dir, ec);
  if (ec) {
    return tl::unexpected(LpfrError(IoFailure{ec, "listing " + path_text(paths->audit_packages_dir)}));
  }
  std::uint64_t removed = 0;
  // The increment reports through `ec` instead of throwing. An error part-way ends the loop, and
  // the files removed so far are still counted.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const auto file = match_audit_file_entry(uid, *it);
    // The bound is inclusive: with 57, files numbered up to 57 go and 58 stays. Entries that do
    // not match this UID are skipped.
    if (!file || file->number > *bound) {
      continue;
    }
    std::error_code rm;
    // remove returns false without an error when the file is already gone, so both outcomes are
    // tested. The row is marked only after a real removal.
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

boost::asio::awaitable<Result<std::uint64_t>> cleanup_audited_packages(std::shared_ptr<Smartcard> sc,
                                                                      std::string uid) {
  // `uid` is held by the coroutine frame until the awaited call returns, so capturing it by
  // reference is enough.
  auto body = [sc, &uid]() { return cleanup_audited_packages_blocking(*sc, uid); };
  auto removed = co_await run_blocking(std::move(body));
  co_return removed;
}

}  // namespace local_audit

}  // namespace lpfr
