/*
 * Reports the card as online to TaxCore and processes the commands that come back.
 * connect_follow_up calls notify_online_status and then get_init_commands; both obtain a token,
 * ask the API for commands, await process_command_batch on them and return the list.
 * notify_command_processed reports the outcome of a single command in the same token-then-request
 * manner. All three methods fail with an error when the card state has no API URL, so a connect
 * has to come first.
 */
#include "connect_follow_up.hpp"

#include <spdlog/spdlog.h>

#include <exception>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "lib.hpp"
#include "remote_commands.hpp"
#include "smartcard/mod.hpp"
#include "smartcard/token.hpp"
#include "taxcore_api.hpp"
#include "utils/blocking.hpp"
#include "utils/log.hpp"

namespace lpfr {
namespace {

const std::shared_ptr<spdlog::logger>& flow_log() {
  static const auto log = named_logger("lpfr");
  return log;
}

}  // namespace

// Errors end in the log and not with the caller, and the init commands are fetched even when the
// online report failed. The pointer is taken by value so that the instance lives through the
// suspensions.
boost::asio::awaitable<void> connect_follow_up(std::shared_ptr<TaxcoreLpfr> lpfr) {
  auto online = lpfr->notify_online_status(true);
  if (auto reported = co_await std::move(online); !reported) {
    taxcore_api::logger()->warn("Failed to notify online status: {}", reported.error().display());
  }
  auto init = lpfr->get_init_commands();
  auto commands = co_await std::move(init);
  if (commands) {
    flow_log()->info("processed {} init command(s) on connect", commands->size());
  } else {
    flow_log()->warn("failed to fetch init commands on connect: {}", commands.error().display());
  }
}

boost::asio::awaitable<Result<std::vector<Command>>> TaxcoreLpfr::notify_online_status(bool is_online) {
  auto found = smartcard();
  if (!found) {
    co_return tl::unexpected(std::move(found.error()));
  }
  // This shared copy keeps the card state alive while the coroutine is suspended, and the blocking
  // lambda takes its own copy.
  std::shared_ptr<Smartcard> sc = *found;
  auto app = this->app();
  if (!app) {
    co_return tl::unexpected(LpfrError::smartcard("The fiscal processor is not set up"));
  }
  auto openssl_dir = app->openssl_dir();
  if (!openssl_dir) {
    co_return tl::unexpected(std::move(openssl_dir.error()));
  }
  const auto api_url = sc->api_url();
  if (!api_url || api_url->empty()) {
    co_return tl::unexpected(LpfrError::smartcard("No API URL available. Please connect first."));
  }
  // The error is a placeholder that lets the result be declared outside the guarded block; the
  // awaited token step overwrites it.
  Result<TaxcoreToken> token = tl::unexpected(LpfrError::smartcard("No token"));
  {
    // The card mutex covers the token step only; the report and the commands run without it.
    auto guard = co_await sc->card_lock().lock();
    TokenRequestSettings settings;
    if (auto bundle = taxcore_api::client_settings().ca_bundle) {
      settings.ca_bundle = std::filesystem::path(*bundle);
    }
    // The values are captured by copy, so the work does not depend on references into this
    // function. An exception derived from std::exception becomes a RuntimeFailure, so it takes the
    // same error path as a failed token request.
    auto fetch = [sc, url = *api_url, dir = *openssl_dir, settings]() -> Result<TaxcoreToken> {
      try {
        return get_token(*sc, url, dir, settings);
      } catch (const std::exception& e) {
        return tl::unexpected(LpfrError(RuntimeFailure{e.what(), std::nullopt}));
      }
    };
    auto fetching = run_blocking(std::move(fetch));
    token = co_await std::move(fetching);
  }
  if (!token) {
    co_return tl::unexpected(std::move(token.error()));
  }
  taxcore_api::logger()->debug("Token stored with automatic reconnection");
  auto report = taxcore_api::notify_online_status(*api_url, token->token, is_online);
  auto commands = co_await std::move(report);
  if (!commands) {
    co_return tl::unexpected(std::move(commands.error()));
  }
  if (commands->empty()) {
    taxcore_api::logger()->debug("No commands from TaxCore");
  } else {
    // shared_from_this() requires that a shared_ptr owns this instance. The outcome of the batch
    // is dropped, so the commands are returned whatever became of them, and the list is moved out
    // only after the batch has been awaited.
    auto batch = process_command_batch(shared_from_this(), *commands, "online", TaxcoreReportTarget{*api_url, token->token});
    (void)co_await std::move(batch);
  }
  co_return std::move(*commands);
}

boost::asio::awaitable<Result<std::vector<Command>>> TaxcoreLpfr::get_init_commands() {
  auto found = smartcard();
  if (!found) {
    co_return tl::unexpected(std::move(found.error()));
  }
  std::shared_ptr<Smartcard> sc = *found;
  // The token comes from get_valid_token here, without the card mutex being taken in this method
  // as notify_online_status does.
  auto fetch = get_valid_token();
  auto token = co_await std::move(fetch);
  if (!token) {
    co_return tl::unexpected(std::move(token.error()));
  }
  const auto api_url = sc->api_url();
  if (!api_url || api_url->empty()) {
    co_return tl::unexpected(LpfrError::smartcard("API URL not available. Please connect first."));
  }
  auto request = taxcore_api::get_init_commands(*api_url, token->token);
  auto commands = co_await std::move(request);
  if (!commands) {
    co_return tl::unexpected(std::move(commands.error()));
  }
  taxcore_api::logger()->info("Received {} initialization command(s)", commands->size());
  // Processed also when empty: the processing's own first and last lines are written either way.
  auto batch = process_command_batch(shared_from_this(), *commands, "online", TaxcoreReportTarget{*api_url, token->token});
  (void)co_await std::move(batch);
  co_return std::move(*commands);
}

// The id is held by value because the token step can suspend before it is used; it is moved into
// the report at the end.
boost::asio::awaitable<Result<void>> TaxcoreLpfr::notify_command_processed(std::string command_id, bool success) {
  auto fetch = get_valid_token();
  auto token = co_await std::move(fetch);
  if (!token) {
    co_return tl::unexpected(std::move(token.error()));
  }
  // The card is looked up after the token step, so the URL is the one in force when the report is
  // sent.
  auto found = smartcard();
  if (!found) {
    co_return tl::unexpected(std::move(found.error()));
  }
  const auto api_url = (*found)->api_url();
  if (!api_url || api_url->empty()) {
    co_return tl::unexpected(LpfrError::smartcard("No API URL available. Please connect first."));
  }
  auto report = taxcore_api::notify_command_processed(*api_url, token->token, std::move(command_id), success);
  co_return co_await std::move(report);
}

}  // namespace lpfr
