/*
 * Takes a PIN out of a request body, tries it on the card and turns the outcome into a code for
 * the client. The handler first reads the body into a secret, then checks its form, and only then
 * turns to the backend: a PIN check on a ready connection, otherwise the connect flow. Failures
 * from either path go through the same mapping, which judges PC/SC failures by their number and
 * others by searching their text.
 */
#include "server/pin.hpp"

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>

#include "json/text_source.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"
#include "server/api_error.hpp"
#include "codec/unicode_text.hpp"
#include "smartcard/pcsc.hpp"

namespace lpfr::pos_api {
namespace {

// The decimal text of a JSON number: digits (with "-") for an integer, a text with a decimal point or
// an exponent otherwise, which can never pass the four-digit check.
std::string number_text(const json::Value& v) {
  switch (v.kind()) {
    case json::Kind::U64:
      return std::to_string(v.as_u64());
    case json::Kind::I64:
      return std::to_string(v.as_i64());
    default:
      return json::format_double(v.as_f64());
  }
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return out;
}

bool contains_any(std::string_view text, std::initializer_list<std::string_view> pieces) {
  return std::any_of(pieces.begin(), pieces.end(),
                     [text](std::string_view p) { return text.find(p) != std::string_view::npos; });
}

// Overwrites the bytes of a text that held the PIN; OPENSSL_cleanse is not dropped as a dead store.
void wipe(std::string& text) {
  // The overwrite must come before the clear, which sets the size to zero and would leave nothing
  // to cleanse.
  OPENSSL_cleanse(text.data(), text.size());
  text.clear();
}

// The PIN as a secret; the plain text it came from is wiped.
SecretText take_secret(std::string text) {
  SecretText secret(text);
  wipe(text);
  return secret;
}

// Wipes what the parsed body holds: strings and numbers (an object's keys are names, never the PIN).
void wipe(json::Value& v) {
  switch (v.kind()) {
    case json::Kind::String:
      wipe(v.as_string());
      break;
    case json::Kind::U64:
    case json::Kind::I64:
    case json::Kind::F64:
      // A number has no text buffer to overwrite, so zero takes its place.
      v = json::Value(std::uint64_t{0});
      break;
    case json::Kind::Array:
      for (auto& e : v.as_array()) {
        wipe(e);
      }
      break;
    case json::Kind::Object:
      for (auto& [key, member] : v.as_object()) {
        wipe(member);
      }
      break;
    default:
      break;
  }
}

// Steps 3 to 6 of reading a PIN from a body that is JSON; `trimmed` is the body's trimmed text.
std::optional<SecretText> pin_of_value(const json::Value& v, std::string_view trimmed) {
  if (v.is_string()) {
    return SecretText(trim_unicode_whitespace(v.as_string()));
  }
  if (v.is_number()) {
    return take_secret(number_text(v));
  }
  if (v.is_object()) {
    for (const std::string_view key : {"pin", "Pin", "PIN"}) {
      const json::Value* member = v.find(key);
      if (member == nullptr) {
        continue;
      }
      if (member->is_string()) {
        return SecretText(trim_unicode_whitespace(member->as_string()));
      }
      if (member->is_number()) {
        return take_secret(number_text(*member));
      }
      // The first key present decides: {"pin": null, "PIN": "1234"} gives nothing, and the later
      // member is not tried.
      return std::nullopt;
    }
    return std::nullopt;
  }
  // For true, null or an array the body's own text counts as the PIN. It then fails the digit
  // check, so the client gets "2100" and not the 400 for a missing PIN.
  return SecretText(trimmed);
}

bool is_four_ascii_digits(std::string_view pin) {
  return pin.size() == 4 && std::all_of(pin.begin(), pin.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::optional<SecretText> read_pin_from_body(std::string_view body) {
  if (!is_valid_utf8(body)) {
    return std::nullopt;
  }
  const std::string_view trimmed = trim_unicode_whitespace(body);
  if (trimmed.empty()) {
    return std::nullopt;
  }
  auto parsed = json::parse(trimmed);
  // A bare PIN with a leading zero, such as 0123, is not valid JSON and is taken here as plain
  // text, which keeps its zero.
  if (!parsed) {
    return SecretText(trimmed);
  }
  std::optional<SecretText> pin = pin_of_value(*parsed, trimmed);
  // Wiping has to wait until the PIN is taken, since it clears the strings and numbers the PIN is
  // read from.
  wipe(*parsed);
  return pin;
}

std::string pin_error_code(std::string_view failure_text) {
  // The text is lower-cased once, so the pieces searched for below must be written in lower case.
  const std::string t = ascii_lower(failure_text);
  if (contains_any(t, {"no smartcard slots found", "no usable pkcs#11 module"})) {
    return "1300";
  }
  // Tested before "pin", because "PIN is locked" contains both and must give "2110".
  if (contains_any(t, {"locked"})) {
    return "2110";
  }
  // Tested before the reader words, so "incorrect PIN in slot 0" gives "2100" and not "1300".
  if (contains_any(t, {"incorrect", "pin", "login"})) {
    return "2100";
  }
  if (contains_any(t, {"no smartcard", "no card"})) {
    return "1300";
  }
  if (contains_any(t, {"slot", "reader", "token"})) {
    return "1300";
  }
  return "2100";
}

std::string pin_error_code(const LpfrError& failure) {
  if (const auto* pcsc_failure = failure.get_if<PcscFailure>()) {
    switch (pcsc::card_condition(pcsc_failure->code)) {
      case pcsc::CardCondition::Absent:
        return "1300";
      case pcsc::CardCondition::PinBlocked:
        return "2110";
      case pcsc::CardCondition::Other:
        return "2100";
    }
  }
  return pin_error_code(failure.display());
}

HttpResponse pin_response(std::string_view code) {
  const std::uint16_t status = (code == "2100" || code == "2110") ? 423 : 200;
  return HttpResponse::json(status, json::quote(code));
}

HandlerResult pin_handler(PosApiBackend& backend, std::string_view body) {
  const auto read = read_pin_from_body(body);
  if (!read) {
    return tl::unexpected(ApiError::with_status(400, "2806", "Could not read a PIN from the request body"));
  }
  const SecretText pin(trim_unicode_whitespace(read->reveal()));
  // A malformed PIN is answered before the backend is called, so it uses up none of the card's
  // tries.
  if (!is_four_ascii_digits(pin.reveal())) {
    return pin_response("2100");
  }

  std::string code;
  // Both an open connection and known taxpayer data are needed for the short path; if either is
  // missing, the whole connect flow runs.
  if (backend.is_connected() && backend.taxpayer_info()) {
    const auto accepted = backend.verify_pin(pin.reveal());
    // An error means the check itself failed and leaves the verified flag as it was; a false value
    // means the PIN was refused and resets the flag.
    if (!accepted) {
      code = pin_error_code(accepted.error());
    } else if (*accepted) {
      backend.set_pin_verified(true);
      code = "0100";
    } else {
      backend.set_pin_verified(false);
      const auto tries = backend.pin_tries_left();
      // Only a known count of zero reports a blocked PIN; when the count is not available the
      // answer stays "2100".
      code = tries && *tries == 0 ? "2110" : "2100";
    }
    return pin_response(code);
  }

  const auto connected = backend.connect(pin);
  if (connected) {
    api_logger()->info("POS PIN verify: unlocked (0100)");
    return pin_response("0100");
  }
  // The failure text goes to the log only; the client receives just the code.
  const std::string text = connected.error().display();
  code = pin_error_code(connected.error());
  api_logger()->warn("POS PIN verify failed ({}): {}", code, text);
  return pin_response(code);
}

}  // namespace lpfr::pos_api
