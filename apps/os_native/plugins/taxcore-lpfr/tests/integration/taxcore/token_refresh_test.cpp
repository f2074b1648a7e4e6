/*
 * Checks how get_valid_token gets a token from a TokenSource: from the cache if it is still valid,
 * otherwise by one fetch that concurrent callers share, with the card lock held only for the
 * card's part. FakeSource plays the source, and its hooks, settable errors and movable clock let a
 * test hold a fetch open, make it fail or let time pass without waiting. Some tests run a single
 * call through run_sync; those about concurrency drive an io_context themselves and give the
 * blocking fetch a thread pool, so coroutines go on while a fetch is stuck. The last test covers
 * AsyncMutex, on which the locking rests, by itself.
 */
#include "taxcore/token_refresh.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "log_capture.hpp"
#include "support/taxcore_sim.hpp"

namespace lpfr {
namespace {

using namespace std::chrono_literals;
using testing::run_sync;
using testing::TaxcoreLogCapture;

const TaxcoreToken kFresh{"fresh", "valid"};
const TaxcoreToken kStale{"stale", "expired"};

// A counting stand-in for the card state: a token is valid when its expiresAt reads "valid", and
// get_token behaves as the card's does (the cache checked once more, else one fetch that is stored).
class FakeSource final : public TokenSource {
 public:
  std::optional<TaxcoreToken> stored_token() override {
    // The fetch can run on a pool thread while another caller reads the cache, so the token is
    // reached under m_ here, in drop_token and in get_token.
    std::lock_guard l(m_);
    ++stored_reads;
    return token;
  }
  bool token_expired(const TaxcoreToken& t) override { return t.expires_at != "valid"; }
  std::optional<std::string> api_url() override { return url; }
  Result<std::string> openssl_folder() override {
    if (folder_error) {
      return tl::unexpected(LpfrError(RuntimeFailure{*folder_error, std::nullopt}));
    }
    return std::string("/opt/openssl");
  }
  AsyncMutex& card_lock() override { return lock; }
  TokenFlight& flight() override { return flight_state; }
  // The base is fixed at construction, so time stands still for the code under test until a test
  // moves clock_offset.
  std::chrono::steady_clock::time_point now() override { return clock_start + clock_offset.load(); }
  void drop_token(const std::string& t) override {
    std::lock_guard l(m_);
    // Drops the cache only while it still holds the named token, so a newer one stored in the
    // meantime survives.
    if (token && token->token == t) {
      token.reset();
    }
  }
  // Works in order: report the card free if asked to, look at the cache once more, run the gate,
  // then count the fetch and either fail or store a new token. A hit in the cache returns before
  // the gate and isn't counted in fetches.
  Result<TaxcoreToken> get_token(const std::string& api, const std::string& folder,
                                 const std::function<void()>& card_done) override {
    // Checked on entry, before card_done can give the lock up.
    EXPECT_TRUE(lock.is_locked()) << "the card part of the fetch must run under card_lock";
    if (card_done_early) {
      card_done();
      if (after_card) {
        after_card();
      }
    }
    {
      // The block ends before the gate runs, so m_ is free while a test holds the fetch open.
      // Otherwise a second caller would block in stored_token and never get to wait for the
      // flight.
      std::unique_lock l(m_);
      seen_url = api;
      seen_folder = folder;
      if (token && !token_expired(*token)) {
        return *token;
      }
    }
    if (gate) {
      gate();
    }
    std::lock_guard l(m_);
    // Counted before the error check, so failed fetches count too: one failure followed by a
    // success gives "new-2".
    ++fetches;
    if (fetch_error) {
      return tl::unexpected(*fetch_error);
    }
    token = TaxcoreToken{"new-" + std::to_string(fetches), "valid"};
    return *token;
  }

  std::mutex m_;
  std::optional<TaxcoreToken> token;
  std::optional<std::string> url = "https://127.0.0.1/";
  std::optional<std::string> folder_error;
  std::optional<LpfrError> fetch_error;
  std::function<void()> gate;  // runs inside a fetch, before it completes
  bool card_done_early = false;      // the fetch reports the card free before its network wait
  std::function<void()> after_card;  // runs then, in the fetch, with the card reported free
  AsyncMutex lock;
  // Shared by all callers of this source; its lock is where a second caller waits while a request
  // is out.
  TokenFlight flight_state;
  const std::chrono::steady_clock::time_point clock_start = std::chrono::steady_clock::now();
  std::atomic<std::chrono::milliseconds> clock_offset{std::chrono::milliseconds(0)};
  int fetches = 0;
  int stored_reads = 0;
  std::string seen_url;
  std::string seen_folder;
};

TEST(TokenRefresh, ValidCachedTokenWithoutLockOrLog) {
  FakeSource src;
  src.token = kFresh;
  auto held = src.lock.try_lock();  // a lock held elsewhere must not delay the fast path
  ASSERT_TRUE(held);
  TaxcoreLogCapture log;
  auto r = run_sync(get_valid_token(src));
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(*r, kFresh);
  EXPECT_EQ(src.fetches, 0);
  EXPECT_TRUE(log.lines().empty()) << log.joined();
}

TEST(TokenRefresh, FetchesWhenNoneOrExpired) {
  struct Case {
    const char* name;
    std::optional<TaxcoreToken> cached;
    bool expired_line;
  };
  const std::vector<Case> cases = {
      {"nothing cached: no expiry line", std::nullopt, false},
      {"expired token", kStale, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSource src;
    src.token = c.cached;
    TaxcoreLogCapture log;
    auto r = run_sync(get_valid_token(src));
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(*r, (TaxcoreToken{"new-1", "valid"}));
    EXPECT_EQ(src.fetches, 1);
    EXPECT_EQ(src.seen_url, "https://127.0.0.1/");
    EXPECT_EQ(src.seen_folder, "/opt/openssl");
    // The same call must log the line once for the stale token and not at all for the empty cache,
    // though both cases fetch.
    EXPECT_EQ(log.count(spdlog::level::info, "Token expired, refreshing"), c.expired_line ? 1u : 0u);
    EXPECT_FALSE(src.lock.is_locked());
  }
}

TEST(TokenRefresh, FailuresBeforeTheLock) {
  {
    FakeSource src;
    src.token = kStale;
    // With a stale token and no URL, the call has to fail on the URL before it asks for the card.
    src.url.reset();
    auto held = src.lock.try_lock();  // would block forever if the lock were taken first
    auto r = run_sync(get_valid_token(src));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), LpfrError::Kind::SmartcardError);
    EXPECT_EQ(r.error().display(), "Smartcard error: No API URL available. Please connect first.");
    EXPECT_EQ(src.fetches, 0);
  }
  {
    FakeSource src;
    src.folder_error = "resource folder unknown";
    // Holding the lock shows the order here too: the folder error must come back without waiting
    // for the card.
    auto held = src.lock.try_lock();
    auto r = run_sync(get_valid_token(src));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), LpfrError::Kind::Runtime);
    EXPECT_EQ(r.error().display(), "resource folder unknown");
  }
}

TEST(TokenRefresh, FetchFailureIsReturnedAndTheLockReleased) {
  FakeSource src;
  src.token = kStale;
  src.fetch_error = LpfrError::smartcard("No valid JSON response found");
  auto r = run_sync(get_valid_token(src));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "Smartcard error: No valid JSON response found");
  EXPECT_FALSE(src.lock.is_locked());
  EXPECT_EQ(src.token, kStale) << "a failed fetch leaves the cache as it was";
}

TEST(TokenRefresh, TwoConcurrentRefreshesMakeOneFetch) {
  FakeSource src;
  src.token = kStale;
  // The first fetch completes only once the second caller waits for it (behind the request in
  // flight, not at the card).
  src.gate = [&] {
    const auto until = std::chrono::steady_clock::now() + 10s;
    // The deadline turns a caller that never queues up into a failed check below instead of a test
    // that hangs.
    while (src.flight_state.lock.waiters_for_testing() == 0 && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(src.flight_state.lock.waiters_for_testing(), 1u);
    EXPECT_EQ(src.lock.waiters_for_testing(), 0u);
  };
  boost::asio::io_context io;
  // The gate blocks one pool thread while io's own thread goes on running the second caller. The
  // second pool thread leaves room for a wrongly started second fetch to run and be counted.
  boost::asio::thread_pool blocking(2);
  std::optional<Result<TaxcoreToken>> first;
  std::optional<Result<TaxcoreToken>> second;
  const auto spawn = [&](std::optional<Result<TaxcoreToken>>& out) {
    // Both completion handlers run on io, which one thread runs, so filling the results needs no
    // lock.
    boost::asio::co_spawn(io, get_valid_token(src, blocking.get_executor()),
                          [&out](std::exception_ptr e, Result<TaxcoreToken> r) {
                            ASSERT_FALSE(e);
                            out.emplace(std::move(r));
                          });
  };
  // Nothing runs before io.run, so both callers are queued before either one looks at the cache.
  spawn(first);
  spawn(second);
  io.run();
  // Lets the pool's threads finish before src and the gate's captures go away.
  blocking.join();
  ASSERT_TRUE(first && *first) << (first ? first->error().display() : "no result");
  ASSERT_TRUE(second && *second) << (second ? second->error().display() : "no result");
  EXPECT_EQ(src.fetches, 1);
  EXPECT_EQ(**first, (TaxcoreToken{"new-1", "valid"}));
  // The second caller gets the token of the first one's fetch; a fetch of its own would have given
  // "new-2".
  EXPECT_EQ(**second, **first);
  EXPECT_FALSE(src.lock.is_locked());
}

// After a failed request every caller gets that failure at once, with no request of its own, until
// the back-off interval has passed; then one request again.
TEST(TokenRefresh, AFailureIsHandedOnForTheBackOffIntervalThenOneRequestAgain) {
  FakeSource src;
  src.fetch_error = LpfrError(IoFailure{{}, "The TaxCore token request did not connect within 10 s"});
  const auto expected = src.fetch_error->display();
  auto r = run_sync(get_valid_token(src));
  ASSERT_FALSE(r);
  EXPECT_EQ(src.fetches, 1);
  // The failure happened at offset 0, so 59 s is still inside the interval and must hand on the
  // stored error, with fetches staying at 1.
  for (const auto at : {1s, 30s, 59s}) {
    SCOPED_TRACE(at.count());
    src.clock_offset = std::chrono::duration_cast<std::chrono::milliseconds>(at);
    auto again = run_sync(get_valid_token(src));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().display(), expected);
    EXPECT_EQ(src.fetches, 1) << "no request within the back-off interval";
  }
  // Exactly 60 s is already outside the interval: the next call fetches again, and as the second
  // fetch it yields "new-2".
  src.clock_offset = std::chrono::milliseconds(60'000);
  src.fetch_error.reset();
  auto later = run_sync(get_valid_token(src));
  ASSERT_TRUE(later) << later.error().display();
  EXPECT_EQ(src.fetches, 2);
  EXPECT_EQ(*later, (TaxcoreToken{"new-2", "valid"}));
}

// Missing credentials are no failure of TaxCore: a connect a moment later fetches at once.
TEST(TokenRefresh, MissingCredentialsStartNoBackOff) {
  FakeSource src;
  src.fetch_error = LpfrError::smartcard("No authentication credentials found. Please connect first.");
  ASSERT_FALSE(run_sync(get_valid_token(src)));
  src.fetch_error.reset();
  // The clock hasn't moved since the failure, so a back-off would return the old error here and
  // leave fetches at 1.
  auto r = run_sync(get_valid_token(src));
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(src.fetches, 2);
}

// Once the fetch reports the card free (its handshake is over), card work runs while the fetch still
// waits for TaxCore's answer.
TEST(TokenRefresh, TheCardLockIsFreeWhileTheFetchWaitsForTaxCore) {
  FakeSource src;
  src.card_done_early = true;
  // Set on io's thread and read on the pool thread that runs after_card, hence atomic.
  std::atomic<bool> card_taken{false};
  boost::asio::io_context io;
  boost::asio::thread_pool blocking(2);
  // Keeps io.run from returning while the fetch is out on the pool; the completion handler resets
  // it once the result is in.
  auto work = boost::asio::make_work_guard(io);
  // Runs on the pool thread inside get_token, after card_done. It queues a coroutine on io that
  // wants the card lock, then holds the fetch back until that coroutine has the lock or 10 s have
  // passed.
  src.after_card = [&] {
    // A signing's turn at the card, while the fetch is still out.
    boost::asio::co_spawn(
        io,
        [&]() -> boost::asio::awaitable<void> {
          auto guard = co_await src.lock.lock();
          card_taken = true;
        },
        boost::asio::detached);
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (!card_taken && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(1ms);
    }
  };
  std::optional<Result<TaxcoreToken>> got;
  boost::asio::co_spawn(io, get_valid_token(src, blocking.get_executor()),
                        [&](std::exception_ptr e, Result<TaxcoreToken> r) {
                          ASSERT_FALSE(e);
                          got.emplace(std::move(r));
                          work.reset();
                        });
  io.run();
  blocking.join();
  EXPECT_TRUE(card_taken) << "card work waited for the token request";
  ASSERT_TRUE(got && *got);
  EXPECT_FALSE(src.lock.is_locked());
}

TEST(AsyncMutex, TryLockAndHandOverInOrder) {
  AsyncMutex m;
  auto g = m.try_lock();
  ASSERT_TRUE(g);
  // A taken mutex makes try_lock come back empty at once instead of queueing.
  EXPECT_FALSE(m.try_lock());
  boost::asio::io_context io;
  std::vector<int> order;
  for (int i = 1; i <= 3; ++i) {
    // The index is captured by value, so each coroutine records its own number; they reach the
    // lock in the order 1, 2, 3.
    boost::asio::co_spawn(
        io,
        [&m, &order, i]() -> boost::asio::awaitable<void> {
          auto guard = co_await m.lock();
          order.push_back(i);
        },
        boost::asio::detached);
  }
  // All three coroutines stay suspended at the lock, so a plain run would never return; the time
  // limit gives them the chance to queue and then hands control back.
  io.run_for(50ms);
  EXPECT_TRUE(order.empty());
  EXPECT_EQ(m.waiters_for_testing(), 3u);
  // Clears a stopped state that the previous run may have left, with which run would return at
  // once.
  io.restart();
  // Wakes the first waiter; each guard then passes the lock on as its coroutine ends, which gives
  // the order 1, 2, 3.
  g->release();
  io.run();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_FALSE(m.is_locked());
  EXPECT_TRUE(m.try_lock());
}

}  // namespace
}  // namespace lpfr
