/*
 * Encodes a command into the bytes and hexadecimal text sent to the card, and cuts an answer's
 * text into data and status word. The response methods return views into the caller's text, so
 * that text must outlive them.
 */
#include "smartcard/apdu.hpp"

#include <fmt/format.h>

#include "codec/hex.hpp"

namespace lpfr::apdu {

std::vector<std::uint8_t> Command::bytes() const {
  std::vector<std::uint8_t> out{cla, ins, p1, p2};
  const bool extended = form == LengthForm::Extended;
  const auto two_bytes = [&out](std::size_t n) {
    out.push_back(static_cast<std::uint8_t>((n >> 8) & 0xFF));
    out.push_back(static_cast<std::uint8_t>(n & 0xFF));
  };
  if (!data.empty()) {
    if (extended) {
      out.push_back(0x00);
      two_bytes(data.size());
    } else {
      out.push_back(static_cast<std::uint8_t>(data.size()));
    }
    out.insert(out.end(), data.begin(), data.end());
  }
  if (le) {
    // The largest length is written as zeros: 00 for 256, 0000 for 65536.
    if (extended) {
      // The extended form carries one 00 marker, which Lc has already written when there are data.
      // Le 65536 is therefore 00 00 00 without data and 00 00 after data.
      if (data.empty()) {
        out.push_back(0x00);
      }
      two_bytes(*le);
    } else {
      out.push_back(static_cast<std::uint8_t>(*le & 0xFF));
    }
  }
  return out;
}

std::string Command::hex() const { return encode_hex_lower(bytes()); }

bool Response::status_is(std::uint16_t sw) const {
  return hex_.size() >= kStatusChars && hex_.substr(hex_.size() - kStatusChars) == fmt::format("{:04x}", sw);
}

std::string_view Response::status_text() const {
  return hex_.size() >= kStatusChars ? hex_.substr(hex_.size() - kStatusChars) : hex_;
}

std::string_view Response::data_text() const {
  return hex_.substr(0, hex_.size() >= kStatusChars ? hex_.size() - kStatusChars : 0);
}

}  // namespace lpfr::apdu
