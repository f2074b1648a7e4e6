// The invoice endpoints end to end: the whole fiscal processor built by its set-up on a temporary
// folder, its POS API on a loopback port, the card simulator behind the real pcscd, and the answers
// checked independently: the card's signature with the card's public key, the verification URL
// taken apart byte by byte. Skipped without the simulator's control channel.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/api_log_capture.hpp"
#include "support/card_sim.hpp"
#include "support/card_state.hpp"
#include "support/http_client.hpp"
#include "support/monitor_threads.hpp"
#include "processor/app_handle.hpp"
#include "codec/percent.hpp"
#include "database/database.hpp"
#include "json/text_source.hpp"
#include "server/backend.hpp"
#include "setup.hpp"
#include "smartcard/smartcard.hpp"
#include "utils/paths.hpp"

namespace lpfr {
namespace {

using testing::card_monitor_threads;
using testing::kPin;
using Bytes = std::vector<std::uint8_t>;
using Headers = std::vector<std::pair<std::string, std::string>>;

constexpr const char* kUid = "AB12CD34";
constexpr const char* kTin = "100200300";
constexpr std::string_view kUrlBase = "https://tap.example.test/v/?vl=";
// A browser-based POS allowed by the setting; any other page is foreign.
constexpr const char* kBrowserPos = "https://pos.example.test";
const std::string kForbidden = R"({"message":"Forbidden","modelState":[{"errors":["403"],"property":"Warning"}]})";

std::string error_body(std::string_view code, std::string_view property = "Warning") {
  return R"({"message":"Bad Request","modelState":[{"errors":[")" + std::string(code) + R"("],"property":")" +
         std::string(property) + R"("}]})";
}

TaxpayerInfo identity() {
  TaxpayerInfo t;
  t.uid = kUid;
  t.tin = kTin;
  t.common_name = "Torvik Shop";
  t.organization = "Torvik d.o.o.";
  t.organizational_unit = "Store 1";
  t.street = "Main Street 1";
  t.locality = "Beograd";
  t.country = "RS";
  return t;
}

TaxRates rates() {
  TaxRateGroup g;
  g.valid_from = "2024-01-01T00:00:00Z";
  g.group_id = 3;
  g.tax_categories = {TaxCategoryInfo{"VAT", 0, {TaxRateInfo{20.0, "A"}, TaxRateInfo{10.0, "Ђ"}}, 1}};
  return TaxRates{g, {g}};
}

// One item of 12.34 under `label`; a refund or a copy names the sale it refers to.
std::string invoice(int invoice_type, int transaction_type, std::string_view label = "A",
                    std::string_view extra = "") {
  std::string referent;
  if (transaction_type == 1 || invoice_type == 2) {
    referent = R"("referentDocumentNumber":"AB12CD34-AB12CD34-1","referentDocumentDT":"2024-03-01T10:00:00Z",)";
  }
  return "{" + referent + std::string(extra) + R"("invoiceType":)" + std::to_string(invoice_type) +
         R"(,"transactionType":)" + std::to_string(transaction_type) +
         R"(,"payment":[{"amount":12.34,"paymentType":1}],"items":[{"name":"Bread","quantity":1,"labels":[")" +
         std::string(label) + R"("],"unitPrice":12.34,"totalAmount":12.34}]})";
}

// The background loops' waits, cut short once the test asks the processor to stop.
boost::asio::awaitable<void> stoppable_sleep(std::stop_token stop, std::chrono::milliseconds d) {
  const auto end = std::chrono::steady_clock::now() + d;
  auto ex = co_await boost::asio::this_coro::executor;
  while (!stop.stop_requested() && std::chrono::steady_clock::now() < end) {
    boost::asio::steady_timer t(ex, std::chrono::milliseconds(20));
    co_await t.async_wait(boost::asio::use_awaitable);
  }
}

Bytes base64(std::string_view text) {
  Bytes out(text.size() / 4 * 3 + 3);
  const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  EXPECT_GE(n, 0) << text;
  std::size_t len = n < 0 ? 0 : static_cast<std::size_t>(n);
  for (std::size_t i = text.size(); i > 0 && text[i - 1] == '='; --i) {
    --len;
  }
  out.resize(len);
  return out;
}

Bytes hex(std::string_view h) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// Milliseconds since 1970 of "YYYY-MM-DDTHH:MM:SS[.fff]+HH:MM".
std::int64_t rfc3339_millis(const std::string& t) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  EXPECT_EQ(std::sscanf(t.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d", &y, &mo, &d, &h, &mi, &s), 6) << t;
  std::size_t at = 19;
  std::int64_t millis = 0;
  if (t.size() > at && t[at] == '.') {
    int digits = 0;
    for (++at; at < t.size() && std::isdigit(static_cast<unsigned char>(t[at])); ++at, ++digits) {
      if (digits < 3) {
        millis = millis * 10 + (t[at] - '0');
      }
    }
    for (; digits < 3; ++digits) {
      millis *= 10;
    }
  }
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  std::int64_t secs = ::timegm(&tm);
  EXPECT_LT(at, t.size()) << t;
  if (at < t.size() && t[at] != 'Z') {
    const int sign = t[at] == '-' ? -1 : 1;
    const int oh = std::stoi(t.substr(at + 1, 2));
    const int om = std::stoi(t.substr(at + 4, 2));
    secs -= sign * (oh * 3600 + om * 60);
  }
  return secs * 1000 + millis;
}

void put_be(Bytes& b, std::uint64_t v, int width) {
  for (int i = width - 1; i >= 0; --i) {
    b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
}

std::uint64_t le(const Bytes& b, std::size_t at, int width) {
  std::uint64_t v = 0;
  for (int i = width - 1; i >= 0; --i) {
    v = (v << 8) | b[at + static_cast<std::size_t>(i)];
  }
  return v;
}

std::uint64_t be(const Bytes& b, std::size_t at, int width) {
  std::uint64_t v = 0;
  for (int i = 0; i < width; ++i) {
    v = (v << 8) | b[at + static_cast<std::size_t>(i)];
  }
  return v;
}

Bytes uid_field(std::string_view uid) {
  Bytes b(20 - uid.size(), 0);
  b.insert(b.end(), uid.begin(), uid.end());
  return b;
}

const std::string& str(const json::Value& o, std::string_view key) {
  static const std::string none = "<absent>";
  const auto* v = o.find(key);
  return v != nullptr && v->is_string() ? v->as_string() : none;
}

std::uint64_t num(const json::Value& o, std::string_view key) {
  const auto* v = o.find(key);
  return v != nullptr && v->kind() == json::Kind::U64 ? v->as_u64() : ~std::uint64_t{0};
}

class PosInvoices : public testing::CardSimTest {
 protected:
  void SetUp() override {
    prepare_card({"set sum 0", "set limit 0", "set idlen 256", "set counters 10 3 13", "set last-answer none",
                  "log clear", std::string("set uid ") + kUid, std::string("set tin ") + kTin,
                  "await present 10000"});
    if (!ok()) {
      return;
    }

    char tmpl[] = "/tmp/lpfr-pos-invoices-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    {
      // What a connect would have stored: the reader, the identity, its rates and verification URL.
      auto db = Database::open(lpfr_data_dir(dir_));
      ASSERT_TRUE(db) << db.error().display();
      ASSERT_TRUE(db->set_setting("selected_reader", reader_));
      ASSERT_TRUE(db->set_setting("pos_api_allowed_origins", kBrowserPos));
      ASSERT_TRUE(db->store_taxpayer_info(identity()));
      ASSERT_TRUE(db->store_tax_rates(kUid, rates()));
      auto conn = db->connection();
      ASSERT_TRUE(conn);
      ASSERT_TRUE((*conn)->execute("INSERT INTO verification_url (uid, verification_url, updated_at) VALUES (?, ?, ?)",
                                   std::string_view(kUid), kUrlBase, std::string_view("2024-01-01T00:00:00+00:00")));
    }

    AppOptions o;
    o.scheduler = pool_.get_executor();
    o.app_data_dir = [d = dir_]() -> Result<std::filesystem::path> { return d; };
    o.openssl_dir = [d = dir_]() -> Result<std::filesystem::path> { return d / "openssl"; };
    o.pos_api_port = 0;
    o.on_pos_api_listening = [this](const std::string&, int port) { port_ = port; };
    o.stop = stop_.get_token();
    o.sleep = [token = stop_.get_token()](std::chrono::milliseconds d) { return stoppable_sleep(token, d); };
    app_ = AppHandle::create(std::move(o));
    auto setup = setup_plugin_blocking(app_);
    ASSERT_TRUE(setup) << setup.error().display();
    for (int i = 0; i < 500 && port_.load() == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_NE(port_.load(), 0) << "the POS API did not listen";

    // The card part of a connect: the session, the PIN, the identity and its folders.
    card_ = app_->smartcard();
    state_ = app_->processor_state();
    ASSERT_TRUE(card_ && state_);
    auto c = card_->connect(kPin);
    ASSERT_TRUE(c) << c.error().display();
    card_->set_taxpayer_info(identity());
    ASSERT_TRUE(testing::identify_card(*state_, *card_, kUid));
    ASSERT_TRUE(card_->is_pin_verified());
  }

  void TearDown() override {
    // The server and the monitor end on the stop; the SDC clock's 12-hour refresh wait is abandoned.
    stop_.request_stop();
    for (int i = 0; i < 500 && port_.load() != 0 && testing::get(port(), "/api/v3/attention").status != 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (int i = 0; i < 500 && card_monitor_threads() > 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(card_monitor_threads(), 0) << "the card monitor still runs after the stop";
    pool_.stop();
    pool_.join();
    card_.reset();
    app_.reset();
    if (!dir_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(dir_, ec);
    }
    if (sim_ && !before_.empty()) {
      sim_->send("delay clear");
      sim_->send("insert");
      sim_->send("await present 10000");
      sim_->send("set sum 0");
      sim_->send("set limit 0");
      sim_->send("set uid " + before_["uid"]);
      sim_->send("set tin " + before_["tin"]);
      sim_->send("set tries " + before_["max_tries"]);
    }
  }

  testing::WireResponse post(const std::string& body, Headers headers = {}) {
    return testing::post(port(), "/api/v3/invoices", body, std::move(headers));
  }
  testing::WireResponse get(const std::string& request_id) {
    return testing::get(port(), "/api/v3/invoices/" + request_id);
  }
  [[nodiscard]] std::uint16_t port() const { return static_cast<std::uint16_t>(port_.load()); }

  // The APDUs the card answered since the last "log clear".
  int card_exchanges() {
    const auto words = CardSimTest::card_exchanges();
    return static_cast<int>(
        std::count_if(words.begin(), words.end(), [](const std::string& w) { return w.find('>') != std::string::npos; }));
  }

  // Sign Invoice exchanges the simulator has seen since the last "log clear".
  int sign_exchanges() { return static_cast<int>(exchanges("8813").size()); }

  std::int64_t count(const std::string& sql) {
    auto conn = state_->database()->connection();
    EXPECT_TRUE(conn);
    auto row = (*conn)->fetch_optional(sql);
    EXPECT_TRUE(row && *row);
    return row && *row ? *(*row)->int64_at(0) : -1;
  }

  void await_card_absent() {
    expect_ok("remove");
    expect_ok("await absent 10000");
    for (int i = 0; i < 1000 && card_->is_card_present(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_FALSE(card_->is_card_present()) << "the monitor did not see the removal";
  }

  std::filesystem::path dir_;
  std::stop_source stop_;
  boost::asio::thread_pool pool_{4};
  std::atomic<int> port_{0};
  std::shared_ptr<AppHandle> app_;
  std::shared_ptr<ProcessorState> state_;
  std::shared_ptr<Smartcard> card_;
};

TEST_F(PosInvoices, EveryInvoiceTypeAsSaleAndRefund) {
  // Extensions from the receipt text table in sr-Cyrl-RS: type letter, then sale П or refund Р.
  const std::array<std::string, 5> type_letters = {"П", "Р", "К", "О", "А"};
  const std::vector<std::string> keys = {
      "address",  "businessName", "district",  "encryptedInternalData", "invoiceCounter", "invoiceCounterExtension",
      "invoiceNumber", "journal", "locationName", "messages", "mrc", "requestedBy", "sdcDateTime", "signature",
      "signedBy", "taxGroupRevision", "taxItems", "tin", "totalAmount", "totalCounter", "transactionTypeCounter",
      "verificationQRCode", "verificationUrl"};
  std::uint64_t sales = 10;
  std::uint64_t refunds = 3;
  std::uint64_t total = 13;
  for (int type = 0; type <= 4; ++type) {
    for (int tx = 0; tx <= 1; ++tx) {
      SCOPED_TRACE("invoiceType " + std::to_string(type) + " transactionType " + std::to_string(tx));
      const std::string id = "T" + std::to_string(type) + std::to_string(tx);
      const auto r = post(invoice(type, tx), {{"RequestId", id}, {"Accept-Language", tx == 0 ? "en-US" : "sr"}});
      ASSERT_EQ(r.status, 200) << r.body;
      EXPECT_EQ(r.header("content-type"), "application/json");
      EXPECT_EQ(r.header("requestid"), id);
      auto v = json::parse(r.body);
      ASSERT_TRUE(v && v->is_object()) << r.body;
      std::vector<std::string> seen;
      for (const auto& [k, _] : v->as_object()) {
        seen.push_back(k);
      }
      EXPECT_EQ(seen, keys);
      // Compact, in the order written: the body starts and ends with the first and last keys.
      EXPECT_TRUE(r.body.starts_with(R"({"address":"Main Street 1","businessName":"Torvik d.o.o.",)")) << r.body;
      EXPECT_NE(r.body.find(R"(","verificationUrl":"https://tap.example.test/v/?vl=)"), std::string::npos);

      ++total;
      const std::uint64_t type_counter = tx == 0 ? ++sales : ++refunds;
      const std::string ext = type_letters[static_cast<std::size_t>(type)] + (tx == 0 ? "П" : "Р");
      EXPECT_EQ(str(*v, "invoiceCounterExtension"), ext);
      EXPECT_EQ(str(*v, "invoiceCounter"), std::to_string(type_counter) + "/" + std::to_string(total) + ext);
      EXPECT_EQ(str(*v, "invoiceNumber"), "AB12CD34-AB12CD34-" + std::to_string(total));
      EXPECT_EQ(num(*v, "totalCounter"), total);
      EXPECT_EQ(num(*v, "transactionTypeCounter"), type_counter);
      EXPECT_EQ(str(*v, "requestedBy"), kUid);
      EXPECT_EQ(str(*v, "tin"), kTin);
      EXPECT_EQ(str(*v, "messages"), "Success");
      EXPECT_NE(r.body.find(R"("taxItems":[{"amount":2.0567,"categoryName":"VAT","categoryType":0,"label":"A","rate":20.0}])"),
                std::string::npos)
          << r.body;
      // The receipt is printed in sr-Cyrl-RS whatever Accept-Language chose.
      EXPECT_NE(str(*v, "journal").find("ПФР број рачуна"), std::string::npos) << str(*v, "journal");

      auto kept = state_->database()->get_pos_response(id);
      ASSERT_TRUE(kept && *kept);
      EXPECT_EQ(**kept, r.body);
    }
  }
  auto s = sim_->status();
  EXPECT_EQ(s["total"], "23");
  EXPECT_EQ(s["sale"], "15");
  EXPECT_EQ(s["refund"], "8");
  EXPECT_EQ(sign_exchanges(), 10);
}

TEST_F(PosInvoices, SignatureVerifiesWithTheCardKeyAndTheUrlDecodes) {
  const auto r = post(invoice(0, 0, "A", R"("buyerId":"10:123456789",)"), {{"RequestId", "V1"}});
  ASSERT_EQ(r.status, 200) << r.body;
  auto parsed = json::parse(r.body);
  ASSERT_TRUE(parsed);
  const json::Value& v = *parsed;

  // The signed bytes rebuilt from the answer: time, requested-by and signed-by UIDs, invoice and
  // transaction type, amount (7), type counter, total counter, internal data.
  const std::int64_t millis = rfc3339_millis(str(v, "sdcDateTime"));
  const Bytes internal = base64(str(v, "encryptedInternalData"));
  ASSERT_EQ(internal.size(), 256u);
  Bytes signed_bytes;
  put_be(signed_bytes, static_cast<std::uint64_t>(millis), 8);
  const Bytes uid = uid_field(kUid);
  signed_bytes.insert(signed_bytes.end(), uid.begin(), uid.end());
  signed_bytes.insert(signed_bytes.end(), uid.begin(), uid.end());
  signed_bytes.push_back(0);
  signed_bytes.push_back(0);
  put_be(signed_bytes, 123'400, 7);
  put_be(signed_bytes, num(v, "transactionTypeCounter"), 4);
  put_be(signed_bytes, num(v, "totalCounter"), 4);
  signed_bytes.insert(signed_bytes.end(), internal.begin(), internal.end());
  const Bytes signature = base64(str(v, "signature"));
  ASSERT_EQ(signature.size(), 256u);

  const std::string key_answer = sim_->send("get card-public-key");
  ASSERT_TRUE(key_answer.starts_with("ok ")) << key_answer;
  const Bytes der = hex(key_answer.substr(3));
  const unsigned char* p = der.data();
  EVP_PKEY* key = d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size()));
  ASSERT_NE(key, nullptr);
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  const bool verified = EVP_DigestVerifyInit(md, nullptr, EVP_sha256(), nullptr, key) == 1 &&
                        EVP_DigestVerify(md, signature.data(), signature.size(), signed_bytes.data(),
                                         signed_bytes.size()) == 1;
  // One byte changed must not verify.
  signed_bytes[70] ^= 1;
  const bool tampered = EVP_DigestVerifyInit(md, nullptr, EVP_sha256(), nullptr, key) == 1 &&
                        EVP_DigestVerify(md, signature.data(), signature.size(), signed_bytes.data(),
                                         signed_bytes.size()) == 1;
  EVP_MD_CTX_free(md);
  EVP_PKEY_free(key);
  EXPECT_TRUE(verified);
  EXPECT_FALSE(tampered);

  // The verification record: version 3, UIDs, counters and amount little-endian, time big-endian,
  // types, buyer, internal data, signature, MD5 of all before it.
  const std::string& url = str(v, "verificationUrl");
  ASSERT_TRUE(url.starts_with(kUrlBase)) << url;
  const std::string encoded = url.substr(kUrlBase.size());
  EXPECT_EQ(encoded.find_first_of("+/="), std::string::npos) << encoded;
  const Bytes rec = base64(lpfr::percent_decode(encoded));
  const std::string buyer = "10:123456789";
  ASSERT_EQ(rec.size(), 44 + buyer.size() + 256 + 256 + 16);
  EXPECT_EQ(rec[0], 3);
  EXPECT_EQ(std::string(rec.begin() + 1, rec.begin() + 9), kUid);
  EXPECT_EQ(std::string(rec.begin() + 9, rec.begin() + 17), kUid);
  EXPECT_EQ(le(rec, 17, 4), num(v, "totalCounter"));
  EXPECT_EQ(le(rec, 21, 4), num(v, "transactionTypeCounter"));
  EXPECT_EQ(le(rec, 25, 8), 123'400u);
  EXPECT_EQ(be(rec, 33, 8), static_cast<std::uint64_t>(millis));
  EXPECT_EQ(rec[41], 0);
  EXPECT_EQ(rec[42], 0);
  EXPECT_EQ(rec[43], buyer.size());
  EXPECT_EQ(std::string(rec.begin() + 44, rec.begin() + 44 + static_cast<std::ptrdiff_t>(buyer.size())), buyer);
  const std::size_t at = 44 + buyer.size();
  EXPECT_EQ(Bytes(rec.begin() + static_cast<std::ptrdiff_t>(at), rec.begin() + static_cast<std::ptrdiff_t>(at + 256)),
            internal);
  EXPECT_EQ(Bytes(rec.begin() + static_cast<std::ptrdiff_t>(at + 256),
                  rec.begin() + static_cast<std::ptrdiff_t>(at + 512)),
            signature);
  unsigned char digest[16];
  unsigned int digest_len = 0;
  ASSERT_EQ(EVP_Digest(rec.data(), rec.size() - 16, digest, &digest_len, EVP_md5(), nullptr), 1);
  EXPECT_EQ(Bytes(rec.end() - 16, rec.end()), Bytes(digest, digest + 16));
  EXPECT_EQ(str(v, "verificationQRCode").substr(0, 8), "R0lGODlh");  // "GIF89a" in Base64
}

TEST_F(PosInvoices, ReplayIsByteForByteAndSurvivesTheCardsRemoval) {
  const auto first = post(invoice(0, 0), {{"RequestId", "Pos 1/A"}});
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(sign_exchanges(), 1);

  // Another body under the same RequestId: the kept answer, no signing.
  const auto again = post(invoice(0, 0, "Ђ"), {{"RequestId", "Pos 1/A"}});
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(again.body, first.body);
  EXPECT_EQ(sign_exchanges(), 1);

  // GET by id: the segment is percent-decoded once.
  const auto got = get("Pos%201%2FA");
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.header("content-type"), "application/json");
  EXPECT_EQ(got.body, first.body);
  const auto unknown = get("Pos%25201");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.body, R"({"message":"Not Found","modelState":[{"errors":["404"],"property":"Warning"}]})");
  EXPECT_EQ(get("pos%201%2Fa").status, 404);  // the id keeps its case

  await_card_absent();
  const auto replayed = post(invoice(1, 0), {{"RequestId", "Pos 1/A"}});
  EXPECT_EQ(replayed.status, 200);
  EXPECT_EQ(replayed.body, first.body);
  const auto refused = post(invoice(0, 0), {{"RequestId", "Pos 2"}});
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body, error_body("1300"));
  const auto no_card_get = get("Pos%201%2FA");
  EXPECT_EQ(no_card_get.status, 400);
  EXPECT_EQ(no_card_get.body, error_body("1300"));
  // The body must still read as an invoice request.
  const auto unreadable = post("{\"items\":[]}", {{"RequestId", "Pos 1/A"}});
  EXPECT_EQ(unreadable.status, 400);
  EXPECT_EQ(unreadable.body, error_body("2805", "invoiceType"));
  EXPECT_EQ(sign_exchanges(), 1);
}

TEST_F(PosInvoices, LabelsAgainstTheCurrentRates) {
  // A lower-case label is signed as the rates spell it, Latin and Cyrillic alike.
  const auto lower = post(invoice(0, 0, "a"));
  ASSERT_EQ(lower.status, 200) << lower.body;
  EXPECT_NE(lower.body.find(R"("label":"A")"), std::string::npos) << lower.body;
  const auto cyrillic = post(invoice(0, 0, "ђ"));
  ASSERT_EQ(cyrillic.status, 200) << cyrillic.body;
  EXPECT_NE(cyrillic.body.find(R"("label":"Ђ","rate":10.0)"), std::string::npos) << cyrillic.body;
  EXPECT_EQ(count(R"(SELECT COUNT(*) FROM invoices WHERE items LIKE '%"labels":["A"]%')"), 1);
  EXPECT_EQ(sign_exchanges(), 2);

  const auto unknown = post(invoice(0, 0, "X"), {{"RequestId", "L3"}});
  EXPECT_EQ(unknown.status, 400);
  EXPECT_EQ(unknown.body, error_body("2310", "items[0].labels[0]"));
  EXPECT_EQ(sign_exchanges(), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM pos_requests"), 0);
}

TEST_F(PosInvoices, SpentLimitPinAndCardRefusals) {
  expect_ok("set limit 1000000");
  expect_ok("set sum 1000000");
  const auto locked = post(invoice(0, 0));
  EXPECT_EQ(locked.status, 400);
  EXPECT_EQ(locked.body, error_body("2210"));
  expect_ok("set limit 0");
  expect_ok("set sum 0");

  card_->set_pin_verified(false);
  const auto pin = post(invoice(0, 0));
  EXPECT_EQ(pin.status, 400);
  EXPECT_EQ(pin.body, error_body("1500"));
  card_->set_pin_verified(true);
  EXPECT_EQ(sign_exchanges(), 0);

  await_card_absent();
  const auto absent = post(invoice(0, 0));
  EXPECT_EQ(absent.status, 400);
  EXPECT_EQ(absent.body, error_body("1300"));
  EXPECT_EQ(sign_exchanges(), 0);
}

TEST_F(PosInvoices, OneRequestIdSentTwiceAtOnceSignsOnce) {
  expect_ok("delay 13 800");
  testing::WireResponse a;
  testing::WireResponse b;
  std::thread ta([&] { a = post(invoice(0, 0), {{"RequestId", "Twice"}}); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::thread tb([&] { b = post(invoice(0, 0), {{"RequestId", "Twice"}}); });
  ta.join();
  tb.join();
  EXPECT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(b.status, 200) << b.body;
  EXPECT_EQ(a.body, b.body);
  EXPECT_EQ(sign_exchanges(), 1);
  EXPECT_EQ(sim_->status()["total"], "14");
}

TEST_F(PosInvoices, AnAnswerTheStoreRefusesIsStillGivenAndNeverSignedTwice) {
  {
    auto conn = state_->database()->connection();
    ASSERT_TRUE(conn);
    ASSERT_TRUE((*conn)->execute(
        "CREATE TRIGGER refuse_pos BEFORE INSERT ON pos_requests BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  }
  const auto first = post(invoice(0, 0), {{"RequestId", "S1"}});
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(count("SELECT COUNT(*) FROM pos_requests"), 0);
  const auto retry = post(invoice(0, 0), {{"RequestId", "S1"}});
  EXPECT_EQ(retry.status, 200);
  EXPECT_EQ(retry.body, first.body);
  EXPECT_EQ(sign_exchanges(), 1);
  {
    auto conn = state_->database()->connection();
    ASSERT_TRUE(conn);
    ASSERT_TRUE((*conn)->execute("DROP TRIGGER refuse_pos"));
  }
  // Once the store takes it, the answer is written there.
  const auto got = get("S1");
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.body, first.body);
  auto kept = state_->database()->get_pos_response("S1");
  ASSERT_TRUE(kept && *kept);
  EXPECT_EQ(**kept, first.body);
}

// A page in the till's browser, or a DNS name rebound to 127.0.0.1, reaches neither the card nor the
// store: no signature, no kept receipt read, no PIN try spent.
TEST_F(PosInvoices, AForeignPageCanNeitherSignNorReadNorTryPins) {
  const Headers page = {{"Origin", "https://evil.example"}, {"Content-Type", "text/plain"}};
  auto r = post(invoice(0, 0), {page[0], page[1], {"RequestId", "evil-1"}});
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.body, kForbidden);
  EXPECT_FALSE(r.header("access-control-allow-origin").has_value());
  EXPECT_EQ(sign_exchanges(), 0);
  EXPECT_EQ(get("evil-1").status, 404);  // nothing was kept either

  const auto native = post(invoice(0, 0), {{"RequestId", "kept-1"}});
  ASSERT_EQ(native.status, 200) << native.body;
  r = testing::get(port(), "/api/v3/invoices/kept-1", page);
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.body, kForbidden);

  const std::string tries = sim_->status()["tries"];
  for (int i = 0; i < 6; ++i) {
    r = testing::post(port(), "/api/v3/pin", "9999", page);
    EXPECT_EQ(r.status, 403);
  }
  EXPECT_EQ(sim_->status()["tries"], tries);
  EXPECT_TRUE(card_->is_pin_verified());

  for (const std::string host : {"evil.example", "evil.example:8989", "127.0.0.1.evil.example:8989"}) {
    SCOPED_TRACE(host);
    testing::WireRequest rebound{"POST", "/api/v3/invoices", {{"RequestId", "rebound-1"}}, invoice(0, 0), true};
    rebound.host = host;
    EXPECT_EQ(testing::exchange(port(), rebound).status, 403);
    testing::WireRequest read{"GET", "/api/v3/invoices/kept-1", {}, {}, true};
    read.host = host;
    const auto got = testing::exchange(port(), read);
    EXPECT_EQ(got.status, 403);
    EXPECT_EQ(got.body, kForbidden);
  }
  EXPECT_EQ(sign_exchanges(), 1);  // the native POS's sale only
}

TEST_F(PosInvoices, AnAllowedPagesPreflightAndSaleSucceed) {
  const auto pre = testing::exchange(
      port(), testing::WireRequest{"OPTIONS", "/api/v3/invoices",
                                   {{"Origin", kBrowserPos},
                                    {"Access-Control-Request-Method", "POST"},
                                    {"Access-Control-Request-Headers", "content-type,requestid"}},
                                   {}, true});
  EXPECT_EQ(pre.status, 204);
  EXPECT_EQ(pre.header("access-control-allow-origin"), kBrowserPos);
  EXPECT_EQ(pre.header("access-control-allow-methods"), "POST");
  EXPECT_NE(pre.header("access-control-allow-headers").value_or("").find("RequestId"), std::string::npos);
  EXPECT_NE(pre.header("access-control-allow-headers").value_or("").find("Content-Type"), std::string::npos);
  EXPECT_EQ(sign_exchanges(), 0);

  const Headers page = {{"Origin", kBrowserPos}, {"Content-Type", "application/json"}, {"RequestId", "web-1"}};
  const auto sale = post(invoice(0, 0), page);
  ASSERT_EQ(sale.status, 200) << sale.body;
  EXPECT_EQ(sale.header("access-control-allow-origin"), kBrowserPos);
  EXPECT_EQ(sale.header("vary"), "Origin");
  EXPECT_EQ(sale.header("requestid"), "web-1");
  EXPECT_EQ(sign_exchanges(), 1);
  const auto read = testing::get(port(), "/api/v3/invoices/web-1", {{"Origin", kBrowserPos}});
  EXPECT_EQ(read.status, 200);
  EXPECT_EQ(read.body, sale.body);
}

TEST_F(PosInvoices, ARequestIdIsEchoedAndKeptByteForByte) {
  const std::string id = "ra\xc4\x8dun-1";  // "račun-1" in UTF-8
  const auto first = post(invoice(0, 0), {{"RequestId", id}});
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(first.header("requestid"), id);
  const auto again = post(invoice(0, 0), {{"RequestId", id}});
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(again.body, first.body);
  EXPECT_EQ(again.header("requestid"), id);
  EXPECT_EQ(sign_exchanges(), 1);
  const auto read = get("ra%C4%8Dun-1");
  EXPECT_EQ(read.status, 200);
  EXPECT_EQ(read.body, first.body);

  for (const std::string& bad : {std::string("r\r1"), std::string("r\x7f"), std::string("r\xc4")}) {
    SCOPED_TRACE(::testing::PrintToString(bad));
    const auto refused = post(invoice(0, 0), {{"RequestId", bad}});
    EXPECT_EQ(refused.status, 400);
    EXPECT_FALSE(refused.header("requestid").has_value());
    EXPECT_NE(refused.body.find(R"("modelState":[{"errors":[)"), std::string::npos) << refused.body;
  }
  EXPECT_EQ(sign_exchanges(), 1);
}

// A status request while a sale's Sign Invoice is in flight answers from the readings of the last
// signing, without waiting behind it; with the card free again it reads the card afresh.
TEST_F(PosInvoices, StatusDuringASlowSigningAnswersWithoutWaitingForIt) {
  const auto first = post(invoice(0, 0), {{"RequestId", "S1"}});
  ASSERT_EQ(first.status, 200) << first.body;
  const auto first_json = json::parse(first.body);
  ASSERT_TRUE(first_json);
  const std::string first_number = str(*first_json, "invoiceNumber");
  // Read with the card free: the readings are kept.
  const auto before = testing::get(port(), "/api/v3/status");
  ASSERT_EQ(before.status, 200);
  const auto before_json = json::parse(before.body);
  ASSERT_TRUE(before_json);
  const std::string version = str(*before_json, "secureElementVersion");
  EXPECT_FALSE(version.empty());
  expect_ok("log clear");
  expect_ok("delay 13 3000");

  std::atomic<bool> sold{false};
  std::thread sale([&] {
    const auto r = post(invoice(0, 0), {{"RequestId", "S2"}});
    EXPECT_EQ(r.status, 200) << r.body;
    sold = true;
  });
  // The signing holds the card from its journal row on; the card answers the Sign after 3 s.
  for (int i = 0; i < 2000 && count("SELECT COUNT(*) FROM pending_signings") == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM pending_signings"), 1);
  const auto during = testing::get(port(), "/api/v3/status");
  EXPECT_EQ(sign_exchanges(), 0) << "the status waited for the Sign Invoice exchange";
  EXPECT_FALSE(sold.load());
  EXPECT_EQ(during.status, 200);
  EXPECT_NE(during.body.find(R"("lastInvoiceNumber":")" + first_number + "\""), std::string::npos) << during.body;
  EXPECT_NE(during.body.find(R"("secureElementVersion":")" + version + "\""), std::string::npos) << during.body;
  sale.join();
  EXPECT_EQ(sign_exchanges(), 1);

  expect_ok("delay clear");
  const auto after = testing::get(port(), "/api/v3/status");
  EXPECT_EQ(after.status, 200);
  EXPECT_EQ(after.body.find(R"("lastInvoiceNumber":")" + first_number + "\""), std::string::npos) << after.body;
  EXPECT_NE(after.body.find(R"("lastInvoiceNumber":"AB12CD34-AB12CD34-)"), std::string::npos) << after.body;
}

// The first status of a card that finds the card lock held (a sale, the audit submission) has nothing
// kept to answer from: it reads the card rather than answer without the version.
TEST_F(PosInvoices, AFirstStatusWhileTheCardIsHeldStillNamesTheVersion) {
  auto held = card_->card_lock().try_lock();
  ASSERT_TRUE(held.has_value());
  const auto during = testing::get(port(), "/api/v3/status");
  ASSERT_EQ(during.status, 200) << during.body;
  const auto parsed = json::parse(during.body);
  ASSERT_TRUE(parsed) << during.body;
  EXPECT_FALSE(str(*parsed, "secureElementVersion").empty()) << during.body;
  // The version read then is kept: the next status while the lock is held asks the card nothing.
  expect_ok("log clear");
  const auto next = testing::get(port(), "/api/v3/status");
  ASSERT_EQ(next.status, 200);
  EXPECT_EQ(sim_->send("log"), "ok 0") << "the second status read the card";
  EXPECT_NE(next.body.find(R"("secureElementVersion":")" + str(*parsed, "secureElementVersion") + "\""),
            std::string::npos)
      << next.body;
  held.reset();
  const auto after = testing::get(port(), "/api/v3/status");
  ASSERT_EQ(after.status, 200);
  const auto after_json = json::parse(after.body);
  ASSERT_TRUE(after_json);
  EXPECT_EQ(str(*after_json, "secureElementVersion"), str(*parsed, "secureElementVersion"));
}

// The token request sets the card up again under the card lock, its connection dropped and its PIN
// not yet verified for a moment: a sale meanwhile waits for the step and signs, instead of asking
// the POS for the PIN.
TEST_F(PosInvoices, ASaleDuringTheCardsSetUpAgainWaitsForItInsteadOfAskingForThePin) {
  auto held = card_->card_lock().try_lock();
  ASSERT_TRUE(held.has_value());
  card_->set_pin_verified(false);  // as the reconnect does until the card accepts the PIN again
  testing::ApiLogCapture api_log;
  testing::WireResponse during;
  std::thread sale([&] { during = post(invoice(0, 0), {{"RequestId", "R-reconnect"}}); });
  for (int i = 0; i < 5000 && api_log.joined().find("RequestId: R-reconnect") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // past the sale's first look at the card
  card_->set_pin_verified(true);
  held.reset();
  sale.join();
  EXPECT_EQ(during.status, 200) << during.body;
  EXPECT_EQ(count("SELECT COUNT(*) FROM invoices"), 1);
}

// The limit is read on the card under the card lock, right before the Sign Invoice APDU: a sale
// after the limit was spent behind the readings the status keeps is refused and signs nothing, and
// one after the audit reset it signs again.
TEST_F(PosInvoices, TheSigningReadsTheLimitOnTheCardRightBeforeItSigns) {
  ASSERT_EQ(post(invoice(0, 0)).status, 200);
  expect_ok("set limit 1000000");
  expect_ok("set sum 1000000");
  expect_ok("log clear");
  const auto locked = post(invoice(0, 0));
  EXPECT_EQ(locked.status, 400);
  EXPECT_EQ(locked.body, error_body("2210"));
  EXPECT_EQ(sign_exchanges(), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM pending_signings"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM invoices"), 1);
  expect_ok("set limit 0");
  expect_ok("set sum 0");
  EXPECT_EQ(post(invoice(0, 0)).status, 200);
}

// A status right after a signing answers the readings that signing took under the card lock without
// asking the card, so a poller beside busy tills neither waits on a slow card nor holds up the next
// sale; once they are older than kSigningReadingsFreshFor it reads the card again.
TEST_F(PosInvoices, AStatusRightAfterASigningAnswersItsReadingsWithoutAskingTheCard) {
  // The first status reads the card (the card lock is free) and keeps its version.
  ASSERT_EQ(testing::get(port(), "/api/v3/status").status, 200);
  const auto sale = post(invoice(0, 0), {{"RequestId", "F1"}});
  ASSERT_EQ(sale.status, 200) << sale.body;
  const auto sale_json = json::parse(sale.body);
  ASSERT_TRUE(sale_json);
  const std::string number = str(*sale_json, "invoiceNumber");
  // Behind the signing's readings, the card's limit is now spent.
  expect_ok("set limit 1000000");
  expect_ok("set sum 1000000");
  expect_ok("log clear");
  const auto fresh = testing::get(port(), "/api/v3/status");
  ASSERT_EQ(fresh.status, 200);
  EXPECT_EQ(card_exchanges(), 0) << "the status asked the card";
  EXPECT_NE(fresh.body.find(R"("lastInvoiceNumber":")" + number + "\""), std::string::npos) << fresh.body;
  EXPECT_NE(fresh.body.find(R"("auditRequired":false)"), std::string::npos) << fresh.body;

  std::this_thread::sleep_for(pos_api::kSigningReadingsFreshFor + std::chrono::milliseconds(100));
  const auto later = testing::get(port(), "/api/v3/status");
  ASSERT_EQ(later.status, 200);
  EXPECT_GT(card_exchanges(), 0);
  EXPECT_NE(later.body.find(R"("auditRequired":true)"), std::string::npos) << later.body;
  EXPECT_NE(later.body.find(R"("2210")"), std::string::npos) << later.body;
  expect_ok("set limit 0");
  expect_ok("set sum 0");
}

}  // namespace
}  // namespace lpfr
