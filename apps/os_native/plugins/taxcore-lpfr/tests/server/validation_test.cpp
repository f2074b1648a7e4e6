// The invoice request checks: each rule's limits, codes, messages and properties, and the order in
// which the checks stop at the first refusal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "models/invoice_request.hpp"
#include "server/validation.hpp"

namespace lpfr::pos_api {
namespace {

// 2025-03-01T09:30:00Z, the "now" of the referent-date rule.
constexpr Timestamp kNow{1'740'821'400, 0};

// The count is in pieces and not bytes: 50 times a two-byte Cyrillic letter gives 100 bytes. The
// length tests depend on this difference.
std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out += piece;
  }
  return out;
}

// A request that passes every check: one item, a plain sale.
InvoiceData valid_request() {
  // Each test starts from this and spoils one thing, so a refusal can be traced to that change.
  // Dates, buyer, numbers of documents and options stay unset, because the checks treat an absent
  // value as acceptable on a plain sale. A new mandatory rule would have to be met here first.
  InvoiceData r;
  r.cashier = "Ana";
  r.invoice_type = InvoiceType::Normal;
  r.transaction_type = TransactionType::Sale;
  r.payment = {Payment{12.5, PaymentType::Cash}};
  InvoiceItem item;
  item.name = "Hleb";
  item.quantity = ItemNumber::from_number(1);
  item.unit_price = ItemNumber::from_number(12.5);
  item.total_amount = ItemNumber::from_number(12.5);
  item.labels = {"A"};
  r.items = {item};
  return r;
}

// The codes are a list because some refusals report two at once, and their order is compared. The
// property is the path of the offending field, with an index for items, such as "items[0].gtin".
struct Expected {
  std::vector<std::string> codes;
  std::string message;
  std::string property;
};

// A Check is empty when the request passes and holds the refusal otherwise.
void expect_refusal(const Check& got, const Expected& want) {
  // This has to be fatal since the lines below read through the optional. It leaves this helper
  // but not the calling test, so later steps of that test still run.
  ASSERT_TRUE(got.has_value()) << "passed; expected " << want.message;
  EXPECT_EQ(got->codes, want.codes);
  EXPECT_EQ(got->message, want.message);
  EXPECT_EQ(got->property, want.property);
  EXPECT_EQ(got->status, 400);
}

// This is the baseline for the rest: if it fails, refusals in the other tests may come from the
// shared request and not from the fault they set.
TEST(Validation, ValidRequestPassesEveryCheck) {
  EXPECT_FALSE(validate_invoice_request(valid_request(), kNow).has_value());
}

// ---- validate_dates

TEST(ValidateDates, ReadableDatesPassAndOthersAreRefusedByField) {
  struct Case {
    std::optional<std::string> issue;
    std::optional<std::string> referent;
    std::optional<Expected> want;
  };
  // The issue date is checked before the referent date, so the row with both unreadable reports
  // the first and says nothing of "also bad". The row with month 13 has the right shape and is
  // still refused, so the values are checked as well as the layout. An empty issue date counts as
  // sent and is refused, unlike an absent one. The message repeats the text as it was received.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, std::nullopt},
      {"2025-03-01T09:30:00+01:00", "2025-02-01T08:00:00Z", std::nullopt},
      {"2025-03-01 09:30:00", std::nullopt, std::nullopt},  // zone-less: local time
      {"2025-03-01T09:30", std::nullopt, std::nullopt},
      {"yesterday", std::nullopt,
       Expected{{"2805"}, "dateAndTimeOfIssue must be an ISO 8601 date and time, got: yesterday", "dateAndTimeOfIssue"}},
      {"", std::nullopt,
       Expected{{"2805"}, "dateAndTimeOfIssue must be an ISO 8601 date and time, got: ", "dateAndTimeOfIssue"}},
      {"2025-13-01T00:00:00Z", "also bad",
       Expected{{"2805"}, "dateAndTimeOfIssue must be an ISO 8601 date and time, got: 2025-13-01T00:00:00Z",
                "dateAndTimeOfIssue"}},
      {std::nullopt, "01.02.2025",
       Expected{{"2805"}, "referentDocumentDT must be an ISO 8601 date and time, got: 01.02.2025", "referentDocumentDT"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.issue.value_or("<absent>") + " / " + c.referent.value_or("<absent>"));
    InvoiceData r = valid_request();
    r.date_and_time_of_issue = c.issue;
    r.referent_document_dt = c.referent;
    if (c.want) {
      expect_refusal(validate_dates(r), *c.want);
    } else {
      EXPECT_FALSE(validate_dates(r).has_value());
    }
  }
}

TEST(Validation, StopsAtTheFirstRefusal) {
  InvoiceData r = valid_request();
  r.date_and_time_of_issue = "not a date";
  // This second fault would be refused with 2803 on its own. It is here to show that one refusal
  // is returned and that faults are not collected.
  r.cashier = repeat("x", 60);
  expect_refusal(validate_invoice_request(r, kNow),
                 {{"2805"}, "dateAndTimeOfIssue must be an ISO 8601 date and time, got: not a date", "dateAndTimeOfIssue"});
}

// ---- validate_field_lengths

TEST(ValidateFieldLengths, WholeRequestTextsHaveInclusiveLimitsInCharacters) {
  struct Case {
    std::string name;
    // A plain function pointer is enough since the setters below capture nothing. One that needed
    // a capture would no longer convert to this type.
    void (*set)(InvoiceData&, std::string);
    std::string value;
    std::optional<Expected> want;
  };
  const auto cashier = [](InvoiceData& r, std::string v) { r.cashier = std::move(v); };
  const auto buyer = [](InvoiceData& r, std::string v) { r.buyer_id = std::move(v); };
  // The buyer is filled in too, with a value within its own limit, so that the cost centre is the
  // one field that can be refused.
  const auto cost_centre = [](InvoiceData& r, std::string v) {
    r.buyer_id = "12345678";
    r.buyer_cost_center_id = std::move(v);
  };
  const auto number = [](InvoiceData& r, std::string v) { r.invoice_number = std::move(v); };
  // The codes differ by field: 2803 for the cashier and the buyer, 2801 for the cost centre and
  // 2804 for the invoice number. The buyer has two limits, characters first and bytes second. 21
  // digits break the first and are reported as 21 characters; 11 Cyrillic letters pass it but take
  // 22 bytes, so the second reports them.
  const std::vector<Case> cases = {
      {"cashier 50", cashier, repeat("a", 50), std::nullopt},
      {"cashier 51", cashier, repeat("a", 51), Expected{{"2803"}, "cashier is 51 characters, the maximum is 50", "cashier"}},
      // 50 Cyrillic characters are 100 bytes and pass; 51 do not.
      {"cashier 50 Cyrillic", cashier, repeat("Ж", 50), std::nullopt},
      {"cashier 51 Cyrillic", cashier, repeat("Ж", 51),
       Expected{{"2803"}, "cashier is 51 characters, the maximum is 50", "cashier"}},
      {"buyerId 20", buyer, repeat("1", 20), std::nullopt},
      {"buyerId 21", buyer, repeat("1", 21), Expected{{"2803"}, "buyerId is 21 characters, the maximum is 20", "buyerId"}},
      // The card's buyer field holds 20 bytes: 10 Cyrillic characters fit, 11 do not.
      {"buyerId 10 Cyrillic", buyer, repeat("Б", 10), std::nullopt},
      {"buyerId 11 Cyrillic", buyer, repeat("Б", 11),
       Expected{{"2803"}, "buyerId is 22 bytes in UTF-8, the maximum is 20", "buyerId"}},
      {"buyerCostCenterId 50", cost_centre, repeat("c", 50), std::nullopt},
      {"buyerCostCenterId 51", cost_centre, repeat("c", 51),
       Expected{{"2801"}, "buyerCostCenterId is 51 characters, the maximum is 50", "buyerCostCenterId"}},
      {"invoiceNumber 60", number, repeat("9", 60), std::nullopt},
      {"invoiceNumber 61", number, repeat("9", 61),
       Expected{{"2804"}, "invoiceNumber is 61 characters, the maximum is 60", "invoiceNumber"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InvoiceData r = valid_request();
    c.set(r, c.value);
    if (c.want) {
      expect_refusal(validate_field_lengths(r), *c.want);
    } else {
      EXPECT_FALSE(validate_field_lengths(r).has_value());
    }
  }
}

TEST(ValidateFieldLengths, ItemGtinAndName) {
  struct Case {
    std::string name;
    std::optional<std::string> gtin;
    std::optional<std::string> item_name;
    std::optional<Expected> want;
  };
  // Both ends of the gtin range are allowed, and an absent gtin passes. A missing name gives 2800,
  // while an empty one gives 2800 and 2803 together. The name limit is in characters: 2048
  // Cyrillic letters take 4096 bytes and pass. Within an item the gtin is looked at before the
  // name, as the last row has both wrong.
  const std::vector<Case> cases = {
      {"no gtin", std::nullopt, "Hleb", std::nullopt},
      {"gtin 8", "12345678", "Hleb", std::nullopt},
      {"gtin 14", "12345678901234", "Hleb", std::nullopt},
      {"gtin 7", "1234567", "Hleb",
       Expected{{"2803"}, "gtin is 7 characters, it must be between 8 and 14", "items[0].gtin"}},
      {"gtin 15", "123456789012345", "Hleb",
       Expected{{"2803"}, "gtin is 15 characters, it must be between 8 and 14", "items[0].gtin"}},
      {"name absent", std::nullopt, std::nullopt, Expected{{"2800"}, "an item must carry a name", "items[0].name"}},
      {"name empty", std::nullopt, "", Expected{{"2800", "2803"}, "an item name cannot be empty", "items[0].name"}},
      {"name 2048", std::nullopt, repeat("ш", 2048), std::nullopt},
      {"name 2049", std::nullopt, repeat("n", 2049),
       Expected{{"2803"}, "items[0].name is 2049 characters, the maximum is 2048", "items[0].name"}},
      {"gtin before name", "1", std::nullopt,
       Expected{{"2803"}, "gtin is 1 characters, it must be between 8 and 14", "items[0].gtin"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InvoiceData r = valid_request();
    r.items[0].gtin = c.gtin;
    r.items[0].name = c.item_name;
    if (c.want) {
      expect_refusal(validate_field_lengths(r), *c.want);
    } else {
      EXPECT_FALSE(validate_field_lengths(r).has_value());
    }
  }
}

TEST(ValidateFieldLengths, RequestFieldsComeBeforeItemsAndItemsInOrder) {
  InvoiceData r = valid_request();
  // Pushing an element of the same vector is well defined even when the vector has to grow, so no
  // copy is needed first.
  r.items.push_back(r.items[0]);
  r.items[1].gtin = "1234567";
  r.items[0].name = "";  // first item fails first
  // Item 0 is finished before item 1 is looked at. Its name is reported ahead of the second item's
  // gtin, although within a single item the gtin comes first.
  expect_refusal(validate_field_lengths(r), {{"2800", "2803"}, "an item name cannot be empty", "items[0].name"});
  r.items[0].name = "ok";
  expect_refusal(validate_field_lengths(r),
                 {{"2803"}, "gtin is 7 characters, it must be between 8 and 14", "items[1].gtin"});
  // The second item's gtin is still wrong here, and the request's own field is reported before it.
  r.invoice_number = repeat("9", 61);
  expect_refusal(validate_field_lengths(r),
                 {{"2804"}, "invoiceNumber is 61 characters, the maximum is 60", "invoiceNumber"});
}

// ---- validate_item_amounts and validate_amount

TEST(ValidateItemAmounts, QuantityBounds) {
  struct Case {
    std::string name;
    std::optional<ItemNumber> quantity;
    std::optional<Expected> want;
  };
  // The expected message is this text with the number as format_message_number prints it, so 1e11
  // has to appear as 100000000000 and not in exponent form.
  const std::string range = "quantity must be between 0.001 and 99999999999.999, got ";
  // A quantity has two kinds of bad value: text that is not a number gives 2805, and a number
  // outside the range gives 2804. NaN belongs to the second kind. Every ordered comparison with
  // NaN is false, so a check written as "below the minimum or above the maximum" would let it
  // through; it has to be refused for not lying inside.
  const std::vector<Case> cases = {
      {"0.001", ItemNumber::from_number(0.001), std::nullopt},
      {"max", ItemNumber::from_number(99999999999.999), std::nullopt},
      {"absent", std::nullopt, Expected{{"2800"}, "an item must say how many were sold", "items[0].quantity"}},
      {"text", ItemNumber::from_text("abc"), Expected{{"2805"}, "quantity is not a number: abc", "items[0].quantity"}},
      {"0.0009", ItemNumber::from_number(0.0009), Expected{{"2804"}, range + "0.0009", "items[0].quantity"}},
      {"0", ItemNumber::from_number(0), Expected{{"2804"}, range + "0", "items[0].quantity"}},
      {"-1", ItemNumber::from_number(-1), Expected{{"2804"}, range + "-1", "items[0].quantity"}},
      {"1e11", ItemNumber::from_number(100000000000.0), Expected{{"2804"}, range + "100000000000", "items[0].quantity"}},
      {"NaN", ItemNumber::from_number(std::nan("")), Expected{{"2804"}, range + "NaN", "items[0].quantity"}},
      // No check of decimal places for the quantity.
      {"1.2345", ItemNumber::from_number(1.2345), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InvoiceData r = valid_request();
    r.items[0].quantity = c.quantity;
    if (c.want) {
      expect_refusal(validate_item_amounts(r), *c.want);
    } else {
      EXPECT_FALSE(validate_item_amounts(r).has_value());
    }
  }
}

TEST(ValidateAmount, PriceAndTotalRules) {
  struct Case {
    std::string field;
    // validate_amount receives its maximum from the caller, and the message prints that value.
    // That lets one function serve both the price and the total.
    double maximum;
    std::optional<ItemNumber> value;
    std::optional<Expected> want;
  };
  const std::string up = "items[0].unitPrice";
  const std::string ta = "items[0].totalAmount";
  constexpr double kUp = 999999999999.99;
  constexpr double kTa = 99999999999.0;
  const auto num = ItemNumber::from_number;
  // The maximum is tested before the sign. That is why minus infinity and NaN are reported against
  // the maximum with 2805, while -0.5 gets 2804 for being negative. Minus zero equals zero and
  // passes. The decimals test needs care with doubles: 0.29 times 100 is 28.999999999999996, so
  // demanding an exact whole number would refuse a valid price. 1.005 must still be refused, and
  // not rounded to 1.00 or 1.01.
  const std::vector<Case> cases = {
      {up, kUp, num(999999999999.99), std::nullopt},
      {up, kUp, num(1000000000000.0),
       Expected{{"2805"}, up + " must be at most 999999999999.99, got 1000000000000", up}},
      {ta, kTa, num(99999999999.0), std::nullopt},
      {ta, kTa, num(99999999999.01), Expected{{"2805"}, ta + " must be at most 99999999999, got 99999999999.01", ta}},
      {up, kUp, std::nullopt, Expected{{"2800"}, up + " is required", up}},
      {up, kUp, ItemNumber::from_text("true"), Expected{{"2805"}, up + " is not a number: true", up}},
      {up, kUp, num(std::nan("")), Expected{{"2805"}, up + " must be at most 999999999999.99, got NaN", up}},
      {up, kUp, num(-std::numeric_limits<double>::infinity()),
       Expected{{"2805"}, up + " must be at most 999999999999.99, got -inf", up}},
      {up, kUp, num(-0.5), Expected{{"2804"}, up + " cannot be negative, got -0.5", up}},
      {up, kUp, num(0.0), std::nullopt},
      {up, kUp, num(-0.0), std::nullopt},
      {up, kUp, num(1.1), std::nullopt},
      {up, kUp, num(2.55), std::nullopt},
      {up, kUp, num(0.29), std::nullopt},
      {up, kUp, num(19.99), std::nullopt},
      {up, kUp, num(1.005), Expected{{"2804"}, up + " takes at most two decimal places, got 1.005", up}},
      {up, kUp, num(8.675), Expected{{"2804"}, up + " takes at most two decimal places, got 8.675", up}},
      {up, kUp, num(0.001), Expected{{"2804"}, up + " takes at most two decimal places, got 0.001", up}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field + " " + (c.want ? c.want->message : "passes"));
    // The field path is used twice, as the start of the message and as the property, so both
    // change together.
    const auto got = validate_amount(c.field, c.value, c.maximum);
    if (c.want) {
      expect_refusal(got, *c.want);
    } else {
      EXPECT_FALSE(got.has_value());
    }
  }
}

// Three faults are present from the start and are removed in the order they are reported: the
// first item's price, then its total, then the second item's quantity. Each item is therefore
// checked in full before the next, and within it the price comes before the total.
TEST(ValidateItemAmounts, QuantityThenUnitPriceThenTotalPerItem) {
  InvoiceData r = valid_request();
  r.items.push_back(r.items[0]);
  r.items[1].quantity.reset();
  r.items[0].total_amount = ItemNumber::from_number(-1);
  r.items[0].unit_price.reset();
  expect_refusal(validate_item_amounts(r), {{"2800"}, "items[0].unitPrice is required", "items[0].unitPrice"});
  r.items[0].unit_price = ItemNumber::from_number(1);
  expect_refusal(validate_item_amounts(r),
                 {{"2804"}, "items[0].totalAmount cannot be negative, got -1", "items[0].totalAmount"});
  r.items[0].total_amount = ItemNumber::from_number(1);
  expect_refusal(validate_item_amounts(r), {{"2800"}, "an item must say how many were sold", "items[1].quantity"});
}

// This goes through the real JSON reader because that decides whether a string becomes a number.
// "2.5" turns into one and passes, "abc" stays text and is refused as not a number. "NaN" is
// accepted as a number, so it is refused by the maximum and not as text.
TEST(ValidateItemAmounts, NumbersSentAsStringsThroughTheRequestReader) {
  const auto request = [](std::string_view quantity, std::string_view unit_price) {
    // The doubled braces are how fmt writes a literal brace; the single pairs are the places for
    // the two values. Those are inserted as raw JSON, so a caller that wants a string has to bring
    // its own quotes.
    auto r = parse_invoice_data_json(fmt::format(
        R"({{"invoiceType":0,"transactionType":0,"payment":[{{"amount":1,"paymentType":1}}],)"
        R"("items":[{{"name":"x","labels":["A"],"quantity":{},"unitPrice":{},"totalAmount":1}}]}})",
        quantity, unit_price));
    // A lambda that returns a value cannot use a fatal assertion, so this records the reader's
    // error text. The JSON given to it has to be readable, since the result is dereferenced next.
    EXPECT_TRUE(r) << r.error().display();
    return *r;
  };
  EXPECT_FALSE(validate_item_amounts(request(R"("2.5")", "1")).has_value());
  expect_refusal(validate_item_amounts(request(R"("abc")", "1")),
                 {{"2805"}, "quantity is not a number: abc", "items[0].quantity"});
  expect_refusal(validate_item_amounts(request("1", R"("NaN")")),
                 {{"2805"}, "items[0].unitPrice must be at most 999999999999.99, got NaN", "items[0].unitPrice"});
}

// ---- validate_options

TEST(ValidateOptions, FlagsMustBeZeroOrOne) {
  // Payment and items are empty, which is enough here because validate_options looks at the
  // options alone. The same request would not suit the whole chain of checks.
  const auto request = [](std::string_view options) {
    auto r = parse_invoice_data_json(fmt::format(
        R"({{"invoiceType":0,"transactionType":0,"payment":[],"items":[],"options":{}}})", options));
    EXPECT_TRUE(r) << r.error().display();
    return *r;
  };
  struct Case {
    std::string options;
    std::optional<Expected> want;
  };
  // Numbers, booleans and strings are accepted as long as they amount to 0 or 1, and null counts
  // as not sent. An empty string does count as sent and is refused. When both flags are wrong, the
  // QR flag is the one reported. The message shows the value without quotes, so "yes" appears as
  // yes.
  const std::vector<Case> cases = {
      {R"({})", std::nullopt},
      {R"({"omitQRCodeGen":1,"omitTextualRepresentation":"0"})", std::nullopt},
      {R"({"omitQRCodeGen":true,"omitTextualRepresentation":false})", std::nullopt},
      {R"({"omitQRCodeGen":null})", std::nullopt},
      {R"({"omitQRCodeGen":2})", Expected{{"2805"}, "omitQRCodeGen must be 0 or 1, got: 2", "options.omitQRCodeGen"}},
      {R"({"omitQRCodeGen":"yes","omitTextualRepresentation":"no"})",
       Expected{{"2805"}, "omitQRCodeGen must be 0 or 1, got: yes", "options.omitQRCodeGen"}},
      {R"({"omitTextualRepresentation":""})",
       Expected{{"2805"}, "omitTextualRepresentation must be 0 or 1, got: ", "options.omitTextualRepresentation"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    if (c.want) {
      expect_refusal(validate_options(request(c.options)), *c.want);
    } else {
      EXPECT_FALSE(validate_options(request(c.options)).has_value());
    }
  }
  InvoiceData none = valid_request();
  // Having no options object at all is a different state from an empty one, and both pass.
  none.options.reset();
  EXPECT_FALSE(validate_options(none).has_value());
}

// ---- validate_buyer and validate_invoice_number

TEST(ValidateBuyer, Combinations) {
  struct Case {
    std::optional<std::string> buyer;
    std::optional<std::string> centre;
    std::optional<Expected> want;
  };
  // An empty buyer is looked at first. It gains the extra code 2800 as soon as a cost centre is
  // sent, even an empty one, so "" with "" gives both codes. After that an empty cost centre is
  // refused for being empty, with or without a buyer. What remains is a filled cost centre without
  // a buyer, and there the property points at the buyer, the field that has to be added.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, std::nullopt},
      {"12345678", std::nullopt, std::nullopt},
      {"12345678", "C-1", std::nullopt},
      {"", std::nullopt, Expected{{"2805"}, "buyerId cannot be empty", "buyerId"}},
      {"", "C-1", Expected{{"2805", "2800"}, "buyerId cannot be empty", "buyerId"}},
      {"", "", Expected{{"2805", "2800"}, "buyerId cannot be empty", "buyerId"}},
      {"12345678", "", Expected{{"2800"}, "buyerCostCenterId cannot be empty", "buyerCostCenterId"}},
      {std::nullopt, "", Expected{{"2800"}, "buyerCostCenterId cannot be empty", "buyerCostCenterId"}},
      {std::nullopt, "C-1", Expected{{"2800"}, "buyerId is required when buyerCostCenterId is sent", "buyerId"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.buyer.value_or("<absent>") + " / " + c.centre.value_or("<absent>"));
    InvoiceData r = valid_request();
    r.buyer_id = c.buyer;
    r.buyer_cost_center_id = c.centre;
    if (c.want) {
      expect_refusal(validate_buyer(r), *c.want);
    } else {
      EXPECT_FALSE(validate_buyer(r).has_value());
    }
  }
}

// This check is about emptiness alone. "POS-1" passes because the number has no prescribed form,
// and its length limit belongs to validate_field_lengths.
TEST(ValidateInvoiceNumber, EmptyIsRefusedAbsentAndTextPass) {
  InvoiceData r = valid_request();
  EXPECT_FALSE(validate_invoice_number(r).has_value());
  r.invoice_number = "POS-1";
  EXPECT_FALSE(validate_invoice_number(r).has_value());
  r.invoice_number = "";
  expect_refusal(validate_invoice_number(r),
                 {{"2805"}, "invoiceNumber cannot be empty; leave it out if there is none", "invoiceNumber"});
}

// ---- validate_referent_document

TEST(ValidateReferentDocument, NumberForms) {
  const std::string form = "referentDocumentNumber must look like XXXXXXXX-XXXXXXXX-N, got: ";
  struct Case {
    std::string number;
    bool passes;
  };
  // The form is two groups of eight ASCII letters or digits in either case, then a counter with no
  // leading zero, which also rules out 0 itself. The group with the Cyrillic letter has eight
  // characters but nine bytes and is refused. An extra "-6" at the end is not ignored.
  const std::vector<Case> cases = {
      {"AB12CD34-EF56GH78-1", true},   {"ab12cd34-EF56GH78-907", true}, {"AB12CD34-EF56GH78-0", false},
      {"AB12CD34-EF56GH78-01", false}, {"AB12CD34-EF56GH7-5", false},   {"AB12CD34-EF56GH78-5-6", false},
      {"AB12CD34-EF56GH78-", false},   {"AB12CD3Ж-EF56GH78-5", false},  {"AB12CD34-EF56GH78-5a", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.number);
    // Checked whether the number is required (a refund) or not (a sale).
    for (const auto type : {TransactionType::Sale, TransactionType::Refund}) {
      InvoiceData r = valid_request();
      r.transaction_type = type;
      r.referent_document_number = c.number;
      if (c.passes) {
        EXPECT_FALSE(validate_referent_document(r, kNow).has_value());
      } else {
        expect_refusal(validate_referent_document(r, kNow), {{"2806"}, form + c.number, "referentDocumentNumber"});
      }
    }
  }
}

// Any one of three things makes the number necessary: a refund, a copy, or a referent date. They
// share a single message, so it does not tell which of them applied.
TEST(ValidateReferentDocument, WhenTheNumberIsRequired) {
  const Expected missing{
      {"2800"},
      "referentDocumentNumber is required on a refund, on a copy, and whenever a referentDocumentDT is sent",
      "referentDocumentNumber"};
  InvoiceData sale = valid_request();
  EXPECT_FALSE(validate_referent_document(sale, kNow).has_value());
  // An empty number is treated as absent. It passes on a sale, where none is needed, and the same
  // value on a refund is reported as missing and not as malformed.
  sale.referent_document_number = "";
  EXPECT_FALSE(validate_referent_document(sale, kNow).has_value());

  InvoiceData refund = valid_request();
  refund.transaction_type = TransactionType::Refund;
  expect_refusal(validate_referent_document(refund, kNow), missing);
  refund.referent_document_number = "";
  expect_refusal(validate_referent_document(refund, kNow), missing);

  InvoiceData copy = valid_request();
  // The transaction is still a sale, so the copy type on its own has to trigger the rule.
  copy.invoice_type = InvoiceType::Copy;
  expect_refusal(validate_referent_document(copy, kNow), missing);

  InvoiceData dated = valid_request();
  // The date lies before now on purpose. A later one would be refused for being in the future, and
  // the missing number would not be reached.
  dated.referent_document_dt = "2025-02-01T10:00:00Z";
  expect_refusal(validate_referent_document(dated, kNow), missing);
  dated.referent_document_dt = " \t ";  // blank: not sent
  EXPECT_FALSE(validate_referent_document(dated, kNow).has_value());
}

// Length is checked before form: 51 letters do not match the required pattern either, yet the
// message is about the length. The code 2800 is added when the document needs the number, so the
// refund gets two codes and the sale gets one.
TEST(ValidateReferentDocument, TooLongNumber) {
  const std::string long_number = repeat("A", 51);
  const std::string message = "referentDocumentNumber is 51 characters, the maximum is 50";
  InvoiceData refund = valid_request();
  refund.transaction_type = TransactionType::Refund;
  refund.referent_document_number = long_number;
  expect_refusal(validate_referent_document(refund, kNow), {{"2803", "2800"}, message, "referentDocumentNumber"});
  InvoiceData sale = valid_request();
  sale.referent_document_number = long_number;
  expect_refusal(validate_referent_document(sale, kNow), {{"2803"}, message, "referentDocumentNumber"});
}

// Moments in time are compared, not texts, and the comparison is strict: a date equal to now
// passes and one second later does not.
TEST(ValidateReferentDocument, ReferentDateAfterNowIsRefused) {
  InvoiceData r = valid_request();
  r.referent_document_number = "AB12CD34-EF56GH78-1";
  r.referent_document_dt = "2025-03-01T09:30:01Z";  // one second after now
  expect_refusal(validate_referent_document(r, kNow),
                 {{"2804"}, "referentDocumentDT is in the future: 2025-03-01 09:30:01 UTC is after 2025-03-01 09:30:00 UTC",
                  "referentDocumentDT"});
  // The offset is removed before comparing: 10:30:00.5 at +01:00 is 09:30:00.5 UTC, half a second
  // late. Fractions therefore count, and the message shows them as three digits, whereas a whole
  // second is printed without any.
  r.referent_document_dt = "2025-03-01T10:30:00.5+01:00";  // 09:30:00.5 UTC
  expect_refusal(validate_referent_document(r, kNow),
                 {{"2804"},
                  "referentDocumentDT is in the future: 2025-03-01 09:30:00.500 UTC is after 2025-03-01 09:30:00 UTC",
                  "referentDocumentDT"});
  r.referent_document_dt = "2025-03-01T09:30:00Z";  // equal to now
  EXPECT_FALSE(validate_referent_document(r, kNow).has_value());
  r.referent_document_dt = "2025-02-28T23:00:00Z";
  EXPECT_FALSE(validate_referent_document(r, kNow).has_value());
  // The date is looked at before the number.
  r.referent_document_dt = "2026-01-01T00:00:00Z";
  // Without a number this request would also be refused with 2800. Getting 2804 shows that the
  // future date wins.
  r.referent_document_number.reset();
  expect_refusal(validate_referent_document(r, kNow),
                 {{"2804"}, "referentDocumentDT is in the future: 2026-01-01 00:00:00 UTC is after 2025-03-01 09:30:00 UTC",
                  "referentDocumentDT"});
}

// ---- validate_item_labels

TEST(ValidateItemLabels, Rules) {
  struct Case {
    std::vector<std::string> labels;
    std::optional<Expected> want;
  };
  const std::string p = "items[0].labels";
  // Labels are compared without regard to case, for Cyrillic as well as Latin letters, so the
  // folding has to know Unicode. The message names the later of the two as it was written: "A"
  // then "a" reports a. Length is counted in characters, so a two-byte letter is one label, and a
  // digit is as good as a letter.
  const std::vector<Case> cases = {
      {{"A"}, std::nullopt},
      {{"Ђ"}, std::nullopt},  // one Cyrillic letter
      {{"A", "B", "4"}, std::nullopt},
      {{}, Expected{{"2800"}, "Each item must carry at least one tax label", p}},
      {{"AB"}, Expected{{"2805"}, "a tax label is a single character, got: AB", p}},
      {{""}, Expected{{"2805"}, "a tax label is a single character, got: ", p}},
      {{"A", "a"}, Expected{{"2805"}, "tax label a appears more than once", p}},
      {{"ђ", "Ђ"}, Expected{{"2805"}, "tax label Ђ appears more than once", p}},
      // Every label's length is checked before any repetition.
      {{"A", "a", "BC"}, Expected{{"2805"}, "a tax label is a single character, got: BC", p}},
  };
  for (const auto& c : cases) {
    // front() on an empty vector is undefined behaviour, so the row without labels gets a name of
    // its own.
    SCOPED_TRACE(c.labels.empty() ? std::string("<none>") : c.labels.front());
    InvoiceData r = valid_request();
    r.items[0].labels = c.labels;
    if (c.want) {
      expect_refusal(validate_item_labels(r), *c.want);
    } else {
      EXPECT_FALSE(validate_item_labels(r).has_value());
    }
  }
}

TEST(ValidateItemLabels, SecondItemNamedByIndex) {
  InvoiceData r = valid_request();
  r.items.push_back(r.items[0]);
  // The first item keeps its valid label, so the index in the property has to come from the item
  // that failed.
  r.items[1].labels = {};
  expect_refusal(validate_item_labels(r), {{"2800"}, "Each item must carry at least one tax label", "items[1].labels"});
}

// ---- the chain's order

TEST(Validation, ChecksRunInTheirFixedOrder) {
  // Each step adds one fault that an earlier check would report first.
  InvoiceData r = valid_request();
  // Faults pile up and none is repaired, so every step proves that the newly broken check runs
  // before all those broken earlier. Read from the bottom up, the steps give the order: dates,
  // field lengths, item amounts, options, buyer, invoice number, referent document, labels. A new
  // check needs its own step at the matching place.
  r.items[0].labels = {};
  expect_refusal(validate_invoice_request(r, kNow),
                 {{"2800"}, "Each item must carry at least one tax label", "items[0].labels"});
  r.transaction_type = TransactionType::Refund;
  expect_refusal(validate_invoice_request(r, kNow),
                 {{"2800"},
                  "referentDocumentNumber is required on a refund, on a copy, and whenever a referentDocumentDT is sent",
                  "referentDocumentNumber"});
  r.invoice_number = "";
  expect_refusal(validate_invoice_request(r, kNow),
                 {{"2805"}, "invoiceNumber cannot be empty; leave it out if there is none", "invoiceNumber"});
  r.buyer_cost_center_id = "C-1";
  expect_refusal(validate_invoice_request(r, kNow),
                 {{"2800"}, "buyerId is required when buyerCostCenterId is sent", "buyerId"});
  // The flag is held as text and not as a number or boolean, which is how the message can repeat
  // exactly what was sent.
  r.options = InvoiceOptions{.omit_qr_code_gen = "2", .omit_textual_representation = std::nullopt};
  expect_refusal(validate_invoice_request(r, kNow),
                 {{"2805"}, "omitQRCodeGen must be 0 or 1, got: 2", "options.omitQRCodeGen"});
  r.items[0].unit_price = ItemNumber::from_number(1.001);
  expect_refusal(validate_invoice_request(r, kNow),
                 {{"2804"}, "items[0].unitPrice takes at most two decimal places, got 1.001", "items[0].unitPrice"});
  r.cashier = repeat("x", 51);
  expect_refusal(validate_invoice_request(r, kNow), {{"2803"}, "cashier is 51 characters, the maximum is 50", "cashier"});
  // The request is also a refund without a number, so the referent document check would object
  // too. The unreadable date is caught by the date check at the head of the chain, before that one
  // sees it.
  r.referent_document_dt = "soon";
  expect_refusal(validate_invoice_request(r, kNow),
                 {{"2805"}, "referentDocumentDT must be an ISO 8601 date and time, got: soon", "referentDocumentDT"});
}

// ---- helpers

TEST(Validation, IsAlnum8) {
  // Exactly eight are needed: seven and nine both fail, and a hyphen is not allowed inside a
  // group.
  EXPECT_TRUE(is_alnum8("AB12cd34"));
  EXPECT_FALSE(is_alnum8("AB12cd3"));
  EXPECT_FALSE(is_alnum8("AB12cd345"));
  EXPECT_FALSE(is_alnum8("AB12-d34"));
  EXPECT_FALSE(is_alnum8("AB12cdЖ"));  // 8 bytes, one of them not ASCII
}

TEST(Validation, MessageNumbers) {
  struct Case {
    double x;
    std::string text;
  };
  // Numbers are written with as few digits as still give back the same double, and without an
  // exponent. 0.1 + 0.2 therefore shows its full 0.30000000000000004, and 1e-7 becomes 0.0000001.
  // The sign of minus zero is kept. Refusal messages depend on this form, so changing it changes
  // texts that other tests compare exactly.
  const std::vector<Case> cases = {
      {99999999999.0, "99999999999"}, {999999999999.99, "999999999999.99"}, {0.001, "0.001"},
      {99999999999.999, "99999999999.999"}, {100000000000.0, "100000000000"}, {-0.5, "-0.5"},
      {1e-7, "0.0000001"}, {1e20, "100000000000000000000"}, {0.1 + 0.2, "0.30000000000000004"},
      {-0.0, "-0"}, {std::numeric_limits<double>::infinity(), "inf"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_message_number(c.x), c.text);
  }
}

// The enumeration readers of an interface argument, as the checks' neighbours name them.
TEST(Validation, InvoiceTypeFromJsonValue) {
  EXPECT_EQ(from_json_value<InvoiceType>(json::Value(4)).value(), InvoiceType::Advance);
  EXPECT_EQ(from_json_value<InvoiceType>(json::Value("COPY")).value(), InvoiceType::Copy);
  // The first two are integers outside the known range and the others have the wrong type. 1.0 is
  // among these although its value is whole, because a floating-point number is not accepted in
  // place of an integer.
  for (const auto& v : {json::Value(5), json::Value(-1), json::Value(1.0), json::Value(true)}) {
    const auto r = from_json_value<InvoiceType>(v);
    // A success here would leave no error to read, so the check is fatal and ends the test at the
    // first value that is accepted.
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message.ends_with(", expected an integer or string representing invoice type"))
        << r.error().message;
  }
  // The start of the message tells the two kinds apart: an integer with no matching type is an
  // invalid value, while a float or a boolean is an invalid type. The ending checked in the loop
  // is common to both.
  EXPECT_TRUE(from_json_value<InvoiceType>(json::Value(5)).error().message.starts_with("invalid value: "));
  EXPECT_TRUE(from_json_value<InvoiceType>(json::Value(1.0)).error().message.starts_with("invalid type: "));
  EXPECT_TRUE(from_json_value<InvoiceType>(json::Value(true)).error().message.starts_with("invalid type: "));
}

}  // namespace
}  // namespace lpfr::pos_api
