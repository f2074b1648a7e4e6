// Small per-user secrets in the operating system's credential store: one generic credential per key,
// target "key.<application identifier>", user the key, the secret the value in UTF-16 little-endian.
// The platform store sits behind CredentialStore: the Credential Manager on Windows, the Secret
// Service (libsecret) elsewhere. Standard and tl types only, so the Windows side compiles on its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

namespace torvik::shell {

// Bytes that are overwritten with zeros before their memory is released.
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  SecretBytes(const std::uint8_t* data, std::size_t size) : bytes_(data, data + size) {}
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) { other.bytes_.clear(); }
  SecretBytes& operator=(SecretBytes&& other) noexcept {
    if (this != &other) {
      wipe();
      bytes_ = std::move(other.bytes_);
      other.bytes_.clear();
    }
    return *this;
  }
  ~SecretBytes() { wipe(); }

  [[nodiscard]] const std::uint8_t* data() const { return bytes_.data(); }
  [[nodiscard]] std::size_t size() const { return bytes_.size(); }
  [[nodiscard]] bool empty() const { return bytes_.empty(); }
  void push_back(std::uint8_t b) { bytes_.push_back(b); }
  void reserve(std::size_t n) { bytes_.reserve(n); }

 private:
  void wipe() {
    // Through a volatile pointer, so the stores are not dropped as dead. Growth may leave copies
    // behind: fill with reserve() first.
    volatile std::uint8_t* p = bytes_.data();
    for (std::size_t i = 0; i < bytes_.size(); ++i) {
      p[i] = 0;
    }
  }
  std::vector<std::uint8_t> bytes_;
};

// Why the platform store refused.
struct StoreFailure {
  enum class Kind : std::uint8_t {
    NoSession,  // the store cannot be reached for the current user
    Other,
  };
  Kind kind = Kind::Other;
  std::string detail;  // the platform's text: "Windows ERROR_INVALID_PARAMETER", a GLib message
};

// One generic credential as written.
struct Credential {
  std::string target;  // UTF-8
  std::string user;    // UTF-8
  const SecretBytes* secret = nullptr;
  std::string_view comment;
};

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // The secret stored under `target`, or nullopt when there is none.
  [[nodiscard]] virtual tl::expected<std::optional<SecretBytes>, StoreFailure> read(std::string_view target) = 0;
  // Creates the credential or replaces the one of the same target.
  [[nodiscard]] virtual tl::expected<void, StoreFailure> write(const Credential& credential) = 0;
  // Succeeds also when nothing is stored under `target`.
  [[nodiscard]] virtual tl::expected<void, StoreFailure> remove(std::string_view target) = 0;
};

// The store of the platform the program was built for. Never null; it connects on first use.
[[nodiscard]] std::shared_ptr<CredentialStore> platform_credential_store();

inline constexpr std::size_t kMaxKeyBytes = 513;             // the key in UTF-8
inline constexpr std::size_t kMaxValueUnits = 1280;          // the value in UTF-16 code units
inline constexpr std::string_view kCredentialComment = "Torvik desktop secure storage";

// UTF-8 to UTF-16 little-endian; nullopt when `text` is not well-formed UTF-8.
[[nodiscard]] std::optional<SecretBytes> encode_utf16le(std::string_view text);
// UTF-16 little-endian to UTF-8; nullopt for an odd length or an unpaired surrogate.
[[nodiscard]] std::optional<std::string> decode_utf16le(const std::uint8_t* data, std::size_t size);
// Code units `text` takes in UTF-16 (a character outside the Basic Multilingual Plane counts two);
// nullopt when it is not well-formed UTF-8.
[[nodiscard]] std::optional<std::size_t> utf16_units(std::string_view text);

// The three secure-storage commands over one store. Failures are the commands' texts:
// "keychain open failed: ...", "keychain read failed: ...", "keychain write failed: ...",
// "keychain delete failed: ...". Nothing here writes a log record.
class SecureStorage {
 public:
  SecureStorage(std::shared_ptr<CredentialStore> store, std::string app_identifier);

  [[nodiscard]] tl::expected<std::optional<std::string>, std::string> get(std::string_view key) const;
  [[nodiscard]] tl::expected<void, std::string> set(std::string_view key, std::string_view value) const;
  [[nodiscard]] tl::expected<void, std::string> remove(std::string_view key) const;

  // key + "." + the application identifier, or the "keychain open failed: ..." text.
  [[nodiscard]] tl::expected<std::string, std::string> target_of(std::string_view key) const;

 private:
  std::shared_ptr<CredentialStore> store_;
  std::string app_identifier_;
};

}  // namespace torvik::shell
