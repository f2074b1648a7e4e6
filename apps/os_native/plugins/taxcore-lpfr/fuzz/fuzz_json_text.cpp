// The JSON text reader on any input: no crash, no hang, no leak; whatever it accepts, written back in
// either form, reads again as the same value.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "json/text_source.hpp"
#include "json/writer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto v = lpfr::json::parse(text);
  if (!v) {
    if (v.error().line == 0) {
      std::abort();  // text readers always report a position
    }
    return 0;
  }
  for (const auto style : {lpfr::json::Style::Compact, lpfr::json::Style::Indented}) {
    const std::string out = lpfr::json::write(*v, style);
    auto again = lpfr::json::parse(out);
    if (!again || !(*again == *v)) {
      std::abort();
    }
  }
  lpfr::json::TextSource src(text);
  (void)src.skip();
  return 0;
}
