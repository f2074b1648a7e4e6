// What the POS API's handlers need of the rest of the fiscal processor: the card session, the store,
// the SDC clock, the connect flow, the signing entry and the answers kept per RequestId. Handlers run
// on the HTTP server's worker threads and may block there; only the signing takes `card_lock`, every
// other card command waits at most for the one exchange in flight.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "error.hpp"
#include "models/invoice_request.hpp"
#include "models/signed_invoice.hpp"
#include "models/tax_rates.hpp"
#include "models/taxcore_records.hpp"
#include "models/taxpayer.hpp"
#include "smartcard/card_ops.hpp"
#include "smartcard/secret.hpp"
#include "codec/time_text.hpp"

namespace lpfr {

class Database;
class PosRequestLedger;
class ProcessorState;
class Smartcard;

// The connect flow and the stored TaxCore configuration (`TaxcoreLpfr::connect` and
// `TaxcoreLpfr::get_environment_parameters`), implemented by the connect issue's code.
class ConnectFlow {
 public:
  virtual ~ConnectFlow() = default;
  // Certificate through PKCS#11, card connection and PIN, tax rates, follow-up task. The PIN is
  // handed on unchanged and never logged.
  [[nodiscard]] virtual boost::asio::awaitable<Result<ConnectResult>> connect(SecretText pin) = 0;
  // The `Configuration` stored for the active taxpayer, or "No taxpayer info found in database.
  // Please connect first." / "No configuration found in database. Please connect first." / a store error.
  [[nodiscard]] virtual boost::asio::awaitable<Result<Configuration>> get_environment_parameters() = 0;
};

// The one door to signing (`TaxcoreLpfr::sign_invoice`): waits for `card_lock`, signs, releases it.
class InvoiceSigner {
 public:
  virtual ~InvoiceSigner() = default;
  // `invoice` must stay alive until the operation has finished. With the POS's `request_id`, a crash
  // after the card signed still leaves that id's answer (see lpfr::sign_invoice).
  [[nodiscard]] virtual boost::asio::awaitable<Result<InvoiceResult>> sign_invoice(
      const InvoiceData& invoice, std::optional<std::string> request_id = std::nullopt) = 0;
};

namespace pos_api {

// Held while one request works on its RequestId; whoever asks for the same id next waits until it
// is destroyed.
class RequestTurn {
 public:
  virtual ~RequestTurn() = default;
};

// What the status shows of the card; absent: not read.
struct CardReadings {
  std::optional<AmountStatus> amounts;
  std::optional<CardVersion> version;
  std::optional<std::string> last_invoice_number;
};

class PosApiBackend {
 public:
  virtual ~PosApiBackend() = default;

  // ---- Card session
  [[nodiscard]] virtual bool is_connected() = 0;
  // A connection, or the card monitor's flag; no reader is probed.
  [[nodiscard]] virtual bool is_card_present() = 0;
  // is_card_present, or a probe of the reader that would be chosen.
  [[nodiscard]] virtual bool check_card_present() = 0;
  [[nodiscard]] virtual bool is_pin_verified() = 0;
  virtual void set_pin_verified(bool verified) = 0;
  [[nodiscard]] virtual std::optional<TaxpayerInfo> taxpayer_info() = 0;
  [[nodiscard]] virtual std::optional<std::string> mrc() = 0;
  [[nodiscard]] virtual std::optional<std::string> api_url() = 0;

  // ---- Card commands, one exchange each
  [[nodiscard]] virtual Result<AmountStatus> amount_status() = 0;
  [[nodiscard]] virtual Result<CardVersion> get_version() = 0;
  // The card's last signed invoice read against the cached identity and its UID's stored tax rates.
  [[nodiscard]] virtual Result<InvoiceResult> get_last_signed_invoice() = 0;
  [[nodiscard]] virtual Result<bool> verify_pin(std::string_view pin) = 0;
  [[nodiscard]] virtual Result<std::uint8_t> pin_tries_left() = 0;

  // ---- Card readings that never wait behind a signing
  // Amounts, version and last invoice. By default the three commands; the card session's backend
  // reads them only while `card_lock` is free (and keeps them), else answers the last ones kept,
  // which every signing refreshes. A failed command leaves its reading absent.
  [[nodiscard]] virtual CardReadings card_readings();
  // The amounts for a sale's early refusal, before its labels; the card session's backend knows none
  // (the signing itself checks the limit on the card, under the card lock). By default one
  // AmountStatus command.
  [[nodiscard]] virtual std::optional<AmountStatus> known_amounts();

  // ---- SDC clock: never earlier than a time it handed out before
  [[nodiscard]] virtual Timestamp sdc_now() = 0;

  // ---- Store
  [[nodiscard]] virtual Result<std::optional<TaxpayerInfo>> get_active_taxpayer() = 0;
  [[nodiscard]] virtual Result<std::optional<TaxRates>> get_tax_rates(std::string_view uid) = 0;
  // An `app_settings` value; a backend without a store has none.
  [[nodiscard]] virtual Result<std::optional<std::string>> get_setting(std::string_view key);

  // ---- Connect flow
  [[nodiscard]] virtual Result<Configuration> get_environment_parameters() = 0;
  [[nodiscard]] virtual Result<ConnectResult> connect(const SecretText& pin) = 0;

  // ---- Answers kept per RequestId (`PosRequestLedger`) and signing. A backend without them (a
  // stand-in that serves only the other endpoints) keeps nothing, lets no one wait and signs nothing
  // (SmartcardError "The invoice signing is not available").
  // Waits, without bound, until no other request holds the id.
  [[nodiscard]] virtual std::unique_ptr<RequestTurn> request_turn(const std::string& request_id);
  // The answer given before for the id, from the store or kept in memory; a store failure as it is.
  [[nodiscard]] virtual Result<std::optional<std::string>> find_pos_response(std::string_view request_id);
  // Never fails: an answer the store refuses is kept in memory (with an Error line) until it takes it.
  virtual void keep_pos_response(std::string_view request_id, const std::string& answer_json);
  // Returns once no card step holds `card_lock` (the card session's backend); by default at once.
  virtual void await_card_steps();
  // Waits for `card_lock`.
  [[nodiscard]] virtual Result<InvoiceResult> sign_invoice(const InvoiceData& invoice);
  // The same for a sale under a RequestId; by default the plain signing.
  [[nodiscard]] virtual Result<InvoiceResult> sign_invoice_for_request(const InvoiceData& invoice,
                                                                       const std::string& request_id);
};

// How long the card readings a signing noted stand for the card in GET /api/v3/status: within it the
// status answers them without asking the card.
inline constexpr std::chrono::milliseconds kSigningReadingsFreshFor{1000};

// The production backend over the registered card session and processor state. The connect flow's
// coroutines run on
// `scheduler` while the calling worker thread waits; with no flow given, both of its operations fail
// with SmartcardError "The connect flow is not available".
struct SmartcardBackendParts {
  std::shared_ptr<Smartcard> card;
  std::shared_ptr<ProcessorState> state;  // the store and the SDC clock
  std::shared_ptr<ConnectFlow> connect_flow;
  boost::asio::any_io_executor scheduler;
};

// The signing entry and the ledger of the application handle. Without a signer, signing fails with
// SmartcardError "The invoice signing is not available"; without a ledger the backend keeps one of
// its own.
struct InvoiceBackendParts {
  std::shared_ptr<InvoiceSigner> signer;
  std::shared_ptr<PosRequestLedger> ledger;
};

[[nodiscard]] std::shared_ptr<PosApiBackend> make_smartcard_backend(SmartcardBackendParts parts);
// The signer's coroutine runs on `parts.scheduler` while the calling worker thread waits.
[[nodiscard]] std::shared_ptr<PosApiBackend> make_smartcard_backend(SmartcardBackendParts parts,
                                                                    InvoiceBackendParts invoices);

}  // namespace pos_api
}  // namespace lpfr
