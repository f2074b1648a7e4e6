// The printer list in the form the Windows listing program prints it, and the lossy UTF-8 reading
// of a program's output; shared by both platforms' code and tested here.
#include <string>

#include "json/text_source.hpp"
#include "codec/unicode_text.hpp"
#include "torvik/shell/print_system.hpp"

namespace torvik::shell {

std::string utf8_lossy(std::string_view bytes) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  while (i < bytes.size()) {
    const unsigned char b = at(i);
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    std::size_t need = 0;
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      lo = b == 0xE0 ? 0xA0 : 0x80;
      hi = b == 0xED ? 0x9F : 0xBF;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      lo = b == 0xF0 ? 0x90 : 0x80;
      hi = b == 0xF4 ? 0x8F : 0xBF;
    }
    // The longest well-formed start of a sequence is replaced by one U+FFFD.
    std::size_t len = 1;
    bool whole = need > 0;
    for (std::size_t k = 0; k < need; ++k) {
      if (i + len >= bytes.size()) {
        whole = false;
        break;
      }
      const unsigned char c = at(i + len);
      const unsigned char low = k == 0 ? lo : 0x80;
      const unsigned char high = k == 0 ? hi : 0xBF;
      if (c < low || c > high) {
        whole = false;
        break;
      }
      ++len;
    }
    if (whole) {
      out.append(bytes.substr(i, len));
    } else {
      out += kReplacement;
    }
    i += len;
  }
  return out;
}

tl::expected<std::vector<PrinterInfo>, std::string> parse_printer_list_output(std::string_view output) {
  const std::string text = utf8_lossy(output);
  const std::string_view trimmed = lpfr::pos_api::trim_unicode_whitespace(text);
  std::vector<PrinterInfo> out;
  if (trimmed.empty() || trimmed == "null") {
    return out;
  }
  auto value = lpfr::json::parse(trimmed);
  if (!value) {
    return tl::unexpected("Invalid printer list JSON: " + value.error().display());
  }
  // One printer comes as a lone object rather than an array of one.
  const lpfr::json::Array single{*value};
  const lpfr::json::Array& items = value->is_array() ? value->as_array() : single;
  for (const auto& item : items) {
    const lpfr::json::Value* name = item.find("Name");
    if (name == nullptr || !name->is_string() || name->as_string().empty()) {
      continue;
    }
    PrinterInfo p{name->as_string(), std::nullopt};
    if (const lpfr::json::Value* d = item.find("IsDefault"); d != nullptr && d->is_bool()) {
      p.is_default = d->as_bool();
    }
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace torvik::shell
