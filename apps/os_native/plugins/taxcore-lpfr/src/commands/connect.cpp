// connect, get_taxpayer_info and export_certificate: the PIN entry of the interface and the identity
// behind the card. Each is a thin frame around one operation.
#include <openssl/crypto.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands/families.hpp"
#include "processor/fiscal_processor.hpp"
#include "models/taxpayer.hpp"
#include "smartcard/smartcard.hpp"
#include "state/processor_state.hpp"
#include "smartcard/secret.hpp"
#include "utils/blocking.hpp"

namespace lpfr::commands {
namespace {

// The identity of the active `taxpayer_info` row: read from the store, not from the card session, so
// it answers also while no card is connected.
Result<TaxpayerInfo> active_taxpayer(const ProcessorState& state) {
  const auto& db = state.database();
  if (!db) {
    return tl::unexpected(LpfrError::database("The store is not open"));
  }
  auto row = db->get_active_taxpayer();
  if (!row) {
    return tl::unexpected(std::move(row.error()));
  }
  if (!*row) {
    return tl::unexpected(LpfrError::smartcard("No taxpayer info found in database. Please connect first."));
  }
  return std::move(**row);
}

boost::asio::awaitable<Answer> connect_body(std::shared_ptr<AppHandle> app, CommandArgs args) {
  std::optional<SecretText> pin;
  {
    auto text = args.required<json::Str>("connect", "pin");
    if (!text) {
      co_return tl::unexpected(std::move(text.error()));
    }
    pin.emplace(*text);
    // The argument's own copy is overwritten too; only the SecretText goes on.
    OPENSSL_cleanse(text->data(), text->size());
  }
  if (auto sc = smartcard_of(*app); !sc) {
    co_return tl::unexpected(std::move(sc.error()));
  }
  auto op = app->taxcore()->connect(std::move(*pin));
  auto result = co_await std::move(op);
  co_return answer(result);
}

boost::asio::awaitable<Answer> get_taxpayer_info_body(std::shared_ptr<AppHandle> app, CommandArgs) {
  auto held = state_of(*app);
  if (!held) {
    co_return tl::unexpected(std::move(held.error()));
  }
  std::shared_ptr<ProcessorState> state = std::move(*held);
  // The store blocks; its read runs on the blocking pool.
  auto read = [state]() { return active_taxpayer(*state); };
  auto op = run_blocking(std::move(read));
  auto result = co_await std::move(op);
  co_return answer(result);
}

boost::asio::awaitable<Answer> export_certificate_body(std::shared_ptr<AppHandle> app, CommandArgs) {
  auto sc = smartcard_of(*app);
  if (!sc) {
    co_return tl::unexpected(std::move(sc.error()));
  }
  std::shared_ptr<Smartcard> card = std::move(*sc);
  // No card mutex: the exchange holds only the connection's own lock, on the blocking pool.
  auto exchange = [card]() { return card->export_certificate(); };
  auto op = run_blocking(std::move(exchange));
  auto der = co_await std::move(op);
  co_return answer(der);
}

}  // namespace

Family connect_commands() {
  return {
      {"connect", connect_body},
      {"get_taxpayer_info", get_taxpayer_info_body},
      {"export_certificate", export_certificate_body},
  };
}

}  // namespace lpfr::commands
