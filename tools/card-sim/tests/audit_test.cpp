// Start Audit, End Audit with the test proof of audit, and the directives, on the card model alone.
// The expected proof is computed here from the scheme's text with OpenSSL, not by the simulator.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <string>

#include "apdu.hpp"
#include "bytes.hpp"
#include "card.hpp"
#include "state.hpp"

namespace cardsim {
namespace {

const CardState& factory() {
  static const CardState state = [] {
    auto s = factory_state();
    EXPECT_TRUE(s.has_value());
    return s.value_or(CardState{});
  }();
  return state;
}

// byte i || "TORVIK-POA" || ARP under HMAC-SHA256, i = 0..7, then the optional CRC-32 (big-endian).
Bytes expected_proof(const std::string& secret, const Bytes& arp, bool crc) {
  Bytes out;
  for (int i = 0; i < 8; ++i) {
    std::string input(1, static_cast<char>(i));
    input += "TORVIK-POA";
    input.append(arp.begin(), arp.end());
    unsigned char mac[32];
    unsigned int len = 0;
    HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
         reinterpret_cast<const unsigned char*>(input.data()), input.size(), mac, &len);
    out.insert(out.end(), mac, mac + len);
  }
  if (crc) {
    const std::uint32_t c = crc32(out);
    out.insert(out.end(), {static_cast<std::uint8_t>(c >> 24), static_cast<std::uint8_t>(c >> 16),
                           static_cast<std::uint8_t>(c >> 8), static_cast<std::uint8_t>(c)});
  }
  return out;
}

class AuditCommands : public ::testing::Test {
 protected:
  AuditCommands() : card_(prepared(), [](const CardState&) -> Card::Status { return {}; }) {
    card_.power(PowerEvent::On);
    EXPECT_EQ(send("00A4040010A000000748464A492D546178436F726500"), "9000");
  }

  static CardState prepared() {
    CardState s = factory();
    s.sum = 1234567;
    s.limit = 0;
    s.subject.uid = "TVKSIM01";
    return s;
  }

  std::string send(const std::string& hex) {
    const auto bytes = from_hex(hex);
    EXPECT_TRUE(bytes.has_value()) << hex;
    return to_hex(card_.transmit(bytes.value_or(Bytes{})));
  }

  // The 260-byte request of a plain Start Audit.
  Bytes start() {
    const std::string answer = send("88210400000000");
    EXPECT_EQ(answer.size(), (260 + 2) * 2U);
    EXPECT_TRUE(answer.ends_with("9000"));
    return from_hex(answer.substr(0, 520)).value_or(Bytes{});
  }

  std::string sum() { return send("8814040000").substr(0, 14); }

  Card card_;
};

TEST_F(AuditCommands, ProofForTheLatestRequestResetsTheSumOnce) {
  const Bytes arp = start();
  // UID right-aligned in 20 bytes opens the request.
  EXPECT_EQ(to_hex(ByteView(arp.data(), 20)), "00000000000000000000000054564B53494D3031");
  const std::string proof = to_hex(expected_proof("torvik-test-poa-secret", arp, false));
  EXPECT_EQ(send("88200400000100" + proof), "9000");
  EXPECT_EQ(sum(), "00000000000000");
  EXPECT_EQ(send("88200400000100" + proof), "6985");  // the request is used up
}

TEST_F(AuditCommands, CrcFormAndAnotherSecret) {
  card_.set_poa_secret("other");
  const std::string crc = send("88210102000000");
  ASSERT_EQ(crc.size(), (264 + 2) * 2U);
  const Bytes arp = from_hex(crc.substr(0, 520)).value_or(Bytes{});
  EXPECT_EQ(send("88200102000104" + to_hex(expected_proof("torvik-test-poa-secret", arp, true))), "6985");
  EXPECT_EQ(sum(), "0000000012D687");
  EXPECT_EQ(send("88200102000104" + to_hex(expected_proof("other", arp, true))), "9000");
  EXPECT_EQ(sum(), "00000000000000");
}

TEST_F(AuditCommands, RefusedProofs) {
  EXPECT_EQ(send("88200400000100" + std::string(512, 'A')), "6985");  // no request yet
  const Bytes arp = start();
  Bytes wrong = expected_proof("torvik-test-poa-secret", arp, false);
  wrong[100] ^= 1;
  EXPECT_EQ(send("88200400000100" + to_hex(wrong)), "6985");
  EXPECT_EQ(send("88200400000104" + to_hex(expected_proof("torvik-test-poa-secret", arp, true))), "6700");
  EXPECT_EQ(sum(), "0000000012D687");
}

TEST_F(AuditCommands, Directives) {
  const std::string block(1024, '5');  // 512 bytes of 0x55
  EXPECT_EQ(send("88400400000200" + block), "9000");
  // CRC-32 of 512 bytes 0x55, computed with the check value of "123456789" as the reference.
  ASSERT_EQ(crc32(Bytes{'1', '2', '3', '4', '5', '6', '7', '8', '9'}), 0xCBF43926u);
  const Bytes body(512, 0x55);
  const std::uint32_t c = crc32(body);
  const std::string crc_hex = to_hex(Bytes{static_cast<std::uint8_t>(c >> 24), static_cast<std::uint8_t>(c >> 16),
                                           static_cast<std::uint8_t>(c >> 8), static_cast<std::uint8_t>(c)});
  EXPECT_EQ(send("88400102000204" + block + crc_hex), "9000");
  EXPECT_EQ(send("88400102000204" + block + "00000000"), "6A80");
  EXPECT_EQ(send("88400400000064" + std::string(200, '0')), "6700");
  EXPECT_NE(card_.status_text().find("directives=2"), std::string::npos) << card_.status_text();
}

}  // namespace
}  // namespace cardsim
