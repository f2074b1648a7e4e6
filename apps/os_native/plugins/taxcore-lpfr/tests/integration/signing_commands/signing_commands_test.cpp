// sign_invoice, get_last_sign_invoice and fiscalize_offline_sale called through the command table, on an
// application set up by the plugin's own sequence, whose registered card is the simulator behind the
// real pcscd. Skipped without the simulator's control channel.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/log_capture.hpp"
#include "support/lpfr_bench.hpp"
#include "processor/pos_requests.hpp"

namespace lpfr {
namespace {

using testing::args_of;
using testing::kPin;
using testing::kUid;
using testing::LogCapture;
using Keys = std::vector<std::string>;

// Only the start of the URL is compared with this text; what follows vl= is left unchecked.
constexpr std::string_view kVerificationBase = "https://tap.example.test/v/?vl=";

// One bread of 12.34 under label A (20 %), paid in cash.
constexpr std::string_view kInvoice =
    R"({"cashier":"Ana","invoiceType":"normal","transactionType":"sale",)"
    R"("payment":[{"amount":12.34,"paymentType":"cash"}],)"
    R"("items":[{"name":"Bread","quantity":1,"labels":["A"],"unitPrice":12.34,"totalAmount":12.34}]})";
// Differs from kInvoice only by the options object, so any difference between the two answers
// comes from omitQRCodeGen.
constexpr std::string_view kInvoiceWithoutQr =
    R"({"cashier":"Ana","options":{"omitQRCodeGen":"1"},"invoiceType":"normal","transactionType":"sale",)"
    R"("payment":[{"amount":12.34,"paymentType":"cash"}],)"
    R"("items":[{"name":"Bread","quantity":1,"labels":["A"],"unitPrice":12.34,"totalAmount":12.34}]})";

// The command form: declaration order.
const Keys kResultKeys = {"requestedBy",
                          "signedBy",
                          "sdcDateTime",
                          "invoiceCounter",
                          "invoiceCounterExtension",
                          "invoiceNumber",
                          "verificationUrl",
                          "verificationQrCode",
                          "journal",
                          "totalCounter",
                          "transactionTypeCounter",
                          "totalAmount",
                          "encryptedInternalData",
                          "signature",
                          "taxItems",
                          "businessName",
                          "locationName",
                          "address",
                          "tin",
                          "district",
                          "taxGroupRevision",
                          "mrc",
                          "messages"};

// The POS form: byte order, with the QR code under "verificationQRCode".
const Keys kPosKeys = {"address",
                       "businessName",
                       "district",
                       "encryptedInternalData",
                       "invoiceCounter",
                       "invoiceCounterExtension",
                       "invoiceNumber",
                       "journal",
                       "locationName",
                       "messages",
                       "mrc",
                       "requestedBy",
                       "sdcDateTime",
                       "signature",
                       "signedBy",
                       "taxGroupRevision",
                       "taxItems",
                       "tin",
                       "totalAmount",
                       "totalCounter",
                       "transactionTypeCounter",
                       "verificationQRCode",
                       "verificationUrl"};

// Takes the list by value, so the shared constants stay whole. A key that is not in the list
// changes nothing, and the caller then compares against the full list.
Keys without(Keys keys, const std::string& key) {
  std::erase(keys, key);
  return keys;
}

// The keys of the outermost object of a JSON text, in the order they are written.
Keys top_level_keys(std::string_view text) {
  // Works on the raw text because the order of writing is what the tests check. For
  // {"a":{"b":1},"c":[2]} it gives a and c: "b" is met at depth 2, and the comma back at depth 1
  // announces "c".
  Keys keys;
  int depth = 0;
  bool in_string = false;
  bool is_key = false;
  bool expect_key = false;
  std::string current;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      // Jumps over the escaped character, so an escaped quote inside a value such as the journal
      // does not end the string early.
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
        if (is_key) {
          keys.push_back(current);
        }
      } else if (is_key) {
        current += c;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
      // A string is a key only directly inside the outermost object and right after its brace or a
      // comma. Clearing expect_key then keeps the value out: in {"tin":"123"} the flag is already
      // false when "123" opens.
      is_key = depth == 1 && expect_key;
      expect_key = false;
      current.clear();
    } else if (c == '{' || c == '[') {
      ++depth;
      expect_key = depth == 1 && c == '{';
    } else if (c == '}' || c == ']') {
      --depth;
    } else if (c == ',' && depth == 1) {
      // Commas at a deeper level separate nested members or array elements and must not announce a
      // key.
      expect_key = true;
    }
  }
  return keys;
}

// ASSERT needs a void function, so a text that does not parse is recorded as a plain failure and
// the test goes on with a default value.
json::Value parsed(const std::string& text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::Value{};
}

// Both parts are pasted in unescaped: the invoice must be a complete JSON object, and the request
// id must hold no quote or backslash.
std::string offline_args(std::string_view request_id, std::string_view invoice = kInvoice) {
  return "{\"invoiceData\":" + std::string(invoice) + ",\"requestId\":\"" + std::string(request_id) + "\"}";
}

// A missing key, a null and a value that is not a string all give "<absent>". That text is not
// empty, so a check for emptiness alone does not prove the key is there; the tests compare the key
// list first.
std::string text_of(const json::Value& object, std::string_view key) {
  const json::Value* v = object.find(key);
  return v != nullptr && v->is_string() ? v->as_string() : std::string("<absent>");
}

// Brings up the application with a prepared card and a stored identity, but opens no card session.
// Each test picks its own starting point: connect_card() for signing, identity_only() to reach the
// card error, or neither.
class SigningCommands : public testing::LpfrBench {
 protected:
  void SetUp() override {
    // These counters fix the numbers expected below: the first normal sale becomes 5 of its type
    // and 6 in total, hence "5/6ПП" and the invoice number ending in -6. The log is cleared last,
    // so that card_signatures() starts from zero.
    prepare_card({std::string("set uid ") + kUid, std::string("set tin ") + testing::kTin, "set counters 4 1 5",
                  "set sum 0", "set limit 0", "set idlen 256", "set last-answer none", "log clear"});
    make_dir("lpfr-signing-commands");
    // The sleep function holds its own copy of the stop token, so that a wait inside the
    // application can end once a stop is asked for.
    start_app([stop = stop_.get_token()](std::chrono::milliseconds d) {
      return testing::stoppable_sleep(stop, d, std::chrono::milliseconds(50));
    });
    taxpayer_ = testing::bench_taxpayer();
    store_identity();
  }

  // What a connect leaves: the card session with the PIN verified, the identity and the folder set.
  void connect_card() {
    // The identity is set only after the connect has succeeded. A failed ASSERT leaves this helper
    // alone, not the test that called it.
    auto c = card_->connect(kPin);
    ASSERT_TRUE(c) << c.error().display();
    identity_only();
  }
  // The identity and folders of a connected card, without a card session.
  void identity_only() {
    // With the taxpayer data and the identity in place, a signing without a session fails on the
    // missing card and not on missing taxpayer information.
    card_->set_taxpayer_info(taxpayer_);
    auto p = testing::identify_card(*state_, *card_, kUid);
    ASSERT_TRUE(p) << p.error().display();
  }

  // The card's Sign Invoice exchanges since the last "log clear".
  std::size_t card_signatures() { return exchanges("8813").size(); }

  TaxpayerInfo taxpayer_;
};

// ---- sign_invoice

struct QrCase {
  // The name becomes the suffix of the test's name, and has_qr says whether the answer must carry
  // the QR key.
  const char* name;
  std::string_view invoice;
  bool has_qr;
};

// The fixture already derives from the bench, so the parameter comes in through WithParamInterface
// instead of TestWithParam.
class SignInvoiceForm : public SigningCommands, public ::testing::WithParamInterface<QrCase> {};

// Strings are checked on the parsed answer, but key order and number formatting on the raw text,
// where 20.0 and 20 still differ.
TEST_P(SignInvoiceForm, AnswersTheInvoiceResultInDeclarationOrder) {
  connect_card();
  const QrCase c = GetParam();
  const auto a = call("sign_invoice", "{\"invoiceData\":" + std::string(c.invoice) + "}");
  ASSERT_TRUE(a) << a.error();
  // Without a QR code the key itself is gone; it is not written as null.
  EXPECT_EQ(top_level_keys(*a), c.has_qr ? kResultKeys : without(kResultKeys, "verificationQrCode")) << *a;
  // The search is case-sensitive, so this refuses the POS spelling without touching the command's
  // own "verificationQrCode".
  EXPECT_EQ(a->find("verificationQRCode"), std::string::npos);

  const json::Value r = parsed(*a);
  EXPECT_EQ(text_of(r, "requestedBy"), kUid);
  EXPECT_EQ(text_of(r, "signedBy"), kUid);
  // The card held 4 sales and a total of 5 before the call, and one signing raises both by one.
  EXPECT_EQ(text_of(r, "invoiceCounter"), "5/6ПП");
  EXPECT_EQ(text_of(r, "invoiceNumber"), "AB12CD34-AB12CD34-6");
  EXPECT_EQ(text_of(r, "messages"), "Success");
  EXPECT_EQ(text_of(r, "mrc"), card_->mrc().value_or("<no mrc>"));
  EXPECT_TRUE(text_of(r, "verificationUrl").starts_with(kVerificationBase)) << *a;
  EXPECT_NE(a->find(R"("totalCounter":6,"transactionTypeCounter":5,"totalAmount":12.34,)"), std::string::npos) << *a;
  // The tax is contained in the price: 12.34 * 20 / 120 = 2.05666..., rounded to four decimals as
  // 2.0567.
  EXPECT_NE(
      a->find(R"("taxItems":[{"categoryType":0,"label":"A","amount":2.0567,"rate":20.0,"categoryName":"VAT"}])"),
      std::string::npos)
      << *a;
  if (c.has_qr) {
    EXPECT_FALSE(text_of(r, "verificationQrCode").empty());
  }
  // One exchange in the log and a total gone from 5 to 6 show together that the command signed
  // exactly once.
  EXPECT_EQ(card_signatures(), 1u);
  EXPECT_EQ(sim_->status()["total"], "6");
}

// The generator takes the name from the case, since googletest accepts only letters, digits and
// underscores there; the tests end in /WithQrCode and /QrCodeOmitted.
INSTANTIATE_TEST_SUITE_P(QrRule, SignInvoiceForm,
                         ::testing::Values(QrCase{"WithQrCode", kInvoice, true},
                                           QrCase{"QrCodeOmitted", kInvoiceWithoutQr, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SigningCommands, FailedSigningAnswersTheErrorTextAndLogsIt) {
  identity_only();
  // The capture has to exist before the call, or the error line would be missed.
  LogCapture lpfr_log("lpfr");
  const auto a = call("sign_invoice", "{\"invoiceData\":" + std::string(kInvoice) + "}");
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error(), "Smartcard error: No card connected");
  EXPECT_EQ(lpfr_log.count(spdlog::level::err, "invoice signing failed: Smartcard error: No card connected"), 1u)
      << lpfr_log.joined();
  // A signing that fails here leaves no trace: no Sign Invoice exchange and no invoice row.
  EXPECT_EQ(card_signatures(), 0u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM invoices"), 0);
}

// ---- get_last_sign_invoice

TEST_F(SigningCommands, LastSignedInvoiceIsTheOneJustSigned) {
  // Signs one invoice first, so that the card has a last answer to give; SetUp had set it to none.
  connect_card();
  const auto signed_answer = call("sign_invoice", "{\"invoiceData\":" + std::string(kInvoice) + "}");
  ASSERT_TRUE(signed_answer) << signed_answer.error();
  const auto last = call("get_last_sign_invoice", "{}");
  ASSERT_TRUE(last) << last.error();

  // Read back from the card: no tax items, no URL and so no QR code.
  EXPECT_EQ(top_level_keys(*last), without(kResultKeys, "verificationQrCode")) << *last;
  // The key stays and holds null. That is why the list above still contains taxItems and
  // verificationUrl, and lacks only the QR code.
  EXPECT_NE(last->find(R"("taxItems":null)"), std::string::npos) << *last;
  const json::Value s = parsed(*signed_answer);
  const json::Value l = parsed(*last);
  // These strings must be the same in both answers, the time of signing included: the read-back
  // describes the earlier signing, not the moment of the query.
  for (const char* key : {"requestedBy", "signedBy", "sdcDateTime", "invoiceCounter", "invoiceNumber",
                          "encryptedInternalData", "signature"}) {
    EXPECT_EQ(text_of(l, key), text_of(s, key)) << key;
  }
  EXPECT_EQ(text_of(l, "invoiceNumber"), "AB12CD34-AB12CD34-6");
  // The counters and the amount are numbers, for which text_of() would give "<absent>", so they
  // are compared in the raw text.
  EXPECT_NE(last->find(R"("totalCounter":6,"transactionTypeCounter":5,"totalAmount":12.34,)"), std::string::npos)
      << *last;
  // The count is still that of the first call: reading back is not a signing.
  EXPECT_EQ(card_signatures(), 1u);
}

// Neither a session nor the identity is set here, and the text is the same one a signing without a
// session gives.
TEST_F(SigningCommands, LastSignedInvoiceWithoutAConnectionIsACardError) {
  const auto last = call("get_last_sign_invoice", "{}");
  ASSERT_FALSE(last);
  EXPECT_EQ(last.error(), "Smartcard error: No card connected");
  EXPECT_EQ(count("SELECT COUNT(*) FROM invoices"), 0);
}

// ---- fiscalize_offline_sale

TEST_F(SigningCommands, OfflineSaleAnswersThePosFormAndReplaysItWithoutSigning) {
  // Makes three calls with one request id: the first signs, the second is replayed with the card
  // present, the third with the card gone.
  connect_card();
  LogCapture lpfr_log("lpfr");
  const auto first = call("fiscalize_offline_sale", offline_args("offline-1"));
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(top_level_keys(*first), kPosKeys) << *first;
  // The command spelling of the QR key must not slip into the POS form.
  EXPECT_EQ(first->find("verificationQrCode"), std::string::npos);
  const json::Value r = parsed(*first);
  EXPECT_EQ(text_of(r, "invoiceNumber"), "AB12CD34-AB12CD34-6");
  EXPECT_FALSE(text_of(r, "verificationQRCode").empty());
  EXPECT_EQ(card_signatures(), 1u);
  EXPECT_TRUE(lpfr_log.contains(spdlog::level::info, "offline sale fiscalized (RequestId offline-1)"))
      << lpfr_log.joined();
  // The stored answer is the returned text itself.
  auto stored = db_->get_pos_response("offline-1");
  // The outer value tells whether the query worked, the inner one whether a row exists; both must
  // hold before the double dereference below.
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ(**stored, *first);

  const auto again = call("fiscalize_offline_sale", offline_args("offline-1"));
  ASSERT_TRUE(again) << again.error();
  // Compared as text, so a replay that was parsed and written again with other spacing or key
  // order would fail.
  EXPECT_EQ(*again, *first);
  EXPECT_EQ(card_signatures(), 1u);
  EXPECT_EQ(sim_->status()["total"], "6");
  // Counted before the third call, which is a replay as well.
  EXPECT_EQ(lpfr_log.count(spdlog::level::info, "offline sale replay for RequestId offline-1"), 1u);

  // A replay does not need the card.
  expect_ok("remove");
  // Waits until the removal has taken effect; otherwise the next call could still find the card
  // and the test would prove nothing.
  expect_ok("await absent 10000");
  const auto without_card = call("fiscalize_offline_sale", offline_args("offline-1"));
  ASSERT_TRUE(without_card) << without_card.error();
  EXPECT_EQ(*without_card, *first);
  // Three calls leave one stored answer and one invoice.
  EXPECT_EQ(count("SELECT COUNT(*) FROM pos_requests"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM invoices"), 1);
}

TEST_F(SigningCommands, OfflineSaleWithoutAQrCodeHasNeitherKey) {
  connect_card();
  const auto a = call("fiscalize_offline_sale", offline_args("no-qr", kInvoiceWithoutQr));
  ASSERT_TRUE(a) << a.error();
  // The omit option works as in the command form: the key is dropped, here under its POS spelling.
  EXPECT_EQ(top_level_keys(*a), without(kPosKeys, "verificationQRCode")) << *a;
  EXPECT_EQ(a->find("verificationQrCode"), std::string::npos);
}

// An answer stored by the POS API under its RequestId header is the answer here too, whatever it holds.
TEST_F(SigningCommands, OfflineSaleReplaysAnAnswerStoredByThePosApi) {
  // The texts are written straight into the store and lack most of the POS keys, so an answer
  // rebuilt from an invoice result could not match them.
  struct Stored {
    std::string id;
    std::string text;
  };
  const std::vector<Stored> cases = {
      {"pos-7", R"({"invoiceNumber":"AB12CD34-AB12CD34-41","totalAmount":100,"verificationQRCode":"R0lG"})"},
      {"", R"({"invoiceNumber":"AB12CD34-AB12CD34-42","taxItems":[{"amount":1.5}]})"},
  };
  LogCapture lpfr_log("lpfr");
  for (const auto& c : cases) {
    // Stored without any signing before it, so the store is the only place the answer can come
    // from.
    auto s = db_->store_pos_response(c.id, c.text);
    ASSERT_TRUE(s) << s.error().display();
    const auto a = call("fiscalize_offline_sale", offline_args(c.id));
    ASSERT_TRUE(a) << c.id << ": " << a.error();
    EXPECT_EQ(*a, c.text) << c.id;
    EXPECT_EQ(lpfr_log.count(spdlog::level::info, "offline sale replay for RequestId " + c.id), 1u) << c.id;
  }
  // No card session exists: nothing was signed or asked.
  EXPECT_EQ(card_signatures(), 0u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM invoices"), 0);
}

TEST_F(SigningCommands, OfflineSaleThatFailsToSignStoresNothing) {
  // The identity is set but no session is open, so the call gets as far as the card error.
  identity_only();
  const auto a = call("fiscalize_offline_sale", offline_args("unsigned-1"));
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error(), "Smartcard error: No card connected");
  EXPECT_EQ(count("SELECT COUNT(*) FROM pos_requests"), 0);
  // Nothing is held in memory either, so there is no answer under this id that a later call could
  // replay.
  EXPECT_EQ(app_->pos_requests().unsaved_for_testing(), 0u);
}

TEST_F(SigningCommands, TwoOfflineSalesWithOneRequestIdAtOnceSignOnce) {
  connect_card();
  // The signature takes long enough for the second call to arrive while the first is at the card.
  expect_ok("delay 13 700");
  LogCapture lpfr_log("lpfr");
  // Each thread writes its own element, and both are read only after the join, so no lock is
  // needed.
  commands::Answer answers[2];
  // Which of the two calls signs is left open; the checks below hold for either order.
  std::thread second([&] { answers[1] = call("fiscalize_offline_sale", offline_args("same-1")); });
  answers[0] = call("fiscalize_offline_sale", offline_args("same-1"));
  second.join();
  ASSERT_TRUE(answers[0]) << answers[0].error();
  ASSERT_TRUE(answers[1]) << answers[1].error();
  EXPECT_EQ(*answers[0], *answers[1]);
  EXPECT_EQ(card_signatures(), 1u);
  EXPECT_EQ(sim_->status()["total"], "6");
  // One call logs the signing and the other a replay: the later one has to wait for the first
  // answer instead of going to the card itself.
  EXPECT_EQ(lpfr_log.count(spdlog::level::info, "offline sale fiscalized (RequestId same-1)"), 1u);
  EXPECT_EQ(lpfr_log.count(spdlog::level::info, "offline sale replay for RequestId same-1"), 1u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM invoices"), 1);
}

TEST_F(SigningCommands, StoreRefusalAfterSigningStillAnswersAndARetryReplays) {
  connect_card();
  // The trigger refuses only inserts into pos_requests, so the signing and its invoice row go
  // through and just the storing of the answer fails.
  sql("CREATE TRIGGER refuse_pos_requests BEFORE INSERT ON pos_requests "
      "BEGIN SELECT RAISE(ABORT, 'pos_requests refused'); END");
  // Stops here if the statement failed: without the trigger nothing would be refused and the rest
  // would test the ordinary path.
  ASSERT_FALSE(HasFatalFailure());
  LogCapture api_log("lpfr::api");
  const auto first = call("fiscalize_offline_sale", offline_args("refused-1"));
  // The card has already counted the sale at this point, so the caller must get the signed
  // invoice; an error would hide it.
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(top_level_keys(*first), kPosKeys) << *first;
  EXPECT_EQ(text_of(parsed(*first), "invoiceNumber"), "AB12CD34-AB12CD34-6");
  EXPECT_EQ(card_signatures(), 1u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM pos_requests"), 0);
  // The answer that could not be stored is held in memory, which is what the retry below lives on.
  EXPECT_EQ(app_->pos_requests().unsaved_for_testing(), 1u);
  const auto lines = api_log.lines();
  // Has to be an ASSERT, because the next checks index the first line.
  ASSERT_EQ(lines.size(), 1u) << api_log.joined();
  EXPECT_EQ(lines[0].level, spdlog::level::err);
  EXPECT_TRUE(lines[0].text.starts_with("could not store the answer of request refused-1: ")) << lines[0].text;
  // The trigger's own message must come through, so that the log tells why the store refused.
  EXPECT_NE(lines[0].text.find("pos_requests refused"), std::string::npos) << lines[0].text;

  // The store still refuses: the kept answer is given again, and the card is not asked.
  const auto retry = call("fiscalize_offline_sale", offline_args("refused-1"));
  ASSERT_TRUE(retry) << retry.error();
  EXPECT_EQ(*retry, *first);
  EXPECT_EQ(card_signatures(), 1u);

  // Once the store takes it, the kept answer is written and replayed from there.
  sql("DROP TRIGGER refuse_pos_requests");
  // As above, a trigger still in place would make the following checks meaningless.
  ASSERT_FALSE(HasFatalFailure());
  const auto after = call("fiscalize_offline_sale", offline_args("refused-1"));
  ASSERT_TRUE(after) << after.error();
  EXPECT_EQ(*after, *first);
  // The successful write also ends the keeping in memory; both places must not go on holding the
  // answer.
  EXPECT_EQ(app_->pos_requests().unsaved_for_testing(), 0u);
  auto stored = db_->get_pos_response("refused-1");
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ(**stored, *first);
  EXPECT_EQ(card_signatures(), 1u);
  // Three calls with one id moved the card's total only once, from 5 to 6.
  EXPECT_EQ(sim_->status()["total"], "6");
}

// The answer kept in memory may reach the store by another way (the recovery of the pending signing
// writes it from the signing's journal): the next look-up replays it from the store and keeps nothing.
TEST_F(SigningCommands, AKeptAnswerStoredMeanwhileIsNoLongerKept) {
  connect_card();
  sql("CREATE TRIGGER refuse_pos_requests BEFORE INSERT ON pos_requests "
      "BEGIN SELECT RAISE(ABORT, 'pos_requests refused'); END");
  ASSERT_FALSE(HasFatalFailure());
  const auto first = call("fiscalize_offline_sale", offline_args("refused-2"));
  ASSERT_TRUE(first) << first.error();
  // The starting condition of this test: without a kept answer, the zero checked at the end would
  // prove nothing.
  ASSERT_EQ(app_->pos_requests().unsaved_for_testing(), 1u);
  sql("DROP TRIGGER refuse_pos_requests");
  ASSERT_FALSE(HasFatalFailure());
  // Writes the same text past the command, so the application still counts the answer as unsaved
  // although the store has it.
  ASSERT_TRUE(db_->store_pos_response("refused-2", *first));

  const auto again = call("fiscalize_offline_sale", offline_args("refused-2"));
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, *first);
  // The look-up found the stored row and dropped the copy in memory.
  EXPECT_EQ(app_->pos_requests().unsaved_for_testing(), 0u);
  EXPECT_EQ(card_signatures(), 1u);
}

// ---- Argument refusals: before any work, in the framework's words.

TEST_F(SigningCommands, ArgumentRefusalsUseTheFramingTexts) {
  // A session is open, so a refusal cannot be put down to a missing card.
  connect_card();
  const std::string invoice(kInvoice);
  struct Refusal {
    const char* command;
    std::string args;  // empty: a bytes payload
    std::string error;
  };
  // Covers a missing key for each argument, a value of the wrong type and a payload that is not
  // JSON. The texts are compared whole, so a change of wording shows up here.
  const std::vector<Refusal> cases = {
      {"sign_invoice", "{}",
       "invalid args `invoiceData` for command `sign_invoice`: command sign_invoice missing required key invoiceData"},
      {"fiscalize_offline_sale", R"({"requestId":"r-1"})",
       "invalid args `invoiceData` for command `fiscalize_offline_sale`: command fiscalize_offline_sale missing "
       "required key invoiceData"},
      {"fiscalize_offline_sale", "{\"invoiceData\":" + invoice + "}",
       "invalid args `requestId` for command `fiscalize_offline_sale`: command fiscalize_offline_sale missing "
       "required key requestId"},
      {"fiscalize_offline_sale", "{\"invoiceData\":" + invoice + ",\"requestId\":7}",
       "invalid args `requestId` for command `fiscalize_offline_sale`: invalid type: integer `7`, expected a string"},
      {"sign_invoice", "",
       "invalid args `invoiceData` for command `sign_invoice`: command sign_invoice expected a value for key "
       "invoiceData but the IPC call used a bytes payload"},
  };
  for (const auto& c : cases) {
    // An empty args field selects the bytes payload instead of an empty JSON text.
    const auto a = c.args.empty() ? call(c.command, commands::CommandArgs::bytes_payload()) : call(c.command, c.args);
    ASSERT_FALSE(a) << c.command << " " << c.args;
    EXPECT_EQ(a.error(), c.error) << c.command << " " << c.args;
  }
  // All the refusals came before the signing, although the card was ready.
  EXPECT_EQ(card_signatures(), 0u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM pos_requests"), 0);
}

}  // namespace
}  // namespace lpfr
