/*
 * Runs the POS API as an endless cycle: take the LAN switch, build the access rules for this
 * round, bind, serve on a private thread, drop the listener, begin again. Switch and stored
 * origins are read afresh before each bind, so new values apply from the next round on. The
 * coroutine itself only waits, either for the serving thread or for the retry delay, and a stop
 * request ends the cycle.
 */
#include "server/server_task.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <boost/asio/thread_pool.hpp>
#include <memory>
#include <utility>

#include "server/api_error.hpp"
#include "utils/blocking.hpp"
#include "utils/sdc_time.hpp"

namespace lpfr::pos_api {

std::string_view pos_api_host(bool lan_access) { return lan_access ? "0.0.0.0" : "127.0.0.1"; }

AccessPolicy access_policy_at_bind(const PosApiContext& ctx, bool lan_access) {
  AccessPolicy policy = ctx.access;
  policy.lan_access = lan_access;
  std::optional<std::string> setting;
  if (ctx.backend) {
    // A failed read and a missing setting both leave `setting` empty and go through the same
    // parser; the failed read also logs a warning.
    auto read = ctx.backend->get_setting(kAllowedOriginsSetting);
    if (read) {
      setting = std::move(*read);
    } else {
      api_logger()->warn("cannot read {} ({}); browser pages are allowed only from {}", kAllowedOriginsSetting,
                         read.error().display(), kDesktopOrigin);
    }
  }
  std::vector<std::string> ignored;
  policy.allowed_origins = parse_allowed_origins(setting, &ignored);
  for (const auto& entry : ignored) {
    api_logger()->warn("{}: \"{}\" is not an origin (scheme://host[:port]); left out", kAllowedOriginsSetting,
                       is_visible_ascii_or_tab(entry) ? entry : std::string("(unprintable)"));
  }
  return policy;
}

std::string bind_failure_text(std::string_view host, int port, std::string_view error) {
  const std::string gap(26, ' ');
  return fmt::format(
      "cannot bind the POS API to {}:{} ({}).{}Another instance of the app is most likely still running.{}Retrying "
      "every {}s \u2014 the POS cannot fiscalize until this succeeds.",
      host, port, error, gap, gap, kPosApiRetryDelay.count());
}

boost::asio::awaitable<void> run_pos_api_server(PosApiContext ctx, LanAccessReceiver lan, PosApiTaskOptions options) {
  const PosApiSleep sleep = options.sleep ? options.sleep : PosApiSleep(sleep_on_timer);
  const auto log = api_logger();
  // Serving blocks its thread until the switch changes; it must not hold a scheduler thread.
  boost::asio::thread_pool serving_thread(1);
  bool failure_logged = false;

  while (!options.stop.stop_requested()) {
    // Taking the value also marks it as seen, so has_changed() below reports only writes made
    // after this round's value was taken.
    const bool on = lan.borrow_and_update();
    const std::string host(pos_api_host(on));
    // The router consumes its context, so each round hands over a copy and keeps `ctx` whole for
    // the next bind.
    PosApiContext bound_ctx = ctx;
    bound_ctx.access = access_policy_at_bind(ctx, on);
    auto bound = PosApiListener::bind(pos_api_router(std::move(bound_ctx)), host, options.port, options.listener);
    if (!bound) {
      if (!failure_logged) {
        failure_logged = true;
        log->error(bind_failure_text(host, options.port, bound.error()));
      }
      auto pause = sleep(kPosApiRetryDelay);
      co_await std::move(pause);
      continue;
    }
    failure_logged = false;
    std::unique_ptr<PosApiListener> listener = std::move(*bound);
    log->info("POS API listening on http://{}:{}/api/v3", host, listener->port());
    if (options.on_listening) {
      options.on_listening(host, listener->port());
    }
    // Named, not temporaries of the co_await: g++ 12 destroys such temporaries twice.
    auto serve = [&serving = *listener, watch = lan.clone(), stop = options.stop]() mutable {
      return serve_pos_api(serving, std::move(watch), stop);
    };
    auto served = run_blocking(std::move(serve), serving_thread.get_executor());
    const Result<void> result = co_await std::move(served);
    // Reset only after the await, because the serving lambda holds a reference to the listener,
    // and before the next round, which binds the same port again.
    listener.reset();
    if (!result) {
      log->error("POS API stopped: {}", result.error().display());
    }
    // A written switch rebinds at once. Any other end of serving, a closed switch included, goes
    // through the pause below, which keeps a server that fails immediately from spinning.
    if (lan.has_changed() && !lan.is_closed()) {
      continue;
    }
    if (options.stop.stop_requested()) {
      break;
    }
    auto pause = sleep(kPosApiRetryDelay);
    co_await std::move(pause);
  }
  serving_thread.join();
}

}  // namespace lpfr::pos_api
