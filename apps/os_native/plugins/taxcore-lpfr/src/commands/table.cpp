/*
 * Turns a command name into a running body and its answer. The fixed name list decides what counts
 * as a command, while a map filled from the families on first use supplies the bodies; a listed
 * name without a body gets a stand-by that answers with an error. dispatch_command starts the body
 * on the application's scheduler and reports through a callback, and call_command blocks for the
 * same result. The bodies share the set-up checks defined here.
 */
#include "commands/table.hpp"

#include <array>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <exception>
#include <map>

#include <fmt/format.h>

#include "commands/families.hpp"
#include "processor/fiscal_processor.hpp"
#include "smartcard/smartcard.hpp"
#include "state/processor_state.hpp"
#include "utils/log.hpp"

namespace lpfr::commands {
namespace {

// command_names keeps this order. Adding a name means raising the array size too, and checking the
// length limits in is_command.
constexpr std::array<std::string_view, 37> kNames = {
    "ping",
    "get_reader_status",
    "get_selected_reader",
    "set_selected_reader",
    "get_lan_access",
    "set_lan_access",
    "connect",
    "get_version",
    "get_token",
    "sign_invoice",
    "get_amount_status",
    "get_pin_tries_left",
    "get_db_stats",
    "submit_pending_audit_packages",
    "export_audit_data",
    "get_cert_params",
    "notify_online_status",
    "get_last_sign_invoice",
    "create_audit_package",
    "end_audit",
    "submit_audit_package",
    "proof_of_audit",
    "notify_command_processed",
    "export_certificate",
    "get_configuration",
    "get_tax_rates",
    "get_environments",
    "get_taxpayer_info",
    "get_init_commands",
    "forward_secure_element_directive",
    "start_suf_audit",
    "execute_suf_poa",
    "get_suf_poa_status",
    "execute_suf_poa_cycle",
    "export_error_report",
    "run_local_audit",
    "fiscalize_offline_sale",
};

using Table = std::map<std::string_view, CommandBody, std::less<>>;

// Filled once, on first use. The keys are views, so the families must name their commands with
// text that lives as long as the program. If two families give one name, emplace keeps the first.
const Table& table() {
  static const Table t = [] {
    Table out;
    for (auto family : {reader_commands, card_query_commands, connect_commands, signing_commands,
                        store_stats_commands, taxcore_data_commands, audit_package_commands, audit_cycle_commands,
                        poa_commands, local_audit_commands, taxcore_command_commands, error_report_commands}) {
      for (auto& [name, body] : family()) {
        out.emplace(name, std::move(body));
      }
    }
    return out;
  }();
  return t;
}

// Keeps only a view of the name, so the caller must pass text that outlives the body.
CommandBody not_built(std::string_view name) {
  return [name](std::shared_ptr<AppHandle>, CommandArgs) -> boost::asio::awaitable<Answer> {
    co_return tl::unexpected(fmt::format("command {} is not built yet", name));
  };
}

// Runs one body; whatever escapes it becomes an error answer instead of ending the process.
boost::asio::awaitable<void> run_body(CommandBody body, std::shared_ptr<AppHandle> app, CommandArgs args,
                                      Responder respond) {
  Answer result;
  try {
    result = co_await body(std::move(app), std::move(args));
  } catch (const std::exception& e) {
    named_logger("lpfr")->error("command failed unexpectedly: {}", e.what());
    result = tl::unexpected(std::string(e.what()));
  }
  // Outside the try block, so an exception from the responder cannot lead to a second answer.
  respond(std::move(result));
}

}  // namespace

std::string CommandArgs::bytes_text(std::string_view command, std::string_view key) {
  return json::invalid_arg(
      command, key,
      fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command, key));
}

// Success also means that taxcore() was set at the time of the check, which is why bodies call it
// without another test.
tl::expected<std::shared_ptr<Smartcard>, std::string> smartcard_of(const AppHandle& app) {
  auto sc = app.smartcard();
  if (!sc || !app.taxcore()) {
    return tl::unexpected(LpfrError::smartcard("The fiscal processor is not set up").display());
  }
  return sc;
}

tl::expected<std::shared_ptr<ProcessorState>, std::string> state_of(const AppHandle& app) {
  auto state = app.processor_state();
  if (!state || !app.taxcore()) {
    return tl::unexpected(LpfrError::smartcard("The fiscal processor is not set up").display());
  }
  return state;
}

const std::vector<std::string_view>& command_names() {
  static const std::vector<std::string_view> names(kNames.begin(), kNames.end());
  return names;
}

bool is_command(std::string_view name) {
  // The bounds are the shortest and longest names listed: ping has 4 characters,
  // forward_secure_element_directive has 32. A new name outside them would be refused although it
  // is in the list.
  if (name.size() < 4 || name.size() > 32) {
    return false;
  }
  for (auto n : kNames) {
    if (n.size() == name.size() && n == name) {
      return true;
    }
  }
  return false;
}

std::optional<CommandBody> find_command(std::string_view name) {
  if (!is_command(name)) {
    return std::nullopt;
  }
  const auto& t = table();
  if (auto it = t.find(name); it != t.end()) {
    // Returns a copy, so dispatch_command can move the body on without emptying the table's entry.
    return it->second;
  }
  for (auto n : kNames) {
    if (n == name) {
      // Passes the list's own n, not the caller's name, whose buffer may be gone when the body
      // runs.
      return not_built(n);
    }
  }
  return std::nullopt;
}

// On false, respond is not called, so the caller has to answer itself.
bool dispatch_command(const std::shared_ptr<AppHandle>& app, std::string_view name, CommandArgs args,
                      Responder respond) {
  auto body = find_command(name);
  if (!body || !app) {
    return false;
  }
  boost::asio::co_spawn(app->scheduler(), run_body(std::move(*body), app, std::move(args), std::move(respond)),
                        [](const std::exception_ptr&) {});
  return true;
}

std::optional<Answer> call_command(const std::shared_ptr<AppHandle>& app, std::string_view name, CommandArgs args) {
  auto body = find_command(name);
  if (!body || !app) {
    return std::nullopt;
  }
  // The local body outlives the coroutine because get() waits below; a lambda body such as the one
  // from not_built reads its captures from it. Do not call this from the scheduler's only thread,
  // as the wait would then block the work it waits for.
  auto done = boost::asio::co_spawn(app->scheduler(), (*body)(app, std::move(args)), boost::asio::use_future);
  try {
    return done.get();
  } catch (const std::exception& e) {
    // An exception still yields an Answer, so nothing is returned only for an unknown name or a
    // null app.
    return Answer(tl::unexpected(std::string(e.what())));
  }
}

}  // namespace lpfr::commands
