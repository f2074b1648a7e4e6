#include "smartcard/smartcard.hpp"
#include "utils/log.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <type_traits>

#include "codec/hex.hpp"
#include "smartcard/apdu.hpp"

namespace lpfr {
namespace {

constexpr std::size_t kBufferSize = 2048;  // reader list and every answer

// SELECT by name (ISO 7816-4: CLA 00, INS A4, P1 04, P2 00), Lc 16, the TaxCore applet, Le 00.
constexpr std::string_view kSelectApplet = "00A4040010A000000748464A492D546178436F726500";
// VERIFY of the secure element: CLA 88, INS 11, P1 00, P2 00, Lc 04, then the four ASCII digits.
constexpr std::string_view kVerifyPinHeader = "8811000004";

constexpr std::string_view kRemovalWarning = "card connection reset (card removed or reader disconnected)";
constexpr std::string_view kResetWarning =
    "card handle invalidated (card reset or reader service restarted); identity kept, PIN required again";

spdlog::logger& logger() {
  static const std::shared_ptr<spdlog::logger> instance = card_logger();
  return *instance;
}

// Overwrites bytes that held a secret; volatile so that the stores are not dropped as dead.
template <class Range>
void wipe(Range& bytes) {
  for (auto& b : bytes) {
    *static_cast<volatile std::remove_reference_t<decltype(b)>*>(&b) = 0;
  }
}

bool is_four_digits(std::string_view pin) {
  return pin.size() == 4 && std::all_of(pin.begin(), pin.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Splits a PC/SC multi-string: names end with a NUL and the list with an empty name.
std::vector<std::string> split_multi_string(std::string_view buffer) {
  std::vector<std::string> names;
  std::size_t pos = 0;
  while (pos < buffer.size()) {
    const std::size_t end = std::min(buffer.find('\0', pos), buffer.size());
    if (end == pos) {
      break;
    }
    names.emplace_back(buffer.substr(pos, end - pos));
    pos = end + 1;
  }
  return names;
}

}  // namespace

std::shared_ptr<spdlog::logger> card_logger() {
  static const std::shared_ptr<spdlog::logger> logger = named_logger("lpfr::card");
  return logger;
}

Smartcard::Smartcard(pcsc::Api& api, std::optional<std::string> selected_reader)
    : Smartcard(api, SmartcardOptions{.selected_reader = std::move(selected_reader)}) {}

Smartcard::Smartcard(pcsc::Api& api, SmartcardOptions options)
    : api_(api), mrc_(std::move(options.mrc)), selected_reader_(std::move(options.selected_reader)) {}

Smartcard::~Smartcard() = default;

Result<pcsc::ContextShare> Smartcard::scard_context() {
  return scard_context_.with([this](ContextSlot& slot) -> Result<pcsc::ContextShare> {
    pcsc::ContextShare& held = slot.share;
    if (held && api_.is_valid_context(held->raw()) == pcsc::kSuccess) {
      return held;
    }
    const bool replacing = held != nullptr || slot.lost;
    if (held) {
      logger().info("PCSC context invalid; re-establishing");
    }
    pcsc::RawContext raw = 0;
    if (const pcsc::Code rc = api_.establish_context(raw); rc != pcsc::kSuccess) {
      return tl::unexpected(pcsc::to_error(rc));
    }
    // The old context is released when its last share (a card handle may hold one) goes.
    held = std::make_shared<const pcsc::Context>(api_, raw);
    slot.lost = false;
    logger().info(replacing ? "PCSC context re-established" : "PCSC context established");
    return held;
  });
}

void Smartcard::forget_context(const pcsc::ContextShare& failed, pcsc::Code rc) {
  pcsc::ContextShare released;  // released outside the lock: SCardReleaseContext talks to the service
  scard_context_.with([&](ContextSlot& slot) {
    if (slot.share && slot.share == failed) {
      std::swap(released, slot.share);
      slot.lost = true;
    }
  });
  if (released) {
    logger().warn("PC/SC service lost ({}); releasing the context and establishing a new one",
                  pcsc::to_error(rc).display());
  }
}

Result<ReaderList> Smartcard::list_readers() {
  std::array<char, kBufferSize> buffer{};
  std::size_t length = 0;
  pcsc::Code rc = pcsc::kSuccess;
  // A context of a service that went away is released and the listing tried once on a new one.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto context = scard_context();
    if (!context) {
      return tl::unexpected(std::move(context.error()));
    }
    buffer.fill('\0');
    rc = api_.list_readers((*context)->raw(), buffer, length);
    if (!pcsc::service_lost(rc)) {
      break;
    }
    forget_context(*context, rc);
  }
  if (rc == pcsc::kNoReadersAvailable) {
    return ReaderList{};
  }
  if (rc != pcsc::kSuccess) {
    return tl::unexpected(pcsc::to_error(rc));
  }
  ReaderList list;
  list.readers = split_multi_string(std::string_view(buffer.data(), std::min(length, buffer.size())));
  list.reader_present = !list.readers.empty();
  return list;
}

bool Smartcard::reader_has_card(std::string_view reader) {
  if (reader.find('\0') != std::string_view::npos) {
    return false;
  }
  const std::string name(reader);
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto context = scard_context();
    if (!context) {
      return false;
    }
    pcsc::ReaderState state{.reader = name.c_str(), .current_state = pcsc::kStateUnaware, .event_state = 0};
    const pcsc::Code rc = api_.get_status_change((*context)->raw(), 0, std::span(&state, 1));
    if (!pcsc::service_lost(rc)) {
      return rc == pcsc::kSuccess && (state.event_state & pcsc::kStatePresent) != 0;
    }
    forget_context(*context, rc);
  }
  return false;
}

std::optional<std::string> Smartcard::choose_reader(const std::vector<std::string>& readers) {
  if (readers.empty()) {
    return std::nullopt;
  }
  if (const auto selected = selected_reader()) {
    if (std::find(readers.begin(), readers.end(), *selected) != readers.end()) {
      return selected;
    }
  }
  for (const auto& r : readers) {
    if (reader_has_card(r)) {
      return r;
    }
  }
  return readers.front();
}

namespace {
// SCARD_F_COMM_ERROR: "An internal communications error has been detected".
constexpr pcsc::Code kCommError = 0x80100013;
}  // namespace

Result<Smartcard::Answer> Smartcard::transmit(std::string_view request) {
  auto command = decode_hex(request);
  if (!command) {
    return tl::unexpected(LpfrError(std::move(command.error())));
  }
  std::array<std::uint8_t, kBufferSize> receive{};  // zero-filled for every transmission
  std::size_t received = 0;
  pcsc::Code rc = pcsc::kSuccess;
  std::uint64_t generation = 0;
  const bool held = card_.with([&](Connection& c) {
    if (!c.card) {
      return false;
    }
    generation = c.generation;
    rc = api_.transmit(c.card->raw(), c.card->protocol(), *command, receive, received);
    // An empty answer is no answer (ISO 7816-4: every R-APDU ends in SW1 SW2); vpcd gives one when the
    // card goes away mid-command. The handle is not trusted after it.
    if (rc == pcsc::kSuccess && received == 0) {
      rc = kCommError;
      drop_connection(c);
    }
    if (rc != pcsc::kSuccess && pcsc::classify(rc) != pcsc::FailureClass::Other) {
      drop_connection(c);
    }
    return true;
  });
  wipe(*command);  // it may have carried the PIN
  if (!held) {
    return tl::unexpected(LpfrError::smartcard("No card connected"));
  }
  if (rc == pcsc::kSuccess) {
    return Answer{encode_hex_lower(std::span(receive.data(), std::min(received, receive.size()))), generation};
  }
  switch (pcsc::classify(rc)) {
    case pcsc::FailureClass::Removal:
      reset_card_state();
      logger().warn(kRemovalWarning);
      break;
    case pcsc::FailureClass::Reset:
      pin_verified_.set(0);
      logger().warn(kResetWarning);
      break;
    case pcsc::FailureClass::Other:
      break;
  }
  return tl::unexpected(pcsc::to_error(rc));
}

Result<std::string> Smartcard::transmit_hex(std::string_view request) {
  auto answer = transmit(request);
  if (!answer) {
    return tl::unexpected(std::move(answer.error()));
  }
  return std::move(answer->text);
}

Result<Smartcard::Answer> Smartcard::execute(std::string_view name, std::string_view request) {
  logger().debug("Executing {} APDU command", name);
  auto answer = transmit(request);
  if (!answer) {
    logger().warn("{} APDU command failed: {}", name, answer.error().display());
    return answer;
  }
  const apdu::Response response(answer->text);
  if (response.ok()) {
    logger().debug("Successfully executed {} APDU command", name);
  } else {
    logger().warn("{} APDU command answered status {}", name, response.status_text());
  }
  return answer;
}

Result<std::string> execute_apdu(Smartcard& sc, std::string_view name, std::string_view request) {
  auto answer = sc.execute(name, request);
  if (!answer) {
    return tl::unexpected(std::move(answer.error()));
  }
  return std::move(answer->text);
}

Result<std::optional<std::uint64_t>> Smartcard::verify(std::string_view pin) {
  if (!is_four_digits(pin)) {
    return tl::unexpected(LpfrError::smartcard("PIN must be exactly 4 digits"));
  }
  // The digits go as their ASCII codes 30 to 39; the request is built where it can be wiped.
  std::array<char, kVerifyPinHeader.size() + 8> text{};
  std::copy(kVerifyPinHeader.begin(), kVerifyPinHeader.end(), text.begin());
  for (std::size_t i = 0; i < 4; ++i) {
    text[kVerifyPinHeader.size() + 2 * i] = '3';
    text[kVerifyPinHeader.size() + 2 * i + 1] = pin[i];
  }
  const SecretText request(std::string_view(text.data(), text.size()));
  wipe(text);
  auto answer = execute("VerifyPIN", request.reveal());
  if (!answer) {
    return tl::unexpected(std::move(answer.error()));
  }
  // Accepted: 9000 and nothing before it.
  if (const apdu::Response response(answer->text); !response.ok() || !response.data_text().empty()) {
    return std::optional<std::uint64_t>{};
  }
  return std::optional<std::uint64_t>{answer->generation};
}

Result<bool> Smartcard::verify_pin(std::string_view pin) {
  auto accepted = verify(pin);
  if (!accepted) {
    return tl::unexpected(std::move(accepted.error()));
  }
  return accepted->has_value();
}

Result<ConnectResult> Smartcard::connect(std::string_view pin) {
  // A malformed PIN is refused before the handle is touched or anything is sent.
  if (!is_four_digits(pin)) {
    return tl::unexpected(LpfrError::smartcard("PIN must be exactly 4 digits"));
  }
  auto list = list_readers();
  if (!list) {
    return tl::unexpected(std::move(list.error()));
  }
  const auto& readers = list->readers;
  if (const auto selected = selected_reader();
      selected && std::find(readers.begin(), readers.end(), *selected) == readers.end()) {
    logger().warn("Selected reader '{}' not present; falling back to a reader with a card", *selected);
  }
  const auto reader = choose_reader(readers);
  if (!reader) {
    return tl::unexpected(LpfrError::smartcard("No smart card readers found. Please connect a reader."));
  }
  if (const auto nul = reader->find('\0'); nul != std::string::npos) {
    return tl::unexpected(
        LpfrError::smartcard(fmt::format("Invalid reader name: nul byte found in provided data at position: {}", nul)));
  }
  logger().info("connecting to reader: {}", *reader);
  auto context = scard_context();
  if (!context) {
    return tl::unexpected(std::move(context.error()));
  }
  // A held handle is released, with its card reset, before the new connection is made: a card reset
  // through the old handle would otherwise invalidate the new handle of the same card at once.
  card_.with([this](Connection& c) { drop_connection(c); });
  pin_verified_.set(0);

  pcsc::RawHandle raw = 0;
  std::uint32_t protocol = 0;
  const pcsc::Code rc = api_.connect((*context)->raw(), reader->c_str(), pcsc::kShareShared,
                                     pcsc::kProtocolT0 | pcsc::kProtocolT1, raw, protocol);
  if (rc == pcsc::kNoSmartcard) {
    logger().info("No smart card present in the reader");
    return tl::unexpected(pcsc::to_error(rc));
  }
  if (pcsc::service_lost(rc)) {
    forget_context(*context, rc);
  }
  if (rc != pcsc::kSuccess) {
    auto error = pcsc::to_error(rc);
    logger().warn("Failed to connect to reader: {}", error.display());
    return tl::unexpected(std::move(error));
  }
  auto card = std::make_unique<pcsc::Card>(*context, raw, protocol);
  card_.with([&](Connection& c) {
    drop_connection(c);  // one stored by another thread in the meantime
    c.card = std::move(card);
    c.generation = ++last_generation_;
    card_generation_.store(c.generation);
  });

  // The answer to the selection is not examined: the PIN verification that follows decides.
  if (auto selected = transmit_hex(kSelectApplet); !selected) {
    return tl::unexpected(std::move(selected.error()));
  }
  auto accepted = verify(pin);
  if (!accepted) {
    return tl::unexpected(std::move(accepted.error()));
  }
  if (!accepted->has_value()) {
    return tl::unexpected(LpfrError::smartcard("Invalid PIN"));
  }
  // Tied to the card of the UID held when the connect flow identified the card first; else bind_uid
  // ties it once the UID is read.
  pin_.set(PinRecord{.pin = SecretText(pin), .generation = **accepted, .uid = current_uid()});
  pin_verified_.set(**accepted);
  return ConnectResult{.card_inserted = true, .taxpayer_info = taxpayer_info()};
}

void Smartcard::drop_connection(Connection& c) {
  c.card.reset();  // SCardDisconnect with a card reset
  c.generation = 0;
  card_generation_.store(0);
}

void Smartcard::reset_card_state() {
  card_.with([this](Connection& c) { drop_connection(c); });
  taxpayer_info_.set(std::nullopt);
  token_.set(std::nullopt);
  api_url_.set(std::nullopt);
  uid_.set(std::nullopt);
  pin_.set(std::nullopt);  // the next card may be another one
  pin_verified_.set(0);
}

void Smartcard::on_card_removed() {
  reset_card_state();
  logger().warn(kRemovalWarning);
}

bool Smartcard::is_connected() const { return card_generation_.load() != 0; }

bool Smartcard::is_card_present() const { return is_connected() || card_present_.get(); }

bool Smartcard::check_card_present() {
  if (is_card_present()) {
    return true;
  }
  const auto list = list_readers();
  if (!list) {
    return false;
  }
  // The choice may fall on a listed reader without a card (the first one); its probe then says no.
  const auto reader = choose_reader(list->readers);
  if (!reader || !reader_has_card(*reader)) {
    return false;
  }
  card_present_.set(true);
  return true;
}

bool Smartcard::is_pin_verified() const {
  const std::uint64_t verified = pin_verified_.get();
  return verified != 0 && verified == card_generation_.load();
}

void Smartcard::set_pin_verified(bool verified) { pin_verified_.set(verified ? card_generation_.load() : 0); }

std::optional<SecretText> Smartcard::stored_pin() const {
  return pin_.with([](const std::optional<PinRecord>& stored) -> std::optional<SecretText> {
    if (!stored) {
      return std::nullopt;
    }
    return stored->pin;
  });
}

std::optional<CardPin> Smartcard::card_pin() const {
  return pin_.with([](const std::optional<PinRecord>& stored) -> std::optional<CardPin> {
    if (!stored || !stored->uid) {
      return std::nullopt;
    }
    return CardPin{.pin = stored->pin, .uid = *stored->uid};
  });
}

void Smartcard::bind_uid(std::string_view uid) {
  uid_.set(std::string(uid));
  // A PIN is kept only for the card known to have accepted it: one of this UID, or one accepted on the
  // handle held now (the card being identified). Any other may belong to another card.
  const std::uint64_t held = card_generation_.load();
  std::optional<PinRecord> dropped;
  pin_.with([&](std::optional<PinRecord>& stored) {
    if (!stored) {
      return;
    }
    if (stored->uid ? *stored->uid == uid : (stored->generation != 0 && stored->generation == held)) {
      stored->uid = std::string(uid);
      return;
    }
    std::swap(dropped, stored);
  });
  logger().debug("Storage paths ready for UID {}", uid);
}

namespace {

template <class F>
void note(Cell<CardStatusSnapshot>& cell, std::string_view uid, F&& set) {
  cell.with([&](CardStatusSnapshot& snap) {
    if (snap.uid != uid) {
      snap = CardStatusSnapshot{std::string(uid), std::nullopt, std::nullopt, std::nullopt, {}};
    }
    set(snap);
    snap.noted_at = std::chrono::steady_clock::now();
  });
}

}  // namespace

void Smartcard::note_amounts(std::string_view uid, const AmountStatus& amounts) {
  note(status_snapshot_, uid, [&](CardStatusSnapshot& s) { s.amounts = amounts; });
}

void Smartcard::note_version(std::string_view uid, const CardVersion& version) {
  note(status_snapshot_, uid, [&](CardStatusSnapshot& s) { s.version = version; });
}

void Smartcard::note_last_invoice(std::string_view uid, std::string_view invoice_number) {
  note(status_snapshot_, uid, [&](CardStatusSnapshot& s) { s.last_invoice_number = std::string(invoice_number); });
}

}  // namespace lpfr
