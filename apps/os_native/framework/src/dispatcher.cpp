#include "dispatcher.hpp"

#include <spdlog/spdlog.h>

#include <exception>
#include <utility>

#include "json/text_source.hpp"
#include "json/writer.hpp"
#include "log.hpp"

namespace torvik::app {
namespace {

// Compares without stopping at the first difference, so timing says nothing about the key.
bool same_key(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    diff = static_cast<unsigned char>(diff | (static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i])));
  }
  return diff == 0;
}

const std::string* text_member(const Json& object, std::string_view key) {
  const Json* v = object.find(key);
  return v != nullptr && v->is_string() ? &v->as_string() : nullptr;
}

}  // namespace

Dispatcher::Dispatcher(DispatcherOptions options, Commands commands)
    : options_(std::move(options)), commands_(std::move(commands)) {}

void Dispatcher::dispatch(const IncomingCall& call, const Reply& reply) const {
  // Names from a page may hold anything; quoting keeps each log record on one line.
  auto refuse = [&](std::string text, const std::string* command) {
    log().warn("{}; command {}, window {}, origin {}", lpfr::json::quote(text),
               command ? lpfr::json::quote(*command) : "(none)", lpfr::json::quote(call.window),
               lpfr::json::quote(call.origin));
    reply.fail(std::move(text));
  };

  auto parsed = lpfr::json::parse(call.message);
  const std::string* key = parsed && parsed->is_object() ? text_member(*parsed, "key") : nullptr;
  const std::string* command = parsed && parsed->is_object() ? text_member(*parsed, "cmd") : nullptr;
  const Json* args = parsed && parsed->is_object() ? parsed->find("args") : nullptr;
  if (key == nullptr || command == nullptr || args == nullptr) {
    refuse("IPC call refused: malformed message", nullptr);
    return;
  }
  CallContext context{*command, call.window, call.origin};
  context.local = call.origin == options_.app_origin;
  context.top_frame = same_key(*key, options_.bridge_key);
  auto it = commands_.find(*command);

  // The application's own commands are looked up first and plugin commands after the checks, so an
  // unknown bare name reads "not found" for every caller.
  if (!command->starts_with("plugin:") && it == commands_.end()) {
    refuse("Command " + *command + " not found", command);
    return;
  }
  if (options_.access) {
    if (auto allowed = options_.access(context); !allowed) {
      refuse(std::move(allowed.error()), command);
      return;
    }
  }
  if (!context.local) {
    refuse("IPC call refused: origin \"" + call.origin + "\" is not the application's origin", command);
    return;
  }
  if (call.window != options_.main_window) {
    refuse("IPC call refused: window \"" + call.window + "\" may not call commands", command);
    return;
  }
  if (!context.top_frame) {
    refuse("IPC call refused: not from the top frame", command);
    return;
  }
  if (it == commands_.end()) {
    refuse("Command " + *command + " not found", command);
    return;
  }
  if (!args->is_object()) {
    refuse("invalid arguments of command " + *command + ": expected a JSON object", command);
    return;
  }

  log().debug("call of {} from window {}", lpfr::json::quote(*command), lpfr::json::quote(call.window));
  try {
    it->second(*args, context, reply);
  } catch (const std::exception&) {
    // The exception's text may quote the arguments, so it is not logged.
    log().error("command {} threw an exception", lpfr::json::quote(*command));
    reply.fail("internal error in command " + *command);
  } catch (...) {
    log().error("command {} threw an exception", lpfr::json::quote(*command));
    reply.fail("internal error in command " + *command);
  }
}

}  // namespace torvik::app
