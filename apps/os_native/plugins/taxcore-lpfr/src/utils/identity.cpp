/*
 * Validates the TIN and UID texts and compares UIDs. Both validators share one check that differs
 * only in its IdRule, and it reports the first rule broken: empty, byte length, then characters.
 * ICU decodes the UTF-8 and classifies each character, while the comparison folds ASCII letters
 * only.
 */
#include "utils/identity.hpp"

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace lpfr {
namespace {

// A letter or number in the Unicode sense: the Alphabetic property, or a number category (Nd, Nl, No).
bool is_alphanumeric(UChar32 c) {
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) {
    return true;
  }
  // Digits such as 7 and fractions such as ½ lack the Alphabetic property, so the category decides
  // for them.
  const auto type = static_cast<UCharCategory>(u_charType(c));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// An ill-formed UTF-8 sequence counts as an invalid character.
bool all_alphanumeric(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  // The cast cannot overflow, as check has already limited the length to the rule's maximum.
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  while (i < length) {
    UChar32 c = 0;
    // Moves i past the whole sequence and makes c negative if it is ill-formed. For č, the bytes
    // C4 8D, i goes from 0 to 2.
    U8_NEXT(bytes, i, length, c);
    if (c < 0 || !is_alphanumeric(c)) {
      return false;
    }
  }
  return true;
}

struct IdRule {
  std::string_view name;  // "TIN" or "UID"
  std::size_t min_bytes;
  std::size_t max_bytes;
};

Result<void> check(const IdRule& rule, std::string_view text) {
  if (text.empty()) {
    return tl::unexpected(LpfrError::smartcard(fmt::format("{} cannot be empty", rule.name)));
  }
  // Sizes are bytes, though the message says characters: ČĆŽ is three characters but 6 bytes, and
  // so passes a minimum of 5.
  if (text.size() < rule.min_bytes || text.size() > rule.max_bytes) {
    return tl::unexpected(LpfrError::smartcard(fmt::format("{} length invalid: {} (expected {}-{} characters)",
                                                           rule.name, text.size(), rule.min_bytes, rule.max_bytes)));
  }
  if (!all_alphanumeric(text)) {
    return tl::unexpected(LpfrError::smartcard(fmt::format("{} contains invalid characters: {}", rule.name, text)));
  }
  return {};
}

// Written out instead of using tolower, whose result depends on the locale.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

Result<void> validate_tin(std::string_view tin) { return check({"TIN", 5, 20}, tin); }

Result<void> validate_uid(std::string_view uid) { return check({"UID", 4, 20}, uid); }

bool uid_matches(std::string_view command_uid, std::string_view card_uid) {
  // Also keeps the loop below from indexing past the shorter text.
  if (command_uid.size() != card_uid.size()) {
    return false;
  }
  for (std::size_t i = 0; i < card_uid.size(); ++i) {
    if (ascii_lower(command_uid[i]) != ascii_lower(card_uid[i])) {
      return false;
    }
  }
  return true;
}

}  // namespace lpfr
