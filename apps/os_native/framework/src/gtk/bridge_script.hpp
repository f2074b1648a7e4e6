// The page side of the IPC bridge, injected into top frames only at document start.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace torvik::app {

// Defines window.__TORVIK__ = {invoke(command, args) -> Promise, listen(event, handler) -> unlisten,
// transformCallback(fn, once) -> id, unregisterCallback(id)} and the flag window.__TORVIK_DESKTOP__.
// `key` (hexadecimal) goes into every message; `handler` names the WebKit message handler.
[[nodiscard]] std::string bridge_script(std::string_view key, std::string_view handler);

// Script that calls the page's callback `callback` with the parsed payload; unknown ids do nothing.
[[nodiscard]] std::string callback_script(std::uint64_t callback, std::string_view payload_json);

// Script that hands one event to the page's listeners; both texts are passed as string literals,
// so a payload can never become code.
[[nodiscard]] std::string event_script(std::string_view event, std::string_view payload_json);

}  // namespace torvik::app
