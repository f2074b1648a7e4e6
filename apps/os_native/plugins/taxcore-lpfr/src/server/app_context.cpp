/*
 * Wires the POS API to the running application: two small adapters present the `TaxcoreLpfr`
 * object as the connect flow and as the signer the backend expects. `pos_api_context` hands them
 * to the backend with the card, state, ledger and scheduler, then builds the invoice routes over
 * that same backend.
 */
#include "server/app_context.hpp"

#include "processor/fiscal_processor.hpp"
#include "processor/pos_requests.hpp"
#include "server/invoices.hpp"
#include "smartcard/smartcard.hpp"

namespace lpfr::pos_api {
namespace {

// The connect flow of the registered handle.
class ProcessorConnectFlow final : public ConnectFlow {
 public:
  // Shares ownership, so the processor outlives any backend that still holds this flow.
  explicit ProcessorConnectFlow(std::shared_ptr<TaxcoreLpfr> lpfr) : lpfr_(std::move(lpfr)) {}
  boost::asio::awaitable<Result<ConnectResult>> connect(SecretText pin) override {
    auto r = co_await lpfr_->connect(std::move(pin));
    co_return r;
  }
  boost::asio::awaitable<Result<Configuration>> get_environment_parameters() override {
    auto r = co_await lpfr_->get_environment_parameters();
    co_return r;
  }

 private:
  std::shared_ptr<TaxcoreLpfr> lpfr_;
};

// The signing entry of the registered handle.
class ProcessorSigner final : public InvoiceSigner {
 public:
  explicit ProcessorSigner(std::shared_ptr<TaxcoreLpfr> lpfr) : lpfr_(std::move(lpfr)) {}
  boost::asio::awaitable<Result<InvoiceResult>> sign_invoice(const InvoiceData& invoice,
                                                             std::optional<std::string> request_id) override {
    // `invoice` is passed on by reference across the suspension, so the caller's object must live
    // until the await ends; `request_id` is moved along.
    auto op = lpfr_->sign_invoice(invoice, std::move(request_id));
    auto r = co_await std::move(op);
    co_return r;
  }

 private:
  std::shared_ptr<TaxcoreLpfr> lpfr_;
};

}  // namespace

PosApiContext pos_api_context(const std::shared_ptr<AppHandle>& app) {
  PosApiContext ctx;
  auto card = app->smartcard();
  // The ledger is the handle's own, shared with the offline fiscalization; it keeps the handle alive.
  std::shared_ptr<PosRequestLedger> ledger(app, &app->pos_requests());
  // The backend runs both adapters' coroutines on this scheduler while its calling thread waits.
  ctx.backend = make_smartcard_backend(
      SmartcardBackendParts{card, app->processor_state(), std::make_shared<ProcessorConnectFlow>(app->taxcore()),
                            app->scheduler()},
      InvoiceBackendParts{std::make_shared<ProcessorSigner>(app->taxcore()), std::move(ledger)});
  // Needs `ctx.backend` already set, as the routes are built from it.
  ctx.invoices = invoice_routes(ctx.backend);
  return ctx;
}

}  // namespace lpfr::pos_api
