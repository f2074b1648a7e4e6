/*
 * Answers the store's statistics as JSON, reading them in a blocking job that the command's
 * coroutine waits for.
 */
#include "database/stats.hpp"
#include "commands/families.hpp"
#include "smartcard/smartcard.hpp"
#include "state/processor_state.hpp"
#include "utils/blocking.hpp"

namespace lpfr::commands {
namespace {

boost::asio::awaitable<Answer> get_db_stats_body(std::shared_ptr<AppHandle> app, CommandArgs /*args*/) {
  auto state = state_of(*app);
  if (!state) {
    co_return tl::unexpected(state.error());
  }
  // The job shares ownership of the database, and a state without one becomes an error Result that
  // answer turns into text.
  auto read = [db = (*state)->database()]() -> Result<DbStats> {
    if (!db) {
      return tl::unexpected(LpfrError::database("The store is not open"));
    }
    return get_db_stats(*db);
  };
  auto task = run_blocking(std::move(read));
  auto stats = co_await std::move(task);
  co_return answer(stats);
}

}  // namespace

Family store_stats_commands() { return {{"get_db_stats", get_db_stats_body}}; }

}  // namespace lpfr::commands
