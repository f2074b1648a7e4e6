// The invoice endpoints over a scripted backend: every refusal in its place in the order, the replay
// and the turn per RequestId, the label rewrite, the language choice and the GET look-up.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/api_log_capture.hpp"
#include "support/fake_backend.hpp"
#include "codec/percent.hpp"
#include "server/invoices.hpp"
#include "utils/texts.hpp"

namespace lpfr::pos_api {
namespace {

using testing::ApiLogCapture;
using testing::ApiLogLine;
using testing::FakeBackend;

// The label "A" is among the rates that ready() stores, so this sale passes the label check. Some
// tests cut off its first brace to put another field in front.
constexpr std::string_view kSale =
    R"({"invoiceType":0,"transactionType":0,"payment":[{"amount":10,"paymentType":1}],)"
    R"("items":[{"name":"Bread","quantity":1,"labels":["A"],"unitPrice":10,"totalAmount":10}]})";

// Both arguments are JSON arrays as text, such as ["A"], and go in unescaped. The payment of 20
// covers the two items of 10 each.
std::string sale_with_labels(std::string_view item1, std::string_view item2) {
  return std::string(R"({"invoiceType":0,"transactionType":0,"payment":[{"amount":20,"paymentType":1}],"items":[)") +
         R"({"name":"Bread","quantity":1,"labels":)" + std::string(item1) + R"(,"unitPrice":10,"totalAmount":10},)" +
         R"({"name":"Milk","quantity":1,"labels":)" + std::string(item2) + R"(,"unitPrice":10,"totalAmount":10}]})";
}

TaxpayerInfo identity() {
  TaxpayerInfo t;
  t.uid = "AB12CD34";
  t.tin = "100200300";
  return t;
}

// Each inner list becomes one tax category, numbered from 1. An empty outer list gives a group
// that exists but has no labels at all.
TaxRates rates_with(std::vector<std::vector<std::string>> categories) {
  TaxRateGroup g;
  g.valid_from = "2024-01-01T00:00:00Z";
  g.group_id = 3;
  std::uint32_t order = 1;
  for (const auto& labels : categories) {
    TaxCategoryInfo c{"VAT", 0, {}, order++};
    for (const auto& l : labels) {
      c.tax_rates.push_back(TaxRateInfo{20.0, l});
    }
    g.tax_categories.push_back(c);
  }
  // The older group starts as a copy and then gets its own date and the single label "X". That
  // label is therefore known to the stored rates but not to the group in force.
  TaxRateGroup old = g;
  old.valid_from = "2020-01-01T00:00:00Z";
  old.tax_categories = {TaxCategoryInfo{"OLD", 0, {TaxRateInfo{10.0, "X"}}, 1}};
  return TaxRates{g, {old, g}};
}

// This result and kSmallAnswer describe the same invoice and have to be changed together. Fields
// left unset here appear there as null, except the QR code, whose key is left out when it has no
// value.
InvoiceResult small_result() {
  InvoiceResult r;
  r.requested_by = "AB12CD34";
  r.signed_by = "AB12CD34";
  r.sdc_date_time = "2025-03-01T10:30:00.125+01:00";
  r.invoice_counter = "1/1ПП";
  r.invoice_counter_extension = "ПП";
  r.invoice_number = "AB12CD34-AB12CD34-1";
  r.verification_url = "https://v.test/?vl=AA";
  r.verification_qr_code = "R0lG";
  r.total_counter = 1;
  r.transaction_type_counter = 1;
  r.total_amount = 10.0;
  r.encrypted_internal_data = "SUQ=";
  r.signature = "U0lH";
  r.tax_items = std::vector<TaxItem>{TaxItem{0, "A", 1.6667, 20.0, "VAT"}};
  r.messages = "Success";
  return r;
}

// The POS answer of small_result(), written by hand: keys in byte order, "verificationQRCode".
const std::string kSmallAnswer =
    R"({"address":null,"businessName":null,"district":null,"encryptedInternalData":"SUQ=","invoiceCounter":"1/1ПП",)"
    R"("invoiceCounterExtension":"ПП","invoiceNumber":"AB12CD34-AB12CD34-1","journal":null,"locationName":null,)"
    R"("messages":"Success","mrc":null,"requestedBy":"AB12CD34","sdcDateTime":"2025-03-01T10:30:00.125+01:00",)"
    R"("signature":"U0lH","signedBy":"AB12CD34","taxGroupRevision":null,)"
    R"("taxItems":[{"amount":1.6667,"categoryName":"VAT","categoryType":0,"label":"A","rate":20.0}],)"
    R"("tin":null,"totalAmount":10.0,"totalCounter":1,"transactionTypeCounter":1,"verificationQRCode":"R0lG",)"
    R"("verificationUrl":"https://v.test/?vl=AA"})";

// A card connected and unlocked, the identity cached and its rates stored, signing scripted.
void ready(FakeBackend& b) {
  b.connected = true;
  b.present = true;
  b.pin_verified = true;
  b.identity = identity();
  b.rates = std::optional<TaxRates>(rates_with({{"A"}, {"Ђ", "b"}}));
  // The same result comes back for any invoice, so tests look at signed_requests to see what was
  // sent to be signed.
  b.sign = [](const InvoiceData&) -> Result<InvoiceResult> { return small_result(); };
}

// An empty id still adds the header, which is not the same as passing no headers at all.
HttpHeaders with_id(std::string id) {
  HttpHeaders h;
  h.add("RequestId", std::move(id));
  return h;
}

// Codes and property of a refusal, or the status of an answer.
struct Outcome {
  std::uint16_t status = 0;
  std::vector<std::string> codes;
  std::string property;
  std::string body;
};

// Brings answers and refusals into one form, so a test can compare either without first asking
// which it got. The codes are empty for an answer.
Outcome outcome(const HandlerResult& r) {
  if (r) {
    return Outcome{r->status, {}, {}, r->body};
  }
  return Outcome{r.error().status, r.error().codes, r.error().property, r.error().body_json()};
}

TEST(PostInvoice, UnreadableBodyIsRefusedBeforeAnythingElse) {
  FakeBackend b;
  ready(b);
  b.kept["R1"] = kSmallAnswer;
  // The body lacks both payment and items, and the refusal names payment. The kept answer for R1
  // is not replayed, so the body is read before the look-up.
  const auto o = outcome(post_invoice_handler(b, with_id("R1"), R"({"invoiceType":0,"transactionType":0})"));
  EXPECT_EQ(o.status, 400);
  EXPECT_EQ(o.codes, std::vector<std::string>{"2805"});
  EXPECT_EQ(o.property, "payment");
  EXPECT_TRUE(b.signed_requests.empty());
}

TEST(PostInvoice, ReplayGivesTheKeptTextWhateverTheCardAndBody) {
  FakeBackend b;  // no card, no PIN
  b.kept["R1"] = kSmallAnswer;
  ApiLogCapture log;
  // The label "Q" is in no rate group and the card is missing, yet neither may matter once an
  // answer is kept. The body still has to be readable.
  const std::string other_invoice = sale_with_labels(R"(["Q"])", R"(["Q"])");
  const auto r = post_invoice_handler(b, with_id("R1"), other_invoice);
  ASSERT_TRUE(r) << r.error().log_text();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, kSmallAnswer);
  EXPECT_EQ(r->headers.first("content-type"), std::optional<std::string_view>("application/json"));
  EXPECT_TRUE(b.signed_requests.empty());
  // A replay must work with the card out of the reader, so it may not send a single command.
  EXPECT_EQ(b.card_commands, 0);
  EXPECT_EQ(log.at(spdlog::level::info),
            (std::vector<ApiLogLine>{{spdlog::level::info, "POS invoice request received (RequestId: R1)"},
                                     {spdlog::level::info, "replaying stored response for RequestId: R1"}}));
}

TEST(PostInvoice, KeptTextThatIsNotJsonOrAFailedLookUpIsAnSdcError) {
  FakeBackend b;
  ready(b);
  // The kept text is cut off in the middle. It must be neither sent as an answer nor taken as a
  // reason to sign the sale again.
  b.kept["R1"] = "{\"invoiceNumber\":";
  auto o = outcome(post_invoice_handler(b, with_id("R1"), kSale));
  EXPECT_EQ(o.status, 500);
  EXPECT_EQ(o.codes, std::vector<std::string>{"SDC_ERROR"});

  // When the look-up fails nobody knows whether this id was answered before, so signing now could
  // make a second invoice for one sale.
  b.find_failure = LpfrError::database("disk I/O error");
  o = outcome(post_invoice_handler(b, with_id("R2"), kSale));
  EXPECT_EQ(o.status, 500);
  EXPECT_EQ(o.codes, std::vector<std::string>{"SDC_ERROR"});
  EXPECT_TRUE(b.signed_requests.empty());
}

TEST(PostInvoice, CardStateRefusals) {
  struct Case {
    bool connected;
    bool present;
    bool pin;
    std::string code;
  };
  // The third case has a verified PIN but no connection and still gets 1500: the PIN counts only
  // on a connected card. Without any card the code is 1300, whatever the PIN flag says.
  const std::vector<Case> cases = {
      {false, false, false, "1300"},
      {false, false, true, "1300"},
      {false, true, true, "1500"},
      {true, true, false, "1500"},
  };
  for (const auto& c : cases) {
    FakeBackend b;
    ready(b);
    b.connected = c.connected;
    b.present = c.present;
    b.pin_verified = c.pin;
    const auto o = outcome(post_invoice_handler(b, with_id("R1"), kSale));
    EXPECT_EQ(o.codes, std::vector<std::string>{c.code}) << c.connected << c.present << c.pin;
    EXPECT_EQ(o.property, "");
    EXPECT_TRUE(b.signed_requests.empty());
    // A refusal is not kept, so the same RequestId can be sent again once the card is ready.
    EXPECT_TRUE(b.kept.empty());
  }
}

// A card step that sets the card up again (the token request's reconnect) holds it unconnected for
// a moment: a sale then waits for the step and signs; only a card still without its PIN afterwards
// is refused. A connected, unlocked card waits for nothing.
TEST(PostInvoice, ASaleWaitsForACardStepThatReconnectsTheCard) {
  FakeBackend b;
  ready(b);
  b.connected = false;
  b.pin_verified = false;
  // The fake runs this step when the handler waits, which stands for a reconnect that ends during
  // the wait.
  b.card_step = [](FakeBackend& f) {
    f.connected = true;
    f.pin_verified = true;
  };
  EXPECT_EQ(outcome(post_invoice_handler(b, with_id("R1"), kSale)).status, 200);
  EXPECT_EQ(b.card_step_waits, 1);
  EXPECT_EQ(b.signed_requests.size(), 1u);

  // There is no card step here, so the wait changes nothing, and the refusal comes after exactly
  // one wait.
  FakeBackend still_locked;
  ready(still_locked);
  still_locked.pin_verified = false;
  EXPECT_EQ(outcome(post_invoice_handler(still_locked, with_id("R1"), kSale)).codes, std::vector<std::string>{"1500"});
  EXPECT_EQ(still_locked.card_step_waits, 1);

  FakeBackend unlocked;
  ready(unlocked);
  EXPECT_EQ(outcome(post_invoice_handler(unlocked, with_id("R1"), kSale)).status, 200);
  EXPECT_EQ(unlocked.card_step_waits, 0);
}

// The signing refused after a recovery kept this id's answer between the look-up and the card: the
// kept answer is the reply. A refusal with nothing kept stays a refusal.
TEST(PostInvoice, ASigningRefusedOnceAnAnswerIsKeptReplaysIt) {
  FakeBackend b;
  ready(b);
  // The answer appears only inside the signing call, after the handler's first look-up has found
  // nothing. The handler must look again when signing fails.
  b.sign = [&b](const InvoiceData&) -> Result<InvoiceResult> {
    b.keep_pos_response("R1", kSmallAnswer);  // what the sweep's recovery committed meanwhile
    return tl::unexpected(LpfrError::database("RequestId R1 was answered meanwhile"));
  };
  const auto o = outcome(post_invoice_handler(b, with_id("R1"), kSale));
  EXPECT_EQ(o.status, 200);
  EXPECT_EQ(o.body, kSmallAnswer);
  EXPECT_EQ(b.kept.size(), 1u);
}

TEST(PostInvoice, RefusalsComeInTheirOrder) {
  // The text in front brings its own opening brace, so the sale's first character is dropped to
  // keep the JSON whole. The cashier of 51 characters is there to fail the field check.
  const std::string long_cashier = R"({"cashier":")" + std::string(51, 'c') + R"(",)" + std::string(kSale.substr(1));
  const std::string bad_label_long_cashier =
      R"({"cashier":")" + std::string(51, 'c') + R"(",)" + sale_with_labels(R"(["Q"])", R"(["A"])").substr(1);
  struct Case {
    std::string name;
    std::string body;
    bool locked;
    std::vector<std::string> codes;
    std::string property;
  };
  // Each of the first three bodies breaks two rules at once, and the expected code shows which
  // check runs first. In the unknown label case "b" is valid, so the property points to the second
  // label of the second item.
  const std::vector<Case> cases = {
      // The field checks come before the limit, the limit before the labels.
      {"validation before limit", long_cashier, true, {"2803"}, "cashier"},
      {"validation before labels", bad_label_long_cashier, false, {"2803"}, "cashier"},
      {"limit before labels", sale_with_labels(R"(["Q"])", R"(["A"])"), true, {"2210"}, ""},
      {"unknown label", sale_with_labels(R"(["A"])", R"(["b","Q"])"), false, {"2310"}, "items[1].labels[1]"},
      {"old group's label", sale_with_labels(R"(["X"])", R"(["A"])"), false, {"2310"}, "items[0].labels[0]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeBackend b;
    ready(b);
    if (c.locked) {
      // The sum equals the limit exactly, which already counts as spent.
      b.amounts = AmountStatus{1'000'000, 1'000'000};
    }
    const auto o = outcome(post_invoice_handler(b, with_id("R1"), c.body));
    EXPECT_EQ(o.status, 400);
    EXPECT_EQ(o.codes, c.codes);
    EXPECT_EQ(o.property, c.property);
    EXPECT_TRUE(b.signed_requests.empty());
  }
}

TEST(PostInvoice, SpentLimitWritesItsWarnLine) {
  FakeBackend b;
  ready(b);
  b.amounts = AmountStatus{2'000'000, 1'000'000};
  ApiLogCapture log;
  const auto o = outcome(post_invoice_handler(b, {}, kSale));
  EXPECT_EQ(o.codes, std::vector<std::string>{"2210"});
  const auto warns = log.at(spdlog::level::warn);
  ASSERT_FALSE(warns.empty());
  // The handler's own warning has to be the first one, ahead of any line written for the refusal.
  EXPECT_EQ(warns[0].text, "refusing to sign — SE signing limit spent, audit required");
  // Three quarters of the limit still signs.
  b.amounts = AmountStatus{750'000, 1'000'000};
  EXPECT_TRUE(post_invoice_handler(b, {}, kSale));
}

TEST(PostInvoice, LabelsAreSignedInTheSpellingOfTheRates) {
  FakeBackend b;
  ready(b);
  // Labels match without regard to case, in Cyrillic too, and are then replaced by the spelling in
  // the rates. So "a" becomes "A", while "B" becomes the lower-case "b".
  const auto r = post_invoice_handler(b, {}, sale_with_labels(R"(["a"])", R"(["ђ","B"])"));
  ASSERT_TRUE(r) << r.error().log_text();
  ASSERT_EQ(b.signed_requests.size(), 1u);
  EXPECT_EQ(b.signed_requests[0].items[0].labels, std::vector<std::string>{"A"});
  EXPECT_EQ(b.signed_requests[0].items[1].labels, (std::vector<std::string>{"Ђ", "b"}));
}

TEST(PostInvoice, LabelsGoUncheckedWithoutIdentityOrRates) {
  struct Case {
    std::string name;
    bool identity;
    Result<std::optional<TaxRates>> rates;
  };
  // Without rates to compare with, the sale is not held up: a missing identity, missing rates and
  // a failed look-up all let it through.
  const std::vector<Case> cases = {
      {"no cached identity", false, std::optional<TaxRates>(rates_with({{"A"}}))},
      {"no stored rates", true, std::optional<TaxRates>{}},
      {"rates look-up fails", true, tl::unexpected(LpfrError::database("locked"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeBackend b;
    ready(b);
    if (!c.identity) {
      b.identity.reset();
    }
    b.rates = c.rates;
    ASSERT_TRUE(post_invoice_handler(b, {}, sale_with_labels(R"(["q"])", R"(["Ж"])")));
    ASSERT_EQ(b.signed_requests.size(), 1u);
    // The labels reach the signing exactly as sent, because there is no spelling to take over.
    EXPECT_EQ(b.signed_requests[0].items[0].labels, std::vector<std::string>{"q"});
    EXPECT_EQ(b.signed_requests[0].items[1].labels, std::vector<std::string>{"Ж"});
  }
}

TEST(PostInvoice, AGroupWithoutRatesRefusesEveryLabel) {
  FakeBackend b;
  ready(b);
  // This is not the same as having no stored rates: a group is in force but lists no label, so
  // even "A" is unknown.
  b.rates = std::optional<TaxRates>(rates_with({}));
  const auto o = outcome(post_invoice_handler(b, {}, kSale));
  EXPECT_EQ(o.codes, std::vector<std::string>{"2310"});
  EXPECT_EQ(o.property, "items[0].labels[0]");
}

TEST(PostInvoice, LanguageFromAcceptLanguageIsInForceWhenSigningStarts) {
  struct Case {
    std::optional<std::string> header;
    std::string language;
  };
  // The first language decides: "en-US,sr;q=0.9" stays English. Case does not matter, and the
  // Latin form of Serbian also selects the Cyrillic locale. A lone "s" is not enough.
  const std::vector<Case> cases = {
      {std::nullopt, "en"},         {"sr", "sr-Cyrl-RS"},        {"SR-Latn", "sr-Cyrl-RS"},
      {"sr-Latn-RS,en", "sr-Cyrl-RS"}, {"s", "en"},              {"en-US,sr;q=0.9", "en"},
      {"", "en"},                   {"de", "en"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(journal_locale(c.header), c.language) << c.header.value_or("<none>");
    FakeBackend b;
    ready(b);
    std::string seen;
    // The language is read inside the signing call, since one set only afterwards would come too
    // late.
    b.sign = [&seen](const InvoiceData&) -> Result<InvoiceResult> {
      seen = current_language();
      return small_result();
    };
    // The opposite language is set first, so a handler that leaves the language alone cannot pass
    // by luck.
    set_current_language(c.language == "en" ? "sr-Cyrl-RS" : "en");
    HttpHeaders h;
    if (c.header) {
      h.add("Accept-Language", *c.header);
    }
    ASSERT_TRUE(post_invoice_handler(b, h, kSale));
    EXPECT_EQ(seen, c.language) << c.header.value_or("<none>");
  }
  // The current language outlives the test, so it is put back for the tests that follow.
  set_current_language("en");
}

TEST(PostInvoice, SignedAnswerIsThePosFormAndIsKeptUnderItsRequestId) {
  FakeBackend b;
  ready(b);
  const auto r = post_invoice_handler(b, with_id("Pos-7/a"), kSale);
  ASSERT_TRUE(r) << r.error().log_text();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->headers.first("content-type"), std::optional<std::string_view>("application/json"));
  EXPECT_EQ(r->body, kSmallAnswer);
  // The kept text is the answer byte for byte, and the id keeps its capital letter and its slash.
  EXPECT_EQ(b.kept, (std::map<std::string, std::string>{{"Pos-7/a", kSmallAnswer}}));

  // The same RequestId again: the kept answer, no second signing.
  const auto again = post_invoice_handler(b, with_id("Pos-7/a"), kSale);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->body, kSmallAnswer);
  EXPECT_EQ(b.signed_requests.size(), 1u);
}

TEST(PostInvoice, AnswerWithoutQrCodeHasNeitherQrKey) {
  FakeBackend b;
  ready(b);
  b.sign = [](const InvoiceData&) -> Result<InvoiceResult> {
    auto r = small_result();
    r.verification_qr_code.reset();
    return r;
  };
  const auto r = post_invoice_handler(b, {}, kSale);
  ASSERT_TRUE(r);
  // The shortened key catches both "verificationQRCode" and a spelling with a small r. The key has
  // to be gone, not null.
  EXPECT_EQ(r->body.find("verificationQ"), std::string::npos) << r->body;
  EXPECT_NE(r->body.find(R"("transactionTypeCounter":1,"verificationUrl":)"), std::string::npos) << r->body;
}

TEST(PostInvoice, WithoutRequestIdEverySendSignsAndNothingIsKept) {
  FakeBackend b;
  ready(b);
  ApiLogCapture log;
  ASSERT_TRUE(post_invoice_handler(b, {}, kSale));
  ASSERT_TRUE(post_invoice_handler(b, {}, kSale));
  // With no id there is nothing that marks the second send as a repeat, so the same body is signed
  // twice.
  EXPECT_EQ(b.signed_requests.size(), 2u);
  EXPECT_TRUE(b.kept.empty());
  EXPECT_EQ(log.at(spdlog::level::info)[0].text, "POS invoice request received (RequestId: none)");
}

TEST(PostInvoice, EmptyRequestIdIsARequestId) {
  FakeBackend b;
  ready(b);
  ASSERT_TRUE(post_invoice_handler(b, with_id(""), kSale));
  // The header is there with an empty value, so the answer is kept under the empty string and not
  // treated as having no id.
  EXPECT_EQ(b.kept.count(""), 1u);
}

TEST(PostInvoice, AnyUtf8RequestIdIsKeptByteForByteAndOthersAreRefused) {
  FakeBackend b;
  ready(b);
  const std::string id = "ra\xc4\x8dun-1";  // "račun-1"
  const auto first = outcome(post_invoice_handler(b, with_id(id), kSale));
  const auto again = outcome(post_invoice_handler(b, with_id(id), kSale));
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(again.body, first.body);
  EXPECT_EQ(b.signed_requests.size(), 1U);
  EXPECT_EQ(b.kept.count(id), 1U);
  // Two control characters, a lead byte without its follower and the delete character: none of
  // these may become a key in the store.
  for (const std::string& bad : {std::string("R\x01"), std::string("R\r"), std::string("\xc4"), std::string("a\x7f")}) {
    const auto o = outcome(post_invoice_handler(b, with_id(bad), kSale));
    EXPECT_EQ(o.status, 400);
    EXPECT_EQ(o.body, R"({"message":"Bad Request","modelState":[{"errors":["2805"],"property":"RequestId"}]})");
  }
  // The refused ids have neither signed nor kept anything; both counts still come from the first
  // send.
  EXPECT_EQ(b.signed_requests.size(), 1U);
  EXPECT_EQ(b.kept.size(), 1U);
  // GET decodes the id once and finds it; a decoded control character is refused, never looked up.
  b.present = true;
  EXPECT_EQ(outcome(get_invoice_handler(b, "ra%C4%8Dun-1")).body, first.body);
  EXPECT_EQ(outcome(get_invoice_handler(b, "a%0Db")).status, 400);
}

TEST(PostInvoice, SigningFailureIsAnSdcErrorAndNothingIsKept) {
  FakeBackend b;
  ready(b);
  b.sign = [](const InvoiceData&) -> Result<InvoiceResult> {
    return tl::unexpected(LpfrError::smartcard("Sign Invoice failed: 6985"));
  };
  ApiLogCapture log;
  const auto o = outcome(post_invoice_handler(b, with_id("R1"), kSale));
  EXPECT_EQ(o.status, 500);
  // The card's status text stays out of the body; the client sees only the general code.
  EXPECT_EQ(o.body, R"({"message":"Internal Server Error","modelState":[{"errors":["SDC_ERROR"],"property":"Warning"}]})");
  // No answer is kept for a failed signing, so sending R1 again tries to sign instead of replaying
  // the failure.
  EXPECT_TRUE(b.kept.empty());
}

// Two requests with one RequestId at once: the second waits for the first's turn and replays its answer.
TEST(PostInvoice, OverlappingRequestsWithOneRequestIdSignOnce) {
  FakeBackend b;
  ready(b);
  // The counter is atomic because a request thread raises it while the test's own thread reads it.
  std::atomic<int> signings{0};
  b.sign = [&](const InvoiceData&) -> Result<InvoiceResult> {
    ++signings;
    // Hold the signing until the second request waits for its turn (or give up after 5 s).
    for (int i = 0; i < 500 && b.turn_waits.load() == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return small_result();
  };
  // Both results start as refusals, so a thread that never stored its answer fails the checks
  // below.
  HandlerResult first = tl::unexpected(ApiError::card_absent());
  HandlerResult second = tl::unexpected(ApiError::card_absent());
  std::thread t1([&] { first = post_invoice_handler(b, with_id("R1"), kSale); });
  // The second request starts only when the first is already signing and so holds the turn for R1.
  // Started earlier, it could win the turn and the roles would be unclear.
  while (signings.load() == 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::thread t2([&] { second = post_invoice_handler(b, with_id("R1"), kSale); });
  t1.join();
  t2.join();
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  // One wait and one signing together show that the second request really overlapped and did not
  // simply arrive late.
  EXPECT_EQ(b.turn_waits.load(), 1);
  EXPECT_EQ(signings.load(), 1);
  EXPECT_EQ(first->body, kSmallAnswer);
  EXPECT_EQ(second->body, kSmallAnswer);
}

TEST(PostInvoice, OtherRequestIdsDoNotWait) {
  FakeBackend b;
  ready(b);
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  b.sign = [&](const InvoiceData&) -> Result<InvoiceResult> {
    const int now = ++inside;
    most = std::max(most.load(), now);
    // Each signing stays inside until the other has come in as well. If different ids had to wait
    // for each other, the first would give up after 500 steps of 10 ms and the highest count would
    // stay at 1.
    for (int i = 0; i < 500 && most.load() < 2; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    --inside;
    return small_result();
  };
  std::thread t1([&] { (void)post_invoice_handler(b, with_id("R1"), kSale); });
  std::thread t2([&] { (void)post_invoice_handler(b, with_id("R2"), kSale); });
  t1.join();
  t2.join();
  EXPECT_EQ(most.load(), 2);
  EXPECT_EQ(b.turn_waits.load(), 0);
}

TEST(GetInvoice, Answers) {
  FakeBackend b;
  b.present = true;
  b.kept["R 1%A"] = kSmallAnswer;
  // The escapes turn back into the kept id: %20 is the space and %25 the percent sign, which gives
  // "R 1%A".
  auto r = get_invoice_handler(b, "R%201%25A");
  ASSERT_TRUE(r) << r.error().log_text();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, kSmallAnswer);

  const auto missing = get_invoice_handler(b, "R%25201");  // decoded once: "R%201"
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().status, 404);
  EXPECT_EQ(missing.error().body_json(),
            R"({"message":"Not Found","modelState":[{"errors":["404"],"property":"Warning"}]})");
  EXPECT_EQ(missing.error().log_text(), "404 -: No invoice found for RequestId: R%201");

  // The answer is still kept, but a failed look-up must not come out as 404, which would tell the
  // client that no invoice exists.
  b.find_failure = LpfrError::database("disk I/O error");
  EXPECT_EQ(outcome(get_invoice_handler(b, "R%201%25A")).codes, std::vector<std::string>{"SDC_ERROR"});
}

TEST(GetInvoice, OnlyAMissingCardRefuses) {
  FakeBackend b;
  b.kept["R1"] = kSmallAnswer;
  EXPECT_EQ(outcome(get_invoice_handler(b, "R1")).codes, std::vector<std::string>{"1300"});
  b.present = true;  // present, not connected, PIN not verified
  // Reading a kept answer signs nothing, so it needs neither the connection nor the PIN.
  EXPECT_TRUE(get_invoice_handler(b, "R1"));
}

TEST(PercentDecodeSegment, RequestIdsDecodeOnce) {
  // Each escape is decoded in one pass, so "%2541" ends as "%41" and not as "A". A broken escape
  // stays as written, and in "%%41" only the second percent sign starts one. A plus sign is not a
  // space here.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"abc", "abc"},     {"a%20b", "a b"}, {"%2541", "%41"}, {"%2f%2F", "//"}, {"a+b", "a+b"},
      {"%", "%"},         {"%4", "%4"},     {"%G1", "%G1"},   {"%%41", "%A"},   {"%e2%82%ac", "\xe2\x82\xac"},
      {"Ab%2", "Ab%2"},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(lpfr::percent_decode(in), out) << in;
  }
}

TEST(InvoiceRoutes, ThroughTheFrameTheIdKeepsItsCaseAndIsDecodedOnce) {
  auto b = std::make_shared<FakeBackend>();
  b->present = true;
  // The kept id holds a literal "%20". Decoding the request twice would look for "Ab C" and find
  // nothing.
  b->kept["Ab%20C"] = kSmallAnswer;
  const PosApiService service(PosApiContext{b, invoice_routes(b)});
  HttpRequest req;
  req.method = "GET";
  // The fixed part of the path matches in any case and the query is ignored, but the id itself
  // must keep its capitals.
  req.target = "/API/V3/Invoices/Ab%2520C?x=1";
  const auto r = service.handle(req, std::chrono::steady_clock::now());
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, kSmallAnswer);
  // The request carries no Origin header, so the answer grants none.
  EXPECT_FALSE(r.headers.has("access-control-allow-origin"));

  // The look-up above needed only a present card; the POST also signs, so the same backend is made
  // fully ready first.
  ready(*b);
  HttpRequest post;
  post.method = "POST";
  post.target = "/api/v3/invoices";
  // The lower-case name must still be found as RequestId, and the answer gives the value back in
  // the same header.
  post.headers.add("requestid", "P1");
  post.body = std::string(kSale);
  const auto p = service.handle(post, std::chrono::steady_clock::now());
  EXPECT_EQ(p.status, 200);
  EXPECT_EQ(p.body, kSmallAnswer);
  EXPECT_EQ(p.headers.first("requestid"), std::optional<std::string_view>("P1"));
}

}  // namespace
}  // namespace lpfr::pos_api
