/*
 * Starts an audit on the card and sends the resulting ARP, together with the card's amounts, to
 * TaxCore. Both coroutines at the end obtain access first, then run a blocking card step under
 * card_lock, and submit over the network after that lock is released. The member start_audit also
 * saves the ARP to disk and opens a cycle row, which proof_of_audit does not. Both rely on the
 * free function start_audit, which enforces the spacing between starts and marks each successful
 * one in the shared ProcessorState.
 */
#include "audit/audit_start.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <span>
#include <utility>
#include <vector>

#include "processor/fiscal_processor.hpp"
#include "smartcard/apdu.hpp"
#include "smartcard/invoice.hpp"
#include "smartcard/smartcard.hpp"
#include "state/processor_state.hpp"
#include "taxcore/taxcore_api.hpp"
#include "codec/base64.hpp"
#include "utils/blocking.hpp"
#include "utils/durable_file.hpp"
#include "codec/hex.hpp"
#include "models/taxpayer.hpp"
#include "utils/identity.hpp"
#include "utils/log.hpp"

namespace lpfr {
namespace {

// Start Audit, with and without the CRC; Le 65536 (extended, 00 00 00).
const apdu::Command kStartAuditCrc{0x88, 0x21, 0x01, 0x02, {}, 65536, apdu::LengthForm::Extended};
const apdu::Command kStartAuditPlain{0x88, 0x21, 0x04, 0x00, {}, 65536, apdu::LengthForm::Extended};
constexpr std::size_t kArpWithCrcSize = kArpSize + 4;
constexpr std::uint64_t kUnitsPerCurrency = 10'000;

const std::shared_ptr<spdlog::logger>& audit_log() {
  static const auto log = named_logger("lpfr::audit");
  return log;
}

bool answered_ok(std::string_view answer) { return apdu::Response(answer).ok(); }

// The data of an answer ending in 9000.
Result<std::vector<std::uint8_t>> data_of(std::string_view answer) {
  auto bytes = decode_hex(apdu::Response(answer).data_text());
  if (!bytes) {
    return tl::unexpected(LpfrError(std::move(bytes.error())));
  }
  return std::move(*bytes);
}

CardAuditStart started(ProcessorState& state, std::span<const std::uint8_t> arp, bool uses_crc) {
  // The mark is set only once the card has returned an ARP of the expected size, so a failed
  // attempt does not begin a new waiting interval.
  state.mark_audit_started();
  CardAuditStart out;
  out.success = true;
  out.message = uses_crc ? "Audit started successfully with CRC" : "Audit started successfully without CRC";
  out.arp_payload = encode_base64(arp);
  out.uses_crc = uses_crc;
  return out;
}

std::string arp_file_name(Timestamp now) {
  // The name uses UTC. For example, 90,061 s is day 1 with 3,661 s left over, which gives
  // "arp_19700102_010101.json".
  const std::int64_t days = floor_div(now.seconds, 86'400);
  const std::int64_t secs = now.seconds - days * 86'400;
  const CivilDate d = civil_from_days(days);
  return fmt::format("arp_{:04}{:02}{:02}_{:02}{:02}{:02}.json", d.year, d.month, d.day, secs / 3600, secs / 60 % 60,
                     secs % 60);
}

// What the card part of an audit start gives, read under `card_lock`.
struct CardPart {
  CardAuditStart start;
  AmountStatus amounts;
};

// Start Audit, the amounts, the ARP file and the cycle row with the last signed invoice: one block
// under `card_lock`, so that no signing lands between the start and the bound the cycle records.
Result<CardPart> start_on_card(ProcessorState& state, Smartcard& sc) {
  auto start = start_audit(state, sc);
  if (!start) {
    return tl::unexpected(std::move(start.error()));
  }
  audit_log()->info("Audit started, ARP received");
  // From here on the card's audit has begun and the spacing is marked. An error returned below
  // undoes neither.
  auto amounts = sc.amount_status();
  if (!amounts) {
    return tl::unexpected(std::move(amounts.error()));
  }
  audit_log()->debug("Amount status: Sum {}, Limit {}", amounts->sum, amounts->limit);
  // started always fills arp_payload, so it can be dereferenced after a success. This is a
  // reference into start, which therefore must not be moved before the cycle row is written.
  const std::string& arp = *start->arp_payload;
  // The file is not needed for the submission, which uses the ARP in memory, so a failed save only
  // warns.
  if (auto saved = save_arp_package(state, sc, arp, *amounts)) {
    audit_log()->debug("ARP package saved as {}", saved->string());
  } else {
    audit_log()->warn("Failed to save ARP package: {}", saved.error().display());
  }
  // Without a taxpayer identity no cycle row is opened, yet the start still succeeds and the ARP
  // is still submitted.
  if (const auto identity = sc.taxpayer_info()) {
    const std::shared_ptr<const Database> db = state.database();
    std::optional<std::string> last_invoice;
    auto last = get_last_signed_invoice(sc, [db](std::string_view uid) -> Result<std::optional<TaxRates>> {
      if (!db) {
        return tl::unexpected(LpfrError::database("The store is not open"));
      }
      return db->get_tax_rates(uid);
    });
    // If the last invoice cannot be read, the cycle is opened with an empty bound instead of being
    // given up.
    if (last) {
      last_invoice = std::move(last->invoice_number);
    }
    // Starting from the error lets a missing database and a failed insert share the same warning
    // below.
    Result<void> opened = tl::unexpected(LpfrError::database("The store is not open"));
    if (db) {
      opened = db->start_audit_cycle(identity->uid, last_invoice, arp);
    }
    if (opened) {
      audit_log()->info("Audit cycle opened for UID {}", identity->uid);
    } else {
      audit_log()->warn("Failed to record audit cycle start: {}", opened.error().display());
    }
  }
  return CardPart{std::move(*start), *amounts};
}

// Start Audit and the amounts only, for `proof_of_audit`.
Result<CardPart> start_and_read_amounts(ProcessorState& state, Smartcard& sc) {
  auto start = start_audit(state, sc);
  if (!start) {
    return tl::unexpected(std::move(start.error()));
  }
  auto amounts = sc.amount_status();
  if (!amounts) {
    return tl::unexpected(std::move(amounts.error()));
  }
  return CardPart{std::move(*start), *amounts};
}

// `card_lock` is taken after the token, which may take it by itself to fetch one.
boost::asio::awaitable<Result<CardPart>> under_card_lock(std::shared_ptr<ProcessorState> state,
                                                         std::shared_ptr<Smartcard> sc,
                                                         Result<CardPart> (*body)(ProcessorState&, Smartcard&)) {
  // The guard stays in this coroutine's frame while the pool thread runs the body. It is released
  // when the coroutine finishes, so the lock is not held during the network submission that
  // follows.
  auto guard = co_await sc->card_lock().lock();
  // The shared pointers are captured by value, so the state and the card outlive the work on the
  // pool.
  auto work = [state, sc, body]() { return body(*state, *sc); };
  auto task = run_blocking(std::move(work));
  auto result = co_await std::move(task);
  co_return result;
}

}  // namespace

AuditProofRequest audit_proof_request(std::string arp_payload, const AmountStatus& card_amounts) {
  // Integer division drops the fraction: a card sum of 12,345,678 is sent as 1,234.
  return AuditProofRequest{std::move(arp_payload), card_amounts.sum / kUnitsPerCurrency,
                           card_amounts.limit / kUnitsPerCurrency};
}

std::string audit_spacing_refusal(Timestamp next_start) {
  // The time is shown on the machine's local clock, or in UTC when the offset is unknown. For
  // example, 23:00:00 UTC with an offset of 7,200 s passes midnight, and floor_div removes the
  // extra day to give 01:00:00.
  const std::int64_t offset = machine_utc_offset(next_start.seconds).value_or(0);
  const std::int64_t local = next_start.seconds + offset;
  const std::int64_t secs = local - floor_div(local, 86'400) * 86'400;
  return fmt::format(
      "A proof of audit was started less than {} minutes ago; the next one can start at {:02}:{:02}:{:02}",
      std::chrono::duration_cast<std::chrono::minutes>(kProofOfAuditCooldown).count(), secs / 3600, secs / 60 % 60,
      secs % 60);
}

Result<CardAuditStart> start_audit(ProcessorState& state, Smartcard& sc) {
  // The spacing is checked before any command goes to the card, so a refusal leaves the card
  // untouched.
  if (const auto next = state.next_audit_start()) {
    return tl::unexpected(LpfrError::smartcard(audit_spacing_refusal(*next)));
  }
  // The CRC form is tried first. A failed exchange or undecodable data ends the attempt at once; a
  // refusing status or an unexpected length falls through to the plain form.
  auto with_crc = execute_apdu(sc, "StartAudit (CRC)", kStartAuditCrc.hex());
  if (!with_crc) {
    return tl::unexpected(std::move(with_crc.error()));
  }
  if (answered_ok(*with_crc)) {
    auto data = data_of(*with_crc);
    if (!data) {
      return tl::unexpected(std::move(data.error()));
    }
    // The last four bytes are the card's CRC of the ARP; they are not checked.
    if (data->size() == kArpWithCrcSize) {
      // Only the first kArpSize bytes are passed on, so the payload has the same length in both
      // forms.
      return started(state, std::span<const std::uint8_t>(*data).first(kArpSize), true);
    }
  }
  auto plain = execute_apdu(sc, "StartAudit", kStartAuditPlain.hex());
  if (!plain) {
    return tl::unexpected(std::move(plain.error()));
  }
  if (answered_ok(*plain)) {
    auto data = data_of(*plain);
    if (!data) {
      return tl::unexpected(std::move(data.error()));
    }
    // The length must match exactly; any other size ends in the common error below.
    if (data->size() == kArpSize) {
      return started(state, *data, false);
    }
  }
  return tl::unexpected(LpfrError::smartcard("Failed to start audit. Both CRC and no-CRC versions failed."));
}

Result<std::filesystem::path> save_arp_package(const ProcessorState& state, const Smartcard& sc,
                                               std::string_view payload, const AmountStatus& card_amounts) {
  audit_log()->info("Saving ARP package to disk");
  const auto identity = sc.taxpayer_info();
  if (!identity) {
    return tl::unexpected(
        LpfrError::smartcard("Taxpayer information not available. Please export certificate first."));
  }
  // A known identity is not enough: it must also pass the check used for signing before anything
  // is written.
  if (auto ok = check_taxpayer_for_signing(*identity); !ok) {
    return tl::unexpected(std::move(ok.error()));
  }
  audit_log()->debug("Taxpayer information validated for ARP package");
  auto paths = state.paths(sc.current_uid());
  if (!paths) {
    return tl::unexpected(std::move(paths.error()));
  }
  // The same builder makes the request sent to TaxCore, so the saved file carries the same payload
  // and the same scaled amounts.
  const AuditProofRequest request = audit_proof_request(std::string(payload), card_amounts);
  const std::filesystem::path path =
      paths->audit_arp_dir / arp_file_name(Timestamp::from_sys(std::chrono::system_clock::now()));
  if (auto written = write_file_atomic(path, request.to_json(json::Style::Indented)); !written) {
    return tl::unexpected(std::move(written.error()));
  }
  audit_log()->info("ARP package saved to {}", path.string());
  return path;
}

boost::asio::awaitable<Result<AuditStartResult>> TaxcoreLpfr::start_audit() {
  auto opening = taxcore_access({.no_api_url = "API URL not available. Please connect first."});
  auto access = co_await std::move(opening);
  if (!access) {
    co_return tl::unexpected(std::move(access.error()));
  }
  audit_log()->info("Starting audit");
  auto card = under_card_lock(access->state, access->card, &start_on_card);
  auto part = co_await std::move(card);
  if (!part) {
    co_return tl::unexpected(std::move(part.error()));
  }
  const std::string arp = *part->start.arp_payload;
  audit_log()->info("Submitting audit request payload");
  auto submit = taxcore_api::submit_audit_request_payload(access->api_url, access->token.token,
                                                          audit_proof_request(arp, part->amounts));
  // If the submission fails, the caller gets an error while the card's audit remains started,
  // along with whatever file and cycle row were written. The spacing then holds back an immediate
  // second start.
  if (auto sent = co_await std::move(submit); !sent) {
    co_return tl::unexpected(std::move(sent.error()));
  }
  audit_log()->info("ARP submitted with amount status");
  AuditStartResult out;
  out.success = true;
  out.message = "Audit started, ARP submitted";
  out.arp_payload = arp;
  out.uses_crc = part->start.uses_crc;
  co_return out;
}

boost::asio::awaitable<Result<void>> proof_of_audit(std::shared_ptr<TaxcoreLpfr> lpfr) {
  auto opening = lpfr->taxcore_access({.no_api_url = "No API URL available. Please connect first."});
  auto access = co_await std::move(opening);
  if (!access) {
    co_return tl::unexpected(std::move(access.error()));
  }
  // This body writes no cycle row, so audit_cycle_tick learns of this start through the spacing
  // mark and not through an open cycle.
  auto card = under_card_lock(access->state, access->card, &start_and_read_amounts);
  auto part = co_await std::move(card);
  if (!part) {
    co_return tl::unexpected(std::move(part.error()));
  }
  auto submit = taxcore_api::submit_audit_request_payload(
      access->api_url, access->token.token, audit_proof_request(*part->start.arp_payload, part->amounts));
  auto sent = co_await std::move(submit);
  co_return sent;
}

}  // namespace lpfr
