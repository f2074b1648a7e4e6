/*
 * Makes the verification link of a signed invoice and the QR picture that carries it. The invoice
 * is packed into a binary record of fixed-place fields followed by parts of variable length and a
 * digest over all of them. The record is encoded as Base64, percent-encoded and put behind a base
 * address. The picture is made in a separate call from the finished link: its modules are enlarged
 * to pixels, written as a GIF in memory and returned as Base64. Failures of the encoders come back
 * as error results.
 */
#include "signing/qr.hpp"

#include <fmt/format.h>
#include <gif_lib.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <exception>
#include <memory>
#include <qrcodegen/qrcodegen.hpp>

#include "models/amounts.hpp"
#include "signing/verification_layout.hpp"
#include "codec/base64.hpp"
#include "utils/identity.hpp"
#include "codec/time_text.hpp"

namespace lpfr {

namespace {

namespace V = verification_layout;

// The record is written field after field; the layout's offsets must agree with that order.
static_assert(V::kSignedByOffset == V::kRequestedByOffset + V::kUidFieldSize);
static_assert(V::kTotalCounterOffset == V::kSignedByOffset + V::kUidFieldSize);
static_assert(V::kTotalAmountOffset == V::kTransactionTypeCounterOffset + 4);
static_assert(V::kSdcTimeOffset == V::kTotalAmountOffset + 8);
// The 8 stands for the time and the 2 for the invoice type and transaction type bytes between it
// and the buyer's length. A field added to the record without moving these offsets stops the
// build.
static_assert(V::kBuyerOffset == V::kBuyerLengthOffset + 1 && V::kBuyerLengthOffset == V::kSdcTimeOffset + 8 + 2);

// Least significant byte first: 0x01020304 with size 4 is written as 04 03 02 01.
void append_le(std::vector<std::uint8_t>& out, std::uint64_t value, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  }
}

void append_be(std::vector<std::uint8_t>& out, std::uint64_t value, std::size_t size) {
  // The test comes before the decrement, so the index runs from size - 1 down to 0 without the
  // unsigned value wrapping.
  for (std::size_t i = size; i-- > 0;) {
    out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  }
}

// Must pass before append_uid is called, which subtracts the length from the field size and would
// wrap around on a longer text.
Result<void> check_uid_field(std::string_view uid) {
  if (auto checked = validate_uid(uid); !checked) {
    return checked;
  }
  if (uid.size() > V::kUidFieldSize) {
    return tl::unexpected(LpfrError::smartcard(
        fmt::format("String '{}' is too long ({} bytes), maximum is {} bytes", uid, uid.size(), V::kUidFieldSize)));
  }
  return {};
}

void append_uid(std::vector<std::uint8_t>& out, std::string_view uid) {
  out.insert(out.end(), uid.begin(), uid.end());
  // Zero bytes fill the field, so the fields behind it keep their offsets whatever the length of
  // the UID.
  out.insert(out.end(), V::kUidFieldSize - uid.size(), 0x00);
}

// Decodes the whole text before touching the record, so a failure adds nothing to it.
Result<void> append_base64(std::vector<std::uint8_t>& out, std::string_view text) {
  auto bytes = decode_base64(text);
  if (!bytes) {
    return tl::unexpected(LpfrError(bytes.error()));
  }
  out.insert(out.end(), bytes->begin(), bytes->end());
  return {};
}

// The whole text as one segment in the most compact mode that holds all of it.
std::vector<qrcodegen::QrSegment> single_segment(std::string_view text) {
  std::vector<qrcodegen::QrSegment> segs;
  if (text.empty()) {
    return segs;
  }
  const std::string s(text);
  // The numeric and alphanumeric functions take C strings and would stop at a NUL, losing the
  // rest. Such a text goes into byte mode, which carries any byte.
  const bool has_nul = s.find('\0') != std::string::npos;
  if (!has_nul && qrcodegen::QrSegment::isNumeric(s.c_str())) {
    segs.push_back(qrcodegen::QrSegment::makeNumeric(s.c_str()));
  } else if (!has_nul && qrcodegen::QrSegment::isAlphanumeric(s.c_str())) {
    // This mode knows capitals, digits and a few signs. One lower-case letter, as in "https",
    // sends the whole text to byte mode.
    segs.push_back(qrcodegen::QrSegment::makeAlphanumeric(s.c_str()));
  } else {
    segs.push_back(qrcodegen::QrSegment::makeBytes(std::vector<std::uint8_t>(s.begin(), s.end())));
  }
  return segs;
}

// The output callback for giflib, which reaches the vector through the UserData pointer given to
// EGifOpen. giflib compares the returned count with the requested one, so returning the full
// length reports success.
int write_to_vector(GifFileType* gif, const GifByteType* data, int length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(gif->UserData);
  out->insert(out->end(), data, data + length);
  return length;
}

struct MapFree {
  void operator()(ColorMapObject* m) const { GifFreeMapObject(m); }
};

std::string gif_error_text(int code) {
  // giflib returns null for a code it does not know, and a string must not be built from that.
  const char* text = GifErrorString(code);
  return text != nullptr ? std::string(text) : fmt::format("giflib error {}", code);
}

// One frame of `side` x `side` pixels, 0 white and 1 black, as a GIF89a file.
Result<std::vector<std::uint8_t>> encode_gif(std::vector<GifPixelType>& pixels, int side) {
  std::vector<std::uint8_t> out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, write_to_vector, &error);
  if (gif == nullptr) {
    return tl::unexpected(LpfrError::smartcard(fmt::format("GIF encoding failed: {}", gif_error_text(error))));
  }
  const auto abandon = [&gif](std::string_view what) {
    // The code is read before closing, because EGifCloseFile frees the handle. Each failure after
    // opening goes through here or through the final close, so the handle is not leaked.
    const int code = gif->Error;
    int ignored = 0;
    EGifCloseFile(gif, &ignored);
    return tl::unexpected(LpfrError::smartcard(fmt::format("{}: {}", what, gif_error_text(code))));
  };
  // Has to come before the screen descriptor, since writing that also writes the version into the
  // file header.
  EGifSetGifVersion(gif, true);
  // The position in this table is the pixel value: 0 is white and 1 is black, as
  // build_verification_qr paints them.
  std::array<GifColorType, 2> colours{{{0xFF, 0xFF, 0xFF}, {0x00, 0x00, 0x00}}};
  const std::unique_ptr<ColorMapObject, MapFree> map(GifMakeMapObject(2, colours.data()));
  if (!map) {
    return abandon("GIF encoding failed");
  }
  // The screen descriptor copies the colour table.
  if (EGifPutScreenDesc(gif, side, side, 1, 0, map.get()) == GIF_ERROR) {
    return abandon("GIF encoding failed");
  }
  // No colour table of its own is given for the frame, so the global one from the screen
  // descriptor applies.
  if (EGifPutImageDesc(gif, 0, 0, side, side, false, nullptr) == GIF_ERROR) {
    return abandon("GIF frame write failed");
  }
  for (int y = 0; y < side; ++y) {
    if (EGifPutLine(gif, pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(side), side) ==
        GIF_ERROR) {
      return abandon("GIF frame write failed");
    }
  }
  // Closing writes the end of the file, so its failure counts as a failed write, and the vector is
  // complete only after it succeeds.
  if (EGifCloseFile(gif, &error) == GIF_ERROR) {
    return tl::unexpected(LpfrError::smartcard(fmt::format("GIF frame write failed: {}", gif_error_text(error))));
  }
  return out;
}

}  // namespace

// The order of the appends is the format itself. Counters and amount are little-endian while the
// time is big-endian, so the two helpers are not interchangeable. Missing counters and a missing
// amount are written as 0, but a missing requester is refused.
Result<std::vector<std::uint8_t>> build_verification_record(const InvoiceData& request, const InvoiceResult& result) {
  if (!result.requested_by) {
    return tl::unexpected(LpfrError::smartcard("RequestedBy field is missing"));
  }
  if (auto r = check_uid_field(*result.requested_by); !r) {
    return tl::unexpected(r.error());
  }
  if (auto r = check_uid_field(result.signed_by); !r) {
    return tl::unexpected(r.error());
  }

  std::vector<std::uint8_t> record;
  record.push_back(V::kVersion);
  append_uid(record, *result.requested_by);
  append_uid(record, result.signed_by);
  append_le(record, result.total_counter.value_or(0), 4);
  append_le(record, result.transaction_type_counter.value_or(0), 4);
  const std::int64_t amount = round4_scaled(result.total_amount.value_or(0.0));
  // A negative amount would turn into a huge number in the unsigned field, so anything below 1
  // scaled unit is written as 0.
  append_le(record, static_cast<std::uint64_t>(amount < 1 ? 0 : amount), 8);

  const auto time = parse_rfc3339(result.sdc_date_time);
  if (!time) {
    return tl::unexpected(LpfrError::smartcard(
        fmt::format("Cannot parse sdc_date_time for verification URL: {}", time.error().display())));
  }
  append_be(record, static_cast<std::uint64_t>(time->unix_millis()), 8);
  // The numeric values of both enumerations go into the record, so renumbering an enumerator
  // changes the link.
  record.push_back(static_cast<std::uint8_t>(request.invoice_type));
  record.push_back(static_cast<std::uint8_t>(request.transaction_type));
  const std::string_view buyer = request.buyer_id ? std::string_view(*request.buyer_id) : std::string_view();
  // A longer buyer ID is cut, counted in bytes, and the length byte holds the size after the cut,
  // so it agrees with the bytes that follow.
  const std::size_t buyer_size = std::min(buyer.size(), V::kMaxBuyerSize);
  record.push_back(static_cast<std::uint8_t>(buyer_size));
  record.insert(record.end(), buyer.begin(), buyer.begin() + static_cast<std::ptrdiff_t>(buyer_size));

  if (auto r = append_base64(record, result.encrypted_internal_data); !r) {
    return tl::unexpected(r.error());
  }
  // Without a signature the record simply goes on to the digest, with no placeholder.
  if (result.signature) {
    if (auto r = append_base64(record, *result.signature); !r) {
      return tl::unexpected(r.error());
    }
  }

  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int digest_size = 0;
  // The digest covers every byte written so far, version included, so it must stay the last step.
  // The size check protects the copy below, which takes kDigestSize bytes.
  if (EVP_Digest(record.data(), record.size(), digest.data(), &digest_size, EVP_md5(), nullptr) != 1 ||
      digest_size != V::kDigestSize) {
    return tl::unexpected(LpfrError::smartcard("MD5 digest of the verification record failed"));
  }
  record.insert(record.end(), digest.begin(), digest.begin() + V::kDigestSize);
  return record;
}

Result<std::string> build_verification_url(const InvoiceData& request, const InvoiceResult& result,
                                           std::string_view base_url) {
  // An error from the record passes through map unchanged. The encoding matters because Base64
  // uses "+", "/" and "=", which become %2B, %2F and %3D.
  return build_verification_record(request, result).map([base_url](const std::vector<std::uint8_t>& record) {
    return std::string(base_url) + percent_encode(encode_base64(record));
  });
}

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (const char ch : text) {
    // A plain char may be negative; as an unsigned value its two halves are 0 to 15 and fit the
    // digit table. The byte 0x2B gives "%2B".
    const auto c = static_cast<unsigned char>(ch);
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                            c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

Result<std::string> build_verification_qr(std::string_view url) {
  // The encoder reports a text beyond version 40 by throwing; that must not leave this module.
  int size = 0;
  std::vector<GifPixelType> pixels;
  try {
    // LOW is the least level of error correction. The library picks the smallest version that fits
    // and raises the level when the same version has room for it.
    const qrcodegen::QrCode qr = qrcodegen::QrCode::encodeSegments(single_segment(url), qrcodegen::QrCode::Ecc::LOW);
    size = qr.getSize();
    if (size >= V::kMaxModulesPerSide) {
      return tl::unexpected(LpfrError::smartcard("QR code too large for GIF"));
    }
    const int side = size * V::kPixelsPerModule;
    // All pixels start white, so only dark modules are painted below. The picture holds the
    // modules alone, with no border.
    pixels.assign(static_cast<std::size_t>(side) * static_cast<std::size_t>(side), 0);
    for (int y = 0; y < size; ++y) {
      for (int x = 0; x < size; ++x) {
        if (!qr.getModule(x, y)) {
          continue;
        }
        // Each dark module becomes a square, filled row by row. With 4 pixels per module and 21
        // modules, a side is 84 pixels, and module x = 2, y = 1 fills columns 8 to 11 of rows 4 to
        // 7.
        for (int dy = 0; dy < V::kPixelsPerModule; ++dy) {
          const auto row = static_cast<std::size_t>(y * V::kPixelsPerModule + dy) * static_cast<std::size_t>(side);
          std::fill_n(
              pixels.begin() + static_cast<std::ptrdiff_t>(row + static_cast<std::size_t>(x) * V::kPixelsPerModule),
              V::kPixelsPerModule, GifPixelType{1});
        }
      }
    }
  } catch (const std::exception& e) {
    return tl::unexpected(LpfrError::smartcard(fmt::format("QR encoding failed: {}", e.what())));
  }
  return encode_gif(pixels, size * V::kPixelsPerModule).map([](const std::vector<std::uint8_t>& gif) {
    return encode_base64(gif);
  });
}

}  // namespace lpfr
