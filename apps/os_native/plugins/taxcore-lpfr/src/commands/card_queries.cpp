// The secure element's query commands: each calls one card operation once and answers its result.
// None takes the card mutex or checks the PIN; an exchange holds only the connection's own lock, so
// a query falls between the exchanges of a signing, a connect or an audit in progress.
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "commands/families.hpp"
#include "models/card_results.hpp"
#include "models/taxcore_records.hpp"
#include "smartcard/smartcard.hpp"
#include "utils/blocking.hpp"

namespace lpfr::commands {
namespace {

// Runs `op` on the card once, on the blocking pool (a PC/SC exchange may wait for the one in flight),
// and answers what `to_answer` makes of its result.
template <class Op, class ToAnswer>
boost::asio::awaitable<Answer> query(std::shared_ptr<AppHandle> app, Op op, ToAnswer to_answer) {
  auto sc = smartcard_of(*app);
  if (!sc) {
    co_return tl::unexpected(std::move(sc.error()));
  }
  std::shared_ptr<Smartcard> card = std::move(*sc);
  auto exchange = [card, op]() { return op(*card); };
  auto task = run_blocking(std::move(exchange));
  auto result = co_await std::move(task);
  if (!result) {
    co_return fail(result.error());
  }
  co_return to_answer(*result);
}

// Results that are plain JSON values of their own.
struct AsJson {
  template <class T>
  Answer operator()(const T& v) const {
    return json::to_text(v);
  }
};

boost::asio::awaitable<Answer> get_version_body(std::shared_ptr<AppHandle> app, CommandArgs) {
  auto op = query(
      app, [](Smartcard& sc) { return sc.get_version(); },
      [](const CardVersion& v) -> Answer { return json::to_text(std::vector<std::uint32_t>(v.begin(), v.end())); });
  co_return co_await std::move(op);
}

boost::asio::awaitable<Answer> get_token_body(std::shared_ptr<AppHandle> app, CommandArgs) {
  auto sc = smartcard_of(*app);
  if (!sc) {
    co_return tl::unexpected(std::move(sc.error()));
  }
  // The cached token as it is: never refreshed, fetched or checked for expiry.
  co_return TaxcoreToken::to_response_json((*sc)->token());
}

boost::asio::awaitable<Answer> get_amount_status_body(std::shared_ptr<AppHandle> app, CommandArgs) {
  auto op = query(
      app, [](Smartcard& sc) { return sc.amount_status(); },
      [](const AmountStatus& s) -> Answer {
        // The card's sum to saleRefundTotal, its limit to limitAmount.
        return AmountStatusResult{.sale_refund_total = s.sum, .limit_amount = s.limit}.to_response_json();
      });
  co_return co_await std::move(op);
}

boost::asio::awaitable<Answer> get_pin_tries_left_body(std::shared_ptr<AppHandle> app, CommandArgs) {
  auto op = query(
      app, [](Smartcard& sc) { return sc.pin_tries_left(); }, AsJson{});
  co_return co_await std::move(op);
}

boost::asio::awaitable<Answer> get_cert_params_body(std::shared_ptr<AppHandle> app, CommandArgs) {
  auto op = query(
      app, [](Smartcard& sc) { return sc.export_taxpayer_data(); }, AsJson{});
  co_return co_await std::move(op);
}

boost::asio::awaitable<Answer> export_audit_data_body(std::shared_ptr<AppHandle> app, CommandArgs) {
  auto op = query(
      app, [](Smartcard& sc) { return sc.export_audit_data(); }, AsJson{});
  co_return co_await std::move(op);
}

}  // namespace

Family card_query_commands() {
  return {
      {"get_version", get_version_body},
      {"get_token", get_token_body},
      {"get_amount_status", get_amount_status_body},
      {"get_pin_tries_left", get_pin_tries_left_body},
      {"get_cert_params", get_cert_params_body},
      {"export_audit_data", export_audit_data_body},
  };
}

}  // namespace lpfr::commands
