/*
 * Runs sign_invoice against the simulated card and checks one signing from all sides: the bytes
 * the card received, the result returned, the files in the identity's folder and the rows in the
 * database. A test calls open() first, which makes the store, the state and the card session, and
 * clears the simulator's log where it counts exchanges. The expected bytes and texts hold only for
 * the fixture's fixed clock, card counters and single sale of 12.34. The later tests cover
 * refusals before the card signs and a card pulled out during the signing, which
 * recover_pending_signings then settles.
 */
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <chrono>
#include <regex>
#include <thread>

#include "support/signing_fixtures.hpp"
#include "e2e_fixture.hpp"
#include "codec/base64.hpp"
#include "utils/durable_file.hpp"
#include "codec/hex.hpp"

namespace lpfr {
namespace {

using testing::kMrc;
using testing::kUid;
using testing::names_in;
using testing::ScopedTimeZone;
using testing::SigningBench;

using Bytes = std::vector<std::uint8_t>;

// The Sign Invoice APDU of the test request, written from the request layout: header, 66 data bytes,
// SDC time 0x0000018E0ECE9BC3, seller TIN "123456789" right-aligned in 20, no buyer, normal sale,
// 12.34 = 123 400 ten-thousandths, one category: orderId 6 with 2.0567 (12.34 * 20 / 120) = 20 567.
const std::string kGoldenApdu = std::string("8813040000004200") + "00018E0ECE9BC3" + "0000000000000000000000" +
                                "313233343536373839" + std::string(40, '0') + "0000" + "000000" + "0001E208" +
                                "01" + "06" + "00000000005057";

// Bad input is recorded as a failure and gives an empty vector, so tests that index into the
// result assert its size first.
Bytes hex_bytes(std::string_view hex) {
  auto b = decode_hex(hex);
  EXPECT_TRUE(b) << hex;
  return b ? *b : Bytes{};
}

// Reads big-endian: 00 00 01 02 gives 258. Each of the upper bytes is widened before its shift,
// since a shift by 24 could overflow a signed int. The bounds are not checked; the caller must
// know that four bytes follow.
std::uint32_t be32(const Bytes& b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}

// RSA PKCS#1 v1.5 decryption with the simulator's TaxCore private key (DER).
Bytes rsa_decrypt(const Bytes& der_key, const Bytes& data) {
  // d2i_AutoPrivateKey moves the pointer it is given, so it gets a copy and not the vector's own.
  const unsigned char* p = der_key.data();
  EVP_PKEY* key = d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(der_key.size()));
  EXPECT_NE(key, nullptr);
  if (key == nullptr) {
    return {};
  }
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
  Bytes out(512);
  // Goes in as the room available and comes back as the length of the plain text.
  std::size_t len = out.size();
  // The chain stops at the first failing step, and the context and key are freed afterwards on
  // either outcome.
  const bool ok = EVP_PKEY_decrypt_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
                  EVP_PKEY_decrypt(ctx, out.data(), &len, data.data(), data.size()) == 1;
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(key);
  EXPECT_TRUE(ok);
  out.resize(ok ? len : 0);
  return out;
}

// The lengths of key and IV are not passed on to OpenSSL, which reads 32 and 16 bytes; the caller
// asserts both sizes beforehand.
std::string aes_decrypt(const Bytes& key, const Bytes& iv, const Bytes& data) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // One block of spare room, since the update may write up to a block more than its input.
  std::string out(data.size() + 16, '\0');
  int n1 = 0;
  int n2 = 0;
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  const bool ok = EVP_DecryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key.data(), iv.data()) == 1 &&
                  EVP_DecryptUpdate(ctx, o, &n1, data.data(), static_cast<int>(data.size())) == 1 &&
                  EVP_DecryptFinal_ex(ctx, o + n1, &n2) == 1;
  EVP_CIPHER_CTX_free(ctx);
  EXPECT_TRUE(ok);
  // The final step strips the padding, so the length is the sum of both parts. A text of 20 bytes
  // arrives as 32: the update gives 16 and the final step 4.
  out.resize(ok ? static_cast<std::size_t>(n1 + n2) : 0);
  return out;
}

// The row is tied to the card's UID. Without it the invoice is still signed, but has no URL and no
// QR code.
void add_verification_url(const Database& db, std::string_view url) {
  auto conn = db.connection();
  ASSERT_TRUE(conn);
  auto r = (*conn)->execute("INSERT INTO verification_url (uid, verification_url, updated_at) VALUES (?, ?, ?)", kUid,
                            url, std::string_view("2024-01-01T00:00:00+00:00"));
  ASSERT_TRUE(r) << r.error().message;
}

constexpr std::string_view kBase = "https://tap.example.test/v/?vl=";

TEST_F(SigningBench, SignsOneInvoiceEndToEnd) {
  open();
  add_verification_url(*db_, kBase);
  expect_ok("log clear");
  const InvoiceData request = testing::e2e_request();

  const auto r = sign_invoice(*state_, *sc_, *db_, request, kLanguageSerbianCyrillic);
  ASSERT_TRUE(r) << r.error().display();

  // The card saw exactly the request layout's bytes, once.
  const auto exchanges = sign_exchanges();
  // The next line indexes the first exchange, so this must be an ASSERT.
  ASSERT_EQ(exchanges.size(), 1u);
  // An exchange is logged as command>answer; the part before the sign is compared as it stands,
  // the part after it is decoded.
  const auto gt = exchanges[0].find('>');
  EXPECT_EQ(exchanges[0].substr(0, gt), kGoldenApdu);
  const Bytes answer = hex_bytes(exchanges[0].substr(gt + 1));
  // The data is 57 bytes, two counters of 4, then two blocks of 256: 57 + 8 + 512 = 577. The
  // card's two status bytes follow.
  ASSERT_EQ(answer.size(), 577u + 2u);
  EXPECT_EQ(be32(answer, 57), 5u);  // sale counter
  EXPECT_EQ(be32(answer, 61), 6u);  // total counter
  EXPECT_EQ(r->transaction_type_counter, 5u);
  EXPECT_EQ(r->total_counter, 6u);
  EXPECT_EQ(r->invoice_counter, "5/6ПП");
  EXPECT_EQ(r->invoice_number, "AB12CD34-AB12CD34-6");
  // The signature is the second block, at 65 + 256 = 321; the encrypted internal data is the
  // first, at 65.
  EXPECT_EQ(r->signature, encode_base64(std::span(answer).subspan(65 + 256, 256)));
  EXPECT_EQ(r->encrypted_internal_data, encode_base64(std::span(answer).subspan(65, 256)));
  EXPECT_EQ(r->total_amount, 12.34);
  EXPECT_EQ(r->mrc, kMrc);
  EXPECT_EQ(r->messages, "Success");
  ASSERT_TRUE(r->journal);
  ASSERT_TRUE(r->verification_url);
  EXPECT_TRUE(r->verification_url->starts_with(kBase)) << *r->verification_url;
  EXPECT_TRUE(r->verification_qr_code);
  // SetUp chose "en", so this shows that the signing switches to the language it was given.
  EXPECT_EQ(current_language(), "sr-Cyrl-RS");

  // Four files: both archives under one UUID name, both audit files under UID-UID-N.
  const auto requests = names_in(uid_dir() / "pos" / "request");
  const auto responses = names_in(uid_dir() / "pos" / "response");
  // The response list is compared with the request list below, so one file here settles both.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(responses, requests);
  // Accepts only a random UUID: version digit 4, variant digit 8, 9, a or b, lower case.
  EXPECT_TRUE(std::regex_match(requests[0],
                               std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\\.json")))
      << requests[0];
  const auto archived = read_whole_file(uid_dir() / "pos" / "response" / responses[0]);
  ASSERT_TRUE(archived);
  // The archived answer is indented, unlike the audit files, which are compact. That matters to
  // whoever compares them as text.
  EXPECT_TRUE(archived->starts_with("{\n  \"requestedBy\": \"AB12CD34\",\n")) << *archived;
  EXPECT_NE(archived->find("\"verificationQrCode\": \""), std::string::npos);
  EXPECT_EQ(names_in(uid_dir() / "audit" / "data"), std::vector<std::string>{"AB12CD34-AB12CD34-6.json"});
  EXPECT_EQ(names_in(uid_dir() / "audit" / "packages"), std::vector<std::string>{"AB12CD34-AB12CD34-6.json"});
  // Nothing is left pending, in the journal or as files.
  EXPECT_EQ(count("SELECT COUNT(*) FROM pending_signings"), 0);
  // The folders of the card exchange must be empty again once the signing is complete.
  EXPECT_TRUE(names_in(uid_dir() / "se" / "request").empty());
  EXPECT_TRUE(names_in(uid_dir() / "se" / "response").empty());

  // Two rows, the package row referring to the invoice row.
  auto conn = db_->connection();
  ASSERT_TRUE(conn);
  auto inv = (*conn)->fetch_all(
      "SELECT id, cashier, invoice_number, options, invoice_type, transaction_type, payment, items, status, "
      "created_at FROM invoices");
  ASSERT_TRUE(inv);
  ASSERT_EQ(inv->size(), 1u);
  const auto& row = (*inv)[0];
  // The first dereference opens the query result, the second value is the column itself; a NULL
  // column reads as nullopt, as the next two checks expect.
  EXPECT_EQ(*row.optional_text("cashier"), std::optional<std::string>("Ana"));
  EXPECT_EQ(*row.optional_text("invoice_number"), std::nullopt);
  EXPECT_EQ(*row.optional_text("options"), std::nullopt);
  EXPECT_EQ(*row.int64("invoice_type"), 0);
  EXPECT_EQ(*row.int64("transaction_type"), 0);
  // The payment type is stored as a number, and the quantity below as 1.0.
  EXPECT_EQ(*row.text("payment"), R"([{"amount":12.34,"paymentType":1}])");
  EXPECT_EQ(*row.text("items"),
            R"([{"name":"Bread","quantity":1.0,"labels":["A"],"unitPrice":12.34,"totalAmount":12.34}])");
  EXPECT_EQ(*row.text("status"), "pending");
  // The fraction may be absent or have 3, 6 or 9 digits, but the offset must be UTC.
  EXPECT_TRUE(std::regex_match(*row.text("created_at"),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)")))
      << *row.text("created_at");
  auto pkg = (*conn)->fetch_all("SELECT invoice_id, key, iv, payload, file_path, status, uid FROM audit_packages");
  ASSERT_TRUE(pkg);
  ASSERT_EQ(pkg->size(), 1u);
  const auto& p = (*pkg)[0];
  EXPECT_EQ(*p.int64("invoice_id"), *row.int64("id"));
  EXPECT_EQ(*p.text("file_path"), "AB12CD34-AB12CD34-6.json");
  EXPECT_EQ(*p.text("status"), "pending");
  EXPECT_EQ(*p.text("uid"), kUid);
  const auto package_file = read_whole_file(uid_dir() / "audit" / "packages" / "AB12CD34-AB12CD34-6.json");
  ASSERT_TRUE(package_file);
  // The file is built from the same three columns, in this order and without spaces, so row and
  // file cannot drift apart.
  EXPECT_EQ(*package_file, "{\"key\":\"" + *p.text("key") + "\",\"iv\":\"" + *p.text("iv") + "\",\"payload\":\"" +
                               *p.text("payload") + "\"}");
  // 256 encrypted bytes in Base64: 86 groups of 4 characters make 344.
  EXPECT_EQ(p.text("key")->size(), 344u);
  EXPECT_EQ(p.text("iv")->size(), 344u);
}

TEST_F(SigningBench, AuditPackageDecryptsToTheRecordOfTheInvoice) {
  // The record holds a time with its offset. The request's 0x18E0ECE9BC3 milliseconds are
  // 13:30:05.123 only in UTC, so the zone is pinned before the signing.
  ScopedTimeZone utc("UTC0");
  open();
  expect_ok("log clear");
  InvoiceData request = testing::e2e_request();
  // The second option is omitTextualRepresentation, which takes the journal away; the first, for
  // the QR code, stays unset.
  request.options = InvoiceOptions{std::nullopt, "1"};

  const auto r = sign_invoice(*state_, *sc_, *db_, request, kLanguageSerbianCyrillic);
  ASSERT_TRUE(r) << r.error().display();
  // No verification URL row and no configuration: still signed, without URL or QR code.
  EXPECT_FALSE(r->verification_url);
  EXPECT_FALSE(r->verification_qr_code);
  EXPECT_FALSE(r->journal);

  const auto exchanges = sign_exchanges();
  ASSERT_EQ(exchanges.size(), 1u);
  const Bytes answer = hex_bytes(exchanges[0].substr(exchanges[0].find('>') + 1));
  ASSERT_EQ(answer.size(), 579u);
  const std::string internal = encode_base64(std::span(answer).subspan(65, 256));
  const std::string signature = encode_base64(std::span(answer).subspan(65 + 256, 256));
  // The whole plain text is spelled out, since key order and number formatting are part of what is
  // encrypted. Only the two blocks made by the card are inserted from its answer.
  const std::string expected =
      R"({"request":{"dateAndTimeOfIssue":null,"cashier":"Ana","options":{"omitTextualRepresentation":"1"},)"
      R"("invoiceType":0,"transactionType":0,"payment":[{"amount":12.34,"paymentType":1}],)"
      R"("items":[{"name":"Bread","quantity":1.0,"labels":["A"],"unitPrice":12.34,"totalAmount":12.34}]},)"
      R"("result":{"requestedBy":"AB12CD34","signedBy":"AB12CD34","sdcDateTime":"2024-03-05T13:30:05.123+00:00",)"
      R"("invoiceCounter":"5/6ПП","invoiceCounterExtension":"ПП","invoiceNumber":"AB12CD34-AB12CD34-6",)"
      R"("verificationUrl":null,"verificationQrCode":"","journal":null,"totalCounter":6,"transactionTypeCounter":5,)"
      R"("totalAmount":12.34,"encryptedInternalData":")" +
      internal + R"(","signature":")" + signature +
      R"(","taxItems":[{"categoryType":0,"label":"A","amount":2.0567,"rate":20.0,"categoryName":"VAT"}],)"
      R"("businessName":"Example Trade","locationName":"Store 1","address":"Main Street 1","tin":"123456789",)"
      R"("district":"Lakeside","taxGroupRevision":7,"mrc":"01-0001-WPYB002248200772","messages":"Success"}})";

  auto conn = db_->connection();
  ASSERT_TRUE(conn);
  auto pkg = (*conn)->fetch_optional("SELECT key, iv, payload FROM audit_packages");
  ASSERT_TRUE(pkg && *pkg);
  // The simulator answers "ok " and the key in hexadecimal, so the first three characters are cut
  // off below.
  const std::string key_hex = sim_->send("get taxcore-key");
  ASSERT_TRUE(key_hex.starts_with("ok ")) << key_hex;
  const Bytes der = hex_bytes(key_hex.substr(3));
  // The AES key and the IV are each encrypted on their own with RSA; the payload is encrypted with
  // AES.
  const Bytes aes_key = rsa_decrypt(der, *decode_base64(*(*pkg)->text("key")));
  const Bytes aes_iv = rsa_decrypt(der, *decode_base64(*(*pkg)->text("iv")));
  ASSERT_EQ(aes_key.size(), 32u);
  ASSERT_EQ(aes_iv.size(), 16u);
  const Bytes payload = *decode_base64(*(*pkg)->text("payload"));
  // The padding adds 1 to 16 bytes, so even a full block grows: 96 bytes become 112, and so do
  // 100. The size counts UTF-8 bytes, not characters.
  EXPECT_EQ(payload.size(), expected.size() / 16 * 16 + 16);
  EXPECT_EQ(aes_decrypt(aes_key, aes_iv, payload), expected);
  // The audit data file holds the same record unencrypted, byte for byte.
  EXPECT_EQ(*read_whole_file(uid_dir() / "audit" / "data" / "AB12CD34-AB12CD34-6.json"), expected);
}

TEST_F(SigningBench, OmitQrCodeKeepsTheUrlAndTheJournal) {
  open();
  add_verification_url(*db_, kBase);
  InvoiceData request = testing::e2e_request();
  // The reverse of the case above: "1" drops the QR code, while "0" for the text form keeps the
  // journal, so the value counts and not its mere presence.
  request.options = InvoiceOptions{"1", "0"};
  const auto r = sign_invoice(*state_, *sc_, *db_, request, kLanguageSerbianCyrillic);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_TRUE(r->verification_url);
  EXPECT_FALSE(r->verification_qr_code);
  EXPECT_TRUE(r->journal);
  const auto archived = read_whole_file(uid_dir() / "pos" / "response" / names_in(uid_dir() / "pos" / "response")[0]);
  ASSERT_TRUE(archived);
  // The archived file leaves the key out too, instead of writing an empty entry.
  EXPECT_EQ(archived->find("verificationQrCode"), std::string::npos);
}

struct Refusal {
  std::string name;
  std::string message;
};

TEST_F(SigningBench, RefusalsComeBeforeTheCard) {
  // Opens without tax rates, which the last of the four refusals needs.
  open(false);
  expect_ok("log clear");
  const InvoiceData request = testing::e2e_request();
  // Replaces the taxpayer data of the open session before each try. The store still holds a valid
  // taxpayer, so the refusals show that the session's copy is the one that counts.
  auto attempt = [&](const std::optional<TaxpayerInfo>& who) {
    sc_->set_taxpayer_info(who);
    return testing::smartcard_message(sign_invoice(*state_, *sc_, *db_, request, kLanguageSerbianCyrillic));
  };
  TaxpayerInfo bad_tin = testing::bench_taxpayer();
  bad_tin.tin = "12";
  TaxpayerInfo no_org = testing::bench_taxpayer();
  no_org.organization.clear();
  EXPECT_EQ(attempt(std::nullopt), "Taxpayer information not available. Please export certificate first.");
  EXPECT_EQ(attempt(bad_tin), "TIN length invalid: 2 (expected 5-20 characters)");
  EXPECT_EQ(attempt(no_org), "Organization name cannot be empty");
  // With valid taxpayer data the signing gets one step further and stops at the missing rates.
  EXPECT_EQ(attempt(testing::bench_taxpayer()), "No tax rates available. Please connect first.");
  EXPECT_TRUE(sign_exchanges().empty());
  EXPECT_EQ(count("SELECT COUNT(*) FROM pending_signings"), 0);
  // The total is still the 5 set in SetUp: no attempt was counted.
  EXPECT_EQ(sim_->status()["total"], "5");
}

// The limit is read on the card right before the Sign Invoice APDU: a spent one refuses the signing
// before the card signs or the journal holds anything, and the status readings keep the amounts.
TEST_F(SigningBench, ASpentLimitRefusesBeforeTheCardSigns) {
  open();
  expect_ok("set limit 1000000");
  // The sum equals the limit, so nothing is left to sign with.
  expect_ok("set sum 1000000");
  expect_ok("log clear");
  const auto r = sign_invoice(*state_, *sc_, *db_, testing::e2e_request(), kLanguageSerbianCyrillic, "rq-1");
  ASSERT_FALSE(r);
  EXPECT_TRUE(is_signing_limit_refusal(r.error())) << r.error().display();
  EXPECT_TRUE(sign_exchanges().empty());
  EXPECT_EQ(count("SELECT COUNT(*) FROM pending_signings"), 0);
  EXPECT_EQ(sim_->status()["total"], "5");
  // The refusal still leaves the limit and sum it has read in the status.
  EXPECT_EQ(sc_->status_snapshot().amounts, (AmountStatus{1000000, 1000000}));

  // A limit of 0 does not refuse, although the sum is still 1000000.
  expect_ok("set limit 0");
  const auto next = sign_invoice(*state_, *sc_, *db_, testing::e2e_request(), kLanguageSerbianCyrillic, "rq-2");
  ASSERT_TRUE(next) << next.error().display();
  EXPECT_EQ(sc_->status_snapshot().last_invoice_number, next->invoice_number);
}

TEST_F(SigningBench, CardRemovedMidFlightLosesNothing) {
  open();
  // The answer to Sign Invoice is held back long enough for the removal, half a second after the
  // thread starts, to fall into the exchange.
  expect_ok("delay 13 1500");
  std::thread remover([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    sim_->send("remove");
  });
  const auto r = sign_invoice(*state_, *sc_, *db_, testing::e2e_request(), kLanguageSerbianCyrillic);
  // Joined before the first ASSERT: a return with the thread still joinable would end the whole
  // program.
  remover.join();
  ASSERT_FALSE(r);
  // Whether the card counted is unknown to the signing: the request stays until the card is back.
  EXPECT_EQ(count("SELECT COUNT(*) FROM pending_signings WHERE answer IS NULL"), 1) << r.error().display();
  expect_ok("delay clear");
  expect_ok("insert");
  expect_ok("await present 10000");
  // The old session is dropped first; open() then builds the store, the state and the session
  // anew, as after a restart.
  sc_.reset();
  open();
  const auto report = recover_pending_signings(*state_, *sc_, *db_, kLanguageSerbianCyrillic);
  ASSERT_TRUE(report) << report.error().display();
  // Gives 1 if the card counted before it was pulled (6 - 5) and 0 if not. Both are allowed, and
  // the rows must agree with it.
  const std::int64_t signed_by_card = std::stoll(sim_->status()["total"]) - 5;
  EXPECT_EQ(count("SELECT COUNT(*) FROM invoices"), signed_by_card);
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_packages"), signed_by_card);
  // The one pending request is either completed or discarded, never both or neither.
  EXPECT_EQ(report->completed + report->discarded, 1u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM pending_signings"), 0);
}

}  // namespace
}  // namespace lpfr
