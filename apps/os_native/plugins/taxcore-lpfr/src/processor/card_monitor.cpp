/*
 * Polls the chosen reader and turns changes of card state into events and clean-up tasks. The
 * thread loop calls CardMonitor::pass at a fixed interval; a pass lists the readers, queries the
 * chosen one and compares the result with the state kept from the pass before. Events are sent
 * from the monitor thread, while the clean-ups run on the scheduler under the card lock, so an
 * event may reach listeners before the session is cleared. Failures are logged and retried by the
 * next pass.
 */
#include "processor/card_monitor.hpp"

#include <fmt/format.h>
#include <spdlog/logger.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <span>
#include <system_error>
#include <thread>
#include <utility>

#if defined(__linux__)
#include <pthread.h>
#endif

#include "processor/app_handle.hpp"
#include "smartcard/smartcard.hpp"
#include "state/processor_state.hpp"

namespace lpfr {

const json::Record<CardStatusEvent>& json_record(json::Tag<CardStatusEvent>) {
  static const json::Record<CardStatusEvent> r{"CardStatusEvent",
                                               {
                                                   json::required<&CardStatusEvent::card_present>("cardPresent"),
                                                   json::required<&CardStatusEvent::reader_present>("readerPresent"),
                                                   json::optional<&CardStatusEvent::reader_name>("readerName"),
                                                   json::required<&CardStatusEvent::reconnected>("reconnected"),
                                               }};
  return r;
}

std::string CardStatusEvent::to_json() const { return json::to_text(*this); }

namespace {

spdlog::logger& logger() {
  static const auto l = card_logger();
  return *l;
}

std::string reader_debug(const std::optional<std::string>& name) {
  return name ? fmt::format("\"{}\"", *name) : std::string("none");
}

// The UID the session knows: the current one, else the cached identity's.
std::optional<std::string> session_uid(const Smartcard& card) {
  if (auto uid = card.current_uid()) {
    return uid;
  }
  if (auto info = card.taxpayer_info()) {
    return std::move(info->uid);
  }
  return std::nullopt;
}

}  // namespace

void CardMonitor::send(const AppHandle& app, CardStatusEvent event) const {
  logger().info("card status: present={}, reader={}, reconnected={}", event.card_present,
                reader_debug(event.reader_name), event.reconnected);
  // The sink belongs to the host; whatever it throws stays here and the monitor carries on.
  try {
    app.emit(kCardStatusEventName, event.to_json());
  } catch (const std::exception& e) {
    logger().warn("card monitor: failed to emit event: {}", e.what());
  } catch (...) {
    logger().warn("card monitor: failed to emit event: unknown failure");
  }
}

// Works as a small state machine: Unknown holds until the first clear answer, then Absent and
// Present alternate. Each early return that leaves state_ alone means the next pass compares
// against the older state, so a change is reported late but not lost.
void CardMonitor::pass(const std::shared_ptr<AppHandle>& app) {
  const std::shared_ptr<Smartcard> card = app->smartcard();
  if (!card) {
    return;
  }
  pcsc::Api& api = app->pcsc();

  // A context can go stale between passes, so it is tested before use. If a new one cannot be
  // made, the listing below still runs, and the pass stops before the status query.
  if (context_ && api.is_valid_context(context_->raw()) != pcsc::kSuccess) {
    logger().info("card monitor: PCSC context invalid; re-establishing");
    context_.reset();
  }
  if (!context_) {
    pcsc::RawContext raw = 0;
    if (api.establish_context(raw) == pcsc::kSuccess) {
      context_ = std::make_unique<pcsc::Context>(api, raw);
    }
  }

  // An empty listing means "no reader", and so does a PC/SC service that is gone: no card can be
  // used until it is back. Any other failure (a PC/SC hiccup) leaves the state as it was, so that it
  // cannot wipe a working session.
  auto listed = card->list_readers();
  if (!listed) {
    const auto* failure = listed.error().get_if<PcscFailure>();
    const bool service_gone = failure != nullptr && pcsc::service_lost(failure->code);
    // The flag limits the warning to the first failure of a run; a successful listing clears it. A
    // run that starts as a hiccup and turns into a lost service therefore logs only the hiccup
    // here.
    if (!listing_failed_) {
      if (service_gone) {
        logger().warn("card monitor: PC/SC service unavailable: {}; the card counts as absent until it returns",
                      listed.error().display());
      } else {
        logger().warn("card monitor: reader listing failed: {}; keeping the last card state",
                      listed.error().display());
      }
    }
    listing_failed_ = true;
    if (!service_gone) {
      return;
    }
    if (context_) {
      logger().warn("card monitor: PCSC service lost; releasing the context and establishing a new one");
      context_.reset();
    }
    // The first decision waits for the service; a card seen before counts as removed, once.
    if (state_ == CardState::Present) {
      // The event names last_reader_, so it must be sent before that field is reset below.
      spawn_card_removed_cleanup(app);
      send(*app,
           CardStatusEvent{
               .card_present = false, .reader_present = false, .reader_name = last_reader_, .reconnected = false});
    }
    // Unknown is kept as it is: were it set to Absent here, the first good pass without a card
    // would skip the purge of a stale identity.
    if (state_ != CardState::Unknown) {
      card->set_card_present(false);
      last_reader_.reset();
      state_ = CardState::Absent;
    }
    return;
  }
  listing_failed_ = false;
  const std::optional<std::string> reader = card->choose_reader(listed->readers);

  // No usable reader counts as no card. From Present this is a removal with reader_present false;
  // from Unknown it purges quietly, without an event; from Absent nothing is announced again.
  if (!reader) {
    if (state_ == CardState::Present) {
      spawn_card_removed_cleanup(app);
      send(*app,
           CardStatusEvent{
               .card_present = false, .reader_present = false, .reader_name = last_reader_, .reconnected = false});
    } else if (state_ == CardState::Unknown) {
      spawn_stale_identity_purge(app);
    }
    card->set_card_present(false);
    last_reader_.reset();
    state_ = CardState::Absent;
    return;
  }

  // The query takes a C string, so a name with a NUL inside would be cut short and could mean
  // another reader. The last state is kept.
  if (!context_ || reader->find('\0') != std::string::npos) {
    return;
  }

  // Unaware asks PC/SC for the state as it is now instead of waiting for a change, so a card that
  // stays in the reader is still seen on each pass.
  pcsc::ReaderState query{.reader = reader->c_str(), .current_state = pcsc::kStateUnaware, .event_state = 0};
  const auto wait_ms = static_cast<std::uint32_t>(status_wait_.count());
  const pcsc::Code rc = api.get_status_change(context_->raw(), wait_ms, std::span(&query, 1));
  if (rc != pcsc::kSuccess) {
    // A failed query says nothing about the card, so the state and the present flag stay. An
    // invalid context or a lost service drops the context, and the next pass makes a new one; a
    // timeout passes without a log line.
    if (api.is_valid_context(context_->raw()) != pcsc::kSuccess) {
      context_.reset();
    } else if (pcsc::service_lost(rc)) {
      logger().warn("card monitor: PCSC service lost ({}); releasing the context and establishing a new one",
                    pcsc::to_error(rc).display());
      context_.reset();
    } else if (rc != pcsc::kTimeout) {
      logger().warn("card monitor: status query failed: {}", pcsc::to_error(rc).display());
    }
    return;
  }

  // event_state is a set of bits, so the present bit is masked out and not compared as a whole.
  const bool present = (query.event_state & pcsc::kStatePresent) != 0;
  card->set_card_present(present);
  // Only changes are announced. A card already in at start moves Unknown to Present without an
  // event; pulling it later moves Present to Absent, which starts the clean-up and sends one event
  // with reader_present true.
  switch (state_) {
    case CardState::Unknown:
      if (!present) {
        spawn_stale_identity_purge(app);
      }
      break;
    case CardState::Absent:
      if (present) {
        send(*app, CardStatusEvent{
                       .card_present = true, .reader_present = true, .reader_name = reader, .reconnected = false});
      }
      break;
    case CardState::Present:
      if (!present) {
        spawn_card_removed_cleanup(app);
        send(*app, CardStatusEvent{
                       .card_present = false, .reader_present = true, .reader_name = reader, .reconnected = false});
      }
      break;
  }
  // Stored after the switch, which needs the old state to see a change.
  last_reader_ = reader;
  state_ = present ? CardState::Present : CardState::Absent;
}

// Holds the handle only during a pass, so the thread does not keep the application alive while it
// waits; a handle gone by the next pass ends the loop.
void run_card_monitor(std::weak_ptr<AppHandle> app, CardMonitorOptions options) {
  logger().info("card presence monitor started");
  CardMonitor monitor(options.status_wait);
  std::mutex m;
  std::condition_variable_any wake;
  bool first = true;
  while (!options.stop.stop_requested()) {
    if (!first) {
      // The mutex guards no data; the condition variable merely needs one. The predicate stays
      // false, so the wait lasts the full interval unless stopped: at 2000 ms, a card pulled just
      // after a pass is noticed about two seconds later.
      std::unique_lock lock(m);
      // Only the stop request wakes it early.
      (void)wake.wait_for(lock, options.stop, options.interval, [] { return false; });
      if (options.stop.stop_requested()) {
        break;
      }
    }
    first = false;
    const std::shared_ptr<AppHandle> handle = app.lock();
    if (!handle) {
      break;
    }
    monitor.pass(handle);
  }
}

Result<void> spawn_card_monitor(std::shared_ptr<AppHandle> app) {
  CardMonitorOptions options;
  options.stop = app->options().stop;
  std::weak_ptr<AppHandle> weak = app;
  try {
    // The token is taken on the calling thread, so the monitor is counted before it runs; if the
    // thread cannot start, the discarded lambda releases it.
    std::thread thread([weak = std::move(weak), options = std::move(options),
                        token = app->background_token()]() mutable {
#if defined(__linux__)
      // The kernel keeps 15 characters of a thread's name.
      const std::string name(kCardMonitorThreadName.substr(0, 15));
      (void)pthread_setname_np(pthread_self(), name.c_str());
#endif
      run_card_monitor(std::move(weak), std::move(options));
      // The monitor and its PC/SC context are destroyed by now, so whoever waits for the token
      // finds them released.
      token.reset();
    });
    thread.detach();
  } catch (const std::system_error& e) {
    return tl::unexpected(LpfrError(RuntimeFailure{"cannot start the card presence monitor", e.what()}));
  }
  return {};
}

boost::asio::awaitable<void> card_removed_cleanup(std::shared_ptr<AppHandle> app) {
  const std::shared_ptr<Smartcard> card = app->smartcard();
  if (!card) {
    co_return;
  }
  auto locking = card->card_lock().lock();
  const AsyncMutex::Guard guard = co_await std::move(locking);

  // Read before on_card_removed, which forgets the session and with it the UID.
  std::optional<std::string> uid = session_uid(*card);
  const std::shared_ptr<ProcessorState> state = app->processor_state();
  const std::shared_ptr<const Database> db = state ? state->database() : nullptr;
  if (db && !uid) {
    // A failed read only means that every row is deactivated below.
    if (auto row = db->get_active_taxpayer(); row && *row) {
      uid = std::move((*row)->uid);
    }
  }
  // The session is cleared even without a database; a later database failure is only logged and
  // does not bring it back.
  card->on_card_removed();
  if (!db) {
    co_return;
  }
  const Result<void> cleared = uid ? db->deactivate_taxpayer(*uid) : db->deactivate_all_taxpayers();
  if (!cleared) {
    logger().warn("card removal cleanup failed: {}", cleared.error().display());
  } else if (uid) {
    logger().info("cleared card identity cache for uid {}", *uid);
  } else {
    logger().info("cleared all card identity cache rows");
  }
}

boost::asio::awaitable<void> stale_identity_purge(std::shared_ptr<AppHandle> app) {
  const std::shared_ptr<Smartcard> card = app->smartcard();
  if (!card) {
    co_return;
  }
  auto locking = card->card_lock().lock();
  const AsyncMutex::Guard guard = co_await std::move(locking);

  // Tested only once the lock is held, since a connection may have been completed while this task
  // waited; its session must survive.
  if (card->is_connected()) {
    co_return;
  }
  std::optional<std::string> uid = session_uid(*card);
  const std::shared_ptr<ProcessorState> state = app->processor_state();
  const std::shared_ptr<const Database> db = state ? state->database() : nullptr;
  if (db) {
    auto row = db->get_active_taxpayer();
    // Unlike the removal clean-up, a failed read ends the purge here, before the session is reset,
    // even if the session itself supplied a UID.
    if (!row) {
      logger().warn("stale card identity purge failed: {}", row.error().display());
      co_return;
    }
    if (!uid && *row) {
      uid = std::move((*row)->uid);
    }
  }
  card->reset_card_state();
  if (!db) {
    co_return;
  }
  // A known UID limits the change to that taxpayer; without one, each row is deactivated so that
  // no old identity stays active.
  const Result<void> cleared = uid ? db->deactivate_taxpayer(*uid) : db->deactivate_all_taxpayers();
  if (!cleared) {
    logger().warn("stale card identity purge failed: {}", cleared.error().display());
  } else if (uid) {
    logger().info("cleared cached card identity for uid {}", *uid);
  } else {
    logger().info("cleared all cached card identity rows");
  }
}

void spawn_card_removed_cleanup(std::shared_ptr<AppHandle> app) {
  // The reference is taken first because app is empty once moved; the coroutine then owns the
  // handle until the task ends.
  AppHandle& handle = *app;
  handle.spawn_background(card_removed_cleanup(std::move(app)));
}

void spawn_stale_identity_purge(std::shared_ptr<AppHandle> app) {
  AppHandle& handle = *app;
  handle.spawn_background(stale_identity_purge(std::move(app)));
}

}  // namespace lpfr
