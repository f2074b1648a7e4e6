/*
 * Builds quoted, escaped text by passing the input byte by byte through one shared escaper, which
 * is told which quote mark delimits the result. Bytes from 0x80 on pass through it unchanged, so
 * multi-byte UTF-8 characters stay readable.
 */
#include "codec/debug_text.hpp"

#include <fmt/format.h>

namespace lpfr {
namespace {

// Appends `c` escaped; `quote` is the delimiter that needs a backslash.
void append_escaped(std::string& out, char ch, char quote) {
  // Compared as a signed char, bytes from 0x80 on would be negative and fall into the control
  // range below.
  const auto c = static_cast<unsigned char>(ch);
  switch (c) {
    case '\\':
      out += "\\\\";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\0':
      out += "\\0";
      return;
    default:
      break;
  }
  if (ch == quote) {
    out.push_back('\\');
    out.push_back(ch);
  } else if (c < 0x20 || c == 0x7F) {
    out += fmt::format("\\u{{{:x}}}", c);
  } else {
    out.push_back(ch);
  }
}

}  // namespace

std::string debug_quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  for (const char ch : s) {
    append_escaped(out, ch, '"');
  }
  out.push_back('"');
  return out;
}

std::string debug_char(std::string_view utf8_char) {
  std::string out = "'";
  // A lone byte this high is not a complete UTF-8 character, so it is shown by value.
  if (utf8_char.size() == 1 && static_cast<unsigned char>(utf8_char[0]) >= 0x80) {
    out += fmt::format("\\x{:02X}", static_cast<unsigned char>(utf8_char[0]));
  } else {
    for (const char ch : utf8_char) {
      append_escaped(out, ch, '\'');
    }
  }
  out.push_back('\'');
  return out;
}

}  // namespace lpfr
