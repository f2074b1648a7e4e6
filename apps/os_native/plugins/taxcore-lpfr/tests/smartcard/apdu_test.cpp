// The APDU values: a command's encoding as sent, and the one judgement of a card's status word.
#include "smartcard/apdu.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace lpfr::apdu {
namespace {

TEST(ApduResponse, StatusWordJudgement) {
  struct Case {
    std::string answer;
    bool ok;
    std::string status;
    std::string data;
  };
  const std::vector<Case> cases = {
      {"9000", true, "9000", ""},
      {"01029000", true, "9000", "0102"},
      {"6a88", false, "6a88", ""},
      {"0102630c", false, "630c", "0102"},
      {"9001", false, "9001", ""},
      {"0090", false, "0090", ""},
      {"90009001", false, "9001", "9000"},  // 9000 in the data is not the status word
      {"900", false, "900", ""},            // shorter than the two status bytes
      {"90", false, "90", ""},
      {"", false, "", ""},
  };
  for (const auto& c : cases) {
    const Response r(c.answer);
    EXPECT_EQ(r.ok(), c.ok) << c.answer;
    EXPECT_EQ(r.status_is(0x9000), c.ok) << c.answer;
    EXPECT_EQ(r.status_text(), c.status) << c.answer;
    EXPECT_EQ(r.data_text(), c.data) << c.answer;
  }
  EXPECT_TRUE(Response("6a88").status_is(0x6A88));
  EXPECT_FALSE(Response("a88").status_is(0x0A88));
}

TEST(ApduCommand, EncodingAsSent) {
  struct Case {
    Command command;
    std::string hex;
  };
  const std::vector<std::uint8_t> four{0x31, 0x32, 0x33, 0x34};
  const std::vector<std::uint8_t> big(260, 0xAB);
  std::string big_hex;
  for (std::size_t i = 0; i < big.size(); ++i) {
    big_hex += "ab";
  }
  const std::vector<Case> cases = {
      // Le 256 short (case 2S): Get Version.
      {{0x88, 0x08, 0x04, 0x00, {}, 256, LengthForm::Short}, "8808040000"},
      // Le 65536 extended without data (case 2E): Export Certificate.
      {{0x88, 0x04, 0x04, 0x00, {}, 65536, LengthForm::Extended}, "88040400000000"},
      {{0x88, 0x21, 0x01, 0x02, {}, 65536, LengthForm::Extended}, "88210102000000"},
      // Short Lc and data, no Le (case 3S).
      {{0x88, 0x11, 0x00, 0x00, four, std::nullopt, LengthForm::Short}, "881100000431323334"},
      // Extended Lc and data, no Le (case 3E): End Audit with a 260-byte proof.
      {{0x88, 0x20, 0x01, 0x02, big, std::nullopt, LengthForm::Extended}, "88200102000104" + big_hex},
      // Both lengths: short, and extended (Le two bytes after the extended Lc).
      {{0x00, 0xA4, 0x04, 0x00, four, 256, LengthForm::Short}, "00a40400043132333400"},
      {{0x00, 0xB0, 0x00, 0x00, four, 0x0102, LengthForm::Extended}, "00b00000000004313233340102"},
      // Header only (case 1).
      {{0x80, 0xCA, 0x9F, 0x7F, {}, std::nullopt, LengthForm::Short}, "80ca9f7f"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.command.hex(), c.hex);
  }
}

}  // namespace
}  // namespace lpfr::apdu
