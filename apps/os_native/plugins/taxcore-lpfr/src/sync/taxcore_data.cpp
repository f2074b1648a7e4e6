// TaxCore's public data as the interface asks for it: the tax rates and the environments, fetched
// without a token and handed back unchanged.
#include "processor/fiscal_processor.hpp"
#include "smartcard/smartcard.hpp"
#include "taxcore/taxcore_api.hpp"

namespace lpfr {
namespace {

Result<std::string> api_url_of(const TaxcoreLpfr& lpfr) {
  auto sc = lpfr.smartcard();
  if (!sc) {
    return tl::unexpected(std::move(sc.error()));
  }
  auto url = (*sc)->api_url();
  if (!url) {
    return tl::unexpected(LpfrError::smartcard("API URL not available. Please connect first."));
  }
  return std::move(*url);
}

}  // namespace

boost::asio::awaitable<Result<TaxRates>> TaxcoreLpfr::get_tax_rates() {
  auto url = api_url_of(*this);
  if (!url) {
    co_return tl::unexpected(std::move(url.error()));
  }
  auto call = taxcore_api::get_tax_rates(std::move(*url));
  auto rates = co_await std::move(call);
  co_return rates;
}

boost::asio::awaitable<Result<std::vector<Environment>>> TaxcoreLpfr::get_environments() {
  auto url = api_url_of(*this);
  if (!url) {
    co_return tl::unexpected(std::move(url.error()));
  }
  auto call = taxcore_api::get_environments(std::move(*url));
  auto environments = co_await std::move(call);
  co_return environments;
}

}  // namespace lpfr
