// ping, the reader listing and choice, and the LAN access switch of the POS API. None of them touches
// the card; the reader choice and the switch are kept in the store's settings for the next start.
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "commands/families.hpp"
#include "processor/fiscal_processor.hpp"
#include "models/command_results.hpp"
#include "server/lan_access.hpp"
#include "smartcard/smartcard.hpp"
#include "state/processor_state.hpp"
#include "utils/log.hpp"

namespace lpfr::commands {
namespace {

constexpr std::string_view kSelectedReaderSetting = "selected_reader";
constexpr std::string_view kLanAccessSetting = "pos_api_lan_access";

Answer not_set_up() { return fail(LpfrError::smartcard("The fiscal processor is not set up")); }

// The store of the registered state; a state built without one cannot keep settings.
tl::expected<std::shared_ptr<const Database>, std::string> store_of(const ProcessorState& state) {
  if (!state.database()) {
    return tl::unexpected(LpfrError::database("the store is not open").display());
  }
  return state.database();
}

boost::asio::awaitable<Answer> ping(std::shared_ptr<AppHandle> app, CommandArgs args) {
  auto request = args.required<PingRequest>("ping", "payload");
  if (!request) {
    co_return tl::unexpected(std::move(request.error()));
  }
  if (!app->taxcore()) {
    co_return not_set_up();
  }
  co_return PingResponse{std::move(request->value)}.to_response_json();
}

boost::asio::awaitable<Answer> get_reader_status(std::shared_ptr<AppHandle> app, CommandArgs /*args*/) {
  auto sc = smartcard_of(*app);
  if (!sc) {
    co_return tl::unexpected(std::move(sc.error()));
  }
  // PC/SC's "no readers available" is an empty list here, not a failure.
  auto listed = (*sc)->list_readers();
  if (!listed) {
    co_return fail(listed.error());
  }
  co_return ReaderStatus{listed->reader_present, std::move(listed->readers)}.to_response_json();
}

boost::asio::awaitable<Answer> get_selected_reader(std::shared_ptr<AppHandle> app, CommandArgs /*args*/) {
  auto sc = smartcard_of(*app);
  if (!sc) {
    co_return tl::unexpected(std::move(sc.error()));
  }
  co_return json::to_text((*sc)->selected_reader());
}

boost::asio::awaitable<Answer> set_selected_reader(std::shared_ptr<AppHandle> app, CommandArgs args) {
  auto name = args.optional<std::string>("set_selected_reader", "readerName");
  if (!name) {
    co_return tl::unexpected(std::move(name.error()));
  }
  auto sc = smartcard_of(*app);
  if (!sc) {
    co_return tl::unexpected(std::move(sc.error()));
  }
  auto state = state_of(*app);
  if (!state) {
    co_return tl::unexpected(std::move(state.error()));
  }
  // Memory first: the choice holds for this run even when the store refuses it.
  const std::string stored = name->value_or(std::string());
  (*sc)->set_selected_reader(std::move(*name));
  auto store = store_of(**state);
  if (!store) {
    co_return tl::unexpected(std::move(store.error()));
  }
  co_return answer((*store)->set_setting(kSelectedReaderSetting, stored));
}

boost::asio::awaitable<Answer> get_lan_access(std::shared_ptr<AppHandle> app, CommandArgs /*args*/) {
  auto lan = app->lan_access();
  if (!app->taxcore() || !lan) {
    co_return not_set_up();
  }
  co_return lan_access_status(lan->current()).to_response_json();
}

boost::asio::awaitable<Answer> set_lan_access(std::shared_ptr<AppHandle> app, CommandArgs args) {
  auto enabled = args.required<bool>("set_lan_access", "enabled");
  if (!enabled) {
    co_return tl::unexpected(std::move(enabled.error()));
  }
  auto state = state_of(*app);
  if (!state) {
    co_return tl::unexpected(std::move(state.error()));
  }
  auto lan = app->lan_access();
  if (!lan) {
    co_return not_set_up();
  }
  auto store = store_of(**state);
  if (!store) {
    co_return tl::unexpected(std::move(store.error()));
  }
  // Store first, so that the switch never holds a value the store refused.
  if (auto written = (*store)->set_setting(kLanAccessSetting, *enabled ? "1" : "0"); !written) {
    co_return fail(written.error());
  }
  // Every send wakes the server, also one of the value it already holds.
  lan->send(*enabled);
  named_logger("lpfr::api")->info("POS API network access {}", *enabled ? "enabled" : "disabled");
  co_return lan_access_status(*enabled).to_response_json();
}

}  // namespace

Family reader_commands() {
  return {
      {"ping", &ping},
      {"get_reader_status", &get_reader_status},
      {"get_selected_reader", &get_selected_reader},
      {"set_selected_reader", &set_selected_reader},
      {"get_lan_access", &get_lan_access},
      {"set_lan_access", &set_lan_access},
  };
}

}  // namespace lpfr::commands
