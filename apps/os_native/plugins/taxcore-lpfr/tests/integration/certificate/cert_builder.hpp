// Builds test certificates with OpenSSL's writing side: subject attributes with a chosen string type
// and raw bytes, extensions whose value bytes are given byte for byte, and an extended key usage list.
// The reader under test uses none of this.
#pragma once

#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace lpfr::testing {

struct SubjectAttribute {
  std::string oid;  // dotted
  int type;         // V_ASN1_UTF8STRING, V_ASN1_PRINTABLESTRING, V_ASN1_BMPSTRING ...
  std::string bytes;
};

struct RawExtension {
  std::string oid;
  std::vector<std::uint8_t> value;  // the extnValue content, exactly
};

struct CertSpec {
  std::vector<SubjectAttribute> subject;
  std::vector<std::string> key_purposes;  // extended key usage, in order; none: no such extension
  std::vector<RawExtension> extensions;   // after the extended key usage, in order
};

inline std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

inline std::vector<std::uint8_t> concat(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// DER of the certificate, self-signed with a P-256 key; empty when OpenSSL refused something.
inline std::vector<std::uint8_t> build_certificate(const CertSpec& spec) {
  static EVP_PKEY* key = EVP_EC_gen("P-256");
  std::unique_ptr<X509, decltype(&X509_free)> x(X509_new(), X509_free);
  X509_set_version(x.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x.get()), 7);
  X509_gmtime_adj(X509_getm_notBefore(x.get()), 0);
  X509_gmtime_adj(X509_getm_notAfter(x.get()), 3600);
  X509_set_pubkey(x.get(), key);
  X509_NAME* name = X509_get_subject_name(x.get());
  for (const auto& a : spec.subject) {
    ASN1_OBJECT* obj = OBJ_txt2obj(a.oid.c_str(), 1);
    X509_NAME_add_entry_by_OBJ(name, obj, a.type, reinterpret_cast<const unsigned char*>(a.bytes.data()),
                               static_cast<int>(a.bytes.size()), -1, 0);
    ASN1_OBJECT_free(obj);
  }
  X509_NAME* issuer = X509_NAME_new();
  X509_NAME_add_entry_by_txt(issuer, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Test"), -1, -1, 0);
  X509_set_issuer_name(x.get(), issuer);
  X509_NAME_free(issuer);
  if (!spec.key_purposes.empty()) {
    EXTENDED_KEY_USAGE* eku = sk_ASN1_OBJECT_new_null();
    for (const auto& p : spec.key_purposes) {
      sk_ASN1_OBJECT_push(eku, OBJ_txt2obj(p.c_str(), 1));
    }
    X509_add1_ext_i2d(x.get(), NID_ext_key_usage, eku, 0, X509V3_ADD_APPEND);
    sk_ASN1_OBJECT_pop_free(eku, ASN1_OBJECT_free);
  }
  for (const auto& e : spec.extensions) {
    ASN1_OBJECT* obj = OBJ_txt2obj(e.oid.c_str(), 1);
    ASN1_OCTET_STRING* value = ASN1_OCTET_STRING_new();
    ASN1_OCTET_STRING_set(value, e.value.data(), static_cast<int>(e.value.size()));
    X509_EXTENSION* ext = X509_EXTENSION_create_by_OBJ(nullptr, obj, 0, value);
    X509_add_ext(x.get(), ext, -1);
    X509_EXTENSION_free(ext);
    ASN1_OCTET_STRING_free(value);
    ASN1_OBJECT_free(obj);
  }
  if (X509_sign(x.get(), key, EVP_sha256()) == 0) {
    return {};
  }
  unsigned char* der = nullptr;
  const int n = i2d_X509(x.get(), &der);
  if (n <= 0) {
    return {};
  }
  std::vector<std::uint8_t> out(der, der + n);
  OPENSSL_free(der);
  return out;
}

}  // namespace lpfr::testing
