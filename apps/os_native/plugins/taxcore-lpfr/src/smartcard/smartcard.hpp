// `Smartcard`: the fiscal processor's shared card state and its PC/SC transport. Every piece of state is
// a cell with its own lock; no operation here holds two cell locks at once. Whole card operations are
// serialised by the callers (`card_lock`), never by the transport.
#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/database.hpp"
#include "error.hpp"
#include "models/taxcore_records.hpp"
#include "models/taxpayer.hpp"
#include "smartcard/card_ops.hpp"
#include "smartcard/cell.hpp"
#include "smartcard/pcsc.hpp"
#include "smartcard/secret.hpp"
#include "utils/async_mutex.hpp"
#include "utils/backoff.hpp"
#include "utils/paths.hpp"
#include "utils/sdc_time.hpp"
#include "codec/time_text.hpp"

namespace spdlog {
class logger;
}

namespace lpfr {

// A new proof of audit may start this long after the latest one.
inline constexpr std::chrono::seconds kProofOfAuditCooldown{300};

// The parts of the state that `Smartcard::create` works out; tests of the card session build the
// state from them directly.
struct SmartcardOptions {
  std::filesystem::path data_dir{};              // the processor's base data folder
  std::optional<std::string> mrc{};              // the installation's MRC
  std::shared_ptr<const Database> database{};    // the opened store; none only in card session tests
  std::optional<std::string> selected_reader{};  // the stored setting "selected_reader"
  std::optional<Timestamp> last_audit_start{};   // started_at of the newest audit_cycles row, if it reads
  std::shared_ptr<SdcTime> sdc_time{};           // a new clock on the default server when empty
  std::function<Timestamp()> utc_clock{};        // the system clock when empty; drives the cool-down
  // When given, the SDC clock refresh starts on it at construction.
  boost::asio::any_io_executor clock_refresh_executor{};
  RefreshSleep clock_refresh_sleep{};  // the steady timer when empty
  std::stop_token clock_refresh_stop{};  // ends the refresh (tests); production never asks
};

// What `Smartcard::create` takes besides the folder and the MRC; every default is production's.
struct SmartcardSetup {
  SdcTimeOptions clock{};                   // the SDC clock's time source, SNTP exchange and executor
  RefreshSleep clock_refresh_sleep{};       // the steady timer when empty
  std::stop_token clock_refresh_stop{};     // ends the refresh (tests); production never asks
  DatabaseOptions store{};                  // the store's pool and clock
  std::function<Timestamp()> utc_clock{};   // the system clock when empty; drives the audit cool-down
  boost::asio::any_io_executor blocking{};  // runs the folder and store work; the blocking pool when empty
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

class Smartcard {
 public:
  // The fiscal processor's state, built once by the set-up, in this order: the base folders under
  // `data_dir` ("logs", "data"), the store "lpfr.db" opened and migrated, the stored setting
  // "selected_reader", the start of the newest audit cycle, the SDC clock on the stored "ntp_server"
  // (a refused one: Warn, default kept) and its refresh task, started detached on this coroutine's
  // executor. The folder and store work runs on `setup.blocking`. The PC/SC context is not established
  // here but on first use, so the processor starts without a PC/SC service. Failures: LpfrError::Io
  // (base folders), Sql or Migrate (store). `api` must outlive the state.
  [[nodiscard]] static boost::asio::awaitable<Result<std::shared_ptr<Smartcard>>> create(pcsc::Api& api,
                                                                                         std::filesystem::path data_dir,
                                                                                         std::string mrc,
                                                                                         SmartcardSetup setup = {});

  // From parts already made (card session tests; `create` in production). `api` must outlive the
  // state. The context cell starts empty and is established on first use.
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
  // stored for the card of the current UID when one is held, else for the card whose UID init_paths
  // records next on this handle.
  [[nodiscard]] Result<ConnectResult> connect(std::string_view pin);
  // One APDU: request as hexadecimal text in either case, answer as lower-case hexadecimal text ending
  // in the status word.
  [[nodiscard]] Result<std::string> transmit_hex(std::string_view request);

  // Forgets the card: handle, identity, token, API address, UID, folder set and the stored PIN; clears
  // the PIN flag. Keeps the client certificate file name, the selected reader and the context.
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

  // ---- Identity, addresses and the folder set; each getter returns a copy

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
  [[nodiscard]] const std::filesystem::path& data_dir() const { return data_dir_; }
  [[nodiscard]] std::optional<std::string> current_uid() const { return uid_.get(); }
  // The folder set of the current UID; SmartcardError "LPFR paths not initialized. Please connect
  // smartcard first." while none is held.
  [[nodiscard]] Result<LpfrPaths> paths() const;
  // Creates the UID's folder tree under data_dir and holds it, then the UID. A stored PIN of another
  // UID is dropped; one accepted on the handle held now and not yet tied to a card is tied to `uid`.
  // On failure (the folder tree's LpfrError::Io) the cells keep what they held.
  [[nodiscard]] Result<void> init_paths(std::string_view uid);
  // The client certificate file name that the connect flow records ("cert.pem"); a sign that the
  // card was connected, not a path.
  [[nodiscard]] std::optional<std::string> client_cert_file() const { return client_cert_file_.get(); }
  void set_client_cert_file(std::optional<std::string> name) { client_cert_file_.set(std::move(name)); }
  // The PIN of the last successful connect, kept in memory only for the token request's reconnection.
  [[nodiscard]] std::optional<SecretText> stored_pin() const;
  // The stored PIN with the UID of the card that accepted it; nothing while no PIN is stored or that
  // card's UID is not known yet.
  [[nodiscard]] std::optional<CardPin> card_pin() const;

  // The store opened at construction; none only for a state built without one.
  [[nodiscard]] const std::shared_ptr<const Database>& database() const { return database_; }

  // The UID is set by the folder-set initialisation in production.
  void set_uid_for_testing(std::optional<std::string> uid) { uid_.set(std::move(uid)); }

  // ---- Proof-of-audit cool-down

  // Records the current UTC time as the start of the latest proof of audit.
  void mark_audit_started();
  [[nodiscard]] std::optional<Timestamp> last_audit_start() const { return last_audit_start_.get(); }
  // Latest start + 300 s while the current time is strictly earlier than that; else nothing.
  [[nodiscard]] std::optional<Timestamp> next_audit_start() const;

  // ---- SDC clock

  [[nodiscard]] std::shared_ptr<SdcTime> sdc_time() const { return sdc_time_; }
  // Starts the refresh task (`ntp_refresh_loop`: synchronise now, then every 43200 s) detached on `ex`
  // with a share of the clock. Only the first call starts it; it answers whether this call did.
  bool start_sdc_clock_refresh(const boost::asio::any_io_executor& ex, RefreshSleep sleep = {},
                               std::stop_token stop = {});

  // ---- Whole-operation locks, taken by the callers and never by the card code itself. Lock order,
  // outermost first: audit_lock, sweep_guard, card_lock.

  [[nodiscard]] AsyncMutex& card_lock() { return card_lock_; }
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
  const std::filesystem::path data_dir_;
  const std::optional<std::string> mrc_;
  const std::shared_ptr<const Database> database_;
  const std::shared_ptr<SdcTime> sdc_time_;
  const std::function<Timestamp()> utc_clock_;
  std::atomic<bool> clock_refresh_started_{false};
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
  Cell<std::optional<LpfrPaths>> paths_;
  Cell<std::optional<std::string>> client_cert_file_;
  Cell<std::uint64_t> pin_verified_;  // generation of the handle that accepted the PIN; 0: none
  Cell<bool> card_present_;
  Cell<std::optional<std::string>> selected_reader_;
  // Held while the cool-down reads the clock, so that a start being recorded is seen whole.
  mutable Cell<std::optional<Timestamp>> last_audit_start_;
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
