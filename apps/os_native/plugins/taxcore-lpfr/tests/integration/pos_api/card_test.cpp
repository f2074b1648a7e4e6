// The status, PIN and environment endpoints over HTTP against the real card stack: pcscd with
// vsmartcard's vpcd reader and the card simulator (scripts/services start). Skipped without the
// simulator's control channel.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <algorithm>
#include <regex>
#include <thread>

#include "support/card_sim.hpp"
#include "support/api_log_capture.hpp"
#include "database/database.hpp"
#include "support/http_client.hpp"
#include "json/text_source.hpp"
#include "served_api.hpp"
#include "server/backend.hpp"
#include "smartcard/invoice.hpp"
#include "smartcard/smartcard.hpp"
#include "state/processor_state.hpp"

namespace lpfr::pos_api {
namespace {

using testing::ApiLogCapture;
using testing::ApiLogLine;
using testing::ServedApi;
using testing::kPin;
using Codes = std::vector<std::string>;

// The simulator's card, the stored taxpayer row and the stored rates and configuration all use
// this uid. If they differed, the lookups by uid would miss.
constexpr const char* kUid = "AB12CD34";
constexpr const char* kTin = "100200300";

// The simulator is given the same uid and tin in `SetUp`, so the recorded identity matches the
// card it is recorded for.
TaxpayerInfo identity() {
  TaxpayerInfo t;
  t.uid = kUid;
  t.tin = kTin;
  t.common_name = "Bench";
  t.organization = "Bench d.o.o.";
  t.organizational_unit = "Store 1";
  t.street = "Main Street 1";
  t.locality = "Beograd";
  return t;
}

// One group serves both as the current one and as the whole list. Each call builds equal values,
// so a test can call it again to get the text it expects. Its only label, "A" at 20 percent, is
// the one the signed invoice uses.
TaxRates rates() {
  TaxRateGroup g;
  g.valid_from = "2024-01-01T00:00:00Z";
  g.group_id = 3;
  g.tax_categories = {TaxCategoryInfo{"VAT", 0, {TaxRateInfo{20.0, "A"}}, 1}};
  return TaxRates{g, {g}};
}

// Stands in for the connect flow: the card part is the real card connection; the certificate part
// only records the identity the certificate would give, in memory and in the store.
class BenchConnectFlow final : public ConnectFlow {
 public:
  BenchConnectFlow(std::shared_ptr<Smartcard> card, std::shared_ptr<const Database> db)
      : card_(std::move(card)), db_(std::move(db)) {}

  boost::asio::awaitable<Result<ConnectResult>> connect(SecretText pin) override {
    // Identity and address are in place before the card is opened, so they are recorded whatever
    // the connection attempt answers. That answer alone is the flow's result.
    card_->set_taxpayer_info(identity());
    card_->set_api_url("https://api.bench.test/");
    (void)db_->store_taxpayer_info(identity());
    co_return card_->connect(pin.reveal());
  }

  // Answers from the store alone, without touching the card. Each lookup can end in two ways that
  // are kept apart: an error of the store is passed on as it is, and a missing row becomes a
  // smartcard error that asks to connect first.
  boost::asio::awaitable<Result<Configuration>> get_environment_parameters() override {
    auto active = db_->get_active_taxpayer();
    if (!active) {
      co_return tl::unexpected(active.error());
    }
    if (!*active) {
      co_return tl::unexpected(LpfrError::smartcard("No taxpayer info found in database. Please connect first."));
    }
    // The active row decides whose configuration is read, so a configuration stored under another
    // uid is not found.
    auto config = db_->get_configuration((*active)->uid);
    if (!config) {
      co_return tl::unexpected(config.error());
    }
    if (!*config) {
      // This text ends up in the endpoint's warning, which the environment parameters test
      // compares word for word.
      co_return tl::unexpected(LpfrError::smartcard("No configuration found in database. Please connect first."));
    }
    co_return **config;
  }

 private:
  std::shared_ptr<Smartcard> card_;
  std::shared_ptr<const Database> db_;
};

json::Value parse(const std::string& body) {
  auto v = json::parse(body);
  // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that returns a
  // value. After a failure the caller goes on with a default value.
  EXPECT_TRUE(v) << body;
  return v ? *v : json::Value{};
}

// Anything but an array gives an empty list, and an element that is no string gives a marker, so a
// wrong type shows up in the comparison instead of throwing.
Codes strings(const json::Value& v) {
  Codes out;
  if (v.is_array()) {
    for (const auto& e : v.as_array()) {
      out.push_back(e.is_string() ? e.as_string() : "<not a string>");
    }
  }
  return out;
}

// A request travels the full path: HTTP client, served API, backend, `Smartcard`, pcscd,
// simulator. Tests change the card underneath through the simulator's control channel and check
// the result from both ends, in the HTTP answer and in `card_`, `db_` or the simulator's own
// status. The simulator outlives each test, so `SetUp` puts it in a known state and `TearDown`
// gives it back with the card inserted and its counters restored.
class CardEndpoints : public testing::CardSimTest {
 protected:
  void SetUp() override {
    prepare_card({std::string("set uid ") + kUid, std::string("set tin ") + kTin, "set version 3.1.4", "set sum 0",
                  "set limit 0", "set last-answer none"});
    // A skip or a fatal failure inside `prepare_card` returns only from that call, so `SetUp` has
    // to look for it and stop by itself.
    if (!ok()) {
      return;
    }

    // `mkdtemp` writes the final name over the X characters, so it needs a writable array and not
    // a pointer to a literal.
    char dir_template[] = "/tmp/lpfr-pos-api-XXXXXX";
    ASSERT_NE(::mkdtemp(dir_template), nullptr);
    dir_ = dir_template;
    auto db = Database::open(dir_);
    ASSERT_TRUE(db) << db.error().display();
    db_ = std::make_shared<const Database>(std::move(*db));

    state_ = std::make_shared<ProcessorState>(ProcessorStateOptions{.data_dir = dir_, .database = db_});
    SmartcardOptions options;
    // Comes back as `deviceSerialNumber` in the status answer.
    options.mrc = "01-0001-MRC00001";
    options.selected_reader = reader_;
    card_ = std::make_shared<Smartcard>(pcsc::system_api(), options);
    // The store comes from the state, as in production.
    backend_ = make_smartcard_backend(SmartcardBackendParts{
        card_, state_, std::make_shared<BenchConnectFlow>(card_, db_), scheduler_.get_executor()});
    api_ = std::make_unique<ServedApi>(backend_);
  }

  void TearDown() override {
    // The server goes first, so that no request can reach the card while the simulator is being
    // reset.
    api_.reset();
    // `TearDown` also runs after a skip, when there may be no simulator to restore and no
    // directory to remove; both are checked.
    if (sim_) {
      put_card_back();
      sim_->send("set limit 0");
      sim_->send("set sum 0");
      // The tests spend PIN tries, one of them down to 0. The full number is read from the
      // simulator, so it is not fixed here.
      sim_->send("set tries " + sim_->status()["max_tries"]);
    }
    // Waits for the work still on the pool, which may use the store, before its directory is
    // deleted.
    scheduler_.join();
    std::error_code ec;
    if (!dir_.empty()) {
      std::filesystem::remove_all(dir_, ec);
    }
  }

  // Checks what holds for the status in each card state before handing out the parsed body. The
  // word null must not occur at all: a value that is not known is an empty string or its key is
  // left out.
  json::Value status() {
    const auto r = testing::get(api_->port(), "/api/v3/status");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("content-type"), "application/json");
    EXPECT_EQ(r.body.find("null"), std::string::npos) << r.body;
    return parse(r.body);
  }

  // Brings a test to a connected card with a verified PIN by way of the endpoint, not through
  // `card_` directly. The two flags are checked separately because a wrong PIN later clears one
  // and leaves the other.
  void unlock() {
    const auto r = testing::post(api_->port(), "/api/v3/pin", kPin);
    ASSERT_EQ(r.status, 200) << r.body;
    ASSERT_EQ(r.body, "\"0100\"");
    ASSERT_TRUE(card_->is_connected());
    ASSERT_TRUE(card_->is_pin_verified());
  }

  std::filesystem::path dir_;
  // Exactly two threads: the test that blocks the scheduler posts two jobs to fill it. Change both
  // numbers together.
  boost::asio::thread_pool scheduler_{2};
  std::shared_ptr<const Database> db_;
  std::shared_ptr<ProcessorState> state_;
  std::shared_ptr<Smartcard> card_;
  std::shared_ptr<PosApiBackend> backend_;
  std::unique_ptr<ServedApi> api_;
};

TEST_F(CardEndpoints, StatusWithoutACard) {
  expect_ok("remove");
  // Waits until the removal has been noticed. Without it the probe could still find the card and
  // the answer would depend on timing.
  expect_ok("await absent 10000");
  const auto r = testing::get(api_->port(), "/api/v3/status");
  EXPECT_EQ(r.status, 200);
  // The whole body is pinned, including key order and the absence of the tax rate keys while
  // nothing is stored. Only the time may vary: its fraction is missing or has 3, 6 or 9 digits, so
  // 10:00:00.123 fits and 10:00:00.12 does not.
  const std::regex shape(
      R"(\{"cardConnected":false,"isPinRequired":true,"auditRequired":false,)"
      R"("sdcDateTime":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00","lastInvoiceNumber":"",)"
      R"("protocolVersion":"1\.0\.0\.0","secureElementVersion":"","hardwareVersion":"1\.0\.0",)"
      R"("softwareVersion":"1\.0\.0","mssc":\[\],"gsc":\["1300","1500","0210"\],)"
      R"("deviceSerialNumber":"01-0001-MRC00001","make":"QORM media","model":"Torvik",)"
      R"("supportedLanguages":\["sr-Cyrl-RS","en-US"\],"uid":"","taxCoreApi":""\})");
  EXPECT_TRUE(std::regex_match(r.body, shape)) << r.body;
  EXPECT_FALSE(card_->is_card_present());
}

TEST_F(CardEndpoints, StatusWithACardButNoConnection) {
  const json::Value s = status();
  // `cardConnected` speaks of a card in the reader, not of an open session: it is true here while
  // `is_connected` is false.
  EXPECT_EQ(s.find("cardConnected")->as_bool(), true);
  EXPECT_EQ(s.find("isPinRequired")->as_bool(), true);
  // With a card present the code changes from 1300, no card, to 1500, PIN needed.
  EXPECT_EQ(strings(*s.find("gsc")), (Codes{"1500", "0210"}));
  EXPECT_EQ(s.find("secureElementVersion")->as_string(), "");
  EXPECT_EQ(s.find("uid")->as_string(), "");
  EXPECT_TRUE(card_->is_card_present());  // the probe found it and set the flag
  EXPECT_FALSE(card_->is_connected());
}

TEST_F(CardEndpoints, PinThenStatusFromTheCardAndTheStore) {
  unlock();
  ASSERT_TRUE(db_->store_tax_rates(kUid, rates()));
  json::Value s = status();
  EXPECT_EQ(s.find("cardConnected")->as_bool(), true);
  EXPECT_EQ(s.find("isPinRequired")->as_bool(), false);
  EXPECT_EQ(s.find("auditRequired")->as_bool(), false);
  EXPECT_EQ(strings(*s.find("gsc")), (Codes{"0100", "0210"}));
  EXPECT_EQ(s.find("secureElementVersion")->as_string(), "3.1.4");
  EXPECT_EQ(s.find("uid")->as_string(), kUid);
  EXPECT_EQ(s.find("taxCoreApi")->as_string(), "https://api.bench.test/");  // no configuration: the certificate's
  EXPECT_EQ(s.find("lastInvoiceNumber")->as_string(), "");                 // nothing signed yet
  // The stored groups in their record form, keys in declaration order.
  const std::string group_text = rates().current_tax_rates.to_json();
  // Comparing the tail as text fixes the order of the last three keys as well as the stored
  // groups. With one stored group the same text appears twice, alone and inside the array.
  EXPECT_TRUE(testing::get(api_->port(), "/api/v3/status")
                  .body.ends_with(R"("taxCoreApi":"https://api.bench.test/","currentTaxRates":)" + group_text +
                                  R"(,"allTaxRates":[)" + group_text + "]}"));

  // One invoice signed on the card: its number is the card's last one.
  InvoiceData request;
  request.payment = {Payment{100.0, PaymentType::Cash}};
  InvoiceItem item;
  item.name = "Hleb";
  item.labels = {"A"};
  item.quantity = ItemNumber::from_number(1);
  item.unit_price = ItemNumber::from_number(100);
  item.total_amount = ItemNumber::from_number(100);
  request.items = {item};
  const auto group = rates().current_tax_rates;
  // The tax items are computed from the same group and request that go into the command, and the
  // time comes from the clock that status answers share.
  const auto apdu = build_sign_invoice_apdu_hex(state_->sdc_time()->now_millis(), kTin, request, group,
                                                compute_tax_items(group, request));
  ASSERT_TRUE(apdu) << apdu.error().display();
  // Sent straight to the card, past the HTTP layer, to leave a signed invoice behind for the next
  // status. 9000 at the end is the card's success status.
  const auto signed_answer = card_->transmit_hex(*apdu);
  ASSERT_TRUE(signed_answer && signed_answer->ends_with("9000")) << (signed_answer ? *signed_answer : signed_answer.error().display());
  // The counter is read rather than assumed, since `SetUp` does not reset it and earlier signings
  // count.
  const std::string total = sim_->status()["total"];
  s = status();
  // The uid appears twice, followed by the card's total: with a total of 7 this is
  // AB12CD34-AB12CD34-7.
  EXPECT_EQ(s.find("lastInvoiceNumber")->as_string(), std::string(kUid) + "-" + kUid + "-" + total);
}

TEST_F(CardEndpoints, SigningLimitStateFromTheCard) {
  unlock();
  struct Case {
    std::string sum;
    std::string limit;
    bool audit_required;
    Codes gsc;
  };
  // The rows sit on the edges. With a limit of 1000000, a sum of 749999 is still quiet, 750000 is
  // 75 percent and asks for an audit with 1400, and 1000000 reaches the limit and adds 2210. A
  // limit of 0 means no limit, so a sum of 5 above it raises nothing.
  const std::vector<Case> cases = {
      {"749999", "1000000", false, {"0100", "0210"}},
      {"750000", "1000000", true, {"0100", "1400", "0210"}},
      {"1000000", "1000000", true, {"0100", "1400", "2210", "0210"}},
      {"5", "0", false, {"0100", "0210"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sum + "/" + c.limit);
    expect_ok("set limit " + c.limit);
    expect_ok("set sum " + c.sum);
    const json::Value s = status();
    EXPECT_EQ(s.find("auditRequired")->as_bool(), c.audit_required);
    EXPECT_EQ(strings(*s.find("gsc")), c.gsc);
  }
  // A broken AmountStatus answer counts as no limit.
  expect_ok("set limit 1000000");
  expect_ok("set sum 1000000");
  // The sum stands at the limit, so a proper answer would give 1400 and 2210 as in the third case.
  // Their absence shows that the broken answer was dropped.
  expect_ok("force 14 00009000");
  const json::Value s = status();
  EXPECT_EQ(s.find("auditRequired")->as_bool(), false);
  EXPECT_EQ(strings(*s.find("gsc")), (Codes{"0100", "0210"}));
}

TEST_F(CardEndpoints, PinOnTheOpenConnection) {
  // The APDU log from here on is this test's own (other suites sign sales holding "1234..." texts).
  expect_ok("log clear");
  unlock();
  const int max_tries = std::stoi(sim_->status()["max_tries"]);
  // The first wrong PIN must leave at least one try, or the answer would be 2110 instead of 2100.
  ASSERT_GE(max_tries, 2);
  // Wrong, with tries left.
  auto r = testing::post(api_->port(), "/api/v3/pin", "\"9999\"");
  EXPECT_EQ(r.status, 423);
  EXPECT_EQ(r.body, "\"2100\"");
  EXPECT_FALSE(card_->is_pin_verified());
  // A refused PIN takes away the verification but keeps the connection, which is why the right PIN
  // below needs no new connect.
  EXPECT_TRUE(card_->is_connected());
  EXPECT_EQ(std::stoi(sim_->status()["tries"]), max_tries - 1);
  json::Value s = status();
  EXPECT_EQ(s.find("isPinRequired")->as_bool(), true);
  EXPECT_EQ(strings(*s.find("gsc")), (Codes{"1500", "0210"}));
  // Right: verified again on the same connection.
  r = testing::post(api_->port(), "/api/v3/pin", R"({"pin":"1234"})");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "\"0100\"");
  EXPECT_TRUE(card_->is_pin_verified());
  // Wrong with the last try: no tries left.
  expect_ok("set tries 1");
  // Asking for plain text gives the bare code, without the JSON quotes of the other answers.
  r = testing::post(api_->port(), "/api/v3/pin", "9999", {{"Accept", "text/plain"}});
  EXPECT_EQ(r.status, 423);
  EXPECT_EQ(r.body, "2110");
  EXPECT_EQ(sim_->status()["tries"], "0");
  // The simulator never saw the PIN in clear in its log.
  EXPECT_EQ(sim_->send("log").find("31323334"), std::string::npos);
}

// The right PIN while pcscd sees no card in the reader (pulled, or put back and not seen yet) is no
// wrong PIN: PC/SC's "no card" codes answer 1300 and the card counts no try.
TEST_F(CardEndpoints, APinWhileTheReaderShowsNoCardIs1300NeverAWrongPin) {
  // Noted before the first attempt and compared at the end, to prove that none of the attempts in
  // between was counted by the card.
  const std::string tries = sim_->status()["tries"];
  // No connection yet: the connection to the reader finds no card.
  expect_ok("remove");
  expect_ok("await absent 10000");
  auto r = testing::post(api_->port(), "/api/v3/pin", kPin);
  // A missing card is a state and not a refusal, so the status is 200 and not the 423 of a wrong
  // PIN.
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "\"1300\"");
  EXPECT_FALSE(card_->is_pin_verified());

  // On an open connection whose card is pulled: the VerifyPIN transmission fails at the reader.
  expect_ok("insert");
  expect_ok("await present 10000");
  unlock();
  expect_ok("remove");
  expect_ok("await absent 10000");
  r = testing::post(api_->port(), "/api/v3/pin", kPin, {{"Accept", "text/plain"}});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "1300");
  // The failed transmission also closes the connection, so the next PIN has to connect afresh.
  EXPECT_FALSE(card_->is_connected());

  // Put back: whether pcscd has seen it yet or not, the answer is never 2100.
  expect_ok("insert");
  r = testing::post(api_->port(), "/api/v3/pin", kPin);
  // There is deliberately no wait after the insertion, so both outcomes are possible: 1300 if
  // pcscd has not seen the card yet, 0100 if it has.
  EXPECT_TRUE(r.body == "\"1300\"" || r.body == "\"0100\"") << r.body;
  expect_ok("await present 10000");
  EXPECT_EQ(sim_->status()["tries"], tries);
}

TEST_F(CardEndpoints, MalformedPinsNeverReachTheCard) {
  unlock();
  // Cleared after the unlock, whose own commands would otherwise be in the log.
  expect_ok("log clear");
  // Five digits, a hex form, a decimal, an empty string and four full-width digits. The last has
  // the right number of characters, so a check of length alone would let it through.
  for (const std::string body : {"12345", "0x12", "12.0", "\"\"", "１２３４"}) {
    const auto r = testing::post(api_->port(), "/api/v3/pin", body);
    EXPECT_EQ(r.status, 423) << body;
    EXPECT_EQ(r.body, "\"2100\"") << body;
  }
  // An empty log proves that the refusal came before any command, so a malformed PIN costs no try
  // and the earlier verification stands.
  EXPECT_EQ(sim_->send("log"), "ok 0");
  EXPECT_TRUE(card_->is_pin_verified());
}

TEST_F(CardEndpoints, ACardPulledDuringStatusShowsAsPinRequired) {
  unlock();
  expect_ok("remove");
  expect_ok("await absent 10000");
  const json::Value s = status();
  EXPECT_EQ(s.find("cardConnected")->as_bool(), true);  // sampled before the commands
  EXPECT_EQ(s.find("isPinRequired")->as_bool(), true);
  EXPECT_EQ(s.find("secureElementVersion")->as_string(), "");
  // The code is 1500 and not 1300 because presence was sampled while the card still counted as
  // there; the failed commands then take away the verified PIN.
  EXPECT_EQ(strings(*s.find("gsc")), (Codes{"1500", "0210"}));
  EXPECT_FALSE(card_->is_connected());
}

TEST_F(CardEndpoints, EnvironmentParametersByCardState) {
  const auto body = [](const std::string& code) {
    return R"({"message":"Bad Request","modelState":[{"errors":[")" + code + R"("],"property":"Warning"}]})";
  };
  expect_ok("remove");
  expect_ok("await absent 10000");
  auto r = testing::get(api_->port(), "/api/v3/environment-parameters");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, body("1300"));
  expect_ok("insert");
  expect_ok("await present 10000");
  (void)status();  // the presence probe notes the card
  r = testing::get(api_->port(), "/api/v3/environment-parameters");
  // The card is now known but no PIN has been verified, so the code moves on from 1300 to 1500.
  EXPECT_EQ(r.body, body("1500"));
  unlock();
  // Started after the unlock, so the first warning it holds comes from the request below.
  ApiLogCapture log;
  r = testing::get(api_->port(), "/api/v3/environment-parameters");
  // Card and PIN are in order, and what is lacking is the stored configuration: the connect flow
  // of this bench stores only the taxpayer.
  EXPECT_EQ(r.body, body("2400"));
  const auto warns = log.at(spdlog::level::warn);
  ASSERT_FALSE(warns.empty());
  EXPECT_EQ(warns[0].text,
            "environment parameters unavailable: Smartcard error: No configuration found in database. Please connect "
            "first.");
}

TEST_F(CardEndpoints, SdcTimeNeverRunsBackwardsAcrossStatusAnswers) {
  std::vector<Timestamp> seen;
  for (int i = 0; i < 10; ++i) {
    const json::Value s = status();
    const auto t = parse_rfc3339(s.find("sdcDateTime")->as_string());
    ASSERT_TRUE(t) << s.find("sdcDateTime")->as_string();
    seen.push_back(*t);
  }
  // Equal neighbours count as sorted, so two answers with the same time pass and only a step back
  // fails.
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  // The status answers advance the clock that signings read next.
  EXPECT_GE(state_->sdc_time()->now(), seen.back());
}

TEST_F(CardEndpoints, StatusDoesNotWaitForTheCardLock) {
  unlock();
  auto held = card_->card_lock().try_lock();  // a signing in progress
  ASSERT_TRUE(held);
  const auto started = std::chrono::steady_clock::now();
  const json::Value s = status();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  EXPECT_EQ(strings(*s.find("gsc")), (Codes{"0100", "0210"}));
  // `held` is released only at the end of the test, so a PIN request that waited for the lock
  // would not get its answer here.
  const auto pin = testing::post(api_->port(), "/api/v3/pin", kPin);
  EXPECT_EQ(pin.body, "\"0100\"");
}

TEST_F(CardEndpoints, StatusAndEnvironmentParametersDoNotQueueBehindTheScheduler) {
  unlock();
  Configuration config;
  config.organization_name = "Bench d.o.o.";
  config.endpoints.tax_core_api = "https://api.configured.test/";
  config.supported_languages = {"sr-Latn-RS"};
  // Stored under the active uid, where it takes precedence over the address from the certificate
  // that the earlier status test saw.
  ASSERT_TRUE(db_->store_configuration(kUid, config));
  // Both scheduler threads taken, as by long signing work: the stored configuration still answers.
  std::promise<void> release;
  // Both jobs wait for one release, which a shared future allows; each job holds its own copy.
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> busy{0};
  for (int i = 0; i < 2; ++i) {
    boost::asio::post(scheduler_, [released, &busy] {
      ++busy;
      released.wait();
    });
  }
  // Timing may start only when both threads are really taken. Otherwise a free one could serve the
  // request and hide the queueing.
  while (busy.load() < 2) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Freed after 3 s in any case, so a status that does queue there shows as slow instead of hanging.
  std::thread releaser([&release] {
    std::this_thread::sleep_for(std::chrono::seconds(3));
    release.set_value();
  });
  const auto started = std::chrono::steady_clock::now();
  const json::Value s = status();
  const auto env = testing::get(api_->port(), "/api/v3/environment-parameters");
  const auto took = std::chrono::steady_clock::now() - started;
  // Joined before the first ASSERT, because leaving the test with a joinable thread would end the
  // whole process. It also keeps `release` alive until the thread has used it.
  releaser.join();
  EXPECT_LT(took, std::chrono::seconds(2));
  EXPECT_EQ(s.find("taxCoreApi")->as_string(), "https://api.configured.test/");
  ASSERT_EQ(s.find("supportedLanguages")->as_array().size(), 1u);
  // The configured list replaces the default pair that the status without a card shows.
  EXPECT_EQ(s.find("supportedLanguages")->as_array()[0].as_string(), "sr-Latn-RS");
  EXPECT_EQ(env.status, 200) << env.body;
  EXPECT_NE(env.body.find("Bench d.o.o."), std::string::npos) << env.body;
}

}  // namespace
}  // namespace lpfr::pos_api
