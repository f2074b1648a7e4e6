// Shared state by type: once per type, looked up by type, from any thread.
#include "torvik/app/state.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace torvik::app {
namespace {

struct SdcEndpoint {
  std::string address;
};
struct LanAccess {
  bool enabled = false;
};

TEST(StateRegistry, EachTypeOnceAndLookedUpByType) {
  StateRegistry state;
  EXPECT_EQ(state.get<SdcEndpoint>(), nullptr);
  auto endpoint = std::make_shared<SdcEndpoint>();
  EXPECT_TRUE(state.manage(endpoint));
  // A second object of a type is refused and does not replace the first, as the still empty
  // address below confirms.
  EXPECT_FALSE(state.manage(std::make_shared<SdcEndpoint>(SdcEndpoint{"10.0.0.5:8888"})));
  // A null pointer is refused without taking the type's place: registering a real LanAccess still
  // succeeds further down.
  EXPECT_FALSE(state.manage(std::shared_ptr<LanAccess>()));
  EXPECT_EQ(state.get<SdcEndpoint>(), endpoint);
  EXPECT_EQ(state.get<SdcEndpoint>()->address, "");
  EXPECT_EQ(state.get<LanAccess>(), nullptr);
  EXPECT_TRUE(state.manage(std::make_shared<LanAccess>(LanAccess{true})));
  EXPECT_TRUE(state.get<LanAccess>()->enabled);
}

TEST(StateRegistry, OneWinnerWhenThreadsRegisterTheSameType) {
  StateRegistry state;
  std::atomic<int> winners{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    // `i` is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&, i] {
      if (state.manage(std::make_shared<SdcEndpoint>(SdcEndpoint{std::to_string(i)}))) {
        ++winners;
      }
      // Holds for the losers too: a refusal means that another thread's object is already
      // registered and can be looked up.
      EXPECT_NE(state.get<SdcEndpoint>(), nullptr);
    });
  }
  for (auto& t : threads) {
    t.join();
  }
  EXPECT_EQ(winners.load(), 1);
}

}  // namespace
}  // namespace torvik::app
