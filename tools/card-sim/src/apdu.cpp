/*
 * Frames the bytes going in and out of the card: a command is sorted into its case by total length
 * and fifth byte alone, and a reply is data with a status appended. Le is recorded only as
 * present; its value is dropped.
 */
#include "apdu.hpp"

namespace cardsim {

std::optional<Apdu> parse_apdu(ByteView c) {
  if (c.size() < 4) {
    return std::nullopt;
  }
  Apdu a;
  a.cla = c[0];
  a.ins = c[1];
  a.p1 = c[2];
  a.p2 = c[3];
  const std::size_t n = c.size();
  if (n == 4) {  // case 1
    return a;
  }
  // Must precede the test of the fifth byte, which is Le here and may be zero.
  if (n == 5) {  // case 2 short
    a.has_le = true;
    return a;
  }
  const std::size_t b4 = c[4];
  if (b4 != 0) {
    if (n == 5 + b4) {  // case 3 short
      a.data.assign(c.begin() + 5, c.end());
      return a;
    }
    if (n == 6 + b4) {  // case 4 short
      a.data.assign(c.begin() + 5, c.end() - 1);
      a.has_le = true;
      return a;
    }
    return std::nullopt;
  }
  a.extended = true;
  if (n == 7) {  // case 2 extended: 00 Le1 Le2
    a.has_le = true;
    return a;
  }
  if (n < 7) {
    return std::nullopt;
  }
  // Bytes 01 00 give 256, so the command must be 263 bytes long, or 265 with Le.
  const std::size_t lc = (static_cast<std::size_t>(c[5]) << 8) | c[6];
  if (lc == 0) {
    return std::nullopt;
  }
  if (n == 7 + lc) {  // case 3 extended
    a.data.assign(c.begin() + 7, c.end());
    return a;
  }
  if (n == 9 + lc) {  // case 4 extended: two Le bytes follow the data
    a.data.assign(c.begin() + 7, c.end() - 2);
    a.has_le = true;
    return a;
  }
  return std::nullopt;
}

Bytes answer(ByteView data, std::uint16_t status) {
  Bytes out(data.begin(), data.end());
  // High byte first: 0x6A82 goes out as 6A 82.
  out.push_back(static_cast<std::uint8_t>(status >> 8));
  out.push_back(static_cast<std::uint8_t>(status & 0xFF));
  return out;
}

Bytes status_only(std::uint16_t status) { return answer({}, status); }

}  // namespace cardsim
