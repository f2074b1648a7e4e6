/*
 * Makes the two opening requests to TaxCore after a connect, the online report and the fetch of
 * the initialization commands, and runs the list each one returns through `process_command_batch`.
 * Both take the API URL and token from `taxcore_access` and go out through `call_with_refresh`;
 * the address and token are then handed to the batch as its report target. Reporting a single
 * command's result by its id follows the same path without a batch.
 */
#include "sync/connect_follow_up.hpp"

#include <spdlog/spdlog.h>

#include <exception>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "processor/fiscal_processor.hpp"
#include "sync/remote_commands.hpp"
#include "smartcard/smartcard.hpp"
#include "smartcard/token.hpp"
#include "taxcore/taxcore_api.hpp"
#include "taxcore/taxcore_call.hpp"
#include "utils/blocking.hpp"
#include "utils/log.hpp"

namespace lpfr {
namespace {

const std::shared_ptr<spdlog::logger>& flow_log() {
  static const auto log = named_logger("lpfr");
  return log;
}

}  // namespace

boost::asio::awaitable<void> connect_follow_up(std::shared_ptr<TaxcoreLpfr> lpfr) {
  auto online = lpfr->notify_online_status(true);
  // A failed online report does not end the pass: it is logged, and the initialization commands
  // are still fetched below. The two steps share no result.
  if (auto reported = co_await std::move(online); !reported) {
    taxcore_api::logger()->warn("Failed to notify online status: {}", reported.error().display());
  }
  auto init = lpfr->get_init_commands();
  auto commands = co_await std::move(init);
  // The commands have already been applied and reported inside `get_init_commands`; the returned
  // list serves only for the count here, which says nothing about how many succeeded.
  if (commands) {
    flow_log()->info("processed {} init command(s) on connect", commands->size());
  } else {
    flow_log()->warn("failed to fetch init commands on connect: {}", commands.error().display());
  }
}

boost::asio::awaitable<Result<std::vector<Command>>> TaxcoreLpfr::notify_online_status(bool is_online) {
  // The token through the one refresh of the process: one request in flight, the card lock only
  // while the card is used, a failure handed on at once for the back-off interval.
  auto opening = taxcore_access({.no_api_url = "No API URL available. Please connect first.",
                                 .empty_is_none = true,
                                 .order = AccessSteps::Order::CardAddressToken});
  auto access = co_await std::move(opening);
  if (!access) {
    co_return tl::unexpected(std::move(access.error()));
  }
  taxcore_api::logger()->debug("Token stored with automatic reconnection");
  // A reference into `access`, which lives in the coroutine frame, so it stays valid across the
  // awaits below. The request lambda takes its own copy of the address.
  const std::string& api_url = access->api_url;
  std::string used = access->token.token;
  auto report = call_with_refresh(*this, used, [url = api_url, is_online](const std::string& t) {
    return taxcore_api::notify_online_status(url, t, is_online);
  });
  auto commands = co_await std::move(report);
  if (!commands) {
    co_return tl::unexpected(std::move(commands.error()));
  }
  if (commands->empty()) {
    taxcore_api::logger()->debug("No commands from TaxCore");
  } else {
    // The batch gets a copy of the list, because the original is moved out to the caller at the
    // end. Its outcomes are dropped: a command that fails does not turn the online report into an
    // error.
    auto batch = process_command_batch(shared_from_this(), *commands, "online", TaxcoreReportTarget{api_url, used});
    (void)co_await std::move(batch);
  }
  co_return std::move(*commands);
}

boost::asio::awaitable<Result<std::vector<Command>>> TaxcoreLpfr::get_init_commands() {
  auto opening = taxcore_access({.no_api_url = "API URL not available. Please connect first.", .empty_is_none = true});
  auto access = co_await std::move(opening);
  if (!access) {
    co_return tl::unexpected(std::move(access.error()));
  }
  const std::string& api_url = access->api_url;
  std::string used = access->token.token;
  auto request = call_with_refresh(*this, used, [url = api_url](const std::string& t) {
    return taxcore_api::get_init_commands(url, t);
  });
  auto commands = co_await std::move(request);
  if (!commands) {
    co_return tl::unexpected(std::move(commands.error()));
  }
  taxcore_api::logger()->info("Received {} initialization command(s)", commands->size());
  // Processed also when empty: the processing's own first and last lines are written either way.
  auto batch = process_command_batch(shared_from_this(), *commands, "online", TaxcoreReportTarget{api_url, used});
  (void)co_await std::move(batch);
  // Success means that the list was fetched, not that its commands took effect; the batch result
  // has been discarded above.
  co_return std::move(*commands);
}

boost::asio::awaitable<Result<void>> TaxcoreLpfr::notify_command_processed(std::string command_id, bool success) {
  auto opening = taxcore_access({.no_api_url = "No API URL available. Please connect first.",
                                 .empty_is_none = true,
                                 .order = AccessSteps::Order::TokenCardAddress});
  auto access = co_await std::move(opening);
  if (!access) {
    co_return tl::unexpected(std::move(access.error()));
  }
  std::string used = access->token.token;
  // The address and id are moved into the lambda, which owns them for as long as it may be called.
  // `success` is the caller's verdict and is passed on unchanged.
  auto report = call_with_refresh(*this, used, [url = std::move(access->api_url), id = std::move(command_id),
                                                success](const std::string& t) {
    return taxcore_api::notify_command_processed(url, t, id, success);
  });
  co_return co_await std::move(report);
}

}  // namespace lpfr
