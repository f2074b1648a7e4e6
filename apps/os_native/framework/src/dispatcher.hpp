// The one path of every call from a page: the framework's checks, the access hook, the command
// lookup and the handler. Platform-free, so every backend shares it.
#pragma once

#include <map>
#include <string>

#include "torvik/app/app.hpp"
#include "torvik/app/backend.hpp"
#include "torvik/app/ipc.hpp"

namespace torvik::app {

struct DispatcherOptions {
  std::string app_origin;  // e.g. "torvik://localhost"
  // The bridge injected into top frames puts this key into every message. Sub-frames see the
  // message channel but not the key, so a message without it did not come from a top frame.
  std::string bridge_key;
  std::string main_window = "main";
  AccessCheck access;  // may be empty: everything that passes the checks runs
};

class Dispatcher {
 public:
  using Commands = std::map<std::string, CommandHandler, std::less<>>;

  Dispatcher(DispatcherOptions options, Commands commands);

  // Main thread. The message is {"key": text, "cmd": text, "args": object}. Checked in this order:
  // the form; for a bare name, that the application has such a command; the access hook; the
  // top-frame document's origin, the window, the key (top frame); the command's name; the
  // arguments' kind. Refusals are logged with the command name, window and origin; the arguments
  // never are.
  void dispatch(const IncomingCall& call, const Reply& reply) const;

 private:
  DispatcherOptions options_;
  Commands commands_;
};

}  // namespace torvik::app
