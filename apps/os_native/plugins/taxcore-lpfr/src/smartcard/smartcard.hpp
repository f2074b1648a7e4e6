// `Smartcard`: the card session and its PC/SC transport (the store, the folder set and the clocks are
// the processor state's). Every piece of state is a cell with its own lock; no operation here holds
// two cell locks at once. Whole card operations are serialised by the callers (`card_lock`), never by
// the transport.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "models/taxcore_records.hpp"
#include "models/taxpayer.hpp"
#include "smartcard/card_ops.hpp"
#include "utils/cell.hpp"
#include "smartcard/pcsc.hpp"
#include "smartcard/secret.hpp"
#include "utils/async_mutex.hpp"
#include "utils/backoff.hpp"

namespace spdlog {
class logger;
}

namespace lpfr {

// What the card session starts with; the set-up gives the stored choice of reader.
struct SmartcardOptions {
  std::optional<std::string> mrc{};              // the installation's MRC
  std::optional<std::string> selected_reader{};  // the stored setting "selected_reader"
};

// A PIN that a card accepted, with the UID of that card.
struct CardPin {
  SecretText pin;
  std::string uid;
};

struct ReaderList {
  std::vector<std::string> readers;  // in the order PC/SC gives them; names kept byte for byte
  bool reader_present = false;       // true when the list is not empty
};

// What GET /api/v3/status shows of the card as last read: refreshed by every signing (its amount
// check and its answer) and by a status request that found the card lock free.
struct CardStatusSnapshot {
  std::string uid;  // the card the readings are of; empty: nothing read yet
  std::optional<AmountStatus> amounts;
  std::optional<CardVersion> version;
  std::optional<std::string> last_invoice_number;
  std::chrono::steady_clock::time_point noted_at{};  // the last note of any of them
  friend bool operator==(const CardStatusSnapshot&, const CardStatusSnapshot&) = default;
};

class Smartcard {
 public:
  // `api` must outlive the session. The PC/SC context is not established here but on first use, so
  // the processor starts without a PC/SC service.
  explicit Smartcard(pcsc::Api& api, std::optional<std::string> selected_reader = std::nullopt);
  Smartcard(pcsc::Api& api, SmartcardOptions options);
  Smartcard(const Smartcard&) = delete;
  Smartcard& operator=(const Smartcard&) = delete;
  ~Smartcard();

  // A share of a valid context: the held one when PC/SC still accepts it, else a new one. A failed
  // establishment keeps the old context.
  [[nodiscard]] Result<pcsc::ContextShare> scard_context();
  [[nodiscard]] Result<ReaderList> list_readers();
  // Never waits for a card; every failure counts as no card.
  [[nodiscard]] bool reader_has_card(std::string_view reader);
  // The selected reader when listed, else the first listed reader holding a card, else the first one.
  [[nodiscard]] std::optional<std::string> choose_reader(const std::vector<std::string>& readers);

  // true: the card accepted the PIN; false: it refused it. A PIN other than four ASCII digits is
  // refused before anything is sent.
  [[nodiscard]] Result<bool> verify_pin(std::string_view pin);
  // Chooses a reader, connects, selects the TaxCore applet and verifies the PIN. An accepted PIN is
  // stored for the card of the current UID when one is held, else for the card whose UID bind_uid
  // records next on this handle.
  [[nodiscard]] Result<ConnectResult> connect(std::string_view pin);
  // One APDU: request as hexadecimal text in either case, answer as lower-case hexadecimal text ending
  // in the status word.
  [[nodiscard]] Result<std::string> transmit_hex(std::string_view request);

  // Forgets the card: handle, identity, token, API address, UID (and with it the processor state's
  // folder set, which answers only for the current UID) and the stored PIN; clears the PIN flag.
  // Keeps the client certificate file name, the selected reader and the context.
  void reset_card_state();
  // reset_card_state followed by the removal warning.
  void on_card_removed();

  // ---- Flags and presence

  [[nodiscard]] bool is_connected() const;
  // Connected, or else what the card monitor last saw in the chosen reader.
  [[nodiscard]] bool is_card_present() const;
  void set_card_present(bool present) { card_present_.set(present); }
  // is_card_present, or else a probe of the reader that would be chosen; a card found there sets the
  // flag. Every failure on the way counts as no card.
  [[nodiscard]] bool check_card_present();
  // True only while the handle on which the card last accepted the PIN is the one held.
  [[nodiscard]] bool is_pin_verified() const;
  // true binds the flag to the handle held now (nothing when no handle is held).
  void set_pin_verified(bool verified);

  // ---- Chosen reader (storing the choice in the settings is the calling command's job)

  [[nodiscard]] std::optional<std::string> selected_reader() const { return selected_reader_.get(); }
  void set_selected_reader(std::optional<std::string> reader) { selected_reader_.set(std::move(reader)); }

  // ---- Identity and addresses; each getter returns a copy

  [[nodiscard]] std::optional<TaxpayerInfo> taxpayer_info() const { return taxpayer_info_.get(); }
  void set_taxpayer_info(std::optional<TaxpayerInfo> info) { taxpayer_info_.set(std::move(info)); }
  [[nodiscard]] std::optional<TaxcoreToken> token() const { return token_.get(); }
  void set_token(std::optional<TaxcoreToken> token) { token_.set(std::move(token)); }
  // Empties the token cell when it still holds `token` (a newer token is kept).
  void drop_token(const std::string& token) {
    token_.with([&](std::optional<TaxcoreToken>& held) {
      if (held && held->token == token) {
        held.reset();
      }
    });
  }
  [[nodiscard]] std::optional<std::string> api_url() const { return api_url_.get(); }
  void set_api_url(std::optional<std::string> url) { api_url_.set(std::move(url)); }
  [[nodiscard]] const std::optional<std::string>& mrc() const { return mrc_; }
  [[nodiscard]] std::optional<std::string> current_uid() const { return uid_.get(); }
  // Holds `uid` as the current UID, once the processor state holds its folder set. A stored PIN of
  // another UID is dropped; one accepted on the handle held now and not yet tied to a card is tied to
  // `uid`.
  void bind_uid(std::string_view uid);
  // The client certificate file name that the connect flow records ("cert.pem"); a sign that the
  // card was connected, not a path.
  [[nodiscard]] std::optional<std::string> client_cert_file() const { return client_cert_file_.get(); }
  void set_client_cert_file(std::optional<std::string> name) { client_cert_file_.set(std::move(name)); }
  // The PIN of the last successful connect, kept in memory only for the token request's reconnection.
  [[nodiscard]] std::optional<SecretText> stored_pin() const;
  // The stored PIN with the UID of the card that accepted it; nothing while no PIN is stored or that
  // card's UID is not known yet.
  [[nodiscard]] std::optional<CardPin> card_pin() const;

  // The UID is set by bind_uid in production.
  void set_uid_for_testing(std::optional<std::string> uid) { uid_.set(std::move(uid)); }

  // ---- Whole-operation locks, taken by the callers and never by the card code itself. Lock order,
  // outermost first: audit_lock, sweep_guard, card_lock.

  [[nodiscard]] AsyncMutex& card_lock() { return card_lock_; }

  // ---- The status snapshot (never waits for the card)
  [[nodiscard]] CardStatusSnapshot status_snapshot() const { return status_snapshot_.get(); }
  // Readings of the card `uid`; those of another card are dropped first.
  void note_amounts(std::string_view uid, const AmountStatus& amounts);
  void note_version(std::string_view uid, const CardVersion& version);
  void note_last_invoice(std::string_view uid, std::string_view invoice_number);
  [[nodiscard]] AsyncMutex& audit_lock() { return audit_lock_; }
  [[nodiscard]] AsyncMutex& sweep_guard() { return sweep_guard_; }
  // Set by a submission run that found the sweep guard held; the holder takes another pass for it.
  [[nodiscard]] std::atomic<bool>& sweep_requested() { return sweep_requested_; }

  // ---- TaxCore availability, shared by every caller in the process

  // When the audit package submission may try TaxCore again after TaxCore was unavailable: from the
  // sweep's 300 s, doubling, up to an hour.
  [[nodiscard]] RetryBackoff& submission_backoff() { return submission_backoff_; }
  // One token request in flight; the last failure, handed to every caller for a back-off interval.
  [[nodiscard]] TokenFlight& token_flight() { return token_flight_; }

  // ---- Secure element commands (card_ops.cpp). Transport errors pass through unchanged.

  // GetVersion. Failure: SmartcardError "Invalid version response length: {chars} (expected 24)"
  // when the data is not 12 bytes, whatever the status word.
  [[nodiscard]] Result<CardVersion> get_version();
  // AmountStatus. Failure: SmartcardError "Invalid response length: {n} (expected 14 bytes)",
  // whatever the status word.
  [[nodiscard]] Result<AmountStatus> amount_status();
  // GetPINTriesLeft. Failure: SmartcardError "Get PIN tries left failed. Status: {answer}" without
  // 9000; "Invalid PIN tries response length: {n} (expected 1 byte)".
  [[nodiscard]] Result<std::uint8_t> pin_tries_left();
  // ExportAuditData as Base64: the CRC form's data less its 4-byte CRC, or else the plain form's
  // data. Failure: SmartcardError "Failed to export audit data. Both CRC and no-CRC versions failed."
  // A transport error of the CRC form is returned without trying the plain one.
  [[nodiscard]] Result<std::string> export_audit_data();
  // ExportTaxpayerData. Failure: SmartcardError "Get CertParams failed. Status: {answer}" without
  // 9000; "No CertParams data received".
  [[nodiscard]] Result<std::vector<std::uint8_t>> export_taxpayer_data();
  // ExportCertificate (DER). Failure: SmartcardError "Export certificate failed. Status: {answer}"
  // without 9000; "No certificate data received".
  [[nodiscard]] Result<std::vector<std::uint8_t>> export_certificate();

 private:
  friend Result<std::string> execute_apdu(Smartcard& sc, std::string_view name, std::string_view request);

  struct Connection {
    std::unique_ptr<pcsc::Card> card;
    std::uint64_t generation = 0;  // distinguishes one handle from the next; 0 when none is held
  };
  struct Answer {
    std::string text;
    std::uint64_t generation = 0;  // of the handle that carried the exchange
  };
  struct PinRecord {
    SecretText pin;
    std::uint64_t generation = 0;    // the handle on which the card accepted it
    std::optional<std::string> uid;  // of that card, once known
  };

  Result<Answer> transmit(std::string_view request);
  Result<Answer> execute(std::string_view name, std::string_view request);
  // The generation of the handle that accepted the PIN, or none when the card refused it.
  Result<std::optional<std::uint64_t>> verify(std::string_view pin);
  // Empties `card`, releasing a held handle; the caller holds the cell's lock.
  void drop_connection(Connection& c);
  // Releases `failed` when it is still the held context, with a Warn line, so that the next use
  // establishes a new one (the PC/SC service stopped or restarted).
  void forget_context(const pcsc::ContextShare& failed, pcsc::Code rc);

  struct ContextSlot {
    pcsc::ContextShare share;
    bool lost = false;  // the held one was released after the service went away
  };

  pcsc::Api& api_;
  const std::optional<std::string> mrc_;
  Cell<ContextSlot> scard_context_;
  // Fair, so a status or PIN exchange waits for the one exchange in flight, never for a whole signing.
  Cell<Connection, FairMutex> card_;
  // Mirror of card_'s generation, written under card_'s lock, so that flags never wait for an APDU.
  std::atomic<std::uint64_t> card_generation_{0};
  std::uint64_t last_generation_ = 0;  // guarded by card_'s lock
  Cell<std::optional<TaxpayerInfo>> taxpayer_info_;
  // Read under its lock by the const accessors: the PIN and its UID are copied out together.
  mutable Cell<std::optional<PinRecord>> pin_;
  Cell<std::optional<TaxcoreToken>> token_;
  Cell<std::optional<std::string>> api_url_;
  Cell<std::optional<std::string>> uid_;
  Cell<std::optional<std::string>> client_cert_file_;
  Cell<std::uint64_t> pin_verified_;  // generation of the handle that accepted the PIN; 0: none
  Cell<bool> card_present_;
  Cell<std::optional<std::string>> selected_reader_;
  Cell<CardStatusSnapshot> status_snapshot_;
  AsyncMutex card_lock_;
  AsyncMutex audit_lock_;
  AsyncMutex sweep_guard_;
  std::atomic<bool> sweep_requested_{false};
  RetryBackoff submission_backoff_{kSubmissionBackoffFirst, kSubmissionBackoffCeiling};
  TokenFlight token_flight_;
};

// transmit_hex with log lines by command name; the request and the answer are never logged. Returns
// the answer whatever its status word; the caller judges it.
[[nodiscard]] Result<std::string> execute_apdu(Smartcard& sc, std::string_view name, std::string_view request);

// The logger of target "lpfr::card" (registered on first use).
[[nodiscard]] std::shared_ptr<spdlog::logger> card_logger();

}  // namespace lpfr
