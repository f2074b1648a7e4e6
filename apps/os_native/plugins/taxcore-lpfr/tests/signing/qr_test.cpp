#include "signing/qr.hpp"

#include <gif_lib.h>
#include <gtest/gtest.h>
#include <zbar.h>

#include <cstring>

#include "support/qr_reader.hpp"
#include "support/signing_fixtures.hpp"
#include "codec/base64.hpp"

namespace lpfr {
namespace {

using testing::Bytes;

struct Image {
  std::string signature;  // the first six bytes of the file
  int width = 0;
  int height = 0;
  int colours = 0;
  std::vector<GifColorType> palette;
  int image_count = 0;
  GifImageDesc desc{};
  Bytes pixels;  // colour indexes, rows top to bottom
  std::uint8_t last_byte = 0;
};

Image decode_gif(const Bytes& file) {
  Image img;
  img.signature.assign(file.begin(), file.begin() + 6);
  img.last_byte = file.back();
  testing::qr_detail::GifMemory reader{&file};
  int error = 0;
  GifFileType* gif = DGifOpen(&reader, testing::qr_detail::read_gif_memory, &error);
  EXPECT_NE(gif, nullptr) << GifErrorString(error);
  if (gif == nullptr) {
    return img;
  }
  EXPECT_EQ(DGifSlurp(gif), GIF_OK) << GifErrorString(gif->Error);
  img.width = gif->SWidth;
  img.height = gif->SHeight;
  if (gif->SColorMap != nullptr) {
    img.colours = gif->SColorMap->ColorCount;
    img.palette.assign(gif->SColorMap->Colors, gif->SColorMap->Colors + gif->SColorMap->ColorCount);
  }
  img.image_count = gif->ImageCount;
  if (gif->ImageCount > 0) {
    const SavedImage& frame = gif->SavedImages[0];
    img.desc = frame.ImageDesc;
    img.pixels.assign(frame.RasterBits, frame.RasterBits + frame.ImageDesc.Width * frame.ImageDesc.Height);
  }
  DGifCloseFile(gif, &error);
  return img;
}

Image qr_image(std::string_view url) {
  const auto b64 = build_verification_qr(url);
  EXPECT_TRUE(b64) << b64.error().display();
  const auto file = decode_base64(b64.value_or(""));
  EXPECT_TRUE(file);
  return decode_gif(file.value_or(Bytes{}));
}

// The image as grey pixels inside a white border of `quiet` pixels, read by zbar.
std::vector<std::string> scan(const Image& img, int quiet) {
  const int w = img.width + 2 * quiet;
  const int h = img.height + 2 * quiet;
  std::vector<unsigned char> grey(static_cast<std::size_t>(w * h), 0xFF);
  for (int y = 0; y < img.height; ++y) {
    for (int x = 0; x < img.width; ++x) {
      grey[static_cast<std::size_t>((y + quiet) * w + x + quiet)] =
          img.pixels[static_cast<std::size_t>(y * img.width + x)] == 1 ? 0x00 : 0xFF;
    }
  }
  return testing::scan_qr(grey, w, h);
}

bool dark(const Image& img, int module_x, int module_y) {
  return img.pixels[static_cast<std::size_t>(module_y * 4 * img.width + module_x * 4)] == 1;
}

// The error correction level written in the symbol's first format-information copy (ISO/IEC 18004:
// bits 0-5 down column 8, then (8,7), (8,8), (7,8), then bits 9-14 leftwards along row 8; XOR 0x5412;
// the top two bits name the level: 01 L, 00 M, 11 Q, 10 H).
char error_correction_level(const Image& img) {
  int bits = 0;
  const auto set = [&](int i, int x, int y) { bits |= (dark(img, x, y) ? 1 : 0) << i; };
  for (int i = 0; i <= 5; ++i) {
    set(i, 8, i);
  }
  set(6, 8, 7);
  set(7, 8, 8);
  set(8, 7, 8);
  for (int i = 9; i < 15; ++i) {
    set(i, 14 - i, 8);
  }
  static constexpr char kLevels[] = {'M', 'L', 'H', 'Q'};
  return kLevels[((bits ^ 0x5412) >> 13) & 3];
}

void expect_two_colour_gif89a(const Image& img) {
  EXPECT_EQ(img.signature, "GIF89a");
  EXPECT_EQ(img.last_byte, 0x3B);  // trailer
  EXPECT_EQ(img.width, img.height);
  EXPECT_EQ(img.width % 4, 0);
  ASSERT_EQ(img.colours, 2);
  EXPECT_EQ(img.palette[0].Red, 0xFF);
  EXPECT_EQ(img.palette[0].Green, 0xFF);
  EXPECT_EQ(img.palette[0].Blue, 0xFF);
  EXPECT_EQ(img.palette[1].Red, 0x00);
  EXPECT_EQ(img.palette[1].Green, 0x00);
  EXPECT_EQ(img.palette[1].Blue, 0x00);
  ASSERT_EQ(img.image_count, 1);
  EXPECT_EQ(img.desc.Left, 0);
  EXPECT_EQ(img.desc.Top, 0);
  EXPECT_EQ(img.desc.Width, img.width);
  EXPECT_EQ(img.desc.Height, img.height);
  EXPECT_FALSE(img.desc.Interlace);
  EXPECT_EQ(img.desc.ColorMap, nullptr);
  // Every module is a uniform 4 x 4 block of index 0 or 1.
  for (int y = 0; y < img.height; ++y) {
    for (int x = 0; x < img.width; ++x) {
      const std::uint8_t p = img.pixels[static_cast<std::size_t>(y * img.width + x)];
      ASSERT_LE(p, 1);
      ASSERT_EQ(p, img.pixels[static_cast<std::size_t>((y / 4 * 4) * img.width + x / 4 * 4)]) << x << "," << y;
    }
  }
  // No quiet zone: the finder pattern's dark corner is the image's first pixel, its inner light ring
  // starts one module in.
  EXPECT_TRUE(dark(img, 0, 0));
  EXPECT_TRUE(dark(img, 6, 6));
  EXPECT_FALSE(dark(img, 1, 1));
  EXPECT_FALSE(dark(img, 7, 7));
}

std::string long_url() {
  InvoiceResult r;
  r.requested_by = "AB12CD34";
  r.signed_by = "AB12CD34";
  r.sdc_date_time = "2024-03-05T14:30:05.123+01:00";
  r.total_counter = 27;
  r.transaction_type_counter = 15;
  r.total_amount = 1843.13;
  Bytes data(512);
  for (std::size_t i = 0; i < data.size(); ++i) {
    data[i] = static_cast<std::uint8_t>(i * 7 + 3);
  }
  r.encrypted_internal_data = encode_base64(data);
  r.signature = encode_base64(Bytes(data.begin(), data.begin() + 256));
  const auto url = build_verification_url(InvoiceData{}, r, "https://tap.example/v/?vl=");
  EXPECT_TRUE(url);
  return url.value_or("");
}

TEST(VerificationQr, TheUrlReadsBackFromTheImage) {
  const std::string url = long_url();
  const Image img = qr_image(url);
  expect_two_colour_gif89a(img);
  const int modules = img.width / 4;
  EXPECT_EQ((modules - 17) % 4, 0);
  EXPECT_GE(modules, 21);
  EXPECT_LE(modules, 177);
  EXPECT_EQ(scan(img, 16), std::vector<std::string>{url});
}

TEST(VerificationQr, VersionOneIs84PixelsSquare) {
  const std::string url = "https://a.b/?x";  // 14 bytes
  const Image img = qr_image(url);
  expect_two_colour_gif89a(img);
  EXPECT_EQ(img.width, 84);
  EXPECT_EQ(scan(img, 16), std::vector<std::string>{url});
}

// Byte-mode capacities: version 1 holds 17 bytes at L and 14 at M; version 2 32 at L, 20 at Q and 14
// at H. The smallest version at L is chosen, then the level is raised while the text still fits it.
struct LevelCase {
  std::string text;
  int width;
  char level;
};

class ErrorCorrection : public ::testing::TestWithParam<LevelCase> {};

TEST_P(ErrorCorrection, IsRaisedWithinTheSmallestVersion) {
  const Image img = qr_image(GetParam().text);
  ASSERT_EQ(img.width, GetParam().width);
  EXPECT_EQ(error_correction_level(img), GetParam().level);
  EXPECT_EQ(scan(img, 16), std::vector<std::string>{GetParam().text});
}

INSTANTIATE_TEST_SUITE_P(Table, ErrorCorrection,
                         ::testing::Values(LevelCase{"https://a.b/?x", 84, 'M'},
                                           LevelCase{"https://a.b/?xyzw", 84, 'L'},
                                           LevelCase{"https://a.b/?x=123", 100, 'Q'},
                                           LevelCase{"https://abc.example/?verify=12345678", 116, 'M'}));

TEST(VerificationQr, TextBeyondVersion40IsRefused) {
  const auto r = build_verification_qr(std::string(3000, 'a'));
  ASSERT_FALSE(r);
  ASSERT_EQ(r.error().kind(), LpfrError::Kind::SmartcardError);
  EXPECT_TRUE(r.error().message()->starts_with("QR encoding failed: ")) << *r.error().message();
}

}  // namespace
}  // namespace lpfr
