/*
 * Keeps text values in a CredentialStore under string keys. A key is turned into a target name by
 * appending the application identifier, and a value travels as UTF-16 little-endian bytes: set()
 * measures, encodes and writes, while get() reads and decodes. Size limits are checked before the
 * store is called, so an oversized key or value never reaches it. A failure of the store comes
 * back as text made of a prefix for the operation, a phrase for the kind of failure and the
 * store's own detail.
 */
#include "torvik/shell/secure_storage.hpp"

#include <fmt/format.h>

#include <utility>

#include "codec/utf8.hpp"

namespace torvik::shell {
namespace {

constexpr std::string_view kOpenFailed = "keychain open failed: ";
constexpr std::string_view kReadFailed = "keychain read failed: ";
constexpr std::string_view kWriteFailed = "keychain write failed: ";
constexpr std::string_view kDeleteFailed = "keychain delete failed: ";
constexpr std::string_view kNotUtf16 = "Data is not UTF-8 encoded";

std::string too_long(std::string_view attribute, std::size_t limit) {
  return fmt::format("Attribute '{}' is longer than platform limit of {} chars", attribute, limit);
}

std::string reason(const StoreFailure& f) {
  if (f.kind == StoreFailure::Kind::NoSession) {
    return "Couldn't access platform secure storage: " + f.detail;
  }
  return "Platform secure storage failure: " + f.detail;
}

std::string failed(std::string_view prefix, const StoreFailure& f) { return std::string(prefix) + reason(f); }

// Decodes one code point of well-formed UTF-8 (RFC 3629: no overlongs, no surrogates, at most
// U+10FFFF) at text[i], advancing i; nullopt when the bytes there are not such a sequence.
std::optional<char32_t> next_code_point(std::string_view text, std::size_t& i) {
  // The index moves only on success, so a caller that loops on it must stop at nullopt or it would
  // never end.
  const lpfr::utf8::Step step = lpfr::utf8::decode(text, i);
  if (step.code_point) {
    i += step.length;
  }
  return step.code_point;
}

}  // namespace

// Counts the UTF-16 units the text needs without building them, and doubles as the check for
// well-formed UTF-8. Code points from U+10000 up take a surrogate pair: "a" followed by U+1F600 is
// 5 bytes of UTF-8 but 3 units.
std::optional<std::size_t> utf16_units(std::string_view text) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < text.size();) {
    auto cp = next_code_point(text, i);
    if (!cp) {
      return std::nullopt;
    }
    units += *cp >= 0x10000 ? 2 : 1;
  }
  return units;
}

std::optional<SecretBytes> encode_utf16le(std::string_view text) {
  auto units = utf16_units(text);
  if (!units) {
    return std::nullopt;
  }
  SecretBytes out;
  out.reserve(*units * 2);  // no growth, so no unwiped copy is left behind
  auto put = [&out](char32_t u) {
    out.push_back(static_cast<std::uint8_t>(u & 0xFF));
    out.push_back(static_cast<std::uint8_t>(u >> 8));
  };
  for (std::size_t i = 0; i < text.size();) {
    // Dereferenced without a test because utf16_units() has already walked this same text and
    // found every sequence well formed.
    const char32_t cp = *next_code_point(text, i);
    if (cp >= 0x10000) {
      // For example, U+1F600 less 0x10000 is 0xF600. Its upper bits give 0x3D, so the high half is
      // D83D; its low ten bits give 0x200, so the low half is DE00. The bytes stored are 3D D8 00
      // DE.
      put(0xD800 + ((cp - 0x10000) >> 10));
      put(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      put(cp);
    }
  }
  return out;
}

std::optional<std::string> decode_utf16le(const std::uint8_t* data, std::size_t size) {
  if (size % 2 != 0) {
    return std::nullopt;
  }
  std::string out;
  // An upper bound: one 2-byte unit becomes at most 3 bytes of UTF-8, and a 4-byte surrogate pair
  // becomes 4. The string therefore does not grow while it is filled.
  out.reserve(size * 3 / 2);
  for (std::size_t i = 0; i < size; i += 2) {
    const char32_t u = static_cast<char32_t>(data[i] | (data[i + 1] << 8));
    // A low surrogate met here has no high one before it, since a proper pair is consumed whole
    // below.
    if (u >= 0xDC00 && u <= 0xDFFF) {
      return std::nullopt;
    }
    if (u >= 0xD800 && u <= 0xDBFF) {
      // A high surrogate in the last unit has no partner to read; the test also keeps data[i + 3]
      // within the buffer.
      if (i + 3 >= size) {
        return std::nullopt;
      }
      const char32_t low = static_cast<char32_t>(data[i + 2] | (data[i + 3] << 8));
      if (low < 0xDC00 || low > 0xDFFF) {
        return std::nullopt;
      }
      lpfr::utf8::append(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
      // Skips the low half; the loop's own step then skips the high half.
      i += 2;
      continue;
    }
    lpfr::utf8::append(out, u);
  }
  return out;
}

SecureStorage::SecureStorage(std::shared_ptr<CredentialStore> store, std::string app_identifier)
    : store_(std::move(store)), app_identifier_(std::move(app_identifier)) {}

// Builds the name under which the store files a value: key "token" with identifier "app" gives
// "token.app". The limit applies to the key's bytes alone, not to the joined name.
tl::expected<std::string, std::string> SecureStorage::target_of(std::string_view key) const {
  if (key.size() > kMaxKeyBytes) {
    return tl::unexpected(std::string(kOpenFailed) + too_long("user", kMaxKeyBytes));
  }
  std::string target(key);
  target += '.';
  target += app_identifier_;
  return target;
}

tl::expected<std::optional<std::string>, std::string> SecureStorage::get(std::string_view key) const {
  auto target = target_of(key);
  if (!target) {
    return tl::unexpected(std::move(target.error()));
  }
  auto stored = store_->read(*target);
  if (!stored) {
    return tl::unexpected(failed(kReadFailed, stored.error()));
  }
  // No stored item is a success without a value, not an error.
  if (!stored->has_value()) {
    return std::optional<std::string>{};
  }
  const SecretBytes& secret = **stored;
  auto text = decode_utf16le(secret.data(), secret.size());
  if (!text) {
    return tl::unexpected(std::string(kReadFailed) + std::string(kNotUtf16));
  }
  return std::optional<std::string>{std::move(*text)};
}

tl::expected<void, std::string> SecureStorage::set(std::string_view key, std::string_view value) const {
  auto target = target_of(key);
  if (!target) {
    return tl::unexpected(std::move(target.error()));
  }
  auto units = utf16_units(value);
  if (!units) {
    // Not reached from the page: its JSON reader admits well-formed UTF-8 only.
    return tl::unexpected(std::string(kWriteFailed) + "Platform secure storage failure: the value is not UTF-8");
  }
  // The limit is counted in UTF-16 units, while the message gives twice that number, the length
  // once encoded.
  if (*units > kMaxValueUnits) {
    return tl::unexpected(std::string(kWriteFailed) + too_long("password encoded as UTF-16", kMaxValueUnits * 2));
  }
  // Holds a value because utf16_units() accepted the same text above. It must outlive the write,
  // as the credential carries a pointer to it and not the bytes.
  const auto secret = encode_utf16le(value);
  const Credential credential{std::move(*target), std::string(key), &*secret, kCredentialComment};
  if (auto w = store_->write(credential); !w) {
    return tl::unexpected(failed(kWriteFailed, w.error()));
  }
  return {};
}

tl::expected<void, std::string> SecureStorage::remove(std::string_view key) const {
  auto target = target_of(key);
  if (!target) {
    return tl::unexpected(std::move(target.error()));
  }
  if (auto r = store_->remove(*target); !r) {
    return tl::unexpected(failed(kDeleteFailed, r.error()));
  }
  return {};
}

}  // namespace torvik::shell
