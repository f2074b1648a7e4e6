// APDUs of the secure element as values: a command (class, instruction, P1, P2, data, Le) and its
// encoding under ISO/IEC 7816-4, and a card's answer with its status word judged in one place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lpfr::apdu {

// The form of the length fields: Short, Lc one byte (1-255) and Le one byte (00 for 256); Extended,
// Lc 00 and two bytes, Le two bytes after an Lc, else 00 and two bytes (0000 for 65536).
enum class LengthForm : std::uint8_t { Short, Extended };

struct Command {
  std::uint8_t cla = 0;
  std::uint8_t ins = 0;
  std::uint8_t p1 = 0;
  std::uint8_t p2 = 0;
  std::vector<std::uint8_t> data;  // none: no Lc
  std::optional<std::size_t> le;   // the most answer bytes expected; none: no Le
  LengthForm form = LengthForm::Short;

  // The command as sent: header, Lc and data when there are data, Le when asked. Callers keep the
  // lengths within their form (data up to 255 or 65535 bytes, Le up to 256 or 65536).
  [[nodiscard]] std::vector<std::uint8_t> bytes() const;
  // The same as lower-case hexadecimal, the form the card session transmits.
  [[nodiscard]] std::string hex() const;
};

// A card's answer as the session gives it: lower-case hexadecimal text, the status word last.
class Response {
 public:
  explicit Response(std::string_view hex) : hex_(hex) {}

  // The status word is 9000: at least the two status bytes, the last two 90 00.
  [[nodiscard]] bool ok() const { return status_is(kOk); }
  // The status word is `sw` (an answer shorter than two bytes has none).
  [[nodiscard]] bool status_is(std::uint16_t sw) const;
  // The status word's four digits, or the whole answer when it is shorter (for log lines).
  [[nodiscard]] std::string_view status_text() const;
  // The answer before its status word; empty when it has none.
  [[nodiscard]] std::string_view data_text() const;

  static constexpr std::uint16_t kOk = 0x9000;
  static constexpr std::size_t kStatusChars = 4;

 private:
  std::string_view hex_;
};

}  // namespace lpfr::apdu
