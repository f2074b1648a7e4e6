// The test-only proof-of-audit scheme that the simulated card and the TaxCore double share. A real
// TaxCore signs its proofs; here the proof for an audit request (ARP) is an expansion of
// HMAC-SHA256 under a test secret both programs are given:
//   block i (i = 0..7) = HMAC-SHA256(secret, byte i || "TORVIK-POA" || ARP), concatenated: 256 bytes;
//   the 260-byte form appends the CRC-32 of those 256 bytes, big-endian.
#pragma once

#include <string>
#include <string_view>

#include "bytes.hpp"

namespace cardsim {

// Used when neither --poa-secret nor TORVIK_TEST_POA_SECRET gives one; the double has the same.
inline constexpr std::string_view kDefaultPoaSecret = "torvik-test-poa-secret";

Bytes proof_of_audit(std::string_view secret, ByteView arp, bool with_crc);

}  // namespace cardsim
