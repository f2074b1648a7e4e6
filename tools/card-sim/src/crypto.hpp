// The card's cryptography over OpenSSL: RSA-2048 keys, signatures, the internal-data blocks and the
// card certificate. Keys travel as DER bytes so the state file can hold them as hexadecimal text.
#pragma once

#include <string>

#include <tl/expected.hpp>

#include "bytes.hpp"

namespace cardsim::crypto {

template <typename T>
using Result = tl::expected<T, std::string>;

inline constexpr std::size_t kRsaBytes = 256;
inline constexpr std::size_t kPublicKeyAnswerBytes = 259;  // modulus 256 + exponent 3

// What the generated certificate says about the taxpayer; empty texts are left out of the subject.
struct Subject {
  std::string uid;
  std::string tin;
  std::string api_url;
  std::string common_name;
  std::string given_name;
  std::string surname;
  std::string organizational_unit;
  std::string organization;
  std::string street;
  std::string locality;
  std::string state;
  std::string country;
};

// What a certificate given from outside tells the card about its own identity.
struct CertificateIdentity {
  std::string uid;  // last subject serialNumber, empty when absent
  std::string tin;  // value of the TIN extension named through the extended key usage, empty when absent
};

Result<Bytes> generate_rsa_key();                        // private key, DER
Result<Bytes> public_key_answer(ByteView private_der);   // modulus (256, BE) then exponent (3, BE)
Result<Bytes> public_key_der(ByteView private_der);      // SubjectPublicKeyInfo, DER
Result<Bytes> sign_sha256(ByteView private_der, ByteView message);      // PKCS#1 v1.5, 256 bytes
Result<Bytes> encrypt_block(ByteView private_der, ByteView plaintext);  // PKCS#1 v1.5 with the public half
Result<Bytes> make_certificate(ByteView private_der, const Subject& subject);  // self-signed, DER

Result<Bytes> read_certificate_file(const std::string& path);  // PEM or DER file, DER out
Result<Bytes> read_private_key_file(const std::string& path);  // PEM or DER file, DER out
Result<void> check_key_matches(ByteView certificate_der, ByteView private_der);
Result<CertificateIdentity> certificate_identity(ByteView certificate_der);

Bytes sha256(ByteView data);
Bytes random_bytes(std::size_t count);

// The extended key usage purpose of the generated certificate and the two extensions it names.
inline constexpr const char* kEkuOid = "1.3.6.1.4.1.49952.5.8.1.1";
inline constexpr const char* kTinOid = "1.3.6.1.4.1.49952.5.8.6";
inline constexpr const char* kApiUrlOid = "1.3.6.1.4.1.49952.5.8.5";

}  // namespace cardsim::crypto
