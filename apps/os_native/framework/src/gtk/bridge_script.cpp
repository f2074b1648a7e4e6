/*
 * Builds the JavaScript by which a page and native code talk to each other. The template becomes a
 * frozen object in the top frame that sends commands through the WebKit channel and keeps two
 * tables, one of event listeners by name and one of callbacks by number. The two smaller scripts
 * are run later to reach those tables, so their calls must match the _deliver and _callback
 * members defined in the template.
 */
#include "gtk/bridge_script.hpp"

#include <cstdint>

#include "json/writer.hpp"

namespace torvik::app {
namespace {

// Captured at document start, before any page script can replace what the bridge relies on.
constexpr std::string_view kBridge = R"js((() => {
  "use strict";
  if (window.top !== window || Object.prototype.hasOwnProperty.call(window, "__TORVIK__")) {
    return;
  }
  const channel = window.webkit.messageHandlers[@HANDLER@];
  const post = channel.postMessage.bind(channel);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const key = @KEY@;
  const listeners = new Map();
  // Functions the page hands to native code by number, e.g. the handlers of native event listeners.
  const callbacks = new Map();
  let nextCallback = 1;
  const textOf = (e) => (e instanceof Error ? e.message : String(e));

  const invoke = (command, args) => {
    let message;
    try {
      message = stringify({ key, cmd: String(command), args: args === undefined || args === null ? {} : args });
    } catch (e) {
      return Promise.reject(textOf(e));
    }
    // The answer comes as the command's JSON text, parsed here so objects keep their members' order.
    return post(message).then(
      (text) => parse(text),
      (e) => {
        throw textOf(e);
      },
    );
  };

  const listen = (event, handler) => {
    if (typeof handler !== "function") {
      throw new TypeError("listen: the handler must be a function");
    }
    const name = String(event);
    let entries = listeners.get(name);
    if (!entries) {
      entries = new Set();
      listeners.set(name, entries);
    }
    const entry = (e) => handler(e);
    entries.add(entry);
    return () => {
      entries.delete(entry);
    };
  };

  const deliver = (event, payloadText) => {
    const entries = listeners.get(event);
    if (!entries || entries.size === 0) {
      return;
    }
    const payload = parse(payloadText);
    for (const entry of [...entries]) {
      try {
        entry({ event, payload });
      } catch (e) {
        console.error(e);
      }
    }
  };

  const transformCallback = (fn, once) => {
    if (typeof fn !== "function") {
      throw new TypeError("transformCallback: a function is needed");
    }
    const id = nextCallback++;
    callbacks.set(id, { fn, once: once === true });
    return id;
  };
  const unregisterCallback = (id) => {
    callbacks.delete(Number(id));
  };
  const callback = (id, payloadText) => {
    const entry = callbacks.get(id);
    if (!entry) {
      return;
    }
    if (entry.once) {
      callbacks.delete(id);
    }
    try {
      entry.fn(parse(payloadText));
    } catch (e) {
      console.error(e);
    }
  };

  Object.defineProperty(window, "__TORVIK__", {
    value: Object.freeze({ invoke, listen, transformCallback, unregisterCallback, _deliver: deliver, _callback: callback }),
    enumerable: false,
    configurable: false,
    writable: false,
  });
  // The runtime flag by which the page knows it runs inside the desktop host.
  Object.defineProperty(window, "__TORVIK_DESKTOP__", {
    value: true,
    enumerable: false,
    configurable: false,
    writable: false,
  });
})();
)js";

// Changes the first occurrence only, which suffices because each placeholder stands once in the
// template. A placeholder that is not found leaves the text as it was.
void replace(std::string& text, std::string_view placeholder, const std::string& value) {
  const auto at = text.find(placeholder);
  if (at != std::string::npos) {
    text.replace(at, placeholder.size(), value);
  }
}

}  // namespace

std::string bridge_script(std::string_view key, std::string_view handler) {
  std::string script(kBridge);
  // Quoting supplies the quotation marks too, so the placeholders stand bare in the template: key
  // ab12 becomes const key = "ab12". The handler is filled in first and the search for @KEY@ then
  // covers it, so a handler name must not contain that text.
  replace(script, "@HANDLER@", lpfr::json::quote(handler));
  replace(script, "@KEY@", lpfr::json::quote(key));
  return script;
}

std::string callback_script(std::uint64_t callback, std::string_view payload_json) {
  // The id is written as a bare number because the page's Map has numeric keys and would not find
  // "5". The payload travels as a string literal that the page parses: id 5 with {"a":1} gives
  // _callback(5, "{\"a\":1}"). The leading test makes the script do nothing in a document without
  // the bridge.
  return "window.__TORVIK__ && window.__TORVIK__._callback(" + std::to_string(callback) + ", " +
         lpfr::json::quote(payload_json) + ");";
}

std::string event_script(std::string_view event, std::string_view payload_json) {
  // The name has to equal the one given to listen() exactly, case included. The payload is parsed
  // only if the page has listeners for it, once for all of them, so they share one object.
  return "window.__TORVIK__ && window.__TORVIK__._deliver(" + lpfr::json::quote(event) + ", " +
         lpfr::json::quote(payload_json) + ");";
}

}  // namespace torvik::app
