/*
 * Expands a secret and a request into a fixed-length proof by hashing eight inputs that differ
 * only in their first byte, so equal arguments give equal proofs.
 */
#include "poa.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cstddef>

namespace cardsim {

Bytes proof_of_audit(std::string_view secret, ByteView arp, bool with_crc) {
  constexpr std::string_view kLabel = "TORVIK-POA";
  Bytes proof;
  for (std::uint8_t i = 0; i < 8; ++i) {
    Bytes input(1 + kLabel.size() + arp.size());
    input[0] = i;
    std::copy(kLabel.begin(), kLabel.end(), input.begin() + 1);
    std::copy(arp.begin(), arp.end(), input.begin() + 1 + static_cast<std::ptrdiff_t>(kLabel.size()));
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()), input.data(), input.size(), mac, &len);
    proof.insert(proof.end(), mac, mac + len);
  }
  if (with_crc) {
    // The checksum is computed before the append, so it covers the 256 bytes and not itself.
    append_be(proof, crc32(proof), 4);
  }
  return proof;
}

}  // namespace cardsim
