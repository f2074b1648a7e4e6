// The LAN access channel: versions, every send a change, waiting from a thread and from a coroutine,
// and closing.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <future>
#include <thread>

#include "server/lan_access.hpp"
#include "server/pos_api.hpp"

namespace lpfr {
namespace {

using WaitEnd = LanAccessReceiver::WaitEnd;

// Of the values tried, just the exact text "1" gives true. Nothing is trimmed, so " 1" is off, and
// a setting that is absent is off too.
TEST(LanAccess, FromTheSetting) {
  EXPECT_TRUE(LanAccess::from_setting("1"));
  EXPECT_FALSE(LanAccess::from_setting("0"));
  EXPECT_FALSE(LanAccess::from_setting("true"));
  EXPECT_FALSE(LanAccess::from_setting(" 1"));
  EXPECT_FALSE(LanAccess::from_setting(std::nullopt));
}

TEST(LanAccess, EverySendIsAChangeAlsoOfTheSameValue) {
  LanAccess lan(false);
  LanAccessReceiver rx = lan.subscribe();
  // The value at subscription counts as already seen, so a new receiver reports no change until
  // the first send.
  EXPECT_FALSE(rx.has_changed());
  EXPECT_FALSE(rx.borrow_and_update());
  // False is sent over false, so a comparison of values would miss it; borrow_and_update then
  // marks this send as seen.
  lan.send(false);
  EXPECT_TRUE(rx.has_changed());
  EXPECT_FALSE(rx.borrow_and_update());
  EXPECT_FALSE(rx.has_changed());
  // Sends that nobody reads in between are not queued: three of them leave one pending change, and
  // the reader gets the newest value.
  lan.send(true);
  lan.send(false);
  lan.send(true);
  EXPECT_TRUE(rx.has_changed());
  EXPECT_TRUE(rx.borrow_and_update());  // the last value
  EXPECT_TRUE(lan.current());
}

TEST(LanAccess, AChangeBeforeTheWaitIsNotLost) {
  LanAccess lan(false);
  LanAccessReceiver rx = lan.subscribe();
  LanAccessReceiver serving = rx.clone();
  lan.send(true);
  // The send came first, so this wait must return at once. The empty stop token can never be
  // stopped, so a lost change would hang here instead of failing.
  EXPECT_EQ(serving.wait_for_change({}), WaitEnd::Changed);
  // The wait itself marks the change as seen, without a call to borrow_and_update.
  EXPECT_FALSE(serving.has_changed());
  EXPECT_TRUE(rx.has_changed());  // each side keeps its own seen version
}

TEST(LanAccess, ThreadWaitEndsOnSendCloseOrStop) {
  {
    LanAccess lan(false);
    LanAccessReceiver rx = lan.subscribe();
    // The future of std::async joins its thread when destroyed, so the wait has to end before this
    // block does. Being declared last, it is also destroyed before the receiver and the channel it
    // uses.
    auto waiting = std::async(std::launch::async, [&] { return rx.wait_for_change({}); });
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    lan.send(true);
    EXPECT_EQ(waiting.get(), WaitEnd::Changed);
  }
  {
    // Held by pointer so that the sender can be destroyed while the receiver lives on.
    auto lan = std::make_unique<LanAccess>(true);
    LanAccessReceiver rx = lan->subscribe();
    auto waiting = std::async(std::launch::async, [&] { return rx.wait_for_change({}); });
    // There is no pause before this, so the close may fall before or during the wait; both must
    // give Closed.
    lan.reset();
    EXPECT_EQ(waiting.get(), WaitEnd::Closed);
    EXPECT_TRUE(rx.is_closed());
  }
  {
    LanAccess lan(false);
    LanAccessReceiver rx = lan.subscribe();
    std::stop_source stop;
    auto waiting = std::async(std::launch::async, [&] { return rx.wait_for_change(stop.get_token()); });
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    stop.request_stop();
    EXPECT_EQ(waiting.get(), WaitEnd::Stopped);
    // A stop ends the wait without counting as a change.
    EXPECT_FALSE(rx.has_changed());
  }
}

TEST(LanAccess, CoroutineWaitsWithoutBlockingItsThread) {
  boost::asio::io_context io;
  LanAccess lan(false);
  LanAccessReceiver rx = lan.subscribe();
  std::vector<std::string> events;
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        // A false result means the channel is closed and ends the loop; true means at least one
        // new send.
        while (co_await rx.changed()) {
          events.push_back(rx.current() ? "on" : "off");
        }
        events.push_back("closed");
      },
      boost::asio::detached);
  // The same io_context is run several times without restart(). That works because the parked
  // coroutine still counts as outstanding work; a context that runs out of work stays stopped.
  io.run_for(std::chrono::milliseconds(20));  // parked; the thread is free
  EXPECT_TRUE(events.empty());
  lan.send(true);
  io.run_for(std::chrono::milliseconds(20));
  lan.send(true);
  io.run_for(std::chrono::milliseconds(20));
  EXPECT_EQ(events, (std::vector<std::string>{"on", "on"}));
  std::thread other([&] { lan.send(false); });  // from another thread
  // The send is complete before the loop runs again, and the coroutine resumes inside run_for on
  // this thread, so events needs no lock.
  other.join();
  io.run_for(std::chrono::milliseconds(20));
  EXPECT_EQ(events.back(), "off");
}

TEST(LanAccess, CoroutineLearnsOfTheClose) {
  boost::asio::io_context io;
  auto lan = std::make_unique<LanAccess>(false);
  LanAccessReceiver rx = lan->subscribe();
  // Empty means the coroutine has not resumed yet, which a plain bool could not tell from a close.
  // An empty optional is not equal to false, so the last check also fails if it never resumes.
  std::optional<bool> result;
  boost::asio::co_spawn(
      io, [&]() -> boost::asio::awaitable<void> { result = co_await rx.changed(); }, boost::asio::detached);
  io.run_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(result.has_value());
  lan.reset();
  io.run_for(std::chrono::milliseconds(20));
  EXPECT_EQ(result, false);
}

// The LAN address report: a route that leaves through loopback gives no address, and so does a probe
// that is not an IPv4 address. (Nothing is sent by the probe; the public default is not tried here.)
TEST(LocalIpv4Address, LoopbackAndBadProbesGiveNothing) {
  EXPECT_EQ(pos_api::local_ipv4_address("127.0.0.1"), std::nullopt);
  EXPECT_EQ(pos_api::local_ipv4_address("127.8.9.10"), std::nullopt);
  EXPECT_EQ(pos_api::local_ipv4_address("::1"), std::nullopt);
  EXPECT_EQ(pos_api::local_ipv4_address("not an address"), std::nullopt);
}

}  // namespace
}  // namespace lpfr
