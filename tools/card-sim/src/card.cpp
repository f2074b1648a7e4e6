/*
 * Simulates a tax signing smart card: it turns command APDUs into response APDUs and lets a
 * control channel alter the card's settings. An APDU enters through `transmit`, which either hands
 * out a queued forced response or lets `dispatch` find the row in the command table, check length,
 * selection and PIN, and run the handler. Handlers that change persistent state copy `state_`,
 * edit the copy and pass it to `commit`, which saves it before adopting it. The public instance
 * methods take `mu_` themselves, while handlers and private helpers expect it to be held already.
 * A reader must select the applet and then verify the PIN before an invoice is signed; an audit
 * runs from a stored request to a matching proof.
 */
#include "card.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "crypto.hpp"
#include "poa.hpp"

namespace cardsim {

namespace {

// Bounds the memory of a long run: `add_log` drops the oldest entries beyond this number.
constexpr std::size_t kMaxLogEntries = 2000;
// 8 + 20 + 20 + 1 + 1 + 7 + 4 + 4 = 65. `sign_invoice` uses it as the end of the header when it
// copies from the record, so it must change together with the record layout.
constexpr std::size_t kRecordHeader = 65;  // fields before the internal data
// 8 + 20 + 20 + 1 + 1 + 7 + 1 = 58, so the last fixed byte, at offset 57, is the number of
// category entries.
constexpr std::size_t kRequestFixed = 58;  // Sign Invoice data before the category entries
constexpr std::size_t kCategoryEntry = 8;
constexpr std::size_t kFieldWidth = 20;
constexpr std::size_t kArpLength = 260;
constexpr std::size_t kProofLength = 256;
constexpr std::size_t kDirectiveLength = 512;

// TS 3B; T0 88: TD1 follows, 8 historical bytes; TD1 01: T=1 only; "TORVIKSE"; TCK (XOR of T0..last).
constexpr std::array<std::uint8_t, 12> kAtr = {0x3B, 0x88, 0x01, 'T', 'O', 'R', 'V', 'I', 'K', 'S', 'E', 0x82};
// Starts at index 1 because TS is not part of the checksum. XOR of 88, 01 and the eight letters
// gives 82, and the final byte 82 brings the result to 0. Running it at compile time means that an
// edit to the historical bytes without a new last byte does not build.
constexpr bool atr_check_byte_ok() {
  std::uint8_t x = 0;
  for (std::size_t i = 1; i < kAtr.size(); ++i) {
    x = static_cast<std::uint8_t>(x ^ kAtr[i]);
  }
  return x == 0;
}
static_assert(atr_check_byte_ok(), "TCK must make the XOR of T0 to TCK zero");

// P1 and P2 are left out on purpose of the test, so a VerifyPIN with wrong parameters, which
// `dispatch` refuses, still has its data masked in the log.
bool is_pin_command(ByteView c) { return c.size() >= 2 && c[0] == kClaTaxCore && c[1] == 0x11; }

// C-APDU as hexadecimal text with the PIN bytes of VerifyPIN replaced by "**".
std::string masked_hex(ByteView c) {
  // The first five bytes are CLA, INS, P1, P2 and the length; a command no longer than that
  // carries no PIN digits. 88 11 00 00 04 31 32 33 34 becomes "8811000004********": four data
  // bytes, two stars each.
  if (!is_pin_command(c) || c.size() <= 5) {
    return to_hex(c);
  }
  return to_hex(c.subspan(0, 5)) + std::string((c.size() - 5) * 2, '*');
}

bool all_digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
}

}  // namespace

// `persist_` is called by `commit` while `mu_` is held, so the callback must not call back into
// the card's locking methods; the mutex is not recursive.
Card::Card(CardState state, Persist persist)
    : state_(std::move(state)), persist_(std::move(persist)), poa_secret_(kDefaultPoaSecret) {}

Bytes Card::atr() { return Bytes(kAtr.begin(), kAtr.end()); }

// The command table. Audit commands are added as rows here.
const std::vector<Card::Command>& Card::commands() {
  // Built once, on the first call, and shared by all cards. `dispatch` compares all four header
  // bytes, so the plain and the CRC form of one instruction are separate rows that differ in P1
  // and P2. The shape and access columns are checked before the handler runs, which is why
  // handlers do not repeat those checks.
  static const std::vector<Command> table = {
      {kClaIso, 0xA4, 0x04, 0x00, "SELECT", Shape::Data, Access::Open, &Card::select},
      {kClaTaxCore, 0x11, 0x00, 0x00, "VerifyPIN", Shape::DataNoLe, Access::Selected, &Card::verify_pin},
      {kClaTaxCore, 0x08, 0x04, 0x00, "GetVersion", Shape::NoData, Access::Selected, &Card::get_version},
      {kClaTaxCore, 0x14, 0x04, 0x00, "AmountStatus", Shape::NoData, Access::Selected, &Card::amount_status},
      {kClaTaxCore, 0x16, 0x04, 0x00, "GetPINTriesLeft", Shape::NoData, Access::Selected, &Card::pin_tries_left},
      {kClaTaxCore, 0x04, 0x04, 0x00, "ExportCertificate", Shape::NoData, Access::Selected,
       &Card::export_certificate},
      {kClaTaxCore, 0x07, 0x04, 0x00, "GetTaxCoreURL", Shape::NoData, Access::Selected, &Card::taxcore_public_key},
      {kClaTaxCore, 0x33, 0x04, 0x00, "ExportTaxpayerData", Shape::NoData, Access::Selected,
       &Card::export_taxpayer_data},
      {kClaTaxCore, 0x13, 0x04, 0x00, "SignInvoice", Shape::ExtendedDataNoLe, Access::PinVerified,
       &Card::sign_invoice},
      {kClaTaxCore, 0x15, 0x01, 0x02, "LastSignedInvoice", Shape::NoData, Access::Selected,
       &Card::last_signed_invoice},
      {kClaTaxCore, 0x12, 0x01, 0x02, "ExportAuditData (CRC)", Shape::NoData, Access::Selected,
       &Card::export_audit_data_crc},
      {kClaTaxCore, 0x12, 0x04, 0x00, "ExportAuditData", Shape::NoData, Access::Selected, &Card::export_audit_data},
      {kClaTaxCore, 0x21, 0x01, 0x02, "StartAudit (CRC)", Shape::NoData, Access::Selected, &Card::start_audit_crc},
      {kClaTaxCore, 0x21, 0x04, 0x00, "StartAudit", Shape::NoData, Access::Selected, &Card::start_audit},
      {kClaTaxCore, 0x20, 0x04, 0x00, "EndAudit", Shape::ExtendedDataNoLe, Access::Selected, &Card::end_audit},
      {kClaTaxCore, 0x20, 0x01, 0x02, "EndAudit (CRC)", Shape::ExtendedDataNoLe, Access::Selected,
       &Card::end_audit_crc},
      {kClaTaxCore, 0x40, 0x04, 0x00, "Directive", Shape::ExtendedDataNoLe, Access::Selected, &Card::directive},
      {kClaTaxCore, 0x40, 0x01, 0x02, "Directive (CRC)", Shape::ExtendedDataNoLe, Access::Selected,
       &Card::directive_crc},
  };
  return table;
}

// The lock is held from the lookup of a forced response to the log entry, so a setting changed by
// the control channel falls wholly before or wholly after a command, and log entries keep the
// order of execution.
Bytes Card::transmit(ByteView command) {
  std::lock_guard lock(mu_);
  Bytes response;
  bool forced = false;
  // A command too short to have an INS gets -1, which no byte value equals, so only a forced
  // response without an INS can match it.
  const int ins = command.size() >= 2 ? command[1] : -1;
  // Takes the oldest match. With a response queued for INS 13 and then one for any instruction, a
  // command with INS 14 skips the first and uses the second, and the first goes on waiting for its
  // INS.
  const auto it = std::find_if(forced_.begin(), forced_.end(),
                               [&](const Forced& f) { return !f.ins.has_value() || int{*f.ins} == ins; });
  if (it != forced_.end()) {
    // A forced response is used once, and the handler does not run: no counter, try or session
    // flag changes. The bytes must be moved out before `erase` destroys the entry.
    response = std::move(it->response);
    forced_.erase(it);
    forced = true;
  } else {
    response = dispatch(command);
  }
  // The "!" marks a forced response, as in "8816040000>!6F00", so a reader of the log can tell it
  // from one the card worked out.
  add_log(fmt::format("{}>{}{}", masked_hex(command), forced ? "!" : "", to_hex(response)));
  return response;
}

// The order of the checks decides which status word a command with several errors gets: header,
// then length and shape, then selection, then PIN. A SignInvoice with a bad length therefore
// answers wrong length even when the applet is not selected.
Bytes Card::dispatch(ByteView command) {
  if (command.size() < 4) {
    return status_only(sw::kWrongLength);
  }
  const std::uint8_t cla = command[0];
  const std::uint8_t ins = command[1];
  const auto& table = commands();
  const auto exact = std::find_if(table.begin(), table.end(), [&](const Command& c) {
    return c.cla == cla && c.ins == ins && c.p1 == command[2] && c.p2 == command[3];
  });
  // Three cases share this branch. 88 15 04 00 has a known instruction with other parameters and
  // gets the P1/P2 status; an INS without a row under class 00 or 88 is an unknown instruction;
  // any other class byte is an unknown class.
  if (exact == table.end()) {
    const bool known_ins = std::any_of(table.begin(), table.end(),
                                       [&](const Command& c) { return c.cla == cla && c.ins == ins; });
    if (known_ins) {
      return status_only(sw::kWrongP1P2);
    }
    return status_only(cla == kClaIso || cla == kClaTaxCore ? sw::kUnknownInstruction : sw::kUnknownClass);
  }
  const std::optional<Apdu> apdu = parse_apdu(command);
  if (!apdu) {
    return status_only(sw::kWrongLength);
  }
  // `NoData` does not look at Le, so those commands work with and without it. The shapes ending in
  // `NoLe` refuse a command that has one, and `ExtendedDataNoLe` also refuses the short length
  // form, even for data that would fit in it.
  const bool shape_ok = [&] {
    switch (exact->shape) {
      case Shape::NoData:
        return apdu->data.empty();
      case Shape::Data:
        return !apdu->data.empty();
      case Shape::DataNoLe:
        return !apdu->data.empty() && !apdu->has_le;
      case Shape::ExtendedDataNoLe:
        return !apdu->data.empty() && !apdu->has_le && apdu->extended;
    }
    return false;
  }();
  if (!shape_ok) {
    return status_only(sw::kWrongLength);
  }
  // SELECT is the one row with open access; the others need it to have succeeded since the last
  // power event.
  if (exact->access != Access::Open && !selected_) {
    return status_only(sw::kNotSelected);
  }
  if (exact->access == Access::PinVerified && !pin_verified_) {
    return status_only(sw::kSecurityNotSatisfied);
  }
  return (this->*(exact->run))(*apdu);
}

// Saving comes first: if `persist_` fails, `state_` is untouched and the caller reports an error
// for a change that did not happen. Swapping the two steps would let the card answer from a state
// that is lost at the next start. Needs `mu_` held.
Card::Status Card::commit(CardState next) {
  if (auto saved = persist_(next); !saved) {
    return saved;
  }
  state_ = std::move(next);
  return {};
}

void Card::add_log(std::string text) {
  log_.push_back(std::move(text));
  while (log_.size() > kMaxLogEntries) {
    log_.pop_front();
  }
}

// Each event, switching on included, ends the session, so the applet must be selected and the PIN
// verified again. Persistent state, forced responses and delays stay.
void Card::power(PowerEvent event) {
  std::lock_guard lock(mu_);
  powered_ = event != PowerEvent::Off;
  selected_ = false;
  pin_verified_ = false;
  add_log(event == PowerEvent::Off ? "@off" : event == PowerEvent::On ? "@on" : "@reset");
}

// Clears the same three flags as `power`, but writes no log entry.
void Card::end_session() {
  std::lock_guard lock(mu_);
  powered_ = false;
  selected_ = false;
  pin_verified_ = false;
}

// Only looks the time up and does not sleep, so the lock is free again while the caller waits. An
// entry for the instruction wins over the one for all, stored under -1: with 14 at 200 ms and all
// at 50 ms, INS 14 waits 200 ms and INS 15 waits 50 ms.
std::chrono::milliseconds Card::delay_for(ByteView command) const {
  std::lock_guard lock(mu_);
  if (command.size() >= 2) {
    if (const auto it = delays_.find(command[1]); it != delays_.end()) {
      return it->second;
    }
  }
  if (const auto it = delays_.find(-1); it != delays_.end()) {
    return it->second;
  }
  return std::chrono::milliseconds(0);
}

// ---- commands ----

Bytes Card::select(const Apdu& a) {
  // With both end iterators given, `std::equal` also compares the lengths, so a shortened AID does
  // not select the applet.
  if (!std::equal(a.data.begin(), a.data.end(), std::begin(kAppletAid), std::end(kAppletAid))) {
    return status_only(sw::kNotFound);  // the current selection stays
  }
  selected_ = true;
  pin_verified_ = false;  // a new selection starts a new session
  return status_only(sw::kOk);
}

// Length and digits are checked before the try counter, so a malformed PIN never costs a try. With
// no tries left even the right PIN is refused, and `set_tries` is the way to give tries back.
Bytes Card::verify_pin(const Apdu& a) {
  if (a.data.size() != 4) {
    return status_only(sw::kWrongLength);
  }
  const std::string pin(a.data.begin(), a.data.end());
  if (!all_digits(pin)) {
    return status_only(sw::kWrongData);  // not a PIN at all: no try is spent
  }
  if (state_.tries_left == 0) {
    return status_only(sw::kPinBlocked);
  }
  CardState next = state_;
  const bool right = pin_hash(state_.pin_salt, pin) == state_.pin_hash;
  // A right PIN refills the tries to the maximum, a wrong one takes one away. The subtraction
  // cannot wrap, because zero tries returned above.
  next.tries_left = right ? state_.max_tries : static_cast<std::uint8_t>(state_.tries_left - 1);
  // Saves only when the count moved: the right PIN with 3 of 3 tries left writes nothing. A wrong
  // PIN is always saved before its answer goes out, so a restart does not give the try back.
  if (next.tries_left != state_.tries_left && !commit(std::move(next))) {
    return status_only(sw::kMemoryFailure);
  }
  // A wrong PIN also withdraws an earlier verification, so SignInvoice is refused until the right
  // one is given.
  pin_verified_ = right;
  if (right) {
    return status_only(sw::kOk);
  }
  // `commit` has already adopted the lower count here: a wrong PIN with 3 tries left puts 2 into
  // the low bits of the status word.
  return status_only(static_cast<std::uint16_t>(sw::kWrongPinBase | state_.tries_left));
}

Bytes Card::get_version(const Apdu&) {
  Bytes data;
  // Three parts of 4 bytes each, major first, make 12 bytes.
  for (const std::uint32_t part : state_.version) {
    append_be(data, part, 4);
  }
  return answer(data, sw::kOk);
}

Bytes Card::amount_status(const Apdu&) {
  Bytes data;
  // Seven bytes are enough because amounts are kept below 2^56, in `set_sum` and `set_limit` as
  // well as in `sign_invoice`.
  append_be(data, state_.sum, 7);
  append_be(data, state_.limit, 7);
  return answer(data, sw::kOk);
}

Bytes Card::pin_tries_left(const Apdu&) { return answer(Bytes{state_.tries_left}, sw::kOk); }

Bytes Card::export_certificate(const Apdu&) { return answer(state_.certificate, sw::kOk); }

Bytes Card::taxcore_public_key(const Apdu&) {
  // The state holds the private key, and the public part is derived from it on each call.
  auto key = crypto::public_key_answer(state_.taxcore_key);
  if (!key) {
    return status_only(sw::kMemoryFailure);
  }
  return answer(*key, sw::kOk);
}

Bytes Card::export_taxpayer_data(const Apdu&) { return answer(state_.taxpayer_data, sw::kOk); }

Bytes Card::last_signed_invoice(const Apdu&) {
  // `sign_invoice` stores its whole record here together with the new counters, so a reader that
  // lost the answer can fetch it again without signing twice. It needs the selection but no PIN.
  if (state_.last_answer.empty()) {
    return status_only(sw::kNoData);
  }
  return answer(state_.last_answer, sw::kOk);
}

// Built audit data: UID (20, right-aligned) | sale counter (4) | refund counter (4) | total counter (4) |
// sum (7) | limit (7).
Bytes Card::audit_data() const {
  // The flag decides, not the length: custom data may be empty and is then returned empty.
  if (state_.custom_audit_data) {
    return state_.audit_data;
  }
  // 20 + 4 + 4 + 4 + 7 + 7 = 46 bytes. A UID that cannot be placed in its field is replaced by 20
  // zero bytes, which keeps the later offsets fixed.
  Bytes data = right_aligned(state_.subject.uid, kFieldWidth).value_or(Bytes(kFieldWidth, 0));
  append_be(data, state_.type_counters[0], 4);
  append_be(data, state_.type_counters[1], 4);
  append_be(data, state_.total_counter, 4);
  append_be(data, state_.sum, 7);
  append_be(data, state_.limit, 7);
  return data;
}

Bytes Card::export_audit_data(const Apdu&) { return answer(audit_data(), sw::kOk); }

// The audit data followed by its CRC-32, big-endian.
Bytes Card::export_audit_data_crc(const Apdu&) {
  // Gives the status `dispatch` uses for unknown parameters, so a caller cannot tell this setting
  // from a card that has no such row.
  if (!audit_crc_) {
    return status_only(sw::kWrongP1P2);
  }
  Bytes data = audit_data();
  // The checksum is worked out before the append starts, so it covers the data alone: 46 generated
  // bytes give an answer of 50.
  append_be(data, crc32(data), 4);
  return answer(data, sw::kOk);
}

// The audit request: the audit data, then random bytes up to 260, so that every start asks anew.
Bytes Card::begin_audit(bool with_crc) {
  Bytes arp = audit_data();
  // Longer custom data is cut to 260 bytes, which also keeps the subtraction in the next step from
  // wrapping. The 46 generated bytes are followed by 214 random ones.
  arp.resize(std::min(arp.size(), kArpLength));
  const Bytes fill = crypto::random_bytes(kArpLength - arp.size());
  arp.insert(arp.end(), fill.begin(), fill.end());
  CardState next = state_;
  // Replaces any earlier request, so a proof made for that one no longer fits. It is saved before
  // the answer, so an audit can be finished after a restart.
  next.last_arp = arp;
  if (!commit(std::move(next))) {
    return status_only(sw::kMemoryFailure);
  }
  if (with_crc) {
    // Added after the request was stored: `last_arp` holds the same 260 bytes for both forms, and
    // only the answer grows to 264.
    append_be(arp, crc32(arp), 4);
  }
  return answer(arp, sw::kOk);
}

Bytes Card::start_audit(const Apdu&) { return begin_audit(false); }
Bytes Card::start_audit_crc(const Apdu&) { return begin_audit(true); }

// Accepts only the proof for the latest audit request; then the signed sum starts again from 0 and
// the request is used up.
Bytes Card::finish_audit(const Apdu& a, bool with_crc) {
  // 256 bytes for the plain form, 260 with the CRC.
  if (a.data.size() != kProofLength + (with_crc ? 4 : 0)) {
    return status_only(sw::kWrongLength);
  }
  // The empty test comes first, so no proof is computed when no request is open. A refused proof
  // leaves the request in place, and the right one may still follow.
  if (state_.last_arp.empty() || a.data != proof_of_audit(poa_secret_, state_.last_arp, with_crc)) {
    return status_only(sw::kConditionsNotSatisfied);
  }
  CardState next = state_;
  // Only the sum goes back to 0; the sale, refund and total counters run on. Clearing the request
  // in the same commit makes the proof good for one use. If saving fails, sum and request both
  // stay, and the same proof can be sent again.
  next.sum = 0;
  next.last_arp.clear();
  if (!commit(std::move(next))) {
    return status_only(sw::kMemoryFailure);
  }
  return status_only(sw::kOk);
}

Bytes Card::end_audit(const Apdu& a) { return finish_audit(a, false); }
Bytes Card::end_audit_crc(const Apdu& a) { return finish_audit(a, true); }

// Directives are opaque to the simulator: it checks the length (and the CRC of the 516-byte form)
// and counts them.
Bytes Card::directive(const Apdu& a) {
  if (a.data.size() != kDirectiveLength) {
    return status_only(sw::kWrongLength);
  }
  // Lives in memory only, so there is nothing to commit, and the count starts at 0 with each new
  // `Card`.
  ++directives_;
  return status_only(sw::kOk);
}

Bytes Card::directive_crc(const Apdu& a) {
  if (a.data.size() != kDirectiveLength + 4) {
    return status_only(sw::kWrongLength);
  }
  const ByteView body(a.data.data(), kDirectiveLength);
  // The checksum sits at offset 512, right after the body it covers. A mismatch is not counted.
  if (read_be(a.data, kDirectiveLength, 4) != crc32(body)) {
    return status_only(sw::kWrongData);
  }
  ++directives_;
  return status_only(sw::kOk);
}

// Data: time (8) | seller TIN (20) | buyer (20) | invoice type (1) | transaction type (1) |
// amount (7) | N (1) | N x (orderId (1), tax (7)). Answer record: time (8) | requested-by UID (20) |
// signed-by UID (20) | invoice type | transaction type | amount (7) | type counter (4) |
// total counter (4) | internal data (256 or 512) | signature (256).
Bytes Card::sign_invoice(const Apdu& a) {
  const Bytes& d = a.data;
  // The size test must come first: it keeps the unsigned subtraction from wrapping and the read of
  // `d[57]` in range. Two categories need 58 + 2 x 8 = 74 bytes and a 2 at offset 57; zero
  // categories with 58 bytes are also accepted.
  if (d.size() < kRequestFixed || (d.size() - kRequestFixed) % kCategoryEntry != 0 ||
      d[57] != (d.size() - kRequestFixed) / kCategoryEntry) {
    return status_only(sw::kWrongLength);
  }
  const std::uint8_t invoice_type = d[48];
  const std::uint8_t transaction_type = d[49];
  // The transaction type is used below as an index into the two type counters (0 sale, 1 refund),
  // so this check must stay ahead of them.
  if (invoice_type > 4 || transaction_type > 1) {
    return status_only(sw::kWrongData);
  }
  const auto seller = right_aligned(state_.subject.tin, kFieldWidth);
  // Compares the full 20-byte field, padding included. The buyer field after it is not checked,
  // only copied into the internal data.
  if (!seller || !std::equal(seller->begin(), seller->end(), d.begin() + 8)) {
    return status_only(sw::kWrongData);  // signs only for its own taxpayer
  }
  const std::size_t entries = d[57];
  // Starts at 1 because each entry is compared with the one before it; zero or one entry skips the
  // loop. Ids 1, 3, 3 are refused at `k` = 2.
  for (std::size_t k = 1; k < entries; ++k) {
    if (d[kRequestFixed + k * kCategoryEntry] <= d[kRequestFixed + (k - 1) * kCategoryEntry]) {
      return status_only(sw::kWrongData);  // categories ascending, each once
    }
  }
  const std::uint64_t amount = read_be(d, 50, 7);
  // Sales and refunds both add to the sum; it does not go down for a refund.
  const std::uint64_t new_sum = state_.sum + amount;  // both below 2^56: no overflow
  std::uint32_t& type_counter_now = state_.type_counters[transaction_type];
  // A limit of 0 means no limit, and reaching the limit exactly is allowed: with limit 1000 and
  // sum 900, an amount of 100 passes and 101 is refused. The other tests keep the sum within its 7
  // bytes and stop the 32-bit counters before they would wrap to 0.
  if ((state_.limit != 0 && new_sum > state_.limit) || new_sum >= kAmountLimit ||
      state_.total_counter == UINT32_MAX || type_counter_now == UINT32_MAX) {
    return status_only(sw::kConditionsNotSatisfied);
  }

  // All counting happens in this copy, so each early return below leaves the card as it was.
  CardState next = state_;
  next.sum = new_sum;
  next.total_counter += 1;
  next.type_counters[transaction_type] += 1;

  const auto uid = right_aligned(state_.subject.uid, kFieldWidth).value_or(Bytes(kFieldWidth, 0));
  Bytes record(d.begin(), d.begin() + 8);
  // The card's UID fills both the requested-by and the signed-by field, hence the two inserts.
  record.insert(record.end(), uid.begin(), uid.end());
  record.insert(record.end(), uid.begin(), uid.end());
  record.push_back(invoice_type);
  record.push_back(transaction_type);
  append_be(record, amount, 7);
  // The record carries the counters after this invoice: the first sale on a fresh card shows 1 and
  // 1.
  append_be(record, next.type_counters[transaction_type], 4);
  append_be(record, next.total_counter, 4);

  // Internal data: what TaxCore needs to check the invoice, readable only with TaxCore's key.
  Bytes inner(record.begin(), record.begin() + 8);
  // Skips the two UIDs (offsets 8 to 47) and takes the 17 bytes with types, amount and counters.
  // With time, sum, seller, buyer and entry count the block is 8 + 17 + 7 + 40 + 1 = 73 bytes.
  inner.insert(inner.end(), record.begin() + 48, record.begin() + kRecordHeader);
  append_be(inner, next.sum, 7);
  inner.insert(inner.end(), d.begin() + 8, d.begin() + 48);  // seller and buyer
  inner.push_back(d[57]);
  auto block = crypto::encrypt_block(state_.taxcore_key, inner);
  if (!block) {
    return status_only(sw::kMemoryFailure);
  }
  record.insert(record.end(), block->begin(), block->end());
  // The longer form adds a second encrypted block with the taxes by category; the shorter one
  // holds just the block above.
  if (state_.internal_data_len == 512) {
    constexpr std::size_t kMaxEntriesInBlock = 30;  // 1 + 30 x 8 bytes fit PKCS#1 v1.5's 245
    // With 40 entries the second block holds the first 30 and its count byte says 30, while the
    // first block still says 40.
    const std::size_t shown = std::min(entries, kMaxEntriesInBlock);
    Bytes taxes{static_cast<std::uint8_t>(shown)};
    taxes.insert(taxes.end(), d.begin() + kRequestFixed,
                 d.begin() + static_cast<std::ptrdiff_t>(kRequestFixed + shown * kCategoryEntry));
    auto second = crypto::encrypt_block(state_.taxcore_key, taxes);
    if (!second) {
      return status_only(sw::kMemoryFailure);
    }
    record.insert(record.end(), second->begin(), second->end());
  }
  // Signs all that was gathered so far, header and encrypted blocks, so nothing may be added to
  // the record between this call and the signature itself.
  auto signature = crypto::sign_sha256(state_.card_key, record);
  if (!signature) {
    return status_only(sw::kMemoryFailure);
  }
  record.insert(record.end(), signature->begin(), signature->end());
  // Set before the commit so that counters, sum and stored answer are saved as one state; a
  // restart cannot find an invoice counted without its record.
  next.last_answer = record;
  if (!commit(std::move(next))) {
    return status_only(sw::kMemoryFailure);  // nothing was counted
  }
  return answer(record, sw::kOk);
}

// ---- control ----

Card::Status Card::regenerate_certificate(CardState& next) const {
  // A certificate set by hand is never overwritten here. Otherwise the new one is built into
  // `next`, so a failure leaves the current certificate in use.
  if (next.custom_certificate) {
    return {};
  }
  auto cert = crypto::make_certificate(next.card_key, next.subject);
  if (!cert) {
    return tl::unexpected(cert.error());
  }
  next.certificate = std::move(*cert);
  return {};
}

Card::Status Card::set_pin(std::string_view pin) {
  if (pin.size() != 4 || !all_digits(pin)) {
    return tl::unexpected(std::string("the PIN is 4 digits"));
  }
  std::lock_guard lock(mu_);
  CardState next = state_;
  // A new salt for each PIN. The tries left and a session already verified are not touched by a
  // new PIN.
  next.pin_salt = crypto::random_bytes(16);
  next.pin_hash = pin_hash(next.pin_salt, pin);
  return commit(std::move(next));
}

Card::Status Card::set_tries(std::uint64_t tries) {
  if (tries > kMaxPinTries) {
    return tl::unexpected(fmt::format("tries are 0 to {}", kMaxPinTries));
  }
  std::lock_guard lock(mu_);
  CardState next = state_;
  // 0 is allowed and blocks the PIN. Setting more tries than the maximum raises the maximum too,
  // so tries left never exceed it: 7 on a card with maximum 3 gives 7 of 7.
  next.tries_left = static_cast<std::uint8_t>(tries);
  next.max_tries = std::max(next.max_tries, next.tries_left);
  return commit(std::move(next));
}

Card::Status Card::set_max_tries(std::uint64_t tries) {
  if (tries == 0 || tries > kMaxPinTries) {
    return tl::unexpected(fmt::format("max-tries are 1 to {}", kMaxPinTries));
  }
  std::lock_guard lock(mu_);
  CardState next = state_;
  next.max_tries = static_cast<std::uint8_t>(tries);
  // Lowering the maximum cuts the tries left; raising it does not add any. From 4 of 5, a maximum
  // of 3 gives 3 of 3, and a maximum of 9 gives 4 of 9.
  next.tries_left = std::min(next.tries_left, next.max_tries);
  return commit(std::move(next));
}

Card::Status Card::set_sum(std::uint64_t sum) {
  // The sum is not compared with the limit. A sum above a nonzero limit is stored, and
  // `sign_invoice` then refuses until one of the two changes or an audit ends.
  if (sum >= kAmountLimit) {
    return tl::unexpected(std::string("amounts are below 2^56"));
  }
  std::lock_guard lock(mu_);
  CardState next = state_;
  next.sum = sum;
  return commit(std::move(next));
}

Card::Status Card::set_limit(std::uint64_t limit) {
  if (limit >= kAmountLimit) {
    return tl::unexpected(std::string("amounts are below 2^56"));
  }
  std::lock_guard lock(mu_);
  CardState next = state_;
  next.limit = limit;
  return commit(std::move(next));
}

Card::Status Card::set_version(std::uint32_t major, std::uint32_t minor, std::uint32_t patch) {
  std::lock_guard lock(mu_);
  CardState next = state_;
  next.version = {major, minor, patch};
  return commit(std::move(next));
}

Card::Status Card::set_certificate(Bytes certificate, std::optional<Bytes> key) {
  std::lock_guard lock(mu_);
  // A mismatch is an error only when a key came along. Without one, the certificate is accepted
  // whether or not the card's current key belongs to it, and that key goes on signing.
  if (auto ok = crypto::check_key_matches(certificate, key ? *key : state_.card_key); !ok && key) {
    return ok;
  }
  // Runs before any change, so a certificate whose identity cannot be read is refused with the old
  // one still in place.
  auto id = crypto::certificate_identity(certificate);
  if (!id) {
    return tl::unexpected(id.error());
  }
  CardState next = state_;
  next.certificate = std::move(certificate);
  next.custom_certificate = true;
  if (key) {
    next.card_key = std::move(*key);
  }
  // The card is who its certificate says: the UID goes into answers, the TIN is checked on signing.
  if (!id->uid.empty()) {
    next.subject.uid = id->uid;
  }
  if (!id->tin.empty()) {
    next.subject.tin = id->tin;
  }
  return commit(std::move(next));
}

Card::Status Card::use_generated_certificate() {
  std::lock_guard lock(mu_);
  CardState next = state_;
  // Must be cleared first, or `regenerate_certificate` would return without doing anything. A UID
  // and TIN taken over from the custom certificate stay in the subject.
  next.custom_certificate = false;
  if (auto ok = regenerate_certificate(next); !ok) {
    return ok;
  }
  return commit(std::move(next));
}

Card::Status Card::set_subject(std::string_view field, std::string_view value) {
  std::lock_guard lock(mu_);
  CardState next = state_;
  crypto::Subject& s = next.subject;
  // The pointers lead into the copy `next`, not into `state_`, so an edit that fails later is
  // simply dropped.
  const std::pair<std::string_view, std::string*> fields[] = {
      {"uid", &s.uid},
      {"tin", &s.tin},
      {"api-url", &s.api_url},
      {"commonName", &s.common_name},
      {"givenName", &s.given_name},
      {"surname", &s.surname},
      {"organizationalUnit", &s.organizational_unit},
      {"organization", &s.organization},
      {"street", &s.street},
      {"locality", &s.locality},
      {"state", &s.state},
      {"country", &s.country},
  };
  const auto it = std::find_if(std::begin(fields), std::end(fields), [&](const auto& f) { return f.first == field; });
  if (it == std::end(fields)) {
    return tl::unexpected(fmt::format("unknown field '{}'", field));
  }
  // Both go into 20-byte fields of the record or the request, so longer values are refused here.
  // The other fields have no length check in this method.
  if ((field == "uid" || field == "tin") && value.size() > kFieldWidth) {
    return tl::unexpected(fmt::format("{} is at most {} bytes", field, kFieldWidth));
  }
  *it->second = std::string(value);
  // The generated certificate contains the subject, so it is rebuilt to match. With a custom
  // certificate only the subject changes.
  if (auto ok = regenerate_certificate(next); !ok) {
    return ok;
  }
  return commit(std::move(next));
}

Card::Status Card::set_counters(std::uint32_t sale, std::uint32_t refund, std::uint32_t total) {
  std::lock_guard lock(mu_);
  CardState next = state_;
  // The three values are taken as given; the total is not checked against sale plus refund.
  next.type_counters = {sale, refund};
  next.total_counter = total;
  return commit(std::move(next));
}

Card::Status Card::set_internal_data_len(std::uint16_t len) {
  // `sign_invoice` tests for 512 only and treats any other value as the short form, so this check
  // keeps the stored length and the record built from it in step.
  if (len != 256 && len != 512) {
    return tl::unexpected(std::string("internal data is 256 or 512 bytes"));
  }
  std::lock_guard lock(mu_);
  CardState next = state_;
  next.internal_data_len = len;
  return commit(std::move(next));
}

Card::Status Card::set_taxpayer_data(Bytes data) {
  std::lock_guard lock(mu_);
  CardState next = state_;
  next.taxpayer_data = std::move(data);
  return commit(std::move(next));
}

Card::Status Card::set_last_answer(Bytes record) {
  std::lock_guard lock(mu_);
  CardState next = state_;
  next.last_answer = std::move(record);
  return commit(std::move(next));
}

Card::Status Card::set_audit_data(std::optional<Bytes> data) {
  std::lock_guard lock(mu_);
  CardState next = state_;
  // The flag separates custom data that happens to be empty from no custom data, which the byte
  // string alone could not.
  next.custom_audit_data = data.has_value();
  next.audit_data = data ? std::move(*data) : Bytes{};
  return commit(std::move(next));
}

void Card::set_audit_crc(bool enabled) {
  std::lock_guard lock(mu_);
  audit_crc_ = enabled;
}

void Card::set_poa_secret(std::string secret) {
  std::lock_guard lock(mu_);
  poa_secret_ = std::move(secret);
}

void Card::force(std::optional<std::uint8_t> ins, Bytes response) {
  std::lock_guard lock(mu_);
  // Responses queue up, so several calls script a sequence of answers. The bytes must include the
  // status word, as `transmit` returns them unchanged.
  forced_.push_back(Forced{ins, std::move(response)});
}

void Card::clear_forced() {
  std::lock_guard lock(mu_);
  forced_.clear();
}

void Card::set_delay(std::optional<std::uint8_t> ins, std::chrono::milliseconds delay) {
  std::lock_guard lock(mu_);
  const int key = ins ? *ins : -1;
  // A delay of 0 removes the entry, after which the delay for all applies to that instruction
  // again.
  if (delay.count() == 0) {
    delays_.erase(key);
  } else {
    delays_[key] = delay;
  }
}

void Card::clear_delays() {
  std::lock_guard lock(mu_);
  delays_.clear();
}

void Card::clear_log() {
  std::lock_guard lock(mu_);
  log_.clear();
}

std::string Card::log_text() const {
  std::lock_guard lock(mu_);
  // The number of entries comes first. The entries contain no blanks, so the line can be split at
  // spaces; with two of them it reads "2 @on 8816040000>039000".
  std::string out = std::to_string(log_.size());
  for (const std::string& e : log_) {
    out += ' ';
    out += e;
  }
  return out;
}

std::string Card::status_text() const {
  std::lock_guard lock(mu_);
  const CardState& s = state_;
  std::string delays;
  // The map is sorted by key, so the entry for all, key -1, comes first: "all:50,14:200".
  for (const auto& [ins, ms] : delays_) {
    delays += fmt::format("{}{}:{}", delays.empty() ? "" : ",", ins < 0 ? "all" : fmt::format("{:02X}", ins),
                          ms.count());
  }
  return fmt::format(
      "powered={} selected={} pin_verified={} tries={} max_tries={} sum={} limit={} version={}.{}.{} uid={} "
      "tin={} sale={} refund={} total={} idlen={} cert={} cert_len={} last_answer_len={} audit_data={} "
      "audit_crc={} forced={} delays={} arp={} directives={}",
      powered_ ? 1 : 0, selected_ ? 1 : 0, pin_verified_ ? 1 : 0, s.tries_left, s.max_tries, s.sum, s.limit,
      s.version[0], s.version[1], s.version[2], s.subject.uid, s.subject.tin, s.type_counters[0],
      s.type_counters[1], s.total_counter, s.internal_data_len, s.custom_certificate ? "custom" : "generated",
      s.certificate.size(), s.last_answer.size(), s.custom_audit_data ? "custom" : "generated", audit_crc_ ? 1 : 0,
      forced_.size(), delays.empty() ? "none" : delays, s.last_arp.empty() ? "none" : "set", directives_);
}

tl::expected<std::string, std::string> Card::get(std::string_view what) const {
  // An item that is empty, such as the request after a finished audit, gives an empty string and
  // not an error; only an unknown name fails.
  std::lock_guard lock(mu_);
  if (what == "certificate") {
    return to_hex(state_.certificate);
  }
  if (what == "taxcore-key") {  // private: lets tests open audit packages and internal data
    return to_hex(state_.taxcore_key);
  }
  if (what == "taxcore-public-key") {
    auto key = crypto::public_key_der(state_.taxcore_key);
    return key ? tl::expected<std::string, std::string>(to_hex(*key)) : tl::unexpected(key.error());
  }
  if (what == "card-public-key") {
    auto key = crypto::public_key_der(state_.card_key);
    return key ? tl::expected<std::string, std::string>(to_hex(*key)) : tl::unexpected(key.error());
  }
  if (what == "last-answer") {
    return to_hex(state_.last_answer);
  }
  if (what == "arp") {  // the latest audit request, until a proof for it is accepted
    return to_hex(state_.last_arp);
  }
  if (what == "atr") {
    return to_hex(kAtr);
  }
  return tl::unexpected(fmt::format("unknown item '{}'", what));
}

}  // namespace cardsim
