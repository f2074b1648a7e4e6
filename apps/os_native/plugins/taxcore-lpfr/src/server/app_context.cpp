#include "server/app_context.hpp"

#include "lib.hpp"
#include "smartcard/mod.hpp"

namespace lpfr::pos_api {
namespace {

// The connect flow of the registered handle.
class ProcessorConnectFlow final : public ConnectFlow {
 public:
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

}  // namespace

PosApiContext pos_api_context(const std::shared_ptr<AppHandle>& app) {
  PosApiContext ctx;
  auto card = app->smartcard();
  ctx.backend = make_smartcard_backend(SmartcardBackendParts{
      card, card->database(), std::make_shared<ProcessorConnectFlow>(app->taxcore()), app->scheduler()});
  return ctx;
}

}  // namespace lpfr::pos_api
