/*
 * Tests the printed text of a receipt, which build_journal makes from a request, a signing result,
 * taxpayer data and a language. Most tests copy the Example data, change a few fields, build the
 * text through the journal helper and compare whole lines with literals. That helper also checks
 * the 40-character grid, so tests that go through it cover the layout as well as their own
 * subject. Helpers split the text into lines, with or without the padding. The last tests call the
 * banner, quantity, tax rate and time formatters directly.
 */
#include "signing/journal.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/signing_fixtures.hpp"
#include "utils/texts.hpp"

namespace lpfr {
namespace {

using testing::item;

// Counts UTF-8 characters by skipping continuation bytes, whose top two bits are 10. "Б" is two
// bytes but counts as one, so Cyrillic lines can be measured against the width of 40.
std::size_t code_points(std::string_view s) {
  return static_cast<std::size_t>(
      std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string sp(std::size_t n) { return std::string(n, ' '); }
std::string fill(char c, std::size_t n) { return std::string(n, c); }

// The lines padded with blanks to 40 characters and joined by LF.
std::string journal_of(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::size_t n = code_points(lines[i]);
    // A literal that is too long is reported here but does not stop the test. The std::min below
    // then keeps the unsigned subtraction from wrapping round to a huge padding length.
    EXPECT_LE(n, 40u) << lines[i];
    out += (i ? "\n" : "") + lines[i] + sp(40 - std::min<std::size_t>(n, 40));
  }
  return out;
}

// Keeps the padding of the lines. An empty text gives one empty line, and a final LF would give an
// extra empty line at the end.
std::vector<std::string> split_lines(const std::string& journal) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t lf = journal.find('\n', start);
    // On the last line lf is npos, so the count is far too large and substr stops at the end of
    // the text.
    out.push_back(journal.substr(start, lf - start));
    if (lf == std::string::npos) {
      return out;
    }
    start = lf + 1;
  }
}

// The grid every journal keeps: no CR, no final LF, only lines of exactly 40 characters, no control
// character inside a line.
void expect_grid(const std::string& journal) {
  EXPECT_EQ(journal.find('\r'), std::string::npos);
  // ASSERT leaves only this function, and it needs a void return type, which is why the check is
  // not written inside journal. It has to come before back(), which is undefined on an empty
  // string.
  ASSERT_FALSE(journal.empty());
  EXPECT_NE(journal.back(), '\n');
  for (const std::string& line : split_lines(journal)) {
    EXPECT_EQ(code_points(line), 40u) << "[" << line << "]";
    for (const char c : line) {
      // The cast matters where char is signed: bytes of Cyrillic letters would be negative there
      // and fail the comparison.
      EXPECT_GE(static_cast<unsigned char>(c), 0x20) << "[" << line << "]";
      EXPECT_NE(c, '\x7F');
    }
  }
}

// Builds the journal and checks the grid on the way.
std::string journal(const InvoiceData& request, const InvoiceResult& result, const TaxpayerInfo& taxpayer,
                    std::string_view language = "en") {
  std::string j = build_journal(request, result, taxpayer, language);
  expect_grid(j);
  return j;
}

// The worked example: a normal sale of two items paid in cash.
struct Example {
  InvoiceData request;
  InvoiceResult result;
  TaxpayerInfo taxpayer = testing::taxpayer();

  // The amounts fit together: 300.00 + 1543.13 = 1843.13 is the total, and 2000.00 - 1843.13 =
  // 156.87 is the change many tests look for. Changing one of them means changing the expected
  // lines too.
  Example() {
    request.cashier = "C-07";
    // The blanks around the number are deliberate: the expected line shows 1234-5678 without them.
    request.invoice_number = "  1234-5678 ";
    request.date_and_time_of_issue = "2024-03-05T14:30:00+01:00";
    // The arguments of item are labels, total, quantity, name and unit price. The second name is
    // long enough to run over one line once its label is added.
    request.items = {item({"A"}, 300.0, 2.0, "Coffee", 150.0),
                     item({"A"}, 1543.13, 1.25, "Mineral water, still, 0.5 l bottle, six pack", 1234.5)};
    request.payment = {{.amount = 2000.0, .payment_type = PaymentType::Cash}};
    result.total_amount = 1843.13;
    // Four decimals here, so the expected 307.19 shows that the amount is rounded for print.
    result.tax_items = std::vector<TaxItem>{
        {.category_type = 0, .label = "A", .amount = 307.1883, .rate = 20.0, .category_name = "VAT"}};
    result.sdc_date_time = "2024-03-05T14:30:05.123+01:00";
    result.invoice_number = "AB12CD34-AB12CD34-27";
    result.invoice_counter = "15/27NS";
  }
};

// Pins the full order of the lines. The price, quantity and total columns end at characters 14, 24
// and 40. The long name is cut after 40 characters, not wrapped by word: "six" ends at 39, the
// blank is the 40th, and "pack (A)" starts the next line.
TEST(Journal, WorkedExampleInEnglish) {
  const Example e;
  EXPECT_EQ(journal(e.request, e.result, e.taxpayer, "en"), journal_of({
                                                                "============ FISCAL INVOICE ============",
                                                                "                12345678",
                                                                "             Example Trade",
                                                                "                Store 1",
                                                                "             Main Street 1",
                                                                "                Lakeside",
                                                                "Cashier:                            C-07",
                                                                "POS Number:                    1234-5678",
                                                                "POS Time:            2024-03-05 14:30:00",
                                                                "--------------NORMAL SALE---------------",
                                                                "Items",
                                                                "========================================",
                                                                "Name     Price       Qty           Total",
                                                                "Coffee (A)",
                                                                "        150.00         2          300.00",
                                                                "Mineral water, still, 0.5 l bottle, six",
                                                                "pack (A)",
                                                                "      1,234.50      1.25        1,543.13",
                                                                "----------------------------------------",
                                                                "Total Purchase:                 1,843.13",
                                                                "Cash:                           2,000.00",
                                                                "Change:                           156.87",
                                                                "========================================",
                                                                "Label        Name        Rate        Tax",
                                                                "A            VAT       20.00%     307.19",
                                                                "----------------------------------------",
                                                                "Total Tax:                        307.19",
                                                                "========================================",
                                                                "SDC Time:            2024-03-05 14:30:05",
                                                                "SDC Invoice No:     AB12CD34-AB12CD34-27",
                                                                "Invoice Counter:                 15/27NS",
                                                                "========================================",
                                                                "======== END OF FISCAL INVOICE =========",
                                                            }));
}

// Same data with Serbian labels, decimal commas, grouping points and day-first dates. Names and
// addresses from the input stay as they were given. The paddings count characters: "Бројач
// рачуна:" has 14, plus 19 blanks and the 7 of "15/27ПП" makes 40.
TEST(Journal, WorkedExampleInSerbianCyrillic) {
  Example e;
  e.result.invoice_counter = "15/27ПП";
  const std::string eq = fill('=', 40);
  const std::string dash = fill('-', 40);
  EXPECT_EQ(journal(e.request, e.result, e.taxpayer, "sr-Cyrl-RS"),
            journal_of({
                fill('=', 12) + " ФИСКАЛНИ РАЧУН " + fill('=', 12),
                sp(16) + "12345678",
                sp(13) + "Example Trade",
                sp(16) + "Store 1",
                sp(13) + "Main Street 1",
                sp(16) + "Lakeside",
                "Касир:" + sp(30) + "C-07",
                "ЕСИР број:" + sp(21) + "1234-5678",
                "ЕСИР време:" + sp(9) + "05.03.2024. 14:30:00",
                fill('-', 13) + "ПРОМЕТ ПРОДАЈА" + fill('-', 13),
                "Артикли",
                eq,
                "Назив" + sp(5) + "Цена" + sp(6) + "Кол." + sp(10) + "Укупно",
                "Coffee (A)",
                sp(8) + "150,00" + sp(9) + "2" + sp(10) + "300,00",
                "Mineral water, still, 0.5 l bottle, six",
                "pack (A)",
                sp(6) + "1.234,50" + sp(6) + "1,25" + sp(8) + "1.543,13",
                dash,
                "Укупан износ:" + sp(19) + "1.843,13",
                "Готовина:" + sp(23) + "2.000,00",
                "Повраћај:" + sp(25) + "156,87",
                eq,
                "Ознака" + sp(7) + "Име" + sp(8) + "Стопа" + sp(6) + "Порез",
                "A" + sp(12) + "VAT" + sp(7) + "20,00%" + sp(5) + "307,19",
                dash,
                "Укупан износ пореза:" + sp(14) + "307,19",
                eq,
                "ПФР време:" + sp(10) + "05.03.2024. 14:30:05",
                "ПФР број рачуна:" + sp(4) + "AB12CD34-AB12CD34-27",
                "Бројач рачуна:" + sp(19) + "15/27ПП",
                eq,
                fill('=', 8) + " КРАЈ ФИСКАЛНОГ РАЧУНА " + fill('=', 9),
            }));
}

TEST(Journal, TheCurrentLanguageOverloadUsesTheProcessWideLanguage) {
  const Example e;
  // The language is shared by the whole process, so it is put back right after the call and before
  // the checks. Otherwise later tests that rely on it would see Serbian.
  const std::string before = current_language();
  set_current_language("sr-Cyrl-RS");
  const std::string j = build_journal(e.request, e.result, e.taxpayer);
  set_current_language(before);
  EXPECT_EQ(j, build_journal(e.request, e.result, e.taxpayer, "sr-Cyrl-RS"));
  // Shows that the two languages give different texts; without this the equality above would prove
  // little.
  EXPECT_NE(j, build_journal(e.request, e.result, e.taxpayer, "en"));
}

// The lines of a journal with their trailing padding removed, for checks of single lines.
std::vector<std::string> trimmed_lines(const std::string& journal) {
  std::vector<std::string> out = split_lines(journal);
  for (std::string& l : out) {
    // For a line of blanks only, find_last_not_of returns npos, and npos + 1 wraps to 0, so the
    // whole line is erased and an empty string stays.
    l.erase(l.find_last_not_of(' ') + 1);
  }
  return out;
}

// Compares whole lines, not parts of them, so the blanks between label and value must match too.
// Only trailing padding is ignored, so the expected line must be given without it.
bool has_line(const std::string& journal, const std::string& line) {
  const auto lines = trimmed_lines(journal);
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// One row of the table: the input type, transaction and language, then the expected first line,
// type banner and last line.
struct BannerCase {
  InvoiceType type;
  TransactionType transaction;
  std::string language;
  std::string first;
  std::string type_banner;
  std::string last;
};

class Banners : public ::testing::TestWithParam<BannerCase> {};

TEST_P(Banners, FollowTheInvoiceType) {
  Example e;
  e.request.invoice_type = GetParam().type;
  e.request.transaction_type = GetParam().transaction;
  const auto lines = trimmed_lines(journal(e.request, e.result, e.taxpayer, GetParam().language));
  EXPECT_EQ(lines.front(), GetParam().first);
  // Index 9 holds because Example fills the nine lines before it: opening banner, five taxpayer
  // lines, cashier, POS number and POS time. An added or dropped request field would move the
  // banner.
  EXPECT_EQ(lines[9], GetParam().type_banner);
  EXPECT_EQ(lines.back(), GetParam().last);
}

// The 28 characters of the notice and a blank on each side take 30, which leaves 5 fill characters
// per side.
const std::string kEnNotFiscal = fill('=', 5) + " THIS IS NOT A FISCAL INVOICE " + fill('=', 5);
// Here 23 characters and two blanks leave 15 to fill. The odd one goes to the right, so 7 and 8.
const std::string kSrNotFiscal = fill('=', 7) + " ОВО НИЈЕ ФИСКАЛНИ РАЧУН " + fill('=', 8);
const std::string kEnFiscal = "============ FISCAL INVOICE ============";
const std::string kEnEnd = "======== END OF FISCAL INVOICE =========";

// Normal and Advance open as a fiscal invoice and close with the end banner, while Proforma, Copy
// and Training carry the notice at both ends. The type banner has no blanks round its text: "COPY
// SALE" has 9 characters, so 31 dashes split into 15 and 16.
INSTANTIATE_TEST_SUITE_P(
    Table, Banners,
    ::testing::Values(BannerCase{InvoiceType::Normal, TransactionType::Refund, "en", kEnFiscal,
                                 fill('-', 13) + "NORMAL REFUND" + fill('-', 14), kEnEnd},
                      BannerCase{InvoiceType::Proforma, TransactionType::Sale, "en", kEnNotFiscal,
                                 fill('-', 13) + "PROFORMA SALE" + fill('-', 14), kEnNotFiscal},
                      BannerCase{InvoiceType::Copy, TransactionType::Sale, "en", kEnNotFiscal,
                                 fill('-', 15) + "COPY SALE" + fill('-', 16), kEnNotFiscal},
                      BannerCase{InvoiceType::Training, TransactionType::Refund, "en", kEnNotFiscal,
                                 fill('-', 12) + "TRAINING REFUND" + fill('-', 13), kEnNotFiscal},
                      BannerCase{InvoiceType::Advance, TransactionType::Sale, "en", kEnFiscal,
                                 fill('-', 14) + "ADVANCE SALE" + fill('-', 14), kEnEnd},
                      BannerCase{InvoiceType::Proforma, TransactionType::Sale, "sr-Cyrl-RS", kSrNotFiscal,
                                 fill('-', 11) + "ПРЕДРАЧУН ПРОДАЈА" + fill('-', 12), kSrNotFiscal}));

TEST(Journal, NonFiscalNoticeFollowsThePayments) {
  Example e;
  e.request.invoice_type = InvoiceType::Training;
  const auto lines = trimmed_lines(journal(e.request, e.result, e.taxpayer));
  // Change, "=" rule, the centred notice, "-" rule, then the tax head.
  const auto change = std::find(lines.begin(), lines.end(), "Change:                           156.87");
  ASSERT_NE(change, lines.end());
  EXPECT_EQ(*(change + 1), fill('=', 40));
  // This notice is centred with blanks: (40 - 28) / 2 = 6 on the left, and those on the right are
  // trimmed away.
  EXPECT_EQ(*(change + 2), sp(6) + "THIS IS NOT A FISCAL INVOICE");
  EXPECT_EQ(*(change + 3), fill('-', 40));
  EXPECT_EQ(*(change + 4), "Label        Name        Rate        Tax");
}

TEST(Journal, CopyOfARefundEndsWithTheBuyerSignature) {
  Example e;
  e.request.invoice_type = InvoiceType::Copy;
  e.request.transaction_type = TransactionType::Refund;
  const auto lines = trimmed_lines(journal(e.request, e.result, e.taxpayer));
  ASSERT_GE(lines.size(), 3u);
  // Counted from the end: the closing banner is last, the signature comes before it and the rule
  // before that. The label has 16 characters, so 24 underscores fill the line.
  EXPECT_EQ(lines[lines.size() - 2], "Buyer signature:" + fill('_', 24));
  EXPECT_EQ(lines[lines.size() - 3], fill('=', 40));
  EXPECT_TRUE(has_line(journal(e.request, e.result, e.taxpayer), "Total Refunded:                 1,843.13"));

  // The same copy as a sale has no signature line, so the rule stands directly above the closing
  // banner.
  e.request.transaction_type = TransactionType::Sale;
  const auto sale = trimmed_lines(journal(e.request, e.result, e.taxpayer));
  EXPECT_EQ(sale[sale.size() - 2], fill('=', 40));
}

TEST(Journal, TaxItemsAbsentOrEmpty) {
  Example e;
  // Without a tax list the whole table goes, head and total included, and the rule after the
  // payments meets the rule before the SDC time.
  e.result.tax_items.reset();
  auto lines = trimmed_lines(journal(e.request, e.result, e.taxpayer));
  const auto change = std::find(lines.begin(), lines.end(), "Change:                           156.87");
  ASSERT_NE(change, lines.end());
  EXPECT_EQ(*(change + 1), fill('=', 40));
  EXPECT_EQ(*(change + 2), fill('=', 40));
  EXPECT_EQ(*(change + 3), "SDC Time:            2024-03-05 14:30:05");

  // A list that is present but empty is a different case: the head and a total of 0,00 are still
  // printed, just without rows between them.
  e.result.tax_items = std::vector<TaxItem>{};
  // This assignment replaces the lines, so the iterator found above must not be used from here on.
  lines = trimmed_lines(journal(e.request, e.result, e.taxpayer, "sr-Cyrl-RS"));
  const auto head = std::find(lines.begin(), lines.end(), "Ознака" + sp(7) + "Име" + sp(8) + "Стопа" + sp(6) + "Порез");
  ASSERT_NE(head, lines.end());
  EXPECT_EQ(*(head + 1), fill('-', 40));
  EXPECT_EQ(*(head + 2), "Укупан износ пореза:" + sp(16) + "0,00");
}

// Covers the item name with and without labels, no name, neither of them, and a name over 40
// characters. Each item prints its name lines and then one line of values, so the first four items
// take two lines each and the last takes three.
TEST(Journal, ItemNameLines) {
  Example e;
  InvoiceItem water = item({"A", "Б"}, 1.0, 1.0, "Water", 1.0);
  InvoiceItem bare = item({}, 1.0, 1.0, "Water", 1.0);
  InvoiceItem nameless = item({"A"}, 1.0, 1.0, std::nullopt, 1.0);
  InvoiceItem nothing = item({}, 1.0, 1.0, std::nullopt, 1.0);
  InvoiceItem long_name = item({}, 1.0, 1.0, "Sparkling mineral water in glass bottles 1.5l", 1.0);  // 45
  e.request.items = {water, bare, nameless, nothing, long_name};
  // The padded lines are needed here, so that the blank name line can be compared at its full
  // width.
  const auto lines = split_lines(journal(e.request, e.result, e.taxpayer));
  const auto first = std::find(lines.begin(), lines.end(), "Water (A, Б)" + sp(28));
  ASSERT_NE(first, lines.end());
  const std::string values = sp(10) + "1.00" + sp(9) + "1" + sp(12) + "1.00";
  EXPECT_EQ(*(first + 1), values);
  EXPECT_EQ(*(first + 2), "Water" + sp(35));
  // Without a name the blank before the parenthesis stays, so the line starts with it.
  EXPECT_EQ(*(first + 4), " (A)" + sp(36));
  // With neither name nor labels the name line is still printed, as 40 blanks, and keeps the
  // offsets of the following items.
  EXPECT_EQ(*(first + 6), sp(40));
  // The first 40 characters end exactly with "bottles", so the remaining 5, starting with the
  // blank, move to the next line.
  EXPECT_EQ(*(first + 8), "Sparkling mineral water in glass bottles");
  EXPECT_EQ(*(first + 9), " 1.5l" + sp(35));
  EXPECT_EQ(*(first + 10), values);
}

TEST(Journal, NonNumericItemFieldsCountAsZero) {
  Example e;
  InvoiceItem odd = item({}, std::nullopt, 1.0, "Odd");
  // Three ways of lacking a number in one item: a total that is absent, a quantity made from the
  // text "two" and a unit price that was reset. They print as 0.00, 0 and 0.00 and do not stop the
  // journal.
  odd.quantity = ItemNumber::from_text("two");
  odd.unit_price.reset();
  e.request.items = {odd};
  const auto lines = trimmed_lines(journal(e.request, e.result, e.taxpayer));
  const auto name = std::find(lines.begin(), lines.end(), "Odd");
  ASSERT_NE(name, lines.end());
  EXPECT_EQ(*(name + 1), sp(10) + "0.00" + sp(9) + "0" + sp(12) + "0.00");
}

// An empty cashier keeps its label, while a POS number of white space only and an issue time that
// cannot be parsed lose their lines. Four buyer and reference lines come in, so the type banner
// moves from index 9 to 9 - 2 + 4 = 11.
TEST(Journal, OptionalRequestFields) {
  Example e;
  e.request.cashier = "";
  e.request.invoice_number = " \t\u3000 ";
  e.request.buyer_id = "10:123456789";
  e.request.buyer_cost_center_id = "CC-1";
  e.request.referent_document_number = "AB12CD34-AB12CD34-26";
  // A blank instead of "T" is accepted here, and the fraction .25 is dropped in the printed time.
  e.request.referent_document_dt = "2024-03-04 09:05:07.25Z";
  e.request.date_and_time_of_issue = "2024-03-05T14:30:00";  // no offset: not RFC 3339
  const auto lines = trimmed_lines(journal(e.request, e.result, e.taxpayer));
  EXPECT_EQ(lines[6], "Cashier:");
  EXPECT_EQ(lines[7], "Buyer:                      10:123456789");
  EXPECT_EQ(lines[8], "Buyer optional field:" + sp(15) + "CC-1");
  EXPECT_EQ(lines[9], "Ref No:             AB12CD34-AB12CD34-26");
  EXPECT_EQ(lines[10], "Ref DT:              2024-03-04 09:05:07");
  EXPECT_EQ(lines[11], "--------------NORMAL SALE---------------");
}

TEST(Journal, PosNumberIsTrimmedOfUnicodeWhiteSpace) {
  Example e;
  // U+00A0 and U+2003 take several bytes in UTF-8, so trimming only ASCII blanks would leave them
  // in place and fail this test.
  e.request.invoice_number = "\u00A0 12\u2003";
  EXPECT_TRUE(has_line(journal(e.request, e.result, e.taxpayer), "POS Number:" + sp(27) + "12"));
}

TEST(Journal, TimesAreShownAtTheirOwnOffset) {
  Example e;
  // 23:30 at -05:00 is 04:30 UTC on the next day, so the two times are five seconds apart yet
  // print with different dates. Converting either to a common zone would break one of the lines.
  // The lower-case "t" must parse as well.
  e.request.date_and_time_of_issue = "2024-03-05t23:30:00-05:00";
  e.result.sdc_date_time = "2024-03-06T04:30:05Z";
  const std::string en = journal(e.request, e.result, e.taxpayer);
  EXPECT_TRUE(has_line(en, "POS Time:            2024-03-05 23:30:00"));
  EXPECT_TRUE(has_line(en, "SDC Time:            2024-03-06 04:30:05"));
  // A signing time that cannot be parsed takes its whole line out, label included.
  e.result.sdc_date_time = "not a time";
  const std::string without = journal(e.request, e.result, e.taxpayer);
  EXPECT_EQ(without.find("SDC Time"), std::string::npos);
}

TEST(Journal, PaymentsAndChange) {
  Example e;
  // Each payment gets its own line, and the change comes from their sum: 1000 + 1000 - 1843.13 =
  // 156.87.
  e.request.payment = {{.amount = 1000.0, .payment_type = PaymentType::Cash},
                       {.amount = 1000.0, .payment_type = PaymentType::Card}};
  std::string j = journal(e.request, e.result, e.taxpayer);
  EXPECT_TRUE(has_line(j, "Cash:                           1,000.00"));
  EXPECT_TRUE(has_line(j, "Card:                           1,000.00"));
  EXPECT_TRUE(has_line(j, "Change:                           156.87"));

  // The surplus is 1843.134 - 1843.13 = 0.004, which is 0.00 at two decimals, so no change line
  // may appear.
  e.request.payment = {{.amount = 1843.134, .payment_type = PaymentType::WireTransfer}};
  j = journal(e.request, e.result, e.taxpayer);
  EXPECT_TRUE(has_line(j, "Wire Transfer:                  1,843.13"));
  EXPECT_EQ(j.find("Change"), std::string::npos);

  e.request.payment = {{.amount = 1.0, .payment_type = PaymentType::Other},
                       {.amount = 2.0, .payment_type = PaymentType::Check},
                       {.amount = 3.0, .payment_type = PaymentType::Voucher},
                       {.amount = 4.0, .payment_type = PaymentType::MobileMoney}};
  j = journal(e.request, e.result, e.taxpayer, "sr-Cyrl-RS");
  EXPECT_TRUE(has_line(j, "Друго безготовинско плаћање:" + sp(8) + "1,00"));
  EXPECT_TRUE(has_line(j, "Чек:" + sp(32) + "2,00"));
  EXPECT_TRUE(has_line(j, "Ваучер:" + sp(29) + "3,00"));
  EXPECT_TRUE(has_line(j, "Инстант плаћање:" + sp(20) + "4,00"));
}

// With no labels for this language the keys themselves are printed, still centred and padded like
// labels. Numbers and dates nevertheless take the Serbian form.
TEST(Journal, AnUnknownLanguageShowsKeysWithItsNumberFormats) {
  Example e;
  const auto lines = trimmed_lines(journal(e.request, e.result, e.taxpayer, "sr-Latn-RS"));
  EXPECT_EQ(lines[0], fill('=', 12) + " fiscal_invoice " + fill('=', 12));
  EXPECT_EQ(lines[6], "cashier_tin:" + sp(24) + "C-07");
  EXPECT_EQ(lines[8], "pos_time:" + sp(11) + "05.03.2024. 14:30:00");
  EXPECT_TRUE(
      has_line(journal(e.request, e.result, e.taxpayer, "sr-Latn-RS"), "total_purchase:" + sp(17) + "1.843,13"));
}

TEST(Journal, LongLabelledLinesAreCutAtForty) {
  Example e;
  // The label has 8 characters and this value 32, which would just fit, but the blank between them
  // makes 41. The final "7" therefore goes to a line of its own.
  e.request.cashier = "Cashier with a very long name, 7";
  const auto lines = split_lines(journal(e.request, e.result, e.taxpayer));
  EXPECT_EQ(lines[6], "Cashier: Cashier with a very long name, ");
  EXPECT_EQ(lines[7], "7" + sp(39));
}

TEST(Journal, ControlCharactersBecomeBlanks) {
  Example e;
  // Each control character becomes one blank, so CR, LF and ESC give three in a row. The bytes C2
  // 85 are the single character U+0085 and give one blank, not two. The "[1m" after ESC is
  // ordinary text and stays.
  e.request.items = {item({"A"}, 300.0, 2.0, "Tea\tgreen\r\n\x1B[1mbold\x7F\xC2\x85!", 150.0)};
  e.request.cashier = "C\r07";
  // If this LF were kept, it would split the taxpayer line and break the grid.
  e.taxpayer.organization = "Example\nTrade";
  e.result.invoice_counter = "15/27\x07NS";
  const std::string j = journal(e.request, e.result, e.taxpayer);
  EXPECT_TRUE(has_line(j, "Tea green   [1mbold  ! (A)"));
  EXPECT_TRUE(has_line(j, "Cashier:" + sp(28) + "C 07"));
  EXPECT_TRUE(has_line(j, sp(13) + "Example Trade"));
  EXPECT_TRUE(has_line(j, "Invoice Counter:" + sp(16) + "15/27 NS"));
}

TEST(Journal, IllFormedBytesBecomeReplacementCharacters) {
  Example e;
  // C3 opens a two-byte sequence, but a blank follows, and FF cannot occur in UTF-8. Each is
  // replaced by one U+FFFD, and the blank after C3 is kept.
  e.request.items = {item({"A"}, 1.0, 1.0, "Caf\xC3 \xFF", 1.0)};
  EXPECT_TRUE(has_line(journal(e.request, e.result, e.taxpayer), "Caf\uFFFD \uFFFD (A)"));
}

// The last argument puts a blank on each side of the text before filling. With 38 characters that
// already makes 40, so no fill is left. With 39 and no blanks, the single fill character goes to
// the right. An empty text gives a full rule.
TEST(BannerLine, CentresOrLeavesLongTexts) {
  EXPECT_EQ(banner_line("ФИСКАЛНИ РАЧУН", '=', true), fill('=', 12) + " ФИСКАЛНИ РАЧУН " + fill('=', 12));
  EXPECT_EQ(banner_line("NORMAL SALE", '-', false), fill('-', 14) + "NORMAL SALE" + fill('-', 15));
  EXPECT_EQ(banner_line(std::string(38, 'x'), '=', true), " " + std::string(38, 'x') + " ");
  EXPECT_EQ(banner_line(std::string(39, 'x'), '=', false), std::string(39, 'x') + "=");
  EXPECT_EQ(banner_line("", '*', false), fill('*', 40));
}

// A value with its expected text in English and in Serbian.
struct NumberCase {
  double value;
  std::string en;
  std::string sr;
};

class Quantity : public ::testing::TestWithParam<NumberCase> {};

TEST_P(Quantity, HasAtMostThreeDecimals) {
  EXPECT_EQ(format_quantity(GetParam().value, "en"), GetParam().en);
  EXPECT_EQ(format_quantity(GetParam().value, "sr-Cyrl-RS"), GetParam().sr);
}

// Trailing zeros are dropped and thousands are not grouped, unlike in amounts. 1.0005 goes up to
// 1.001, and -0.0004 rounds to zero and must print without a minus sign.
INSTANTIATE_TEST_SUITE_P(Table, Quantity,
                         ::testing::Values(NumberCase{2.0, "2", "2"}, NumberCase{1.25, "1.25", "1,25"},
                                           NumberCase{0.0004, "0", "0"}, NumberCase{1.0005, "1.001", "1,001"},
                                           NumberCase{3.0, "3", "3"}, NumberCase{-0.0004, "0", "0"},
                                           NumberCase{-2.5, "-2.5", "-2,5"}, NumberCase{1000.0, "1000", "1000"},
                                           NumberCase{0.1234, "0.123", "0,123"}));

// Unlike quantities, rates keep their trailing zeros. The language "s" is shorter than "sr" and
// must get the decimal point, not the comma.
TEST(TaxRate, HasTwoDecimalsAndAPercentSign) {
  EXPECT_EQ(format_tax_rate(20.0, "en"), "20.00%");
  EXPECT_EQ(format_tax_rate(20.0, "sr-Cyrl-RS"), "20,00%");
  EXPECT_EQ(format_tax_rate(6.5, "en"), "6.50%");
  EXPECT_EQ(format_tax_rate(0.0, "s"), "0.00%");
}

TEST(ReceiptTime, FollowsTheLanguage) {
  // The fraction .999 must be cut off, not rounded up to 14:30:01.
  const auto t = parse_rfc3339_zoned("2024-03-05T14:30:00.999+01:00").value();
  EXPECT_EQ(format_receipt_time(t, "en"), "2024-03-05 14:30:00");
  EXPECT_EQ(format_receipt_time(t, "sr-Cyrl-RS"), "05.03.2024. 14:30:00");
  // The bare "sr" selects the Serbian form too, while "de" below gets the same form as English.
  EXPECT_EQ(format_receipt_time(t, "sr"), "05.03.2024. 14:30:00");
  EXPECT_EQ(format_receipt_time(t, "de"), "2024-03-05 14:30:00");
  // A leap second is valid in RFC 3339, so second 60 must parse and be printed as it is, without
  // rolling over into the new year.
  const auto leap = parse_rfc3339_zoned("2016-12-31T23:59:60Z").value();
  EXPECT_EQ(format_receipt_time(leap, "en"), "2016-12-31 23:59:60");
}

}  // namespace
}  // namespace lpfr
