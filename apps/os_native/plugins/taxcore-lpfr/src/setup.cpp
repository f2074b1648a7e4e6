#include "setup.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_future.hpp>
#include <exception>

#include "audit/audit_cycle.hpp"
#include "sync/audit_submission.hpp"
#include "sync/connect_follow_up.hpp"
#include "processor/fiscal_processor.hpp"
#include "processor/card_monitor.hpp"
#include "processor/mrc.hpp"
#include "server/app_context.hpp"
#include "server/lan_access.hpp"
#include "server/server_task.hpp"
#include "smartcard/smartcard.hpp"
#include "state/processor_state.hpp"
#include "utils/paths.hpp"
#include "utils/texts.hpp"

namespace lpfr {

std::shared_ptr<TaxcoreLpfr> make_fiscal_processor(const std::shared_ptr<AppHandle>& app) {
  return std::make_shared<TaxcoreLpfr>(app, FollowUpFlows{.after_sign = post_sign_submission,
                                                          .after_connect = connect_follow_up});
}

namespace {

// A wait of the server task on the application's sleep; a coroutine of its own, so that the handle
// lives in its frame and not in a lambda's closure.
boost::asio::awaitable<void> sleep_on(std::shared_ptr<AppHandle> app, std::chrono::seconds d) {
  co_await app->sleep(std::chrono::duration_cast<std::chrono::milliseconds>(d));
}

}  // namespace

boost::asio::awaitable<Result<void>> setup_plugin(std::shared_ptr<AppHandle> app) {
  // 1. The interface's texts start in English.
  set_current_language("en");

  // 2. The data folder.
  auto app_dir = app->app_data_dir();
  if (!app_dir) {
    co_return tl::unexpected(std::move(app_dir.error()));
  }
  const std::filesystem::path data_dir = lpfr_data_dir(*app_dir);

  // 3. The MRC; never fails.
  std::string mrc = resolve_mrc(data_dir);

  // 4. The processor state with the store, then the card session on the stored reader.
  // The clock refresh waits on the application's sleep and ends with the application's stop.
  ProcessorSetup state_setup;
  // The refresh loop holds its sleep, and with it a background token, for as long as it runs.
  state_setup.clock_refresh_sleep = [app, token = app->background_token()](std::chrono::seconds d) {
    return sleep_on(app, d);
  };
  state_setup.clock_refresh_stop = app->options().stop;
  // Named first: g++ 12 destroys the temporaries of a co_await expression twice.
  auto creating = ProcessorState::create(data_dir, std::move(state_setup));
  auto created = co_await std::move(creating);
  if (!created) {
    co_return tl::unexpected(std::move(created.error()));
  }
  std::shared_ptr<ProcessorState> state = std::move(*created);
  auto card = std::make_shared<Smartcard>(
      app->pcsc(), SmartcardOptions{.mrc = std::move(mrc), .selected_reader = state->stored_selected_reader()});
  if (const auto& first = app->options().submission_backoff_for_testing) {
    card->submission_backoff().set_first_for_testing(*first);
  }

  // 5, 6. Registration.
  app->manage(state);
  app->manage(card);
  app->manage(make_fiscal_processor(app));

  // 7, 8. The LAN access switch from the stored setting; a failed read counts as off.
  std::optional<std::string> stored;
  if (auto setting = state->database()->get_setting("pos_api_lan_access")) {
    stored = std::move(*setting);
  }
  auto lan = std::make_shared<LanAccess>(LanAccess::from_setting(stored));
  LanAccessReceiver receiver = lan->subscribe();
  app->manage(lan);

  // 9. The background work, in this order, each with its own share of the handle.
  pos_api::PosApiTaskOptions server_options;
  server_options.port = app->options().pos_api_port;
  server_options.on_listening = app->options().on_pos_api_listening;
  server_options.stop = app->options().stop;
  if (app->options().sleep) {
    server_options.sleep = [app](std::chrono::seconds d) { return sleep_on(app, d); };
  }
  app->spawn_background(
      pos_api::run_pos_api_server(pos_api::pos_api_context(app), std::move(receiver), std::move(server_options)));
  app->spawn_background(audit_sweep_loop(app));
  // A monitor that cannot start leaves presence to the connection itself.
  (void)spawn_card_monitor(app);
  app->spawn_background(audit_cycle_loop(app));

  co_return Result<void>{};
}

Result<void> setup_plugin_blocking(const std::shared_ptr<AppHandle>& app) {
  auto done = boost::asio::co_spawn(app->scheduler(), setup_plugin(app), boost::asio::use_future);
  try {
    return done.get();
  } catch (const std::exception& e) {
    return tl::unexpected(LpfrError(RuntimeFailure{e.what(), std::nullopt}));
  }
}

}  // namespace lpfr
