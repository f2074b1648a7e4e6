/*
 * Makes, reads and uses the card's RSA key and certificate through OpenSSL. Keys and certificates
 * cross the interface only as DER bytes, so a function that takes one parses it again, works on
 * the OpenSSL object and frees it on return. Failures come back as text in a Result; random_bytes
 * instead ends the process. The functions share no state except OpenSSL's per-thread error queue,
 * which openssl_error reads and empties. make_certificate writes the identity that
 * certificate_identity can read back, so the extension numbers and subject fields of the two must
 * stay in step.
 */
#include "crypto.hpp"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace cardsim::crypto {

namespace {

// One deleter serves every Owned pointer: the overload is chosen by the pointer type, so a new
// OpenSSL type needs its own line here before Owned can hold it. Buffers that the i2d calls
// allocate are not covered and are freed by hand.
struct Free {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
  void operator()(BIGNUM* p) const { BN_free(p); }
  void operator()(X509* p) const { X509_free(p); }
  void operator()(BIO* p) const { BIO_free(p); }
  void operator()(ASN1_OBJECT* p) const { ASN1_OBJECT_free(p); }
  void operator()(ASN1_OCTET_STRING* p) const { ASN1_OCTET_STRING_free(p); }
  void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
  void operator()(EXTENDED_KEY_USAGE* p) const { EXTENDED_KEY_USAGE_free(p); }
};
template <typename T>
using Owned = std::unique_ptr<T, Free>;

// Takes the oldest queued error, usually the root cause, and drops the rest so that they cannot
// turn up in the message of a later, unrelated failure. With an empty queue the result is just the
// given text.
std::string openssl_error(std::string_view what) {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) {
    return std::string(what);
  }
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return fmt::format("{}: {}", what, buf);
}

Result<Owned<EVP_PKEY>> load_private(ByteView der) {
  // The d2i call moves the pointer it is given past what it parsed, so it gets a local copy.
  const unsigned char* p = der.data();
  EVP_PKEY* key = d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(der.size()));
  if (key == nullptr) {
    return tl::unexpected(openssl_error("cannot read the private key"));
  }
  return Owned<EVP_PKEY>(key);
}

Result<Owned<X509>> load_certificate(ByteView der) {
  const unsigned char* p = der.data();
  X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  // After a parse p stands behind the certificate, so this also rejects trailing data: a 900-byte
  // certificate in a 901-byte input leaves p one short of the end. In that case cert is set and
  // must be freed; X509_free accepts null for the other case.
  if (cert == nullptr || p != der.data() + der.size()) {
    X509_free(cert);
    return tl::unexpected(openssl_error("not one DER certificate"));
  }
  return Owned<X509>(cert);
}

Result<Bytes> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return tl::unexpected(fmt::format("cannot open {}", path));
  }
  // The extra parentheses around the first argument keep this from being parsed as a function
  // declaration. An empty file is no error here and gives empty data; the parsers of the callers
  // then refuse it.
  Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    return tl::unexpected(fmt::format("cannot read {}", path));
  }
  return data;
}

// Searches the whole file, not only its start, because PEM allows explanatory text before the
// first block.
bool looks_like_pem(const Bytes& data) {
  static constexpr std::string_view kMarker = "-----BEGIN";
  return std::search(data.begin(), data.end(), kMarker.begin(), kMarker.end()) != data.end();
}

Result<Bytes> bignum_field(const EVP_PKEY* key, const char* name, int width) {
  // Starting from null makes OpenSSL allocate the number, which is then ours to free.
  BIGNUM* raw = nullptr;
  if (EVP_PKEY_get_bn_param(key, name, &raw) != 1) {
    return tl::unexpected(openssl_error("not an RSA key"));
  }
  Owned<BIGNUM> bn(raw);
  Bytes out(static_cast<std::size_t>(width));
  // Pads with leading zeros to a fixed width, so the field offsets in the answer never shift: the
  // exponent 65537 in width 3 becomes 01 00 01. A number too large for the width gives -1 and so
  // an error.
  if (BN_bn2binpad(bn.get(), out.data(), width) != width) {
    return tl::unexpected(std::string("RSA key field does not fit"));
  }
  return out;
}

// The card accepts a DER string value as well as raw text in its TIN extension.
std::string extension_text(const ASN1_OCTET_STRING* value) {
  const unsigned char* data = ASN1_STRING_get0_data(value);
  const auto size = static_cast<std::size_t>(ASN1_STRING_length(value));
  // Unwraps only when a string tag (UTF8String, PrintableString, IA5String or OCTET STRING) is
  // followed by a short-form length that covers exactly the rest. The bytes 0C 03 41 42 43 have 3
  // + 2 == 5 and give "ABC"; the raw text "12345" starts with 0x31 and is returned whole.
  if (size >= 2 && (data[0] == 0x0C || data[0] == 0x13 || data[0] == 0x16 || data[0] == 0x04) &&
      data[1] < 0x80 && static_cast<std::size_t>(data[1]) + 2 == size) {
    return std::string(reinterpret_cast<const char*>(data) + 2, size - 2);
  }
  return std::string(reinterpret_cast<const char*>(data), size);
}

std::string oid_text(const ASN1_OBJECT* obj) {
  char buf[128];
  // The last argument forces dotted numbers even for objects OpenSSL has a name for, which the
  // prefix and equality tests in certificate_identity rely on. The return value is the full length
  // needed, so one that reaches the buffer size means truncated text, and the result is empty.
  const int n = OBJ_obj2txt(buf, sizeof buf, obj, 1);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf) {
    return {};
  }
  return std::string(buf, static_cast<std::size_t>(n));
}

Result<void> add_raw_extension(X509* cert, const char* oid, std::string_view value) {
  Owned<ASN1_OBJECT> obj(OBJ_txt2obj(oid, 1));
  Owned<ASN1_OCTET_STRING> octets(ASN1_OCTET_STRING_new());
  if (!obj || !octets ||
      ASN1_OCTET_STRING_set(octets.get(), reinterpret_cast<const unsigned char*>(value.data()),
                            static_cast<int>(value.size())) != 1) {
    return tl::unexpected(openssl_error("cannot build an extension"));
  }
  Owned<X509_EXTENSION> ext(X509_EXTENSION_create_by_OBJ(nullptr, obj.get(), 0, octets.get()));
  // X509_add_ext stores a copy, so ext stays ours and is freed on return; -1 appends it after the
  // existing extensions.
  if (!ext || X509_add_ext(cert, ext.get(), -1) != 1) {
    return tl::unexpected(openssl_error("cannot add an extension"));
  }
  return {};
}

Result<void> add_conf_extension(X509* cert, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The certificate is passed as both issuer and subject because it is self-signed.
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  Owned<X509_EXTENSION> ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str()));
  if (!ext || X509_add_ext(cert, ext.get(), -1) != 1) {
    return tl::unexpected(openssl_error("cannot add an extension"));
  }
  return {};
}

}  // namespace

Result<Bytes> generate_rsa_key() {
  Owned<EVP_PKEY> key(EVP_RSA_gen(2048));
  if (!key) {
    return tl::unexpected(openssl_error("RSA key generation failed"));
  }
  // A null out pointer makes the i2d call allocate the buffer, which must be released with
  // OpenSSL's own free functions.
  unsigned char* out = nullptr;
  const int len = i2d_PrivateKey(key.get(), &out);
  if (len <= 0) {
    return tl::unexpected(openssl_error("cannot encode the private key"));
  }
  Bytes der(out, out + len);
  // The buffer holds the private key, so it is wiped before being freed; the encoders of public
  // data use the plain OPENSSL_free.
  OPENSSL_clear_free(out, static_cast<std::size_t>(len));
  return der;
}

Result<Bytes> public_key_answer(ByteView private_der) {
  auto key = load_private(private_der);
  if (!key) {
    return tl::unexpected(key.error());
  }
  auto modulus = bignum_field(key->get(), OSSL_PKEY_PARAM_RSA_N, static_cast<int>(kRsaBytes));
  if (!modulus) {
    return modulus;
  }
  auto exponent = bignum_field(key->get(), OSSL_PKEY_PARAM_RSA_E, 3);
  if (!exponent) {
    return exponent;
  }
  // 256 modulus bytes followed by 3 exponent bytes give the 259 of kPublicKeyAnswerBytes.
  modulus->insert(modulus->end(), exponent->begin(), exponent->end());
  return modulus;
}

Result<Bytes> public_key_der(ByteView private_der) {
  auto key = load_private(private_der);
  if (!key) {
    return tl::unexpected(key.error());
  }
  unsigned char* out = nullptr;
  const int len = i2d_PUBKEY(key->get(), &out);
  if (len <= 0) {
    return tl::unexpected(openssl_error("cannot encode the public key"));
  }
  Bytes der(out, out + len);
  OPENSSL_free(out);
  return der;
}

Result<Bytes> sign_sha256(ByteView private_der, ByteView message) {
  auto key = load_private(private_der);
  if (!key) {
    return tl::unexpected(key.error());
  }
  Owned<EVP_MD_CTX> ctx(EVP_MD_CTX_new());
  std::size_t len = 0;
  // The first EVP_DigestSign has no output buffer and only reports the largest signature size; the
  // second one below signs. With no padding chosen, an RSA key signs with PKCS#1 v1.5.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key->get()) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &len, message.data(), message.size()) != 1) {
    return tl::unexpected(openssl_error("signing failed"));
  }
  Bytes sig(len);
  if (EVP_DigestSign(ctx.get(), sig.data(), &len, message.data(), message.size()) != 1) {
    return tl::unexpected(openssl_error("signing failed"));
  }
  sig.resize(len);
  return sig;
}

// Encrypts with the public half of the key, although the whole private key is passed in. The
// padding takes at least 11 bytes, so an RSA-2048 key accepts at most 256 - 11 = 245 bytes of
// plaintext; it is random, so equal plaintexts give different blocks.
Result<Bytes> encrypt_block(ByteView private_der, ByteView plaintext) {
  auto key = load_private(private_der);
  if (!key) {
    return tl::unexpected(key.error());
  }
  Owned<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new(key->get(), nullptr));
  std::size_t len = 0;
  if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
      EVP_PKEY_encrypt(ctx.get(), nullptr, &len, plaintext.data(), plaintext.size()) != 1) {
    return tl::unexpected(openssl_error("encryption failed"));
  }
  Bytes out(len);
  if (EVP_PKEY_encrypt(ctx.get(), out.data(), &len, plaintext.data(), plaintext.size()) != 1) {
    return tl::unexpected(openssl_error("encryption failed"));
  }
  out.resize(len);
  return out;
}

Result<Bytes> make_certificate(ByteView private_der, const Subject& subject) {
  auto key = load_private(private_der);
  if (!key) {
    return tl::unexpected(key.error());
  }
  Owned<X509> cert(X509_new());
  // The version field counts from zero: 2 means X.509 v3, which the extensions added below
  // require.
  if (!cert || X509_set_version(cert.get(), 2) != 1) {
    return tl::unexpected(openssl_error("cannot create a certificate"));
  }
  const Bytes serial = random_bytes(12);
  // The 12 bytes are read as an unsigned big-endian number, so the serial is never negative.
  Owned<BIGNUM> serial_bn(BN_bin2bn(serial.data(), static_cast<int>(serial.size()), nullptr));
  if (!serial_bn || BN_to_ASN1_INTEGER(serial_bn.get(), X509_get_serialNumber(cert.get())) == nullptr) {
    return tl::unexpected(openssl_error("cannot set the serial number"));
  }
  constexpr long kDay = 24L * 3600L;
  // Valid from one day ago, so a verifier whose clock runs up to a day behind still accepts it,
  // until 3650 days from now.
  if (X509_gmtime_adj(X509_getm_notBefore(cert.get()), -kDay) == nullptr ||
      X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3650L * kDay) == nullptr) {
    return tl::unexpected(openssl_error("cannot set the validity"));
  }
  // This points into the certificate, so entries added to name change the subject directly, and it
  // must not be freed.
  X509_NAME* name = X509_get_subject_name(cert.get());
  // The order here is the order of the entries in the subject. The uid goes into the subject's
  // serialNumber, where certificate_identity looks for it; it is unrelated to the certificate's
  // own serial number set above.
  const std::pair<int, const std::string*> fields[] = {
      {NID_countryName, &subject.country},
      {NID_stateOrProvinceName, &subject.state},
      {NID_localityName, &subject.locality},
      {NID_streetAddress, &subject.street},
      {NID_organizationName, &subject.organization},
      {NID_organizationalUnitName, &subject.organizational_unit},
      {NID_surname, &subject.surname},
      {NID_givenName, &subject.given_name},
      {NID_commonName, &subject.common_name},
      {NID_serialNumber, &subject.uid},
  };
  for (const auto& [nid, value] : fields) {
    if (value->empty()) {
      continue;
    }
    if (X509_NAME_add_entry_by_NID(name, nid, MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(value->data()),
                                   static_cast<int>(value->size()), -1, 0) != 1) {
      return tl::unexpected(openssl_error(fmt::format("cannot put '{}' into the subject", *value)));
    }
  }
  // The issuer is a copy of the name, so this has to come after the last subject entry for the two
  // to be equal.
  if (X509_set_issuer_name(cert.get(), name) != 1 || X509_set_pubkey(cert.get(), key->get()) != 1) {
    return tl::unexpected(openssl_error("cannot set issuer or key"));
  }
  // The kEkuOid purpose is what later leads certificate_identity to the TIN extension, so it has
  // to agree with kTinOid.
  for (const auto& [nid, value] : {std::pair<int, std::string>{NID_basic_constraints, "critical,CA:FALSE"},
                                   {NID_key_usage, "critical,digitalSignature,keyEncipherment"},
                                   {NID_ext_key_usage, fmt::format("clientAuth,{}", kEkuOid)}}) {
    if (auto ok = add_conf_extension(cert.get(), nid, value); !ok) {
      return tl::unexpected(ok.error());
    }
  }
  // Plain text values, not DER strings: the fiscal processor reads these extensions as raw text.
  if (!subject.tin.empty()) {
    if (auto ok = add_raw_extension(cert.get(), kTinOid, subject.tin); !ok) {
      return tl::unexpected(ok.error());
    }
  }
  if (!subject.api_url.empty()) {
    if (auto ok = add_raw_extension(cert.get(), kApiUrlOid, subject.api_url); !ok) {
      return tl::unexpected(ok.error());
    }
  }
  // The signature covers everything set above, so signing comes last. On success X509_sign returns
  // the signature length rather than 1, hence the test against zero.
  if (X509_sign(cert.get(), key->get(), EVP_sha256()) <= 0) {
    return tl::unexpected(openssl_error("cannot sign the certificate"));
  }
  unsigned char* out = nullptr;
  const int len = i2d_X509(cert.get(), &out);
  if (len <= 0) {
    return tl::unexpected(openssl_error("cannot encode the certificate"));
  }
  Bytes der(out, out + len);
  OPENSSL_free(out);
  return der;
}

Result<Bytes> read_certificate_file(const std::string& path) {
  auto data = read_file(path);
  if (!data) {
    return data;
  }
  // A DER file is parsed only as a check and its own bytes are returned; a PEM file is decoded and
  // encoded again below.
  if (!looks_like_pem(*data)) {
    if (auto cert = load_certificate(*data); !cert) {
      return tl::unexpected(fmt::format("{}: {}", path, cert.error()));
    }
    return data;
  }
  Owned<BIO> bio(BIO_new_mem_buf(data->data(), static_cast<int>(data->size())));
  // Reads the first certificate in the file; any that follow, such as a chain, are ignored.
  Owned<X509> cert(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
  if (!cert) {
    return tl::unexpected(openssl_error(fmt::format("{}: no PEM certificate", path)));
  }
  unsigned char* out = nullptr;
  const int len = i2d_X509(cert.get(), &out);
  if (len <= 0) {
    return tl::unexpected(openssl_error("cannot encode the certificate"));
  }
  Bytes der(out, out + len);
  OPENSSL_free(out);
  return der;
}

Result<Bytes> read_private_key_file(const std::string& path) {
  auto data = read_file(path);
  if (!data) {
    return data;
  }
  Owned<EVP_PKEY> key;
  if (looks_like_pem(*data)) {
    Owned<BIO> bio(BIO_new_mem_buf(data->data(), static_cast<int>(data->size())));
    key.reset(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
  } else {
    const unsigned char* p = data->data();
    key.reset(d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(data->size())));
  }
  // The key is parsed by now and the BIO that read from this buffer is gone, so the file's bytes
  // are wiped here, ahead of every return below.
  OPENSSL_cleanse(data->data(), data->size());
  if (!key) {
    return tl::unexpected(openssl_error(fmt::format("{}: no private key", path)));
  }
  // Other sizes would not fit the fixed 256-byte modulus that public_key_answer produces.
  if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA || EVP_PKEY_get_bits(key.get()) != 2048) {
    return tl::unexpected(fmt::format("{}: the card needs an RSA-2048 key", path));
  }
  unsigned char* out = nullptr;
  const int len = i2d_PrivateKey(key.get(), &out);
  if (len <= 0) {
    return tl::unexpected(openssl_error("cannot encode the private key"));
  }
  Bytes der(out, out + len);
  OPENSSL_clear_free(out, static_cast<std::size_t>(len));
  return der;
}

Result<void> check_key_matches(ByteView certificate_der, ByteView private_der) {
  auto cert = load_certificate(certificate_der);
  if (!cert) {
    return tl::unexpected(cert.error());
  }
  auto key = load_private(private_der);
  if (!key) {
    return tl::unexpected(key.error());
  }
  // Compares the public parts of the two. A mismatch leaves entries in the error queue, which are
  // cleared because this message does not go through openssl_error.
  if (X509_check_private_key(cert->get(), key->get()) != 1) {
    ERR_clear_error();
    return tl::unexpected(std::string("the key does not belong to the certificate"));
  }
  return {};
}

Result<CertificateIdentity> certificate_identity(ByteView certificate_der) {
  auto cert = load_certificate(certificate_der);
  if (!cert) {
    return tl::unexpected(cert.error());
  }
  CertificateIdentity id;
  const X509_NAME* name = X509_get_subject_name(cert->get());
  // The search resumes after index i, starting from -1, and each hit overwrites the one before, so
  // the last serialNumber wins.
  for (int i = X509_NAME_get_index_by_NID(name, NID_serialNumber, -1); i >= 0;
       i = X509_NAME_get_index_by_NID(name, NID_serialNumber, i)) {
    const ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, i));
    id.uid.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                  static_cast<std::size_t>(ASN1_STRING_length(value)));
  }
  // The TIN extension is named by the first TaxCore purpose a.b.x.y of the extended key usage: a.b.6.
  Owned<EXTENDED_KEY_USAGE> eku(
      static_cast<EXTENDED_KEY_USAGE*>(X509_get_ext_d2i(cert->get(), NID_ext_key_usage, nullptr, nullptr)));
  static constexpr std::string_view kPrefix = "1.3.6.1.4.1.49952.";
  std::string tin_oid;
  for (int i = 0; eku && i < sk_ASN1_OBJECT_num(eku.get()); ++i) {
    const std::string oid = oid_text(sk_ASN1_OBJECT_value(eku.get(), i));
    // Tests whether the text starts with the prefix; other purposes such as clientAuth are passed
    // over.
    if (oid.rfind(kPrefix, 0) != 0) {
      continue;
    }
    std::vector<std::string> parts;
    std::size_t start = kPrefix.size();
    while (start <= oid.size()) {
      const std::size_t dot = oid.find('.', start);
      parts.push_back(oid.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
      if (dot == std::string::npos) {
        break;
      }
      start = dot + 1;
    }
    if (parts.size() >= 4) {
      // For 1.3.6.1.4.1.49952.5.8.1.1 the parts after the prefix are 5, 8, 1, 1; the fourth and
      // third from the end are 5 and 8, which gives 1.3.6.1.4.1.49952.5.8.6, the value of kTinOid.
      tin_oid = fmt::format("{}{}.{}.6", kPrefix, parts[parts.size() - 4], parts[parts.size() - 3]);
    }
    // Only the first purpose under the prefix counts, even when it has too few parts; tin_oid then
    // stays empty and so does the TIN.
    break;
  }
  // The test for an empty tin_oid matters: oid_text also returns an empty text for an identifier
  // it cannot print, and the two would compare equal.
  for (int i = 0; !tin_oid.empty() && i < X509_get_ext_count(cert->get()); ++i) {
    X509_EXTENSION* ext = X509_get_ext(cert->get(), i);
    if (oid_text(X509_EXTENSION_get_object(ext)) == tin_oid) {
      id.tin = extension_text(X509_EXTENSION_get_data(ext));
    }
  }
  return id;
}

Bytes sha256(ByteView data) {
  Bytes out(32);
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sha256(), nullptr);
  out.resize(len);
  return out;
}

// Callers get no error to check, since a failure ends the process.
Bytes random_bytes(std::size_t count) {
  Bytes out(count);
  if (RAND_bytes(out.data(), static_cast<int>(count)) != 1) {
    // Only an unseeded generator fails; the card then refuses to start rather than use weak salt.
    std::fprintf(stderr, "card-sim: the random generator failed\n");
    std::abort();
  }
  return out;
}

}  // namespace cardsim::crypto
