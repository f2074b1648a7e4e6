#include "server/backend.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <atomic>
#include <chrono>
#include <exception>
#include <future>
#include <utility>

#include "database/database.hpp"
#include "processor/fiscal_processor.hpp"
#include "processor/pos_requests.hpp"
#include "smartcard/invoice.hpp"
#include "smartcard/smartcard.hpp"
#include "state/processor_state.hpp"

namespace lpfr::pos_api {
namespace {

LpfrError no_flow() { return LpfrError::smartcard("The connect flow is not available"); }
LpfrError no_store() { return LpfrError::database("The store is not open"); }
LpfrError no_signer() { return LpfrError::smartcard("The invoice signing is not available"); }

// Runs a coroutine on the scheduler and waits for it on this (worker) thread.
template <class T>
Result<T> wait_on(const boost::asio::any_io_executor& scheduler, boost::asio::awaitable<Result<T>> op,
                  LpfrError (*unavailable)() = no_flow) {
  if (!scheduler) {
    return tl::unexpected(unavailable());
  }
  try {
    auto done = boost::asio::co_spawn(scheduler, std::move(op), boost::asio::use_future);
    return done.get();
  } catch (const std::exception& e) {
    return tl::unexpected(LpfrError(RuntimeFailure{e.what(), std::nullopt}));
  }
}

// The ledger's turn for one RequestId, taken on the scheduler and released from the worker thread
// (a release only posts the next waiter).
class LedgerTurn final : public RequestTurn {
 public:
  explicit LedgerTurn(KeyedAsyncLock::Guard g) : g_(std::move(g)) {}

 private:
  KeyedAsyncLock::Guard g_;
};

boost::asio::awaitable<Result<std::unique_ptr<RequestTurn>>> take_turn(std::shared_ptr<PosRequestLedger> ledger,
                                                                       std::string request_id) {
  auto op = ledger->lock(std::move(request_id));
  auto g = co_await std::move(op);
  co_return std::unique_ptr<RequestTurn>(std::make_unique<LedgerTurn>(std::move(g)));
}

boost::asio::awaitable<Result<void>> pass_card_lock(std::shared_ptr<Smartcard> card) {
  auto guard = co_await card->card_lock().lock();
  co_return Result<void>{};
}

class SmartcardBackend final : public PosApiBackend {
 public:
  SmartcardBackend(SmartcardBackendParts parts, InvoiceBackendParts invoices)
      : p_(std::move(parts)), inv_(std::move(invoices)), db_(p_.state ? p_.state->database() : nullptr) {
    if (!inv_.ledger) {
      inv_.ledger = std::make_shared<PosRequestLedger>();
    }
  }

  bool is_connected() override { return p_.card->is_connected(); }
  bool is_card_present() override { return p_.card->is_card_present(); }
  bool check_card_present() override { return p_.card->check_card_present(); }
  bool is_pin_verified() override { return p_.card->is_pin_verified(); }
  void set_pin_verified(bool verified) override { p_.card->set_pin_verified(verified); }
  std::optional<TaxpayerInfo> taxpayer_info() override { return p_.card->taxpayer_info(); }
  std::optional<std::string> mrc() override { return p_.card->mrc(); }
  std::optional<std::string> api_url() override { return p_.card->api_url(); }

  Result<AmountStatus> amount_status() override { return p_.card->amount_status(); }
  Result<CardVersion> get_version() override { return p_.card->get_version(); }
  Result<InvoiceResult> get_last_signed_invoice() override {
    return lpfr::get_last_signed_invoice(
        *p_.card, [this](std::string_view uid) -> Result<std::optional<TaxRates>> { return get_tax_rates(uid); });
  }
  // Read only while no signing holds the card; kept for the requests that find it held.
  CardReadings card_readings() override {
    const auto who = p_.card->taxpayer_info();
    // A signing's readings (its amount check and its answer, both under the card lock) are the card's
    // as it stands: answered without asking the card, so a poller neither waits on a slow card nor
    // holds up the next sale.
    if (auto snap = p_.card->status_snapshot(); noted_by_a_recent_signing(snap, who)) {
      return {snap.amounts, snap.version, std::move(snap.last_invoice_number)};
    }
    auto held = p_.card->card_lock().try_lock();
    if (!held) {
      CardReadings k = kept(who);
      if (k.version || !who) {
        return k;
      }
      // Nothing kept for this card yet (its first status met the lock held, by a sale or the audit
      // submission): read it between their exchanges, as every status did before readings were kept,
      // rather than answer without its version. Only the version is kept from such a read, so the
      // next status does not wait behind the holder again: amounts and the last invoice read here
      // may be older than what the holder's signing keeps.
      CardReadings between = PosApiBackend::card_readings();
      if (between.version) {
        p_.card->note_version(who->uid, *between.version);
      }
      last_read_.store(std::chrono::steady_clock::now().time_since_epoch().count());  // not a signing's note
      return between;
    }
    CardReadings r = PosApiBackend::card_readings();
    if (who) {
      if (r.amounts) {
        p_.card->note_amounts(who->uid, *r.amounts);
      }
      if (r.version) {
        p_.card->note_version(who->uid, *r.version);
      }
      if (r.last_invoice_number) {
        p_.card->note_last_invoice(who->uid, *r.last_invoice_number);
      }
    }
    last_read_.store(std::chrono::steady_clock::now().time_since_epoch().count());
    return r;
  }
  // None: kept amounts go stale once an audit resets the card, so only the signing's own read of the
  // card (under the card lock) refuses a sale.
  std::optional<AmountStatus> known_amounts() override { return std::nullopt; }
  Result<bool> verify_pin(std::string_view pin) override { return p_.card->verify_pin(pin); }
  Result<std::uint8_t> pin_tries_left() override { return p_.card->pin_tries_left(); }

  Timestamp sdc_now() override { return p_.state->sdc_time()->now(); }

  Result<std::optional<TaxpayerInfo>> get_active_taxpayer() override {
    if (!db_) {
      return tl::unexpected(no_store());
    }
    return db_->get_active_taxpayer();
  }
  Result<std::optional<TaxRates>> get_tax_rates(std::string_view uid) override {
    if (!db_) {
      return tl::unexpected(no_store());
    }
    return db_->get_tax_rates(uid);
  }
  Result<std::optional<std::string>> get_setting(std::string_view key) override {
    if (!db_) {
      return tl::unexpected(no_store());
    }
    return db_->get_setting(key);
  }

  Result<Configuration> get_environment_parameters() override {
    // Read here, as the status's other store reads are: through the scheduler and the blocking pool a
    // status would queue behind the signing road's work there.
    if (db_) {
      return read_environment_parameters(*db_);
    }
    if (!p_.connect_flow) {
      return tl::unexpected(no_flow());
    }
    return wait_on(p_.scheduler, p_.connect_flow->get_environment_parameters());
  }
  Result<ConnectResult> connect(const SecretText& pin) override {
    if (!p_.connect_flow) {
      return tl::unexpected(no_flow());
    }
    return wait_on(p_.scheduler, p_.connect_flow->connect(pin));
  }

  std::unique_ptr<RequestTurn> request_turn(const std::string& request_id) override {
    // Without a scheduler no one can wait in turn, and nothing can be signed either.
    auto turn = wait_on(p_.scheduler, take_turn(inv_.ledger, request_id), no_signer);
    return turn ? std::move(*turn) : std::make_unique<RequestTurn>();
  }
  Result<std::optional<std::string>> find_pos_response(std::string_view request_id) override {
    if (!db_) {
      return tl::unexpected(no_store());
    }
    return inv_.ledger->find(*db_, request_id);
  }
  void keep_pos_response(std::string_view request_id, const std::string& answer_json) override {
    if (db_) {
      inv_.ledger->keep(*db_, request_id, answer_json);
    }
  }

  void await_card_steps() override { (void)wait_on(p_.scheduler, pass_card_lock(p_.card)); }
  Result<InvoiceResult> sign_invoice(const InvoiceData& invoice) override {
    if (!inv_.signer) {
      return tl::unexpected(no_signer());
    }
    return wait_on(p_.scheduler, inv_.signer->sign_invoice(invoice), no_signer);
  }
  Result<InvoiceResult> sign_invoice_for_request(const InvoiceData& invoice, const std::string& request_id) override {
    if (!inv_.signer) {
      return tl::unexpected(no_signer());
    }
    return wait_on(p_.scheduler, inv_.signer->sign_invoice(invoice, request_id), no_signer);
  }

 private:
  // Noted within kSigningReadingsFreshFor, after this backend's own last read of the card (whose notes
  // do not count), for the card now identified, its version included.
  bool noted_by_a_recent_signing(const CardStatusSnapshot& snap, const std::optional<TaxpayerInfo>& who) const {
    return who && snap.uid == who->uid && snap.version &&
           snap.noted_at.time_since_epoch().count() > last_read_.load() &&
           std::chrono::steady_clock::now() - snap.noted_at < kSigningReadingsFreshFor;
  }
  // The readings kept for the card now identified; none for another card's.
  CardReadings kept(const std::optional<TaxpayerInfo>& who) const {
    auto snap = p_.card->status_snapshot();
    if (!who || snap.uid.empty() || snap.uid != who->uid) {
      return {};
    }
    return {snap.amounts, snap.version, std::move(snap.last_invoice_number)};
  }

  SmartcardBackendParts p_;
  InvoiceBackendParts inv_;
  const std::shared_ptr<const Database> db_;  // the processor state's store
  // steady_clock ticks at the end of the last card read made here (its notes are older).
  std::atomic<std::chrono::steady_clock::rep> last_read_{0};
};

}  // namespace

CardReadings PosApiBackend::card_readings() {
  CardReadings r;
  if (auto a = amount_status()) {
    r.amounts = *a;
  }
  if (auto v = get_version()) {
    r.version = *v;
  }
  if (auto last = get_last_signed_invoice()) {
    r.last_invoice_number = std::move(last->invoice_number);
  }
  return r;
}
std::optional<AmountStatus> PosApiBackend::known_amounts() {
  auto a = amount_status();
  return a ? std::optional<AmountStatus>(*a) : std::nullopt;
}
Result<std::optional<std::string>> PosApiBackend::get_setting(std::string_view /*key*/) {
  return std::optional<std::string>{};
}
std::unique_ptr<RequestTurn> PosApiBackend::request_turn(const std::string& /*request_id*/) {
  return std::make_unique<RequestTurn>();
}
Result<std::optional<std::string>> PosApiBackend::find_pos_response(std::string_view /*request_id*/) {
  return std::optional<std::string>{};
}
void PosApiBackend::keep_pos_response(std::string_view /*request_id*/, const std::string& /*answer_json*/) {}
void PosApiBackend::await_card_steps() {}

Result<InvoiceResult> PosApiBackend::sign_invoice(const InvoiceData& /*invoice*/) {
  return tl::unexpected(no_signer());
}
Result<InvoiceResult> PosApiBackend::sign_invoice_for_request(const InvoiceData& invoice,
                                                              const std::string& /*request_id*/) {
  return sign_invoice(invoice);
}

std::shared_ptr<PosApiBackend> make_smartcard_backend(SmartcardBackendParts parts) {
  return std::make_shared<SmartcardBackend>(std::move(parts), InvoiceBackendParts{});
}

std::shared_ptr<PosApiBackend> make_smartcard_backend(SmartcardBackendParts parts, InvoiceBackendParts invoices) {
  return std::make_shared<SmartcardBackend>(std::move(parts), std::move(invoices));
}

}  // namespace lpfr::pos_api
