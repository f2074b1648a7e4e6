// Reads back a verification QR code as a phone would: the Base64 GIF of an answer decoded with
// giflib, its first frame drawn on white with a quiet zone, and the symbols zbar finds in it.
#pragma once

#include <gif_lib.h>
#include <zbar.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "codec/base64.hpp"

namespace lpfr::testing {

namespace qr_detail {
struct GifMemory {
  const std::vector<std::uint8_t>* bytes;
  std::size_t at = 0;
};
inline int read_gif_memory(GifFileType* gif, GifByteType* out, int n) {
  auto* m = static_cast<GifMemory*>(gif->UserData);
  const std::size_t count = std::min(static_cast<std::size_t>(n), m->bytes->size() - m->at);
  std::memcpy(out, m->bytes->data() + m->at, count);
  m->at += count;
  return static_cast<int>(count);
}
}  // namespace qr_detail

// The texts of the QR symbols zbar finds in `grey`, a w x h image of 8-bit grey pixels.
inline std::vector<std::string> scan_qr(std::vector<unsigned char>& grey, int w, int h) {
  using namespace zbar;  // the C interface, declared inside this namespace for C++
  zbar_image_scanner_t* scanner = zbar_image_scanner_create();
  zbar_image_scanner_set_config(scanner, ZBAR_NONE, ZBAR_CFG_ENABLE, 0);
  zbar_image_scanner_set_config(scanner, ZBAR_QRCODE, ZBAR_CFG_ENABLE, 1);
  zbar_image_t* image = zbar_image_create();
  zbar_image_set_format(image, zbar_fourcc('Y', '8', '0', '0'));
  zbar_image_set_size(image, static_cast<unsigned>(w), static_cast<unsigned>(h));
  zbar_image_set_data(image, grey.data(), grey.size(), nullptr);
  zbar_scan_image(scanner, image);
  std::vector<std::string> found;
  for (const zbar_symbol_t* s = zbar_image_first_symbol(image); s != nullptr; s = zbar_symbol_next(s)) {
    found.emplace_back(zbar_symbol_get_data(s), zbar_symbol_get_data_length(s));
  }
  zbar_image_destroy(image);
  zbar_image_scanner_destroy(scanner);
  return found;
}

// The texts of the QR symbols in the GIF whose Base64 is `gif_base64`; empty when it is not a GIF
// or holds none. Colour index 1 is dark.
inline std::vector<std::string> read_qr_gif(std::string_view gif_base64) {
  const auto file = decode_base64(gif_base64);
  if (!file) {
    return {};
  }
  qr_detail::GifMemory memory{&*file};
  int error = 0;
  GifFileType* gif = DGifOpen(&memory, qr_detail::read_gif_memory, &error);
  if (gif == nullptr) {
    return {};
  }
  if (DGifSlurp(gif) != GIF_OK || gif->ImageCount < 1) {
    DGifCloseFile(gif, &error);
    return {};
  }
  const SavedImage& frame = gif->SavedImages[0];
  const int fw = frame.ImageDesc.Width;
  const int fh = frame.ImageDesc.Height;
  constexpr int kQuiet = 16;
  const int w = fw + 2 * kQuiet;
  const int h = fh + 2 * kQuiet;
  std::vector<unsigned char> grey(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), 0xFF);
  for (int y = 0; y < fh; ++y) {
    for (int x = 0; x < fw; ++x) {
      if (frame.RasterBits[static_cast<std::size_t>(y) * static_cast<std::size_t>(fw) + static_cast<std::size_t>(x)] ==
          1) {
        grey[static_cast<std::size_t>(y + kQuiet) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x + kQuiet)] =
            0x00;
      }
    }
  }
  DGifCloseFile(gif, &error);

  return scan_qr(grey, w, h);
}

}  // namespace lpfr::testing
