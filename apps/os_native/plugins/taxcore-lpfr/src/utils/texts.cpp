/*
 * Holds the receipt wording as one compile-time list and turns it into a map of languages, each
 * with its own map from key to text. Printing code enters through `receipt_text`, which takes a
 * copy of the current tag, lets `translate` shorten that tag until a language holds the key, and
 * otherwise hands back the key. The maps are not changed after they are built, so lookups take no
 * lock; only the current tag is replaced at run time, and a mutex guards it.
 */
#include "utils/texts.hpp"

#include <array>
#include <functional>
#include <map>
#include <mutex>
#include <utility>

namespace lpfr {
namespace {

// One row of the list, with both languages side by side so that a key cannot be added for one
// alone. The array size below must grow with the rows: too many do not compile, while too few
// leave empty rows that would enter the maps under an empty key.
struct Entry {
  std::string_view key;
  std::string_view en;
  std::string_view sr;
};

// In key byte order. Every Serbian letter is a Cyrillic code point, the one-letter counter
// extensions included.
constexpr std::array<Entry, 49> kEntries = {{
    {"advance", "ADVANCE", "АВАНС"},
    {"buyer_cost_centre", "Buyer optional field", "Опционо поље купца"},
    {"buyer_signature", "Buyer signature", "Потпис купца"},
    {"buyer_tin", "Buyer", "ИД купца"},
    {"card", "Card", "Платна картица"},
    {"cash", "Cash", "Готовина"},
    {"cashier_tin", "Cashier", "Касир"},
    {"change_due", "Change", "Повраћај"},
    {"check", "Check", "Чек"},
    {"copy", "COPY", "КОПИЈА"},
    {"end_of_fiscal_invoice", "END OF FISCAL INVOICE", "КРАЈ ФИСКАЛНОГ РАЧУНА"},
    {"fiscal_invoice", "FISCAL INVOICE", "ФИСКАЛНИ РАЧУН"},
    {"invoice_ext_advance", "A", "А"},
    {"invoice_ext_copy", "C", "К"},
    {"invoice_ext_normal", "N", "П"},
    {"invoice_ext_proforma", "P", "Р"},
    {"invoice_ext_refund", "R", "Р"},
    {"invoice_ext_sale", "S", "П"},
    {"invoice_ext_training", "T", "О"},
    {"items", "Items", "Артикли"},
    {"mobile_money", "Mobile Money", "Инстант плаћање"},
    {"name", "Name", "Назив"},
    {"normal", "NORMAL", "ПРОМЕТ"},
    {"not_fiscal_invoice", "THIS IS NOT A FISCAL INVOICE", "ОВО НИЈЕ ФИСКАЛНИ РАЧУН"},
    {"other", "Other", "Друго безготовинско плаћање"},
    {"payment_method", "Payment Method", "Начин плаћања"},
    {"pos_number", "POS Number", "ЕСИР број"},
    {"pos_time", "POS Time", "ЕСИР време"},
    {"price", "Price", "Цена"},
    {"proforma", "PROFORMA", "ПРЕДРАЧУН"},
    {"qty", "Qty", "Кол."},
    {"ref_dt", "Ref DT", "Реф. време"},
    {"ref_no", "Ref No", "Реф. број"},
    {"refund", "REFUND", "РЕФУНДАЦИЈА"},
    {"sale", "SALE", "ПРОДАЈА"},
    {"sdc_counter", "Invoice Counter", "Бројач рачуна"},
    {"sdc_invoice_no", "SDC Invoice No", "ПФР број рачуна"},
    {"sdc_time", "SDC Time", "ПФР време"},
    {"tax_label", "Label", "Ознака"},
    {"tax_name", "Name", "Име"},
    {"tax_rate", "Rate", "Стопа"},
    {"tax_subtotal", "Tax", "Порез"},
    {"total", "Total", "Укупно"},
    {"total_purchase", "Total Purchase", "Укупан износ"},
    {"total_refunded", "Total Refunded", "Укупна рефундација"},
    {"total_tax", "Total Tax", "Укупан износ пореза"},
    {"training", "TRAINING", "ОБУКА"},
    {"voucher", "Voucher", "Ваучер"},
    {"wire_transfer", "Wire Transfer", "Пренос на рачун"},
}};

using Texts = std::map<std::string, std::string, std::less<>>;
using Table = std::map<std::string, Texts, std::less<>>;

// Built once, on the first lookup; a concurrent first lookup waits for the build.
const Table& table() {
  static const Table instance = [] {
    Table t;
    Texts& en = t[std::string(kLanguageEnglish)];
    for (const Entry& e : kEntries) {
      // `emplace` keeps the first text if a key is listed twice.
      en.emplace(e.key, e.en);
    }
    Texts& sr = t[std::string(kLanguageSerbianCyrillic)];
    for (const Entry& e : kEntries) {
      sr.emplace(e.key, e.sr);
    }
    return t;
  }();
  return instance;
}

struct Language {
  std::mutex mutex;
  std::string tag{kLanguageEnglish};
};

// A function-local static is built on first use, so the tag is ready even for a caller that runs
// during static initialisation.
Language& language() {
  static Language instance;
  return instance;
}

// Exact, case-sensitive match of both tag and key; the transparent `std::less<>` lets the views be
// searched without building strings.
std::optional<std::string> lookup(std::string_view tag, std::string_view key) {
  const Table& t = table();
  const auto lang = t.find(tag);
  if (lang == t.end()) {
    return std::nullopt;
  }
  const auto text = lang->second.find(key);
  if (text == lang->second.end()) {
    return std::nullopt;
  }
  return text->second;
}

}  // namespace

std::string current_language() {
  Language& l = language();
  std::lock_guard lock(l.mutex);
  return l.tag;
}

void set_current_language(std::string_view tag) {
  std::string replacement(tag);
  Language& l = language();
  std::lock_guard lock(l.mutex);
  // The new string is allocated before the lock and the old one is freed after it, because
  // `replacement` outlives the guard; only the swap happens while readers wait.
  l.tag.swap(replacement);
}

std::optional<std::string> translate(std::string_view tag, std::string_view key) {
  for (;;) {
    if (auto text = lookup(tag, key)) {
      return text;
    }
    const auto dash = tag.rfind('-');
    if (dash == std::string_view::npos) {
      return std::nullopt;
    }
    // For example, "sr-Cyrl-RS-x-pos" is cut to "sr-Cyrl-RS-x", the loop below drops "-x", and the
    // next round finds "sr-Cyrl-RS". Tags only get shorter, so "sr-Cyrl" never reaches
    // "sr-Cyrl-RS".
    tag = tag.substr(0, dash);
    // A one-character subtag left at the end (such as "-x") goes with the subtag after it.
    while (tag.size() >= 2 && tag[tag.size() - 2] == '-') {
      tag.remove_suffix(2);
    }
  }
}

std::string receipt_text(std::string_view key) {
  // The lock is released before the lookup starts, so a language change in between affects only
  // later calls, and two texts of one receipt may differ in language.
  if (auto text = translate(current_language(), key)) {
    return std::move(*text);
  }
  return std::string(key);
}

std::vector<std::string> text_table_languages() {
  std::vector<std::string> out;
  for (const auto& [tag, texts] : table()) {
    out.push_back(tag);
  }
  return out;
}

std::vector<std::string> text_table_keys(std::string_view tag) {
  std::vector<std::string> out;
  const Table& t = table();
  // No fallback here: "en-US" gives an empty list, although `translate` would find "en".
  if (const auto lang = t.find(tag); lang != t.end()) {
    for (const auto& [key, text] : lang->second) {
      out.push_back(key);
    }
  }
  return out;
}

}  // namespace lpfr
