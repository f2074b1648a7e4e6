// The receipt text table: every word printed into a signed invoice, in "en" and "sr-Cyrl-RS", keyed by
// a snake_case name, and the one process-wide current language that printing follows. The table is
// built on first lookup and never changes; the language can be replaced by any thread at any time.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lpfr {

inline constexpr std::string_view kLanguageEnglish = "en";
inline constexpr std::string_view kLanguageSerbianCyrillic = "sr-Cyrl-RS";

// The tag now in force ("en" until someone sets another). Reads and replacements are atomic: a reader
// sees the old or the new tag, whole.
[[nodiscard]] std::string current_language();
// Accepts any tag; a tag the table lacks makes every lookup fall back to the bare key.
void set_current_language(std::string_view tag);

// The text of `key` under `tag`, else under the tag cut at its last "-" with trailing one-character
// subtags removed, and so on while a "-" remains: en-US finds "en", sr-Latn-RS tries sr-Latn and sr
// and finds nothing. No default language.
[[nodiscard]] std::optional<std::string> translate(std::string_view tag, std::string_view key);

// The text of `key` in the current language, or the key itself when no language tried holds it.
[[nodiscard]] std::string receipt_text(std::string_view key);

// The table's languages and, for one of them, its keys in byte order (for checks of the table).
[[nodiscard]] std::vector<std::string> text_table_languages();
[[nodiscard]] std::vector<std::string> text_table_keys(std::string_view tag);

}  // namespace lpfr
