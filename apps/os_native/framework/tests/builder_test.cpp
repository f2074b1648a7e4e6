// Assembly and running over a backend double: the order of start-up, names, failures, and the road
// of answers, posts and events to the main thread.
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/log_capture.hpp"
#include "tests/support/print.hpp"
#include "torvik/app/app.hpp"

namespace torvik::app {
namespace {

// A window without a page: the title lives in memory, and a script is answered with JSON null
// before run_script returns.
class FakeWindow final : public Window {
 public:
  explicit FakeWindow(std::string label) : label_(std::move(label)) {}
  const std::string& label() const override { return label_; }
  std::string title() const override { return title_; }
  tl::expected<void, std::string> set_title(std::string_view title) override {
    title_ = title;
    return {};
  }
  std::string url() const override { return "torvik://localhost/index.html"; }
  void run_script(std::string, std::function<void(ScriptResult)> done) override { done(std::string("null")); }

 private:
  std::string label_;
  std::string title_;
};

// A main loop of its own: a queue worked through on the thread that calls run().
class FakeBackend final : public Backend {
 public:
  // Both records outlive the backend, which run() destroys.
  explicit FakeBackend(std::vector<std::string>& journal, std::vector<std::string>* emitted = nullptr)
      : journal_(journal), emitted_(emitted) {}

  std::string origin() const override { return "torvik://localhost"; }
  // The set-up is kept because call() needs its on_call handler and bridge key; call() therefore
  // works only after start().
  tl::expected<void, std::string> start(BackendSetup setup) override {
    journal_.push_back("backend started");
    setup_ = std::move(setup);
    return {};
  }
  tl::expected<Window*, std::string> create_window(const WindowConfig& config) override {
    journal_.push_back("window " + config.label);
    // Held through unique_ptr so that the Window pointers handed out stay valid when the vector
    // grows.
    windows_.push_back(std::make_unique<FakeWindow>(config.label));
    return windows_.back().get();
  }
  Window* window(std::string_view label) override {
    for (auto& w : windows_) {
      if (w->label() == label) {
        return w.get();
      }
    }
    return nullptr;
  }
  void run(std::function<void()> on_ready) override {
    // The ready step goes through the queue like other work, so it runs inside the loop and may
    // itself post or quit.
    post(std::move(on_ready));
    for (;;) {
      std::function<void()> next;
      {
        // The lock covers only the taking of the next task. Tasks call post() and quit(), which
        // lock the same non-recursive mutex, so running one under the lock would deadlock.
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return !queue_.empty(); });
        next = std::move(queue_.front());
        queue_.pop_front();
      }
      if (!next) {
        return;  // quit
      }
      next();
    }
  }
  void quit() override {
    std::lock_guard lock(mutex_);
    // An empty function is the mark that ends run(). It queues behind earlier work, which still
    // runs; what is queued after it does not.
    queue_.emplace_back();
    wake_.notify_one();
  }
  void post(std::function<void()> fn) override {
    std::lock_guard lock(mutex_);
    // An empty fn is swapped for one that does nothing, since run() would otherwise take it for
    // the quit mark.
    queue_.push_back(fn ? std::move(fn) : [] {});
    wake_.notify_one();
  }
  bool on_main_thread() const override { return std::this_thread::get_id() == main_; }
  // The suffix records which thread delivered the event, so a test can check the hop to the main
  // thread from the text alone.
  void emit(std::string_view event, std::string_view payload) override {
    if (emitted_ != nullptr) {
      emitted_->push_back(std::string(event) + " " + std::string(payload) +
                          (on_main_thread() ? " (main)" : " (other)"));
    }
  }

  // A message as the page's bridge would send it.
  void call(const std::string& command, ReplyFn reply) {
    // The message is put together without escaping, so command must not hold quotes or
    // backslashes. "ping" gives {"key":"...","cmd":"ping","args":{}} with the key from the set-up,
    // which makes it pass as a call from the main window's top frame.
    setup_.on_call(IncomingCall{"main", "torvik://localhost",
                                R"({"key":")" + setup_.bridge_key + R"(","cmd":")" + command + R"(","args":{}})"},
                   std::move(reply));
  }

 private:
  // Taken from the constructing thread, so the backend must be built on the thread that later
  // calls run().
  const std::thread::id main_ = std::this_thread::get_id();
  std::vector<std::string>& journal_;
  std::vector<std::string>* emitted_;
  BackendSetup setup_;
  std::vector<std::unique_ptr<FakeWindow>> windows_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
};

// The set-up closure keeps a reference to journal, which must outlive the run. With a failure text
// the set-up still writes its entry first, so the journal shows that it was reached.
Plugin journaling_plugin(const std::string& name, std::vector<std::string>& journal,
                         std::optional<std::string> failure = std::nullopt) {
  Plugin p;
  p.name = name;
  p.commands.add("ping", immediate([name](const Json&) -> CommandResult { return "\"pong from " + name + "\""; }));
  p.setup = [name, &journal, failure](AppHandle& app) -> SetupResult {
    // No expected journal contains "sees a window", so a main window created before the plugins'
    // set-up would fail the comparison.
    journal.push_back("plugin " + name + (app.window("main") ? " sees a window" : ""));
    if (failure) {
      return tl::unexpected(*failure);
    }
    return {};
  };
  return p;
}

// One window with default settings, which the tests expect to be labelled "main". The asset map
// may stay empty because the fake window loads no page.
AppConfig one_window() {
  AppConfig config;
  config.windows.emplace_back();
  config.assets = std::make_shared<AssetMap>();
  return config;
}

TEST(Builder, PluginsInOrderThenWindowsThenTheSetUpStep) {
  std::vector<std::string> journal;
  auto backend = std::make_unique<FakeBackend>(journal);
  Builder builder;
  builder.plugin(journaling_plugin("log", journal)).plugin(journaling_plugin("taxcore-lpfr", journal));
  builder.setup([&journal](AppHandle& app) -> SetupResult {
    Window* main = app.window("main");
    journal.push_back(std::string("set-up step") + (main ? " sees window main" : ""));
    if (main) {
      (void)main->set_title("Torvik (0.5.34)");
      journal.push_back("title " + main->title());
    }
    // Ends the loop once the queue reaches the quit mark; without it run() would wait forever on
    // an empty queue.
    app.exit();
    return {};
  });
  ASSERT_TRUE(builder.run(one_window(), std::move(backend)));
  EXPECT_EQ(journal, (std::vector<std::string>{"plugin log", "plugin taxcore-lpfr", "backend started", "window main",
                                               "set-up step sees window main", "title Torvik (0.5.34)"}));
}

TEST(Builder, AFailingPluginStopsTheStartUpBeforeAnyWindow) {
  std::vector<std::string> journal;
  Builder builder;
  builder.plugin(journaling_plugin("log", journal))
      .plugin(journaling_plugin("taxcore-lpfr", journal, "the store cannot be opened"))
      .plugin(journaling_plugin("later", journal));
  builder.setup([&journal](AppHandle&) -> SetupResult {
    journal.push_back("set-up step");
    return {};
  });
  auto ran = builder.run(one_window(), std::make_unique<FakeBackend>(journal));
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error(), "plugin \"taxcore-lpfr\" failed to start: the store cannot be opened");
  // The failing plugin is the last entry: neither "later" nor the backend was started, and the
  // set-up step never ran.
  EXPECT_EQ(journal, (std::vector<std::string>{"plugin log", "plugin taxcore-lpfr"}));
}

// Registration calls return the builder and so cannot report a problem themselves; it surfaces as
// the error of run().
TEST(Builder, RefusesBadRegistrations) {
  struct Case {
    const char* what;
    std::function<void(Builder&, std::vector<std::string>&)> add;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"same plugin twice",
       [](Builder& b, auto& j) { b.plugin(journaling_plugin("log", j)).plugin(journaling_plugin("log", j)); },
       "plugin \"log\" registered twice"},
      {"separator in a plugin name", [](Builder& b, auto& j) { b.plugin(journaling_plugin("a|b", j)); },
       "invalid plugin name \"a|b\""},
      {"empty plugin name", [](Builder& b, auto& j) { b.plugin(journaling_plugin("", j)); },
       "invalid plugin name \"\""},
      {"application command named like a plugin's",
       [](Builder& b, auto&) {
         CommandTable t;
         // "plugin:x|y" is the form by which the page calls a plugin's command, so the
         // application's own table may not claim it.
         t.add("plugin:x|y", immediate([](const Json&) -> CommandResult { return "null"; }));
         b.commands(std::move(t));
       },
       "invalid command name \"plugin:x|y\""},
      {"plugin command with a separator",
       [](Builder& b, auto& j) {
         Plugin p = journaling_plugin("demo", j);
         // The "|" separates plugin and command in a full name such as "plugin:demo|ping", so a
         // command name may not contain one.
         p.commands.add("a|b", immediate([](const Json&) -> CommandResult { return "null"; }));
         b.plugin(std::move(p));
       },
       "invalid command name \"a|b\" in plugin \"demo\""},
      {"one state type twice",
       [](Builder& b, auto&) {
         // The clash is by type: two strings collide although their values differ.
         b.manage(std::make_shared<std::string>("a")).manage(std::make_shared<std::string>("b"));
       },
       "shared state of one type registered twice"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> journal;
    Builder builder;
    c.add(builder, journal);
    auto ran = builder.run(one_window(), std::make_unique<FakeBackend>(journal));
    ASSERT_FALSE(ran) << c.what;
    EXPECT_EQ(ran.error(), c.expected) << c.what;
    // An empty journal shows that the refusal came before any plugin set-up and before the
    // backend's start.
    EXPECT_TRUE(journal.empty()) << c.what;
  }
}

TEST(Builder, AFailingSetUpStepEndsTheRun) {
  std::vector<std::string> journal;
  Builder builder;
  // The step never calls exit(), so run() returning at all shows that the failure ends the loop.
  builder.setup([](AppHandle&) -> SetupResult { return tl::unexpected(std::string("no title")); });
  auto ran = builder.run(one_window(), std::make_unique<FakeBackend>(journal));
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error(), "the application's set-up failed: no title");
}

TEST(Builder, CommandsAnswerOnTheMainThreadLaterWhicheverThreadAnswers) {
  std::vector<std::string> journal;
  auto backend_owned = std::make_unique<FakeBackend>(journal);
  // Taken before run() receives ownership. The reference is good only until run() destroys the
  // backend, so it is used only inside the set-up step.
  FakeBackend& backend = *backend_owned;
  CommandTable app_commands;
  app_commands.add("ping", immediate([](const Json&) -> CommandResult { return "\"pong from the app\""; }));
  std::thread worker;
  std::thread::id worker_id;
  app_commands.add("on_worker", [&](const Json&, const CallContext&, Reply reply) {
    // The thread holds its own copy of the reply, so the command can return before the answer is
    // given.
    worker = std::thread([reply] { reply.ok("\"from a worker\""); });
    worker_id = worker.get_id();
  });
  app_commands.add("dropped_on_worker", [&](const Json&, const CallContext&, Reply reply) {
    // The thread takes the reply and ends without using it. The page must still get an answer,
    // namely the failure that a Reply gives when it is dropped unanswered.
    std::thread([reply = std::move(reply)] {}).join();
  });

  struct Answer {
    std::string command;
    CommandResult result;
    std::thread::id thread;
  };
  std::vector<Answer> answers;
  Builder builder;
  builder.plugin(journaling_plugin("demo", journal)).commands(std::move(app_commands));
  builder.setup([&](AppHandle& app) -> SetupResult {
    auto answer = [&](std::string command) {
      // command is copied because the parameter is gone when the answer arrives; answers is a
      // reference to the test's own vector.
      return [&, command](CommandResult r) {
        answers.push_back({command, std::move(r), std::this_thread::get_id()});
        // Four calls are made below, so the fourth answer ends the loop. A lost answer would show
        // as a hang, not as a failed check.
        if (answers.size() == 4) {
          app.exit();
        }
      };
    };
    backend.call("ping", answer("ping"));
    // Not answered inside the page's call, even by a command that answers at once.
    EXPECT_TRUE(answers.empty());
    backend.call("plugin:demo|ping", answer("plugin:demo|ping"));
    backend.call("on_worker", answer("on_worker"));
    backend.call("dropped_on_worker", answer("dropped_on_worker"));
    return {};
  });
  const auto main_thread = std::this_thread::get_id();
  ASSERT_TRUE(builder.run(one_window(), std::move(backend_owned)));
  // The answer can arrive while the thread is still finishing, and destroying a std::thread that
  // was not joined terminates the program.
  worker.join();
  ASSERT_EQ(answers.size(), 4U);
  // The worker's answer may arrive at a varying place among the others, so results are looked up
  // by command and not by position.
  std::map<std::string, CommandResult> by_command;
  for (const auto& a : answers) {
    EXPECT_EQ(a.thread, main_thread) << a.command;
    by_command.emplace(a.command, a.result);
  }
  EXPECT_NE(worker_id, main_thread);
  EXPECT_EQ(by_command.at("ping"), CommandResult("\"pong from the app\""));
  EXPECT_EQ(by_command.at("plugin:demo|ping"), CommandResult("\"pong from demo\""));
  EXPECT_EQ(by_command.at("on_worker"), CommandResult("\"from a worker\""));
  EXPECT_EQ(by_command.at("dropped_on_worker"),
            CommandResult(tl::unexpected(std::string("command ended without an answer"))));
}

TEST(Builder, EventsAndPostsGoToTheMainThreadAndStopWithTheLoop) {
  std::vector<std::string> journal;
  std::vector<std::string> emitted;
  auto backend_owned = std::make_unique<FakeBackend>(journal, &emitted);
  std::shared_ptr<AppHandle> kept;
  std::vector<std::string> posted;
  testing::LogCapture log;
  Builder builder;
  builder.setup([&](AppHandle& app) -> SetupResult {
    // The shared handle keeps the AppHandle alive past run(), for the checks after the loop.
    kept = app.share();
    // The join happens inside the set-up step, so the main thread is blocked while the events and
    // the post are handed over. They can be delivered only after the step returns, and in the
    // order given; the exit comes last.
    std::thread([&app, &posted] {
      app.emit("taxcore-lpfr:card-status", R"({"cardPresent":false})");
      app.emit("taxcore-lpfr:card-status", "{not json");
      app.post([&app, &posted] {
        posted.push_back(app.on_main_thread() ? "main" : "other");
        app.exit();
      });
    }).join();
    return {};
  });
  ASSERT_TRUE(builder.run(one_window(), std::move(backend_owned)));
  // One entry for two emits: the text that is not JSON never reached the backend. The valid one
  // was emitted on the helper thread yet delivered on the main one.
  EXPECT_EQ(emitted, std::vector<std::string>{R"(taxcore-lpfr:card-status {"cardPresent":false} (main))"});
  EXPECT_EQ(posted, std::vector<std::string>{"main"});
  EXPECT_TRUE(log.contains(R"(error event "taxcore-lpfr:card-status" dropped: its payload is not JSON)"));

  // The loop has ended: a kept handle drops what it is given.
  kept->emit("late", "{}");
  kept->post([&posted] { posted.push_back("late"); });
  EXPECT_EQ(kept->window("main"), nullptr);
  // Both counts are still 1, so neither the late event nor the late post got through.
  EXPECT_EQ(emitted.size(), 1U);
  EXPECT_EQ(posted.size(), 1U);
}

}  // namespace
}  // namespace torvik::app
