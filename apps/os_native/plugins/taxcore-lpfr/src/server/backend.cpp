#include "server/backend.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <exception>
#include <future>
#include <utility>

#include "database/database.hpp"
#include "processor/pos_requests.hpp"
#include "smartcard/invoice.hpp"
#include "smartcard/smartcard.hpp"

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

class SmartcardBackend final : public PosApiBackend {
 public:
  SmartcardBackend(SmartcardBackendParts parts, InvoiceBackendParts invoices)
      : p_(std::move(parts)), inv_(std::move(invoices)) {
    if (!p_.db) {
      p_.db = p_.card->database();
    }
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
  Result<bool> verify_pin(std::string_view pin) override { return p_.card->verify_pin(pin); }
  Result<std::uint8_t> pin_tries_left() override { return p_.card->pin_tries_left(); }

  Timestamp sdc_now() override { return p_.card->sdc_time()->now(); }

  Result<std::optional<TaxpayerInfo>> get_active_taxpayer() override {
    if (!p_.db) {
      return tl::unexpected(no_store());
    }
    return p_.db->get_active_taxpayer();
  }
  Result<std::optional<TaxRates>> get_tax_rates(std::string_view uid) override {
    if (!p_.db) {
      return tl::unexpected(no_store());
    }
    return p_.db->get_tax_rates(uid);
  }
  Result<std::optional<std::string>> get_setting(std::string_view key) override {
    if (!p_.db) {
      return tl::unexpected(no_store());
    }
    return p_.db->get_setting(key);
  }

  Result<Configuration> get_environment_parameters() override {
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
    if (!p_.db) {
      return tl::unexpected(no_store());
    }
    return inv_.ledger->find(*p_.db, request_id);
  }
  void keep_pos_response(std::string_view request_id, const std::string& answer_json) override {
    if (p_.db) {
      inv_.ledger->keep(*p_.db, request_id, answer_json);
    }
  }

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
  SmartcardBackendParts p_;
  InvoiceBackendParts inv_;
};

}  // namespace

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
