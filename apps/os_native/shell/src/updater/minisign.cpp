/*
 * Reads minisign public keys and signatures and checks data or a file against them with libsodium.
 * The parsers split the text into lines, decode the Base64 ones and demand exact sizes, so the
 * fixed offsets used afterwards stay in range. Checking has two layers: the envelope, meaning the
 * key id and the global signature that covers the trusted comment, and then the signature over the
 * content itself. verify() and verify_file() do both, while verify_trusted_comment() does the
 * first alone, for callers that have no content yet.
 */
#include "torvik/shell/minisign.hpp"

#include <sodium.h>

#include <cstring>
#include <fstream>
#include <vector>

namespace torvik::shell::minisign {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";
// Two bytes of algorithm, eight of key id and 32 of key, 42 in all; a signature line has 64 bytes
// in the last place, 74 in all.
constexpr std::size_t kKeyBytes = 2 + 8 + 32;
constexpr std::size_t kSigBytes = 2 + 8 + 64;
// The pure form signs the whole file, which must then be held in memory.
constexpr std::uintmax_t kMaxPureBytes = 256ULL * 1024 * 1024;

bool sodium_ready() {
  // sodium_init() answers 1 when the library was already started, so anything from 0 up is good.
  // The static runs it once and keeps the answer, a failure included, for the life of the process.
  static const bool ok = sodium_init() >= 0;
  return ok;
}

// Lines split at LF, each without a trailing CR; a final LF ends the last line, not a new one.
std::vector<std::string_view> split_lines(std::string_view text) {
  // The views point into the caller's text, which must outlive them. "a\r\nb\n" gives two lines,
  // while an empty line in the middle counts as a line, which matters to the parsers' exact line
  // counts.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    lines.push_back(line);
    if (nl == std::string_view::npos) {
      break;
    }
    text.remove_prefix(nl + 1);
  }
  return lines;
}

// Decodes a line and insists on its exact length. The callers' substr and copy_to calls have no
// bounds checks of their own and depend on this.
tl::expected<std::string, std::string> decode_line(std::string_view line, std::size_t size, std::string_view what) {
  auto bytes = base64_decode(line);
  if (!bytes) {
    return tl::unexpected(std::string(what) + " is not Base64: " + bytes.error());
  }
  if (bytes->size() != size) {
    return tl::unexpected(std::string(what) + " has " + std::to_string(bytes->size()) + " bytes, expected " +
                          std::to_string(size));
  }
  return bytes;
}

// The array's size decides how much is copied, so the view must hold at least N bytes.
template <std::size_t N>
void copy_to(std::array<std::uint8_t, N>& out, std::string_view bytes) {
  std::memcpy(out.data(), bytes.data(), N);
}

bool verify_detached(const std::array<std::uint8_t, 64>& sig, const std::uint8_t* msg, std::size_t len,
                     const PublicKey& key) {
  return crypto_sign_verify_detached(sig.data(), msg, len, key.key.data()) == 0;
}

// The key id, then the global signature over signature || trusted comment.
tl::expected<void, std::string> check_envelope(const PublicKey& key, const Signature& sig) {
  // The id only tells that another key was used, which allows a clearer message; the proof is the
  // signature check below.
  if (sig.key_id != key.key_id) {
    return tl::unexpected(std::string(kDifferentKey));
  }
  // The signed message is the 64 signature bytes followed directly by the comment without its
  // "trusted comment: " prefix. This ties the comment to this one signature, so a comment taken
  // from another signature fails.
  std::vector<std::uint8_t> global(sig.signature.begin(), sig.signature.end());
  global.insert(global.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (!verify_detached(sig.global_signature, global.data(), global.size(), key)) {
    return tl::unexpected(std::string(kVerificationFailed));
  }
  return {};
}

}  // namespace

tl::expected<std::string, std::string> base64_decode(std::string_view text) {
  if (!sodium_ready()) {
    return tl::unexpected(std::string("the cryptography library could not start"));
  }
  // The padded form is required, so a length that is not a multiple of 4 is refused before
  // decoding, as is empty text.
  if (text.empty() || text.size() % 4 != 0) {
    return tl::unexpected("invalid length " + std::to_string(text.size()));
  }
  // Room for the unpadded case. Padding makes the result shorter, and len then cuts it: "QQ=="
  // reserves 3 bytes and keeps 1.
  std::string out(text.size() / 4 * 3, '\0');
  std::size_t len = 0;
  const char* end = nullptr;
  // Because an end pointer is passed, libsodium does not itself treat leftover characters as an
  // error; it stops and reports where. Comparing end with the end of the text is what refuses
  // them.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    const std::size_t at = end != nullptr ? static_cast<std::size_t>(end - text.data()) : 0;
    return tl::unexpected("invalid symbol at offset " + std::to_string(at));
  }
  out.resize(len);
  return out;
}

tl::expected<PublicKey, std::string> parse_public_key(std::string_view file_text) {
  const auto lines = split_lines(file_text);
  if (lines.size() != 2) {
    return tl::unexpected("a key file has 2 lines, this one " + std::to_string(lines.size()));
  }
  if (!lines[0].starts_with(kUntrusted)) {
    return tl::unexpected(std::string("the first line is not an untrusted comment"));
  }
  auto bytes = decode_line(lines[1], kKeyBytes, "the key line");
  if (!bytes) {
    return tl::unexpected(bytes.error());
  }
  if (bytes->compare(0, 2, "Ed") != 0) {
    return tl::unexpected(std::string("the key is not an Ed25519 key"));
  }
  PublicKey key;
  copy_to(key.key_id, std::string_view(*bytes).substr(2, 8));
  copy_to(key.key, std::string_view(*bytes).substr(10, 32));
  return key;
}

// Takes a whole key file wrapped in Base64 once more: the outer layer is removed here, and
// parse_public_key() decodes the key line inside.
tl::expected<PublicKey, std::string> parse_public_key_base64(std::string_view base64) {
  auto text = base64_decode(base64);
  if (!text) {
    return tl::unexpected("the key is not Base64: " + text.error());
  }
  return parse_public_key(*text);
}

tl::expected<Signature, std::string> parse_signature(std::string_view file_text) {
  const auto lines = split_lines(file_text);
  if (lines.size() != 4) {
    return tl::unexpected("a signature file has 4 lines, this one " + std::to_string(lines.size()));
  }
  if (!lines[0].starts_with(kUntrusted)) {
    return tl::unexpected(std::string("the first line is not an untrusted comment"));
  }
  auto sig_bytes = decode_line(lines[1], kSigBytes, "the signature line");
  if (!sig_bytes) {
    return tl::unexpected(sig_bytes.error());
  }
  Signature sig;
  const std::string_view alg = std::string_view(*sig_bytes).substr(0, 2);
  // The two forms differ only in the case of the second letter. "ED" signs a hash of the content
  // and "Ed" the content itself, so the comparison must stay case-sensitive.
  if (alg == "ED") {
    sig.algorithm = Algorithm::Prehashed;
  } else if (alg == "Ed") {
    sig.algorithm = Algorithm::Pure;
  } else {
    return tl::unexpected(std::string("the signature algorithm is neither Ed nor ED"));
  }
  copy_to(sig.key_id, std::string_view(*sig_bytes).substr(2, 8));
  copy_to(sig.signature, std::string_view(*sig_bytes).substr(10, 64));
  if (!lines[2].starts_with(kTrusted)) {
    return tl::unexpected(std::string("the third line is not a trusted comment"));
  }
  // Stored without the prefix, because check_envelope() feeds exactly this text to the global
  // signature check.
  sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  auto global = decode_line(lines[3], 64, "the global signature");
  if (!global) {
    return tl::unexpected(global.error());
  }
  copy_to(sig.global_signature, *global);
  return sig;
}

// Proves the comment but says nothing about the content. The updater uses it to rely on the signed
// version before it downloads anything.
tl::expected<void, std::string> verify_trusted_comment(const PublicKey& key, const Signature& sig) {
  if (!sodium_ready()) {
    return tl::unexpected(std::string(kVerificationFailed));
  }
  return check_envelope(key, sig);
}

tl::expected<void, std::string> verify(const PublicKey& key, const Signature& sig,
                                       std::span<const std::uint8_t> data) {
  // A library that did not start counts as a failed verification, never as a passed one.
  if (!sodium_ready()) {
    return tl::unexpected(std::string(kVerificationFailed));
  }
  if (auto envelope = check_envelope(key, sig); !envelope) {
    return envelope;
  }
  bool good = false;
  if (sig.algorithm == Algorithm::Prehashed) {
    // In the prehashed form the signed message is the 64-byte BLAKE2b digest, so the length and
    // the missing hash key must match those in verify_file().
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
    good = verify_detached(sig.signature, digest.data(), digest.size(), key);
  } else {
    good = verify_detached(sig.signature, data.data(), data.size(), key);
  }
  if (!good) {
    return tl::unexpected(std::string(kVerificationFailed));
  }
  return {};
}

tl::expected<void, std::string> verify_file(const PublicKey& key, const Signature& sig,
                                            const std::filesystem::path& file) {
  if (!sodium_ready()) {
    return tl::unexpected(std::string(kVerificationFailed));
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    return tl::unexpected("could not read the downloaded file " + file.string());
  }
  // A pure signature cannot be checked in pieces with this call, so the file is loaded whole, and
  // its size is checked before the buffer is allocated.
  if (sig.algorithm == Algorithm::Pure) {
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(file, ec);
    if (ec || size > kMaxPureBytes) {
      return tl::unexpected(std::string("the downloaded file is too large for its signature form"));
    }
    std::vector<std::uint8_t> data(static_cast<std::size_t>(size));
    in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size()));
    // Reading fewer bytes than file_size() reported sets the fail state, so a file that shrank in
    // between is refused.
    if (!in) {
      return tl::unexpected("could not read the downloaded file " + file.string());
    }
    return verify(key, sig, data);
  }
  // The envelope is cheap to check, so a wrong key is found before a large file is hashed.
  if (auto envelope = check_envelope(key, sig); !envelope) {
    return envelope;
  }
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
  std::vector<char> buf(1 << 16);
  // The last, short read sets the fail state but still delivers bytes, so gcount() is hashed
  // before the loop tests the stream again. A file of 100000 bytes goes in as 65536 and then
  // 34464.
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    const auto n = in.gcount();
    if (n > 0) {
      crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(buf.data()),
                                static_cast<unsigned long long>(n));
    }
  }
  // Only bad() signals a real read error here; the end and fail states are how the loop normally
  // finishes.
  if (in.bad()) {
    return tl::unexpected("could not read the downloaded file " + file.string());
  }
  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
  crypto_generichash_final(&state, digest.data(), digest.size());
  if (!verify_detached(sig.signature, digest.data(), digest.size(), key)) {
    return tl::unexpected(std::string(kVerificationFailed));
  }
  return {};
}

}  // namespace torvik::shell::minisign
