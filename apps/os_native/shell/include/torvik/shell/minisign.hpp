// Minisign signatures over Ed25519, as the release build makes them for every installer.
//
// Public-key file: an untrusted-comment line, then Base64 of "Ed" || key id (8) || Ed25519 key (32).
// Signature file: an untrusted-comment line; Base64 of the algorithm ("ED": Ed25519 over the
// BLAKE2b-512 digest of the data, "Ed": over the data itself) || key id (8) || signature (64); the
// line "trusted comment: <text>"; Base64 of the global signature (64), Ed25519 over the signature
// bytes followed by the trusted comment's text.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

namespace torvik::shell::minisign {

inline constexpr std::string_view kVerificationFailed = "The signature verification failed";
inline constexpr std::string_view kDifferentKey =
    "The signature was created with a different key than the one provided";

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

enum class Algorithm : std::uint8_t { Pure, Prehashed };

struct Signature {
  Algorithm algorithm = Algorithm::Prehashed;
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// The key file's text; the error says what is wrong with it.
[[nodiscard]] tl::expected<PublicKey, std::string> parse_public_key(std::string_view file_text);
// The key as the updater is configured with it: standard Base64 of the key file.
[[nodiscard]] tl::expected<PublicKey, std::string> parse_public_key_base64(std::string_view base64);

[[nodiscard]] tl::expected<Signature, std::string> parse_signature(std::string_view file_text);

// The key id (kDifferentKey), then the global signature over the signature bytes and the trusted
// comment (kVerificationFailed): after this the trusted comment is the signer's.
[[nodiscard]] tl::expected<void, std::string> verify_trusted_comment(const PublicKey& key, const Signature& sig);

// Checks `data` against the signature: the key id first (kDifferentKey), then the global signature
// and the signature (kVerificationFailed).
[[nodiscard]] tl::expected<void, std::string> verify(const PublicKey& key, const Signature& sig,
                                                     std::span<const std::uint8_t> data);

// The same over a file, read in pieces (the prehashed form holds no more than one piece in memory).
[[nodiscard]] tl::expected<void, std::string> verify_file(const PublicKey& key, const Signature& sig,
                                                          const std::filesystem::path& file);

// Standard Base64 with padding, strictly: no blanks, no other alphabet.
[[nodiscard]] tl::expected<std::string, std::string> base64_decode(std::string_view text);

}  // namespace torvik::shell::minisign
