/*
 * Trims Unicode white space from UTF-8 views and turns raw bytes plus a Content-Type into UTF-8
 * text. For decoding, a byte order mark decides first, then the charset parameter, and with
 * neither the bytes are read as UTF-8. UTF-8 and UTF-16 are handled without iconv; other labels go
 * through it, and a label it does not know falls back to UTF-8 repair. Malformed input does not
 * make decoding fail: it comes out as U+FFFD. The trimming also serves the Content-Type parsing,
 * and no state is kept between calls.
 */
#include "sdc_text.hpp"

#include <iconv.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <string>

#include "codec/utf8.hpp"
#include "torvik/shell/sdc_proxy.hpp"

namespace torvik::shell::sdc {
namespace text {
namespace {

// U+200B and U+FEFF are not in the list, so trim() leaves them in place.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The code point that starts at `i` and its length, for the white-space check only; a malformed byte
// counts as a one-byte non-space.
std::pair<char32_t, std::size_t> decode_at(std::string_view s, std::size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  // The lead byte's high bits give the length; 0 marks a stray continuation byte or an invalid
  // lead.
  std::size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  if (n == 0 || i + n > s.size()) {
    return {0xFFFD, 1};
  }
  // 0x7F >> n keeps just the payload bits of a multi-byte lead. C2 A0 gives n = 2, 0xC2 & 0x1F =
  // 2, then (2 << 6) | 0x20 = 0xA0, a no-break space.
  char32_t c = n == 1 ? b : (b & (0x7F >> n));
  for (std::size_t k = 1; k < n; ++k) {
    const auto cb = static_cast<unsigned char>(s[i + k]);
    if ((cb & 0xC0) != 0x80) {
      return {0xFFFD, 1};
    }
    c = (c << 6) | (cb & 0x3F);
  }
  return {c, n};
}

}  // namespace

std::string_view trim(std::string_view s) {
  std::size_t start = 0;
  while (start < s.size()) {
    const auto [c, n] = decode_at(s, start);
    if (!is_white_space(c)) {
      break;
    }
    start += n;
  }
  std::size_t end = s.size();
  while (end > start) {
    // Back to the start of the last code point.
    std::size_t k = end - 1;
    // Steps back over at most three continuation bytes, since a UTF-8 sequence has at most four
    // bytes; for a trailing E3 80 80 it stops at E3.
    while (k > start && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80 && end - k < 4) {
      --k;
    }
    const auto [c, n] = decode_at(s, k);
    // k + n != end means that the bytes do not form one code point ending exactly at `end`, so a
    // malformed tail is kept.
    if (k + n != end || !is_white_space(c)) {
      break;
    }
    end = k;
  }
  return s.substr(start, end - start);
}

}  // namespace text

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// UTF-8 with each maximal malformed subpart replaced by one U+FFFD (the Encoding Standard's decoder).
std::string repair_utf8(std::string_view in) { return lpfr::utf8::lossy(in); }

std::string decode_utf16(std::string_view in, bool big_endian) {
  std::string out;
  std::size_t i = 0;
  const auto unit = [&](std::size_t at) -> char32_t {
    const auto a = static_cast<unsigned char>(in[at]);
    const auto b = static_cast<unsigned char>(in[at + 1]);
    return big_endian ? static_cast<char32_t>((a << 8) | b) : static_cast<char32_t>((b << 8) | a);
  };
  while (i + 1 < in.size()) {
    const char32_t u = unit(i);
    i += 2;
    if (u >= 0xD800 && u <= 0xDBFF) {
      // A high surrogate is consumed alone unless a low one follows, so the next unit still gets
      // decoded on its own. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      if (i + 1 < in.size()) {
        const char32_t v = unit(i);
        if (v >= 0xDC00 && v <= 0xDFFF) {
          lpfr::utf8::append(out, 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
          i += 2;
          continue;
        }
      }
      out += kReplacement;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      out += kReplacement;
    } else {
      lpfr::utf8::append(out, u);
    }
  }
  if (i < in.size()) {
    out += kReplacement;  // an odd byte at the end
  }
  return out;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return out;
}

// The charset parameter of a Content-Type, lower-case, or "".
std::string charset_of(std::string_view content_type) {
  std::size_t semi = content_type.find(';');
  while (semi != std::string_view::npos) {
    std::string_view param = content_type.substr(semi + 1);
    const std::size_t next = param.find(';');
    param = text::trim(param.substr(0, next));
    const std::size_t eq = param.find('=');
    if (eq != std::string_view::npos && lower(text::trim(param.substr(0, eq))) == "charset") {
      std::string_view v = text::trim(param.substr(eq + 1));
      if (v.size() >= 2 && v.front() == '"' && v.back() == '"') {
        v = v.substr(1, v.size() - 2);
      }
      return lower(v);
    }
    // `next` counts from semi + 1, so it has to be shifted back to an index into content_type.
    semi = next == std::string_view::npos ? next : semi + 1 + next;
  }
  return {};
}

struct IconvCloser {
  iconv_t cd;
  ~IconvCloser() { iconv_close(cd); }
};

// Through iconv; a byte it cannot convert becomes U+FFFD. None when iconv does not know the charset.
std::optional<std::string> decode_iconv(std::string_view in, const std::string& charset) {
  iconv_t cd = iconv_open("UTF-8", charset.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    return std::nullopt;
  }
  // Built only after the failure check, as iconv_close must not get the -1 handle.
  IconvCloser closer{cd};
  std::string out;
  std::string buffer(in);
  char* src = buffer.data();
  std::size_t left = buffer.size();
  std::array<char, 4096> chunk{};
  while (left > 0) {
    char* dst = chunk.data();
    std::size_t room = chunk.size();
    const std::size_t rc = iconv(cd, &src, &left, &dst, &room);
    out.append(chunk.data(), chunk.size() - room);
    if (rc == static_cast<std::size_t>(-1)) {
      // Only the chunk was full: its bytes are already in `out`, and iconv has advanced src and
      // left, so the loop just resumes.
      if (errno == E2BIG) {
        continue;
      }
      // EILSEQ or EINVAL (a cut sequence at the end): replace one byte and go on.
      out += kReplacement;
      ++src;
      --left;
      // A call without buffers puts the descriptor back in its initial shift state, so the skipped
      // byte does not affect what follows.
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  return out;
}

}  // namespace

std::string decode_text(std::string_view bytes, std::string_view content_type) {
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") {
    return repair_utf8(bytes.substr(3));
  }
  if (bytes.substr(0, 2) == "\xFF\xFE") {
    return decode_utf16(bytes.substr(2), false);
  }
  if (bytes.substr(0, 2) == "\xFE\xFF") {
    return decode_utf16(bytes.substr(2), true);
  }
  std::string charset = charset_of(content_type);
  if (charset.empty() || charset == "utf-8" || charset == "utf8" || charset == "unicode-1-1-utf-8") {
    return repair_utf8(bytes);
  }
  if (charset == "utf-16" || charset == "utf-16le") {
    return decode_utf16(bytes, false);
  }
  if (charset == "utf-16be") {
    return decode_utf16(bytes, true);
  }
  // The Encoding Standard reads these labels as windows-1252.
  if (charset == "iso-8859-1" || charset == "latin1" || charset == "us-ascii" || charset == "ascii" ||
      charset == "l1" || charset == "iso8859-1") {
    charset = "WINDOWS-1252";
  }
  if (auto converted = decode_iconv(bytes, charset)) {
    return std::move(*converted);
  }
  return repair_utf8(bytes);
}

}  // namespace torvik::shell::sdc
