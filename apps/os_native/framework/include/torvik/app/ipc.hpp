// The contract between the page's calls and the commands that answer them, and the event sink.
// Standard and JSON types only, so command tables and plugins can be written without the window
// framework (the fiscal processor builds its plugin against these headers alone).
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <utility>
#include <vector>

#include "json/value.hpp"

namespace torvik::app {

using Json = lpfr::json::Value;

// A command's answer: the result as JSON text, or the error text the page's promise is rejected with.
using CommandResult = tl::expected<std::string, std::string>;

// What the page gets when a command lets its last Reply go without answering.
inline constexpr std::string_view kNoAnswerText = "command ended without an answer";

// The caller of a command as the framework sees it. A handler only ever runs for a caller with both
// flags set; an access hook sees every well-formed call, with the flags as they are.
struct CallContext {
  std::string command;     // the full name: "plugin:taxcore-lpfr|ping", or "print_tspl" for the app's own
  std::string window;      // label of the calling window
  std::string origin;      // origin of the calling document, e.g. "torvik://localhost"
  bool local = false;      // the document is of the application's own origin
  bool top_frame = false;  // the message carries the key that only top frames of that origin hold
};

// The one answer to one call. Copies share it: the first answer wins and later ones are ignored.
// Callable from any thread; the framework carries the answer to the main thread. When the last copy
// is gone without an answer, the page's promise is rejected with kNoAnswerText.
class Reply {
 public:
  using Deliver = std::function<void(CommandResult)>;

  // `deliver` is called at most once, on the thread that answers (or drops the last copy).
  explicit Reply(Deliver deliver) : state_(std::make_shared<State>(std::move(deliver))) {}

  void operator()(CommandResult result) const { state_->answer(std::move(result)); }
  void ok(std::string json) const { state_->answer(std::move(json)); }
  void fail(std::string text) const { state_->answer(tl::unexpected(std::move(text))); }
  [[nodiscard]] bool answered() const { return state_->done.load(); }

 private:
  struct State {
    explicit State(Deliver d) : deliver(std::move(d)) {}
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State() { answer(tl::unexpected(std::string(kNoAnswerText))); }
    void answer(CommandResult r) {
      if (done.exchange(true)) {
        return;
      }
      // Released once used, so whatever it holds goes with the answer, not with the last copy.
      Deliver d = std::move(deliver);
      d(std::move(r));
    }
    std::atomic<bool> done{false};
    Deliver deliver;
  };
  std::shared_ptr<State> state_;
};

// Runs on the main thread inside the page's call. It answers at once, or hands `reply` (with copies
// of what it needs) to another thread, such as the task scheduler, and answers there.
using CommandHandler = std::function<void(const Json& args, const CallContext& call, Reply reply)>;

// A handler that answers at once, on the main thread.
inline CommandHandler immediate(std::function<CommandResult(const Json& args)> fn) {
  return [fn = std::move(fn)](const Json& args, const CallContext&, Reply reply) { reply(fn(args)); };
}

// Command names to handlers. A plugin's names carry no prefix: the framework calls them as
// "plugin:NAME|command".
class CommandTable {
 public:
  // False, and nothing changes, when `name` is taken already or `handler` is empty.
  bool add(std::string name, CommandHandler handler) {
    if (!handler) {
      return false;
    }
    return map_.try_emplace(std::move(name), std::move(handler)).second;
  }
  [[nodiscard]] const CommandHandler* find(std::string_view name) const {
    auto it = map_.find(name);
    return it == map_.end() ? nullptr : &it->second;
  }
  [[nodiscard]] std::vector<std::string> names() const {
    std::vector<std::string> out;
    out.reserve(map_.size());
    for (const auto& [name, handler] : map_) {
      out.push_back(name);
    }
    return out;
  }
  [[nodiscard]] std::size_t size() const { return map_.size(); }
  [[nodiscard]] bool empty() const { return map_.empty(); }
  [[nodiscard]] auto begin() const { return map_.begin(); }
  [[nodiscard]] auto end() const { return map_.end(); }

 private:
  std::map<std::string, CommandHandler, std::less<>> map_;
};

// Pushes an event to the page's listeners, e.g. "taxcore-lpfr:card-status". Callable from any
// thread; events sent before a window's page listens are not kept for it.
class EventSink {
 public:
  virtual ~EventSink() = default;
  // `payload_json` is JSON text; listeners receive it parsed. A payload that is not JSON is dropped
  // (and logged).
  virtual void emit(std::string_view event, std::string payload_json) = 0;
};

}  // namespace torvik::app
