/*
 * Pins the receipt texts in English and Serbian against a full copy of the table, and checks how a
 * text is looked up. The table tests compare every key and text in both directions and make sure
 * that the Serbian letters really are Cyrillic. The lookup tests cover the shortening of language
 * tags, which may end without a result, and the receipt lookup on top of it, which then gives back
 * the key. That receipt lookup depends on the current language, a shared setting that the last
 * test changes and restores.
 */
#include "utils/texts.hpp"

#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/utf8.h>

#include <optional>
#include <string>
#include <vector>

namespace lpfr {
namespace {

// One key with its text in each language; the sources must be UTF-8 for the Serbian column to
// compare equal.
struct Row {
  const char* key;
  const char* en;
  const char* sr;
};

// The receipt text table as the system prints it.
const std::vector<Row> kTable = {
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
};

// The keys are compared as ordered lists, so a new row must go into its alphabetical place in the
// table above, and the count must be raised with it. Comparing the lists also catches a key that
// the program has and this table lacks.
TEST(TextTable, HoldsExactlyTheTextsOfBothLanguages) {
  ASSERT_EQ(kTable.size(), 49U);
  EXPECT_EQ(text_table_languages(), (std::vector<std::string>{"en", "sr-Cyrl-RS"}));
  std::vector<std::string> keys;
  for (const auto& row : kTable) {
    keys.emplace_back(row.key);
    EXPECT_EQ(translate("en", row.key), row.en) << row.key;
    EXPECT_EQ(translate("sr-Cyrl-RS", row.key), row.sr) << row.key;
  }
  EXPECT_EQ(text_table_keys("en"), keys);
  EXPECT_EQ(text_table_keys("sr-Cyrl-RS"), keys);
}

// Latin A and Cyrillic А look the same in print but are different code points, so a mistyped
// letter can be found only by its script.
TEST(TextTable, SerbianLettersAreAllCyrillic) {
  for (const auto& row : kTable) {
    const std::string text = row.sr;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    // U8_NEXT moves i past the whole code point, one or more bytes, which is why the loop has no
    // step of its own.
    for (std::int32_t i = 0; i < length;) {
      UChar32 c = 0;
      U8_NEXT(bytes, i, length, c);
      // U8_NEXT gives a negative value for ill-formed UTF-8.
      ASSERT_GE(c, 0) << row.key;
      // Blanks and full stops, as in "Кол.", belong to no single script and are left out.
      if (u_isalpha(c)) {
        UErrorCode status = U_ZERO_ERROR;
        EXPECT_EQ(uscript_getScript(c, &status), USCRIPT_CYRILLIC) << row.key << " U+" << std::hex << c;
      }
    }
  }
  EXPECT_EQ(std::string(*translate("sr-Cyrl-RS", "invoice_ext_sale")), "\xD0\x9F");  // U+041F, two bytes
}

// An empty expected value means that no text is found, which differs from finding the key itself.
struct FallbackCase {
  const char* tag;
  const char* key;
  std::optional<std::string> expected;
};

// Parts are cut from the end until a table matches: "en-US" becomes "en". Cutting never adds
// anything, so "sr" does not reach "sr-Cyrl-RS", and "sr-Latn-RS" finds nothing on its way down to
// "sr".
TEST(Translate, ShortensTheTagButHasNoDefaultLanguage) {
  const std::vector<FallbackCase> cases = {
      {"en", "sale", "SALE"},
      {"en-US", "sale", "SALE"},
      {"en-x-private", "sale", "SALE"},  // "private" cut, then the one-letter "-x"
      {"en-a-b-c", "sale", "SALE"},
      {"sr-Cyrl-RS", "sale", "ПРОДАЈА"},
      {"sr-Cyrl-RS-x-test", "sale", "ПРОДАЈА"},
      {"sr-Latn-RS", "sale", std::nullopt},
      {"sr", "sale", std::nullopt},
      {"de", "sale", std::nullopt},
      {"", "sale", std::nullopt},
      {"EN", "sale", std::nullopt},  // tags are matched byte for byte
      {"en", "no_such_key", std::nullopt},
      {"en", "", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(translate(c.tag, c.key), c.expected) << c.tag << " / " << c.key;
  }
}

TEST(CurrentLanguage, DrivesReceiptTextsAndFallsBackToTheKey) {
  // The setting outlives this test, so the old value is kept and put back at the end. The checks
  // between are EXPECT, which go on after a failure, so the last line is still reached.
  const std::string before = current_language();
  set_current_language("sr-Cyrl-RS");
  EXPECT_EQ(current_language(), "sr-Cyrl-RS");
  EXPECT_EQ(receipt_text("fiscal_invoice"), "ФИСКАЛНИ РАЧУН");
  // There is no table for "en-GB"; the text comes from "en" by the same shortening.
  set_current_language("en-GB");
  EXPECT_EQ(receipt_text("fiscal_invoice"), "FISCAL INVOICE");
  // No table serves "de", so the receipt shows the key instead of an empty place.
  set_current_language("de");
  EXPECT_EQ(receipt_text("end_of_fiscal_invoice"), "end_of_fiscal_invoice");
  set_current_language("en");
  EXPECT_EQ(receipt_text("cashier_tin"), "Cashier");
  EXPECT_EQ(receipt_text("unknown_key"), "unknown_key");
  set_current_language(before);
}

}  // namespace
}  // namespace lpfr
