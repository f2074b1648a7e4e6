// POST /api/v3/pin: unlocks the secure element with its four-digit PIN, on the open connection or
// through the whole connect flow, and answers a TaxCore code as a JSON string. The PIN is handed to the
// card or the connect flow and never logged; every copy the handler makes of it is wiped after use.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "server/backend.hpp"
#include "server/environment.hpp"
#include "server/http.hpp"
#include "smartcard/secret.hpp"

namespace lpfr::pos_api {

// The PIN a body holds: bare text, a JSON string or number, or an object with "pin", "Pin" or "PIN"
// (the first present). Nothing for a body that is not UTF-8, is blank, or is an object without a
// usable member.
[[nodiscard]] std::optional<SecretText> read_pin_from_body(std::string_view body);

// The code for a failure's display text: "1300" (no card, reader, slot, token or PKCS#11 module),
// "2110" (locked) or "2100" (anything else), by the first matching test.
[[nodiscard]] std::string pin_error_code(std::string_view failure_text);
// The code for a failure of the card or the connect flow. A PC/SC failure is judged by its code alone:
// "1300" when no card can be reached (so no PIN reached one), "2110" for a blocked PIN, else "2100";
// PC/SC's texts never decide. Any other failure by its display text, as above.
[[nodiscard]] std::string pin_error_code(const LpfrError& failure);

// The code as a JSON string body, application/json; 423 for "2100" and "2110", else 200.
[[nodiscard]] HttpResponse pin_response(std::string_view code);

// Refuses only a body without a PIN (400 "2806"); every other outcome is a code.
[[nodiscard]] HandlerResult pin_handler(PosApiBackend& backend, std::string_view body);

}  // namespace lpfr::pos_api
