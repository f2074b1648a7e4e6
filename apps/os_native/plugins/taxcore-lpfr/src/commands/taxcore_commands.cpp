// notify_online_status, get_init_commands and notify_command_processed: the interface's direct line to
// TaxCore's remote commands. The first two run every command TaxCore answers through the once-only
// record; the third only reports.
#include <memory>
#include <string>
#include <utility>

#include "commands/families.hpp"
#include "processor/fiscal_processor.hpp"
#include "models/taxcore_commands.hpp"

namespace lpfr::commands {
namespace {

boost::asio::awaitable<Answer> notify_online_status_body(std::shared_ptr<AppHandle> app, CommandArgs args) {
  auto is_online = args.required<bool>("notify_online_status", "isOnline");
  if (!is_online) {
    co_return tl::unexpected(std::move(is_online.error()));
  }
  if (auto sc = smartcard_of(*app); !sc) {
    co_return tl::unexpected(std::move(sc.error()));
  }
  auto op = app->taxcore()->notify_online_status(*is_online);
  auto commands = co_await std::move(op);
  if (!commands) {
    co_return fail(commands.error());
  }
  // The list as TaxCore sent it, also the commands that were skipped or failed.
  co_return PendingCommands{std::move(*commands)}.to_json();
}

boost::asio::awaitable<Answer> get_init_commands_body(std::shared_ptr<AppHandle> app, CommandArgs /*args*/) {
  if (auto sc = smartcard_of(*app); !sc) {
    co_return tl::unexpected(std::move(sc.error()));
  }
  auto op = app->taxcore()->get_init_commands();
  auto commands = co_await std::move(op);
  if (!commands) {
    co_return fail(commands.error());
  }
  co_return commands_to_json(*commands);
}

boost::asio::awaitable<Answer> notify_command_processed_body(std::shared_ptr<AppHandle> app, CommandArgs args) {
  auto command_id = args.required<json::Str>("notify_command_processed", "commandId");
  if (!command_id) {
    co_return tl::unexpected(std::move(command_id.error()));
  }
  auto success = args.required<bool>("notify_command_processed", "success");
  if (!success) {
    co_return tl::unexpected(std::move(success.error()));
  }
  if (auto sc = smartcard_of(*app); !sc) {
    co_return tl::unexpected(std::move(sc.error()));
  }
  auto op = app->taxcore()->notify_command_processed(std::move(*command_id), *success);
  auto reported = co_await std::move(op);
  co_return answer(reported);
}

}  // namespace

Family taxcore_command_commands() {
  return {{"notify_online_status", notify_online_status_body},
          {"notify_command_processed", notify_command_processed_body},
          {"get_init_commands", get_init_commands_body}};
}

}  // namespace lpfr::commands
