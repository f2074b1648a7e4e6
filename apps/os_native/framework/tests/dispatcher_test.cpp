// The path of every call: form, lookup of bare names, access hook, origin, window, top frame, lookup,
// arguments; and what the log gets of it.
#include "dispatcher.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "json/writer.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/print.hpp"

namespace torvik::app {
namespace {

// The key the dispatchers below are built with. A message counts as coming from the top frame only
// if it carries exactly this text.
constexpr const char* kKey = "0123456789abcdef0123456789abcdef";
constexpr const char* kOrigin = "torvik://localhost";

// Starts as a failure with a text of its own, so a call that was never answered cannot pass for a
// real result. The count also exposes a second answer.
struct Outcome {
  int answers = 0;
  CommandResult result = tl::unexpected(std::string("no answer"));
};

// The closure refers to out, which must outlive every copy of the returned Reply.
Reply capture(Outcome& out) {
  return Reply([&out](CommandResult r) {
    ++out.answers;
    out.result = std::move(r);
  });
}

Dispatcher::Commands test_commands() {
  Dispatcher::Commands commands;
  commands.emplace("echo",
                   [](const Json& args, const CallContext&, Reply reply) { reply.ok(lpfr::json::write(args)); });
  // Hands back what the handler was given, so a test can compare the whole call context as one
  // text.
  commands.emplace("plugin:demo|who", [](const Json& args, const CallContext& call, Reply reply) {
    Json out;
    out.insert("args", args);
    out.insert("command", call.command);
    out.insert("window", call.window);
    out.insert("origin", call.origin);
    reply.ok(lpfr::json::write(out));
  });
  // The exception text contains 4711 on purpose: the tests check that it reaches neither the
  // caller nor the log.
  commands.emplace("throws",
                   [](const Json&, const CallContext&, Reply) { throw std::runtime_error("pin 4711 was wrong"); });
  return commands;
}

// Fits only handlers that answer before they return, since the reply refers to the local out.
Outcome dispatch(const Dispatcher& d, const std::string& message, const std::string& window = "main",
                 const std::string& origin = kOrigin) {
  Outcome out;
  d.dispatch(IncomingCall{window, origin, message}, capture(out));
  return out;
}

// Nothing is escaped here: args must be JSON text already, and command may carry JSON escapes,
// which the log line test below uses. The defaults give a well-formed call with the right key.
std::string message(const std::string& command, const std::string& args = "{}", const std::string& key = kKey) {
  return R"({"key":")" + key + R"(","cmd":")" + command + R"(","args":)" + args + "}";
}

struct RefusalCase {
  const char* what;
  std::string message;
  std::string window;
  std::string origin;
  std::string expected;
};

TEST(Dispatcher, RefusesInOrderWithExactTexts) {
  // The fields are the origin, the key, the one window that may call, and the access hook; with
  // nullptr for the hook, only the dispatcher's own checks apply.
  const Dispatcher d({kOrigin, kKey, "main", nullptr}, test_commands());
  const std::string wrong_key = "fedcba9876543210fedcba9876543210";
  // Cases that break several rules at once pin the order of the checks. Origin "null", window
  // "second" and a wrong key together give the origin's text; with the origin right, the window's
  // text comes next. An unknown bare name is answered before all of these, while an unknown plugin
  // command from a foreign origin is refused for its origin.
  const std::vector<RefusalCase> cases = {
      {"not JSON", "hello", "main", kOrigin, "IPC call refused: malformed message"},
      {"not an object", "[1]", "main", kOrigin, "IPC call refused: malformed message"},
      {"no key", R"({"cmd":"echo","args":{}})", "main", kOrigin, "IPC call refused: malformed message"},
      {"key not text", R"({"key":1,"cmd":"echo","args":{}})", "main", kOrigin, "IPC call refused: malformed message"},
      {"no command", R"({"key":")" + std::string(kKey) + R"(","args":{}})", "main", kOrigin,
       "IPC call refused: malformed message"},
      {"no arguments", R"({"key":")" + std::string(kKey) + R"(","cmd":"echo"})", "main", kOrigin,
       "IPC call refused: malformed message"},
      {"empty message", "", "main", kOrigin, "IPC call refused: malformed message"},
      {"foreign origin", message("echo"), "main", "http://evil.example",
       R"(IPC call refused: origin "http://evil.example" is not the application's origin)"},
      {"opaque origin", message("echo"), "main", "null",
       R"(IPC call refused: origin "null" is not the application's origin)"},
      {"same scheme, other host", message("echo"), "main", "torvik://other",
       R"(IPC call refused: origin "torvik://other" is not the application's origin)"},
      {"origin before window and key", message("echo", "{}", wrong_key), "second", "null",
       R"(IPC call refused: origin "null" is not the application's origin)"},
      {"other window", message("echo"), "second", kOrigin,
       R"(IPC call refused: window "second" may not call commands)"},
      {"window before key", message("echo", "{}", wrong_key), "second", kOrigin,
       R"(IPC call refused: window "second" may not call commands)"},
      {"wrong key", message("echo", "{}", wrong_key), "main", kOrigin, "IPC call refused: not from the top frame"},
      {"key cut short", message("echo", "{}", std::string(kKey).substr(1)), "main", kOrigin,
       "IPC call refused: not from the top frame"},
      {"empty key", message("echo", "{}", ""), "main", kOrigin, "IPC call refused: not from the top frame"},
      {"unknown command", message("nope"), "main", kOrigin, "Command nope not found"},
      {"unknown command from anywhere", message("nope", "{}", wrong_key), "second", "null", "Command nope not found"},
      {"unknown plugin command from elsewhere", message("plugin:demo|nope"), "main", "null",
       R"(IPC call refused: origin "null" is not the application's origin)"},
      {"plugin command by bare name", message("who"), "main", kOrigin, "Command who not found"},
      {"array arguments", message("echo", "[1,2]"), "main", kOrigin,
       "invalid arguments of command echo: expected a JSON object"},
      {"null arguments", message("echo", "null"), "main", kOrigin,
       "invalid arguments of command echo: expected a JSON object"},
      {"handler throws", message("throws"), "main", kOrigin, "internal error in command throws"},
  };
  for (const auto& c : cases) {
    const Outcome out = dispatch(d, c.message, c.window, c.origin);
    // Exactly one answer is due even when the handler throws, where dropping the Reply must not
    // add a second one.
    EXPECT_EQ(out.answers, 1) << c.what;
    EXPECT_EQ(out.result, CommandResult(tl::unexpected(c.expected))) << c.what;
  }
}

TEST(Dispatcher, HandlerGetsArgumentsAndCaller) {
  const Dispatcher d({kOrigin, kKey, "main", nullptr}, test_commands());
  const Outcome out = dispatch(d, message("plugin:demo|who", R"({"b":[1,"x"],"a":null})"));
  EXPECT_EQ(out.answers, 1);
  // The arguments were sent with "b" before "a" but come back as "a", "b": the written object has
  // its keys in sorted order, and the expected text relies on that.
  EXPECT_EQ(out.result, CommandResult(R"({"args":{"a":null,"b":[1,"x"]},"command":"plugin:demo|who",)"
                                      R"("origin":"torvik://localhost","window":"main"})"));
}

TEST(Dispatcher, AccessHookSeesEveryCallWithItsFlagsAndCannotWaiveTheChecks) {
  std::vector<std::string> seen;
  AccessCheck acl = [&seen](const CallContext& call) -> tl::expected<void, std::string> {
    // The flags show what the dispatcher has worked out before asking the hook: "local" means that
    // the origin matched, "top" that the key did. The window name has no flag, so a call from
    // "second" still reads "local top".
    seen.push_back(call.command + " " + call.window + " " + call.origin + (call.local ? " local" : " foreign") +
                   (call.top_frame ? " top" : " sub"));
    if (call.command.starts_with("plugin:")) {
      return tl::unexpected("Command " + call.command + " not allowed by ACL");
    }
    return {};  // lets everything else through, even what the framework refuses below
  };
  const Dispatcher d({kOrigin, kKey, "main", acl}, test_commands());
  const std::string wrong_key = "ffffffffffffffffffffffffffffffff";
  EXPECT_EQ(dispatch(d, message("plugin:demo|who")).result,
            CommandResult(tl::unexpected(std::string("Command plugin:demo|who not allowed by ACL"))));
  // Refused by the hook before the lookup could say "not found".
  EXPECT_EQ(dispatch(d, message("plugin:demo|nope")).result,
            CommandResult(tl::unexpected(std::string("Command plugin:demo|nope not allowed by ACL"))));
  // An unprefixed command that the hook passes and that meets the other checks runs as usual.
  EXPECT_EQ(dispatch(d, message("echo", R"({"a":1})")).result, CommandResult(R"({"a":1})"));
  // An unknown bare name is answered before the hook, from any caller.
  EXPECT_EQ(dispatch(d, message("nope"), "main", "null").result,
            CommandResult(tl::unexpected(std::string("Command nope not found"))));
  // What the hook passes, the framework's own checks still refuse.
  EXPECT_EQ(dispatch(d, message("echo"), "second").result,
            CommandResult(tl::unexpected(std::string(R"(IPC call refused: window "second" may not call commands)"))));
  EXPECT_EQ(
      dispatch(d, message("echo"), "main", "null").result,
      CommandResult(tl::unexpected(std::string(R"(IPC call refused: origin "null" is not the application's origin)"))));
  EXPECT_EQ(dispatch(d, message("echo", "{}", wrong_key)).result,
            CommandResult(tl::unexpected(std::string("IPC call refused: not from the top frame"))));
  // Seven calls, six entries: the unknown bare name "nope" is missing because it was answered
  // before the hook. The refused calls are listed, since the hook runs ahead of the origin, window
  // and key checks.
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "plugin:demo|who main torvik://localhost local top",
                      "plugin:demo|nope main torvik://localhost local top",
                      "echo main torvik://localhost local top",
                      "echo second torvik://localhost local top",
                      "echo main null foreign top",
                      "echo main torvik://localhost local sub",
                  }));
}

TEST(Dispatcher, LogsNamesButNeverArguments) {
  const Dispatcher d({kOrigin, kKey, "main", nullptr}, test_commands());
  testing::LogCapture log;
  // The two values serve as markers. They are sent as object members, as array elements and in a
  // message without a command, so each way out of the dispatcher has something it could leak.
  const std::string secret_args = R"({"pin":"4711","token":"s3cr3t-t0ken"})";
  // The first call and the one to "throws" reach a handler; the other six are refused, each for a
  // different reason.
  const std::vector<Outcome> outcomes = {
      dispatch(d, message("echo", secret_args)),
      dispatch(d, message("echo", secret_args), "second"),
      dispatch(d, message("echo", secret_args), "main", "http://evil.example"),
      dispatch(d, message("echo", secret_args, "ffffffffffffffffffffffffffffffff")),
      dispatch(d, message("nope", secret_args)),
      dispatch(d, message("echo", R"(["4711","s3cr3t-t0ken"])")),
      dispatch(d, message("throws", secret_args)),
      dispatch(d, R"({"pin":"4711","token":"s3cr3t-t0ken"})"),
  };
  for (const auto& out : outcomes) {
    EXPECT_EQ(out.answers, 1);
  }
  const auto lines = log.lines();
  EXPECT_EQ(lines.size(), 9U);  // six refusals, the debug lines of the two calls that ran, the throw
  // Covers the handler's exception as well, since its text also contains 4711.
  for (const auto& line : lines) {
    EXPECT_EQ(line.find("4711"), std::string::npos) << line;
    EXPECT_EQ(line.find("s3cr3t"), std::string::npos) << line;
  }
  // Texts are logged in quotes with inner quotes escaped, hence the \" around the window name
  // inside the refusal.
  EXPECT_TRUE(log.contains(R"(warning "IPC call refused: window \"second\" may not call commands"; command "echo", )"
                           R"(window "second", origin "torvik://localhost")"));
  EXPECT_TRUE(
      log.contains(R"(warning "Command nope not found"; command "nope", window "main", origin "torvik://localhost")"));
  EXPECT_TRUE(log.contains(R"(error command "throws" threw an exception)"));
  // A malformed message yields no command name, so the line says (none), while window and origin
  // come from the call itself and are still known.
  EXPECT_TRUE(log.contains(R"(warning "IPC call refused: malformed message"; command (none), window "main", )"
                           R"(origin "torvik://localhost")"));
}

TEST(Dispatcher, NamesFromThePageCannotBreakALogLine) {
  const Dispatcher d({kOrigin, kKey, "main", nullptr}, test_commands());
  testing::LogCapture log;
  // In this raw string \n is a backslash and an n; parsing the JSON turns it into a real line
  // break within the command name.
  const Outcome out = dispatch(d, message(R"(x\n[2025-01-01][00:00:00][ERROR][torvik_lib] forged)"));
  // The caller gets the name with the real line break: this is an ordinary literal, not a raw one.
  EXPECT_EQ(out.result, CommandResult(tl::unexpected(
                            std::string("Command x\n[2025-01-01][00:00:00][ERROR][torvik_lib] forged not found"))));
  // A single entry shows that the line break did not split the record. In the expected text below,
  // a raw string again, the break is back to a visible \n.
  ASSERT_EQ(log.lines().size(), 1U);
  EXPECT_EQ(log.lines()[0], R"(warning "Command x\n[2025-01-01][00:00:00][ERROR][torvik_lib] forged not found"; )"
                            R"(command "x\n[2025-01-01][00:00:00][ERROR][torvik_lib] forged", window "main", )"
                            R"(origin "torvik://localhost")");
}

// Copies share one answered state. The copy's "1" stands, the later fail() is ignored, and the
// original reports itself answered although it never gave the answer.
TEST(Reply, FirstAnswerWinsAndADroppedReplyStillAnswers) {
  Outcome out;
  {
    Reply reply = capture(out);
    Reply copy = reply;
    copy.ok("1");
    reply.fail("too late");
    EXPECT_TRUE(reply.answered());
  }
  // Checked after the block, when both copies are gone: destroying an answered Reply must not add
  // a failure.
  EXPECT_EQ(out.answers, 1);
  EXPECT_EQ(out.result, CommandResult("1"));

  Outcome dropped;
  { Reply reply = capture(dropped); }
  // Here nothing answered before the scope ended, so the destruction itself supplied the one
  // failure.
  EXPECT_EQ(dropped.answers, 1);
  EXPECT_EQ(dropped.result, CommandResult(tl::unexpected(std::string("command ended without an answer"))));
}

}  // namespace
}  // namespace torvik::app
