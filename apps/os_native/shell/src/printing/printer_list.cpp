// The printer list in the form the Windows listing program prints it, and the lossy UTF-8 reading
// of a program's output; shared by both platforms' code and tested here.
#include <string>

#include "json/text_source.hpp"
#include "codec/unicode_text.hpp"
#include "codec/utf8.hpp"
#include "torvik/shell/print_system.hpp"

namespace torvik::shell {

std::string utf8_lossy(std::string_view bytes) { return lpfr::utf8::lossy(bytes); }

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
