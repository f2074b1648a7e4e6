// `Smartcard`: the fiscal processor's shared card state and its PC/SC transport. Every piece of state is
// a cell with its own lock; no operation here holds two cell locks at once. Whole card operations are
// serialised by the callers (`card_lock`), never by the transport.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "models/taxcore_records.hpp"
#include "models/taxpayer.hpp"
#include "smartcard/cell.hpp"
#include "smartcard/pcsc.hpp"
#include "smartcard/secret.hpp"

namespace spdlog {
class logger;
}

namespace lpfr {

struct ReaderList {
  std::vector<std::string> readers;  // in the order PC/SC gives them; names kept byte for byte
  bool reader_present = false;       // true when the list is not empty
};

class Smartcard {
 public:
  // `api` must outlive the state. The context cell starts empty and is established on first use, so
  // the processor starts even when no PC/SC service runs yet.
  explicit Smartcard(pcsc::Api& api, std::optional<std::string> selected_reader = std::nullopt);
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
  // Chooses a reader, connects, selects the TaxCore applet and verifies the PIN.
  [[nodiscard]] Result<ConnectResult> connect(std::string_view pin);
  // One APDU: request as hexadecimal text in either case, answer as lower-case hexadecimal text ending
  // in the status word.
  [[nodiscard]] Result<std::string> transmit_hex(std::string_view request);

  // Forgets the card: handle, identity, token, API address and UID; clears the PIN flag. Keeps the
  // stored PIN, the selected reader and the context.
  void reset_card_state();
  // reset_card_state followed by the removal warning.
  void on_card_removed();

  [[nodiscard]] bool is_connected() const;
  // True only while the handle on which the card last accepted the PIN is the one held.
  [[nodiscard]] bool is_pin_verified() const;
  // true binds the flag to the handle held now (nothing when no handle is held).
  void set_pin_verified(bool verified);

  [[nodiscard]] std::optional<std::string> selected_reader() const { return selected_reader_.get(); }
  void set_selected_reader(std::optional<std::string> reader) { selected_reader_.set(std::move(reader)); }
  [[nodiscard]] std::optional<TaxpayerInfo> taxpayer_info() const { return taxpayer_info_.get(); }
  void set_taxpayer_info(std::optional<TaxpayerInfo> info) { taxpayer_info_.set(std::move(info)); }
  [[nodiscard]] std::optional<TaxcoreToken> token() const { return token_.get(); }
  void set_token(std::optional<TaxcoreToken> token) { token_.set(std::move(token)); }
  [[nodiscard]] std::optional<std::string> api_url() const { return api_url_.get(); }
  void set_api_url(std::optional<std::string> url) { api_url_.set(std::move(url)); }
  [[nodiscard]] std::optional<std::string> current_uid() const { return uid_.get(); }
  // The PIN of the last successful connect, kept in memory only for the token request's reconnection.
  [[nodiscard]] std::optional<SecretText> stored_pin() const { return pin_.get(); }

  // The UID is set by the folder-set initialisation in production.
  void set_uid_for_testing(std::optional<std::string> uid) { uid_.set(std::move(uid)); }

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

  Result<Answer> transmit(std::string_view request);
  Result<Answer> execute(std::string_view name, std::string_view request);
  // The generation of the handle that accepted the PIN, or none when the card refused it.
  Result<std::optional<std::uint64_t>> verify(std::string_view pin);
  // Empties `card`, releasing a held handle; the caller holds the cell's lock.
  void drop_connection(Connection& c);

  pcsc::Api& api_;
  Cell<pcsc::ContextShare> scard_context_;
  Cell<Connection> card_;
  // Mirror of card_'s generation, written under card_'s lock, so that flags never wait for an APDU.
  std::atomic<std::uint64_t> card_generation_{0};
  std::uint64_t last_generation_ = 0;  // guarded by card_'s lock
  Cell<std::optional<TaxpayerInfo>> taxpayer_info_;
  Cell<std::optional<SecretText>> pin_;
  Cell<std::optional<TaxcoreToken>> token_;
  Cell<std::optional<std::string>> api_url_;
  Cell<std::optional<std::string>> uid_;
  Cell<std::uint64_t> pin_verified_;  // generation of the handle that accepted the PIN; 0: none
  Cell<std::optional<std::string>> selected_reader_;
};

// transmit_hex with log lines by command name; the request and the answer are never logged. Returns
// the answer whatever its status word; the caller judges it.
[[nodiscard]] Result<std::string> execute_apdu(Smartcard& sc, std::string_view name, std::string_view request);

// The logger of target "lpfr::card" (registered on first use).
[[nodiscard]] std::shared_ptr<spdlog::logger> card_logger();

}  // namespace lpfr
