#include "server/backend.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <exception>
#include <future>
#include <utility>

#include "database/database.hpp"
#include "smartcard/invoice.hpp"
#include "smartcard/mod.hpp"

namespace lpfr::pos_api {
namespace {

LpfrError no_flow() { return LpfrError::smartcard("The connect flow is not available"); }
LpfrError no_store() { return LpfrError::database("The store is not open"); }

// Runs a coroutine of the connect flow on the scheduler and waits for it on this (worker) thread.
template <class T>
Result<T> wait_on(const boost::asio::any_io_executor& scheduler, boost::asio::awaitable<Result<T>> op) {
  if (!scheduler) {
    return tl::unexpected(no_flow());
  }
  try {
    auto done = boost::asio::co_spawn(scheduler, std::move(op), boost::asio::use_future);
    return done.get();
  } catch (const std::exception& e) {
    return tl::unexpected(LpfrError(RuntimeFailure{e.what(), std::nullopt}));
  }
}

class SmartcardBackend final : public PosApiBackend {
 public:
  explicit SmartcardBackend(SmartcardBackendParts parts) : p_(std::move(parts)) {
    if (!p_.db) {
      p_.db = p_.card->database();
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

 private:
  SmartcardBackendParts p_;
};

}  // namespace

std::shared_ptr<PosApiBackend> make_smartcard_backend(SmartcardBackendParts parts) {
  return std::make_shared<SmartcardBackend>(std::move(parts));
}

}  // namespace lpfr::pos_api
