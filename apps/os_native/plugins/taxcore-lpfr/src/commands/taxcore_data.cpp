/*
 * Runs three data commands against the shared TaxcoreLpfr: each body resolves the instance through
 * lpfr_of, awaits one call on it and turns the outcome into an Answer. The table at the end pairs
 * the command names with these bodies, and none of them reads its arguments.
 */
#include "commands/families.hpp"
#include "processor/fiscal_processor.hpp"

namespace lpfr::commands {
namespace {

// The smartcard lookup is only a gate: its value is dropped, but its error text becomes the
// command's answer, so no call starts without a card state.
tl::expected<std::shared_ptr<TaxcoreLpfr>, std::string> lpfr_of(const AppHandle& app) {
  if (auto sc = smartcard_of(app); !sc) {
    return tl::unexpected(sc.error());
  }
  return app.taxcore();
}

boost::asio::awaitable<Answer> get_tax_rates_body(std::shared_ptr<AppHandle> app, CommandArgs /*args*/) {
  auto lpfr = lpfr_of(*app);
  if (!lpfr) {
    co_return tl::unexpected(lpfr.error());
  }
  auto call = (*lpfr)->get_tax_rates();
  auto rates = co_await std::move(call);
  if (!rates) {
    co_return fail(rates.error());
  }
  co_return rates->to_response_json();
}

boost::asio::awaitable<Answer> get_environments_body(std::shared_ptr<AppHandle> app, CommandArgs /*args*/) {
  auto lpfr = lpfr_of(*app);
  if (!lpfr) {
    co_return tl::unexpected(lpfr.error());
  }
  auto call = (*lpfr)->get_environments();
  auto environments = co_await std::move(call);
  // The whole result goes to answer(), so a failure is not split off here as in the other two
  // bodies.
  co_return answer(environments);
}

// The same lookup, with the same texts, as the POS API's environment parameters.
boost::asio::awaitable<Answer> get_configuration_body(std::shared_ptr<AppHandle> app, CommandArgs /*args*/) {
  auto lpfr = lpfr_of(*app);
  if (!lpfr) {
    co_return tl::unexpected(lpfr.error());
  }
  auto call = (*lpfr)->get_environment_parameters();
  auto config = co_await std::move(call);
  if (!config) {
    co_return fail(config.error());
  }
  co_return config->to_response_json();
}

}  // namespace

Family taxcore_data_commands() {
  return {{"get_configuration", get_configuration_body},
          {"get_tax_rates", get_tax_rates_body},
          {"get_environments", get_environments_body}};
}

}  // namespace lpfr::commands
