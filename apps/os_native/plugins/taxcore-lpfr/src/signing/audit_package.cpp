/*
 * Builds the encrypted audit package of a signed invoice and stores it beside its plaintext. The
 * flow runs one way: the identity is checked, request and result become JSON text, the card's
 * public key is fetched, the text is encrypted, and two files of the same name are written to two
 * folders. Each failure ends the flow at once with its own error, so the files are touched only
 * after encryption has succeeded. The one state shared between calls is a process-wide key cache,
 * guarded by a mutex and indexed by UID. OpenSSL objects sit in owning pointers, and the AES key
 * and IV are wiped when the encrypting function returns.
 */
#include "signing/audit_package.hpp"

#include <fmt/format.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <spdlog/spdlog.h>

#include <array>
#include <map>
#include <memory>
#include <mutex>

#include "smartcard/card_ops.hpp"
#include "smartcard/smartcard.hpp"
#include "state/processor_state.hpp"
#include "codec/base64.hpp"
#include "utils/durable_file.hpp"
#include "utils/identity.hpp"
#include "utils/log.hpp"

namespace lpfr {

namespace {

// These sizes belong to AES-256-CBC. The IV size equals the AES block size, and the buffer
// calculation in encrypt_audit_record relies on that.
constexpr std::size_t kAesKeySize = 32;
constexpr std::size_t kAesIvSize = 16;

std::shared_ptr<spdlog::logger> audit_log() { return named_logger("lpfr::audit"); }

// Takes the oldest entry of this thread's OpenSSL error queue and drops the rest, so a later
// failure cannot report a leftover of this one. It has to run right after the failing call, before
// another OpenSSL call adds entries.
std::string openssl_error_text() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) {
    return "unknown error";
  }
  std::array<char, 256> buf{};
  ERR_error_string_n(code, buf.data(), buf.size());
  return std::string(buf.data());
}

// Key material wiped when it goes out of scope.
template <std::size_t N>
struct Secret {
  // The wipe in the destructor covers this one array. Copying is deleted because each copy would
  // be one more place holding the key. OPENSSL_cleanse is used since a plain memset on a dying
  // object may be optimised away.
  std::array<unsigned char, N> bytes{};
  Secret() = default;
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  ~Secret() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

// This and the following deleters let unique_ptr own the OpenSSL objects, so the early returns on
// failure release whatever was built up to that point.
struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
};
struct BnFree {
  void operator()(BIGNUM* p) const { BN_free(p); }
};
struct ParamBldFree {
  void operator()(OSSL_PARAM_BLD* p) const { OSSL_PARAM_BLD_free(p); }
};
struct ParamFree {
  void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
};

// Turns the card's raw bytes, modulus first and exponent right behind it, both big-endian, into an
// OpenSSL public key. The length is checked first because the two slices below are taken without
// further bounds checks. With 259 bytes, the first 256 become n and the last 3 become e.
Result<std::unique_ptr<EVP_PKEY, PkeyFree>> rsa_public_key(std::span<const std::uint8_t> key) {
  auto refuse = [] { return tl::unexpected(LpfrError::smartcard("RSA key error: " + openssl_error_text())); };
  if (key.size() != kTaxcorePublicKeySize) {
    return tl::unexpected(
        LpfrError::smartcard(fmt::format("RSA key error: key of {} bytes (expected {})", key.size(), kTaxcorePublicKeySize)));
  }
  std::unique_ptr<BIGNUM, BnFree> n(BN_bin2bn(key.data(), static_cast<int>(kTaxcoreModulusSize), nullptr));
  std::unique_ptr<BIGNUM, BnFree> e(
      BN_bin2bn(key.data() + kTaxcoreModulusSize, static_cast<int>(key.size() - kTaxcoreModulusSize), nullptr));
  // The builder keeps pointers to n and e and reads them only in OSSL_PARAM_BLD_to_param, so both
  // numbers must outlive that call.
  std::unique_ptr<OSSL_PARAM_BLD, ParamBldFree> bld(OSSL_PARAM_BLD_new());
  if (!n || !e || !bld || OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) != 1 ||
      OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, e.get()) != 1) {
    return refuse();
  }
  std::unique_ptr<OSSL_PARAM, ParamFree> params(OSSL_PARAM_BLD_to_param(bld.get()));
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  // EVP_PKEY_fromdata hands over a new key through this raw pointer. Ownership passes to the
  // unique_ptr in the return statement.
  EVP_PKEY* raw = nullptr;
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_PUBLIC_KEY, params.get()) != 1 || raw == nullptr) {
    return refuse();
  }
  return std::unique_ptr<EVP_PKEY, PkeyFree>(raw);
}

// Encrypts one short value with PKCS#1 v1.5 padding, which takes at least 11 bytes: a 256-byte
// modulus leaves room for 245, and the 32-byte key and 16-byte IV both fit. The prefix tells the
// caller's two uses apart in the error text.
Result<std::vector<std::uint8_t>> rsa_encrypt(EVP_PKEY* key, std::span<const unsigned char> data,
                                              std::string_view failure_prefix) {
  auto refuse = [&] { return tl::unexpected(LpfrError::smartcard(std::string(failure_prefix) + openssl_error_text())); };
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1) {
    return refuse();
  }
  // The first call, without an output buffer, only reports an upper bound for the size. The second
  // encrypts and sets the real length, to which the vector is then cut.
  std::size_t len = 0;
  if (EVP_PKEY_encrypt(ctx.get(), nullptr, &len, data.data(), data.size()) != 1) {
    return refuse();
  }
  std::vector<std::uint8_t> out(len);
  if (EVP_PKEY_encrypt(ctx.get(), out.data(), &len, data.data(), data.size()) != 1) {
    return refuse();
  }
  out.resize(len);
  return out;
}

// Keys by card UID. The transparent comparator std::less<> allows a lookup by string_view without
// building a string. Read or change by_uid only with the mutex held.
struct KeyCache {
  std::mutex mutex;
  std::map<std::string, std::vector<std::uint8_t>, std::less<>> by_uid;
};

// The function-local static is built on first use, and the language makes that safe when several
// threads arrive together.
KeyCache& key_cache() {
  static KeyCache cache;
  return cache;
}

}  // namespace

AuditRecord AuditRecord::of(const InvoiceData& request, const InvoiceResult& result) {
  AuditRecord r{request, result};
  // The copy is changed, not the caller's result, which keeps its QR code.
  r.result.verification_qr_code = std::string();
  return r;
}

std::string AuditRecord::to_json() const { return json::to_text(*this); }

const json::Record<AuditRecord>& json_record(json::Tag<AuditRecord>) {
  using R = AuditRecord;
  // Built once and shared by later calls. The order of the entries matters, since the JSON text is
  // to hold the request before the result.
  static const json::Record<R> r{
      "AuditRecord",
      {
          json::required<&R::request>("request"),
          json::required<&R::result>("result"),
      },
  };
  return r;
}

// UID "AB12CD34" with counter 57 gives "AB12CD34-AB12CD34-57.json". Invoices of one UID without a
// counter all get the name ending in "-0.json".
std::string audit_package_file_name(std::string_view uid, std::optional<std::uint32_t> total_counter) {
  return fmt::format("{}-{}-{}.json", uid, uid, total_counter.value_or(0));
}

// A fresh key and IV are drawn for each call, so the same plaintext gives a different package each
// time. The text goes through AES, and only the two short secrets go through RSA, which could not
// hold a whole invoice.
Result<AuditPackage> encrypt_audit_record(std::string_view plaintext, std::span<const std::uint8_t> taxcore_key) {
  Secret<kAesKeySize> key;
  Secret<kAesIvSize> iv;
  if (RAND_bytes(key.bytes.data(), static_cast<int>(key.bytes.size())) != 1 ||
      RAND_bytes(iv.bytes.data(), static_cast<int>(iv.bytes.size())) != 1) {
    return tl::unexpected(LpfrError::smartcard("Random source failed: " + openssl_error_text()));
  }

  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
  // CBC padding always adds 1 to 16 bytes, so the buffer is the next multiple of 16 above the text
  // size: 100 bytes need 112, and 32 bytes need 48 because a full block of padding follows.
  std::vector<std::uint8_t> cipher(plaintext.size() / kAesIvSize * kAesIvSize + kAesIvSize);
  int n1 = 0;
  int n2 = 0;
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key.bytes.data(), iv.bytes.data()) != 1 ||
      EVP_EncryptUpdate(ctx.get(), cipher.data(), &n1, reinterpret_cast<const unsigned char*>(plaintext.data()),
                        static_cast<int>(plaintext.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), cipher.data() + n1, &n2) != 1) {
    return tl::unexpected(LpfrError::smartcard("AES encryption failed: " + openssl_error_text()));
  }
  // The update call wrote n1 bytes and the final call n2 more behind them; their sum is the true
  // ciphertext length.
  cipher.resize(static_cast<std::size_t>(n1 + n2));

  auto rsa = rsa_public_key(taxcore_key);
  if (!rsa) {
    return tl::unexpected(rsa.error());
  }
  auto enc_key = rsa_encrypt(rsa->get(), key.bytes, "RSA encrypt key failed: ");
  if (!enc_key) {
    return tl::unexpected(enc_key.error());
  }
  auto enc_iv = rsa_encrypt(rsa->get(), iv.bytes, "RSA encrypt iv failed: ");
  if (!enc_iv) {
    return tl::unexpected(enc_iv.error());
  }
  return AuditPackage{encode_base64(*enc_key), encode_base64(*enc_iv), encode_base64(cipher)};
}

Result<std::vector<std::uint8_t>> cached_taxcore_public_key(std::string_view uid,
                                                           const TaxcoreKeyReader& read_from_card) {
  auto& cache = key_cache();
  {
    // The lock covers only the lookup and is released before the card is read, so a slow card does
    // not hold up callers for other UIDs. Two callers that miss together both read the card, and
    // the later one overwrites the entry.
    std::lock_guard lock(cache.mutex);
    if (auto it = cache.by_uid.find(uid); it != cache.by_uid.end()) {
      return it->second;
    }
  }
  auto key = read_from_card();
  // A failed read is returned without being cached, so the next call asks the card again.
  if (!key) {
    return key;
  }
  std::lock_guard lock(cache.mutex);
  cache.by_uid.insert_or_assign(std::string(uid), *key);
  return key;
}

void clear_taxcore_key_cache_for_testing() {
  auto& cache = key_cache();
  std::lock_guard lock(cache.mutex);
  cache.by_uid.clear();
}

Result<AuditPackage> create_audit_package(const TaxpayerInfo* taxpayer, const Result<LpfrPaths>& paths,
                                          const InvoiceData& request, const InvoiceResult& result,
                                          const TaxcoreKeyReader& read_from_card) {
  const auto log = audit_log();
  log->info("Creating audit package");
  // A null taxpayer means that no identity has been read yet. The identity checks come first,
  // before the card is asked for a key and before the UID becomes part of a file name.
  if (taxpayer == nullptr) {
    return tl::unexpected(LpfrError::smartcard("Taxpayer information not available. Please export certificate first."));
  }
  if (auto ok = validate_tin(taxpayer->tin); !ok) {
    return tl::unexpected(ok.error());
  }
  if (auto ok = validate_uid(taxpayer->uid); !ok) {
    return tl::unexpected(ok.error());
  }
  if (taxpayer->organization.empty()) {
    return tl::unexpected(LpfrError::smartcard("Organization name cannot be empty"));
  }
  log->debug("Taxpayer information validated for audit package");

  const AuditRecord record = AuditRecord::of(request, result);
  log->debug("Audit data normalised (QR excluded)");
  const std::string plaintext = record.to_json();

  // The key is looked up under the taxpayer's UID, so after a change of card the reader is called
  // again unless that UID is already known.
  const auto key = cached_taxcore_public_key(taxpayer->uid, read_from_card);
  if (!key) {
    return tl::unexpected(key.error());
  }
  auto package = encrypt_audit_record(plaintext, *key);
  if (!package) {
    return package;
  }

  // The folder set arrives as a Result and is examined only here, so an identity, key or
  // encryption error is reported ahead of a folder error.
  if (!paths) {
    return tl::unexpected(paths.error());
  }
  const std::string name = audit_package_file_name(taxpayer->uid, result.total_counter);
  const auto data_file = paths->audit_data_dir / name;
  // The plaintext goes first. If the second write fails, this file stays behind and the caller
  // gets the error instead of the package.
  if (auto w = write_file_atomic(data_file, plaintext); !w) {
    return tl::unexpected(w.error());
  }
  log->debug("Raw audit data saved to {}", path_text(data_file));
  const auto package_file = paths->audit_packages_dir / name;
  if (auto w = write_file_atomic(package_file, package->to_json()); !w) {
    return tl::unexpected(w.error());
  }
  log->info("Encrypted audit package saved to {}", path_text(package_file));
  return package;
}

Result<AuditPackage> create_audit_package(const ProcessorState& state, Smartcard& sc, const InvoiceData& request,
                                          const InvoiceResult& result) {
  // The local copy keeps the identity alive for the whole call, as the other overload receives
  // only a pointer to it. The lambda may hold sc by reference because it is called before this
  // function returns.
  const auto taxpayer = sc.taxpayer_info();
  return create_audit_package(taxpayer ? &*taxpayer : nullptr, state.paths(sc.current_uid()), request, result,
                              [&sc] { return get_taxcore_public_key(sc); });
}

}  // namespace lpfr
