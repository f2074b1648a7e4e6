/*
 * Runs tables of TINs, UIDs and taxpayer records through the identity validators and compares the
 * exact error texts, then tries the UID comparison and the command filter built around it. The TIN
 * and UID tables share one helper, which takes the validator as a function pointer and treats a
 * null message as "accepted". Lengths in these rules are UTF-8 bytes, not letters, so several rows
 * use Cyrillic text to hold that apart from a character count. The tests share no changing state
 * and may run in any order.
 */
#include "utils/identity.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "models/taxpayer.hpp"

namespace lpfr {
namespace {

struct IdCase {
  std::string text;
  const char* error;  // the message; nullptr: accepted
};

// Works for a validator that takes a string_view and returns Result<void>. A refusal must have the
// kind SmartcardError and the bare message of the row, without the prefix that display() adds.
void check(Result<void> (*validate)(std::string_view), const std::vector<IdCase>& cases) {
  for (const auto& c : cases) {
    const auto got = validate(c.text);
    if (c.error == nullptr) {
      // The streamed part is evaluated only when the expectation fails, so error() is not called
      // on a result that holds a value.
      EXPECT_TRUE(got.has_value()) << '"' << c.text << "\": " << got.error().display();
      continue;
    }
    // A failed ASSERT returns from this helper only: the remaining rows of the table are skipped,
    // while the calling test goes on.
    ASSERT_FALSE(got.has_value()) << '"' << c.text << '"';
    EXPECT_EQ(got.error().kind(), LpfrError::Kind::SmartcardError);
    ASSERT_NE(got.error().message(), nullptr);
    EXPECT_EQ(*got.error().message(), c.error) << '"' << c.text << '"';
  }
}

// Ten Cyrillic letters, two UTF-8 bytes each.
const std::string kCyrillic10 = "АБВГДЂЕЖЗИ";

// The limits count bytes: the ten Cyrillic letters are 20 bytes and pass, and one more letter
// makes 22, the number the message gives. Length is checked before characters, so the rows for bad
// characters are all long enough to get that far; "1234." is exactly 5 bytes. Letters and numbers
// outside ASCII are accepted, but a byte that is not valid UTF-8 is refused and comes back
// unchanged in the message.
TEST(ValidateTin, FollowsTheLengthAndCharacterRules) {
  check(validate_tin, {
                          {"123456789", nullptr},
                          {"12345", nullptr},
                          {"12345678901234567890", nullptr},
                          {"", "TIN cannot be empty"},
                          {"1234", "TIN length invalid: 4 (expected 5-20 characters)"},
                          {"123456789012345678901", "TIN length invalid: 21 (expected 5-20 characters)"},
                          {kCyrillic10, nullptr},
                          {kCyrillic10 + "Ј", "TIN length invalid: 22 (expected 5-20 characters)"},
                          {"12345-678", "TIN contains invalid characters: 12345-678"},
                          {"12345 678", "TIN contains invalid characters: 12345 678"},
                          {" 12345678", "TIN contains invalid characters:  12345678"},
                          {"12345_678", "TIN contains invalid characters: 12345_678"},
                          {"1234.", "TIN contains invalid characters: 1234."},
                          {"\xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x93", nullptr},  // fullwidth digits 1 2 3 (Nd)
                          {"\xE2\x85\xAB\xE2\x85\xAB", nullptr},              // Roman numeral twelve (Nl), twice
                          {"\xC2\xBD\xC2\xBD\xC2\xBD", nullptr},              // one half (No), three times
                          {"12345\xFF", "TIN contains invalid characters: 12345\xFF"},
                          {"AbCdE", nullptr},
                      });
}

// Same rules as for the TIN but with a lower limit of 4 bytes: two Cyrillic letters just reach it,
// and one letter is reported as length 2. Path characters such as "/" and "." fall under the
// character rule.
TEST(ValidateUid, FollowsTheLengthAndCharacterRules) {
  check(validate_uid, {
                          {"AB12CD34", nullptr},
                          {"AB12", nullptr},
                          {"", "UID cannot be empty"},
                          {"AB1", "UID length invalid: 3 (expected 4-20 characters)"},
                          {"ABCDEFGHIJ0123456789X", "UID length invalid: 21 (expected 4-20 characters)"},
                          {"ЖЖ", nullptr},  // 4 bytes
                          {"Ж", "UID length invalid: 2 (expected 4-20 characters)"},
                          {"AB12-CD34", "UID contains invalid characters: AB12-CD34"},
                          {"AB12 CD34", "UID contains invalid characters: AB12 CD34"},
                          {"AB/12", "UID contains invalid characters: AB/12"},
                          {"..AB", "UID contains invalid characters: ..AB"},
                      });
}

TaxpayerInfo taxpayer(std::string tin, std::string uid, std::string organization) {
  TaxpayerInfo t;
  t.tin = std::move(tin);
  t.uid = std::move(uid);
  t.organization = std::move(organization);
  return t;
}

// The order is TIN, UID, organization. The row with "1234" and two empty fields has three faults
// and reports the TIN; "AB-1" is 4 bytes, so it passes the length rule and fails on the hyphen
// before the empty organization is looked at.
TEST(CheckTaxpayerForSigning, ReportsTheFirstFailure) {
  const std::vector<std::pair<TaxpayerInfo, const char*>> cases = {
      {taxpayer("123456789", "AB12CD34", "Shop d.o.o."), nullptr},
      {taxpayer("123456789", "AB12CD34", "   "), nullptr},  // blanks are not empty
      {taxpayer("1234", "", ""), "TIN length invalid: 4 (expected 5-20 characters)"},
      {taxpayer("123456789", "AB-1", ""), "UID contains invalid characters: AB-1"},
      {taxpayer("123456789", "AB12CD34", ""), "Organization name cannot be empty"},
  };
  for (const auto& [info, error] : cases) {
    const auto got = check_taxpayer_for_signing(info);
    if (error == nullptr) {
      EXPECT_TRUE(got.has_value()) << got.error().display();
    } else {
      ASSERT_FALSE(got.has_value()) << error;
      EXPECT_EQ(got.error().display(), std::string("Smartcard error: ") + error);
    }
  }
}

// The id takes no part in the matching. It tells apart commands whose UIDs differ only in case, so
// the test can see which ones stayed and in what order.
struct UidHolder {
  std::string uid;
  int id = 0;
  friend bool operator==(const UidHolder&, const UidHolder&) = default;
};

TEST(FilterCommandsForUid, KeepsTheCardsCommandsInOrderIgnoringAsciiCase) {
  std::vector<UidHolder> commands = {
      {"AB12CD34", 1}, {"ab12cd34", 2}, {"AB12CD3", 3}, {"AB12CD345", 4}, {"XY12CD34", 5}, {"Ab12Cd34", 6},
  };
  // Taken before the call: an equal pointer afterwards shows that the vector kept its buffer and
  // was not replaced by a new one.
  const auto* storage = commands.data();
  EXPECT_EQ(filter_commands_for_uid(commands, "AB12CD34"), 3U);
  EXPECT_EQ(commands, (std::vector<UidHolder>{{"AB12CD34", 1}, {"ab12cd34", 2}, {"Ab12Cd34", 6}}));
  EXPECT_EQ(commands.data(), storage) << "filtered in place";

  std::vector<UidHolder> none;
  EXPECT_EQ(filter_commands_for_uid(none, "AB12CD34"), 0U);
  EXPECT_TRUE(none.empty());
}

// '@' is 0x40 and '`' is 0x60, so they differ in the same single bit as 'A' and 'a'. A comparison
// that merely masks that bit would wrongly call them equal.
TEST(UidMatches, ComparesOnlyAsciiLettersWithoutCase) {
  EXPECT_TRUE(uid_matches("ab12", "AB12"));
  EXPECT_FALSE(uid_matches("ж123", "Ж123"));  // Cyrillic letters must match exactly
  EXPECT_TRUE(uid_matches("Ж123", "Ж123"));
  EXPECT_FALSE(uid_matches("AB12 ", "AB12"));
  EXPECT_FALSE(uid_matches("AB1@", "AB1`"));  // '@' and '`' are not letters
}

}  // namespace
}  // namespace lpfr
