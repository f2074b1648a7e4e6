// The server task: where it listens (seen with `ss -ltn`), rebinding when LAN access is written with
// requests in progress finishing first, and a taken port retried with one Error line per run.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <set>
#include <sstream>

#include "support/api_log_capture.hpp"
#include "support/fake_backend.hpp"
#include "support/http_client.hpp"
#include "server/server_task.hpp"

namespace lpfr::pos_api {
namespace {

using namespace std::chrono_literals;
using testing::ApiLogCapture;
using testing::ApiLogLine;
using testing::FakeBackend;

// The local addresses (ADDRESS:PORT) that listen on TCP `port`, as `ss -ltn` shows them.
std::set<std::string> listening_on(int port) {
  std::set<std::string> out;
  // -H leaves out the heading line. If ss cannot be run, the shell's complaint is discarded, no
  // lines arrive and the set is empty.
  FILE* p = ::popen("ss -ltnH 2>/dev/null", "r");
  if (p == nullptr) {
    return out;
  }
  char line[512];
  const std::string suffix = ":" + std::to_string(port);
  while (std::fgets(line, sizeof line, p) != nullptr) {
    std::istringstream words(line);
    std::string state, recv_q, send_q, local;
    // The local address is the fourth column, after the state and the two queue sizes.
    words >> state >> recv_q >> send_q >> local;
    if (state == "LISTEN" && local.ends_with(suffix)) {
      out.insert(local);
    }
  }
  ::pclose(p);
  return out;
}

// A TCP port that nothing listens on at the moment.
int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays 0, so the kernel picks a free one; getsockname then tells which. The socket is
  // closed again so that the test can bind the port itself.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// A plain listening socket that holds a port, as a second copy of the application would.
class PortHolder {
 public:
  // Failure is not thrown but kept for held(), so the test must check that before relying on the
  // port being taken.
  explicit PortHolder(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int yes = 1;  // as our own listener does, so that lingering connections do not stand in the way
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The listen matters as much as the bind: on Linux two sockets with SO_REUSEADDR may share an
    // address as long as neither listens.
    held_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 4) == 0;
  }
  ~PortHolder() { ::close(fd_); }
  PortHolder(const PortHolder&) = delete;
  PortHolder& operator=(const PortHolder&) = delete;
  [[nodiscard]] bool held() const { return held_; }

 private:
  int fd_ = -1;
  bool held_ = false;
};

// The task on a scheduler of its own; each bind is reported to the test.
class RunningTask {
 public:
  RunningTask(PosApiContext ctx, LanAccessReceiver rx, PosApiTaskOptions options) {
    // The stop token and the listening callback are always replaced by this class; a sleep given
    // by the test is kept.
    options.stop = stop_.get_token();
    options.on_listening = [this](const std::string& host, int port) {
      // The callback comes from a thread of the pool, while the test reads the list from its own.
      std::lock_guard l(m_);
      binds_.push_back(host + ":" + std::to_string(port));
      cv_.notify_all();
    };
    if (!options.sleep) {
      // The requested seconds are ignored and 20 ms waited instead, so that retries do not slow
      // the tests down.
      options.sleep = [](std::chrono::seconds) -> boost::asio::awaitable<void> {
        boost::asio::steady_timer t(co_await boost::asio::this_coro::executor, 20ms);
        co_await t.async_wait(boost::asio::use_awaitable);
      };
    }
    done_ = boost::asio::co_spawn(pool_, run_pos_api_server(std::move(ctx), std::move(rx), std::move(options)),
                                  boost::asio::use_future);
  }
  ~RunningTask() { stop(); }
  RunningTask(const RunningTask&) = delete;
  RunningTask& operator=(const RunningTask&) = delete;

  // Waits for the n-th successful bind (1-based) and gives its "host:port".
  std::string wait_for_bind(std::size_t n, std::chrono::seconds limit = 15s) {
    std::unique_lock l(m_);
    // The condition looks at the total number of binds, so one that happened before the call is
    // returned at once and not missed.
    if (!cv_.wait_for(l, limit, [&] { return binds_.size() >= n; })) {
      // On a timeout a marker text comes back, which makes the caller's comparison fail with a
      // readable message.
      return "<no bind " + std::to_string(n) + ">";
    }
    return binds_[n - 1];
  }
  std::size_t binds() {
    std::lock_guard l(m_);
    return binds_.size();
  }
  void stop() {
    // Tests may stop the task early; the destructor calls this again and must then do nothing.
    if (stopped_) {
      return;
    }
    stopped_ = true;
    stop_.request_stop();
    // Recorded before the join, since the join itself has no time limit and would keep waiting for
    // a task that hangs.
    EXPECT_EQ(done_.wait_for(15s), std::future_status::ready) << "the task did not end";
    pool_.join();
  }

 private:
  // The callback uses the mutex, condition and list below, which are destroyed before the pool.
  // That works because the destructor first runs stop(), which joins the pool's threads while
  // those members still exist.
  boost::asio::thread_pool pool_{2};
  std::stop_source stop_;
  std::future<void> done_;
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::string> binds_;
  bool stopped_ = false;
};

PosApiContext context() { return PosApiContext{std::make_shared<FakeBackend>(), {}}; }

TEST(PosApiTask, ListensOnLoopbackOr8989OnEveryAddressAsLanAccessSays) {
  ApiLogCapture log;
  LanAccess lan(false);
  RunningTask task(context(), lan.subscribe(), PosApiTaskOptions{});  // the product's port
  ASSERT_EQ(task.wait_for_bind(1), "127.0.0.1:8989");
  // The whole set is compared, so a listener left over on another address would fail the test too.
  EXPECT_EQ(listening_on(8989), (std::set<std::string>{"127.0.0.1:8989"}));
  EXPECT_EQ(testing::get(8989, "/api/v3/attention").status, 200);

  lan.send(true);
  ASSERT_EQ(task.wait_for_bind(2), "0.0.0.0:8989");
  EXPECT_EQ(listening_on(8989), (std::set<std::string>{"0.0.0.0:8989"}));
  EXPECT_EQ(testing::get(8989, "/api/v3/attention").status, 200);

  lan.send(false);
  ASSERT_EQ(task.wait_for_bind(3), "127.0.0.1:8989");
  EXPECT_EQ(listening_on(8989), (std::set<std::string>{"127.0.0.1:8989"}));

  // Writing the value it already has restarts the server as well.
  lan.send(false);
  ASSERT_EQ(task.wait_for_bind(4), "127.0.0.1:8989");
  EXPECT_EQ(testing::get(8989, "/api/v3/status").status, 200);

  task.stop();
  EXPECT_TRUE(listening_on(8989).empty());
  std::vector<std::string> infos;
  // Requests are logged at the info level as well, so the lines are filtered by their beginning;
  // one must remain for each of the four binds.
  for (const auto& l : log.at(spdlog::level::info)) {
    if (l.text.starts_with("POS API")) {
      infos.push_back(l.text);
    }
  }
  EXPECT_EQ(infos, (std::vector<std::string>{
                       "POS API listening on http://127.0.0.1:8989/api/v3",
                       "POS API listening on http://0.0.0.0:8989/api/v3",
                       "POS API listening on http://127.0.0.1:8989/api/v3",
                       "POS API listening on http://127.0.0.1:8989/api/v3",
                   }));
  EXPECT_TRUE(log.at(spdlog::level::err).empty());
}

TEST(PosApiTask, TwoQuickSwitchesEndOnTheLastValue) {
  LanAccess lan(false);
  RunningTask task(context(), lan.subscribe(), PosApiTaskOptions{});
  ASSERT_EQ(task.wait_for_bind(1), "127.0.0.1:8989");
  lan.send(true);
  lan.send(false);
  // The second bind reported must already be the loopback one, so the short-lived true may not get
  // a listener of its own.
  ASSERT_EQ(task.wait_for_bind(2), "127.0.0.1:8989");
  // Leaves time for a late, unwanted rebind to show before the address is checked.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(listening_on(8989), (std::set<std::string>{"127.0.0.1:8989"}));
}

TEST(PosApiTask, ARequestInProgressFinishesBeforeTheRebind) {
  const int port = free_port();
  // A promise can be set just once, so this handler serves a single invoice request; a second
  // would throw.
  std::promise<void> entered;
  std::atomic<std::int64_t> finished_at{0};
  InvoiceRoutes routes;
  routes.post_invoice = [&](const HttpRequest&, const std::optional<std::string>&) -> HandlerResult {
    entered.set_value();
    std::this_thread::sleep_for(800ms);
    // Taken after the sleep, as the last thing before the answer is returned.
    finished_at = std::chrono::steady_clock::now().time_since_epoch().count();
    return HttpResponse::json(200, R"({"signed":true})");
  };
  LanAccess lan(false);
  PosApiTaskOptions options;
  options.port = port;
  RunningTask task(PosApiContext{std::make_shared<FakeBackend>(), routes}, lan.subscribe(), options);
  ASSERT_EQ(task.wait_for_bind(1), "127.0.0.1:" + std::to_string(port));

  // Posted from another thread, because the call blocks until the answer arrives.
  auto in_progress = std::async(std::launch::async, [&] { return testing::post(port, "/api/v3/invoices", "{}"); });
  // Without this wait the switch could come before the request reaches the handler, and nothing
  // would be in progress.
  entered.get_future().wait();
  lan.send(true);
  const std::string second = task.wait_for_bind(2);
  const auto rebound_at = std::chrono::steady_clock::now().time_since_epoch().count();
  // Getting the answer first makes sure finished_at has been set; otherwise its initial 0 would
  // pass the comparison below.
  const auto answer = in_progress.get();
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, R"({"signed":true})");
  EXPECT_EQ(second, "0.0.0.0:" + std::to_string(port));
  EXPECT_LT(finished_at.load(), rebound_at);
  EXPECT_EQ(testing::get(port, "/api/v3/attention").status, 200);
}

TEST(PosApiTask, ATakenPortIsRetriedWithOneErrorLinePerRun) {
  const int port = free_port();
  auto holder = std::make_unique<PortHolder>(port);
  ASSERT_TRUE(holder->held());

  // Guards the pauses and the hook, which the task's threads and the test both use.
  std::mutex m;
  std::vector<std::chrono::seconds> pauses;
  // The second run of failures is made while the task pauses after the channel closed.
  std::function<void()> on_pause;
  PosApiTaskOptions options;
  options.port = port;
  options.sleep = [&](std::chrono::seconds d) -> boost::asio::awaitable<void> {
    std::function<void()> hook;
    {
      std::lock_guard l(m);
      pauses.push_back(d);
      // Taking the hook out under the lock makes it run once, however many pauses follow.
      hook = std::exchange(on_pause, nullptr);
    }
    if (hook) {
      // Runs before the timer starts, so the port is taken again by the time the task tries to
      // bind.
      hook();
    }
    boost::asio::steady_timer t(co_await boost::asio::this_coro::executor, 10ms);
    co_await t.async_wait(boost::asio::use_awaitable);
  };
  const auto pause_count = [&] {
    std::lock_guard l(m);
    return pauses.size();
  };

  ApiLogCapture log;
  auto lan = std::make_unique<LanAccess>(false);
  RunningTask task(context(), lan->subscribe(), options);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (pause_count() < 5 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  // Several pauses mean several failed attempts, which is what gives the single error line below
  // its meaning.
  ASSERT_GE(pause_count(), 5U);
  const std::vector<ApiLogLine> one_error = {
      {spdlog::level::err, bind_failure_text("127.0.0.1", port, "Address already in use")}};
  EXPECT_EQ(log.at(spdlog::level::err), one_error);
  // The expected line was built with bind_failure_text itself, so its wording is spelled out here
  // to check that function too.
  EXPECT_EQ(one_error[0].text, "cannot bind the POS API to 127.0.0.1:" + std::to_string(port) +
                                   " (Address already in use)." + std::string(26, ' ') +
                                   "Another instance of the app is most likely still running." + std::string(26, ' ') +
                                   "Retrying every 5s \u2014 the POS cannot fiscalize until this succeeds.");
  {
    std::lock_guard l(m);
    for (const auto d : pauses) {
      // The task must ask for 5 s each time, although the test's own sleep waits just 10 ms.
      EXPECT_EQ(d, 5s);
    }
  }

  holder.reset();  // the other copy ends
  ASSERT_EQ(task.wait_for_bind(1), "127.0.0.1:" + std::to_string(port));
  EXPECT_EQ(testing::get(port, "/api/v3/attention").status, 200);

  // A failure after a success is reported again.
  {
    std::lock_guard l(m);
    // Set before the channel is closed, so the first pause after that finds it.
    on_pause = [&] { holder = std::make_unique<PortHolder>(port); };
  }
  const std::size_t before = pause_count();
  lan.reset();  // no writer left: serving ends, and the task pauses before binding again
  // The first of the four pauses takes the port; the later ones follow failed binds, so the second
  // run has more than one failure.
  while (pause_count() < before + 4 && std::chrono::steady_clock::now() < deadline + 10s) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(holder && holder->held());
  // One line from each run of failures: the success in between allows the second to be reported.
  EXPECT_EQ(log.at(spdlog::level::err).size(), 2U);
  holder.reset();
  // With no writer left, the task goes on with the last value written, which was loopback.
  ASSERT_EQ(task.wait_for_bind(2), "127.0.0.1:" + std::to_string(port));
}

}  // namespace
}  // namespace lpfr::pos_api
