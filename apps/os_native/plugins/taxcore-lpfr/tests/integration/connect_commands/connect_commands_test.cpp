// connect, get_taxpayer_info, export_certificate and the secure element's query commands called through
// the command table, on an application set up by the plugin's own sequence over a temporary data
// folder: softhsm2 as the PKCS#11 module holding the test card certificate, pcscd + vpcd + the card
// simulator for the card, and the TaxCore double on 127.0.0.1:443 for the tax rates. The POS API of the
// same set-up serves the PIN entry. Skipped without the simulator's control channel.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/http_client.hpp"
#include "support/log_capture.hpp"
#include "support/lpfr_bench.hpp"

namespace lpfr::testing {
namespace {

namespace fs = std::filesystem;

// The fixture certificate's identity as the interface receives it, keys in record order.
constexpr std::string_view kTaxpayerJson =
    R"({"uid":"TVKSIM01","tin":"123456789","commonName":"Torvik Test Taxpayer","givenName":"","surname":"",)"
    R"("organizationalUnit":"Torvik Test Shop","organization":"Torvik Test d.o.o.","street":"Testna 1",)"
    R"("locality":"Beograd","state":"","country":"RS"})";

// Compared whole with the command's error, so the prefix is part of what the interface receives.
constexpr std::string_view kNoCard = "Smartcard error: No card connected";

// The five commands that exchange an APDU.
const std::vector<std::string_view> kCardQueries = {"get_version", "get_amount_status", "get_pin_tries_left",
                                                    "get_cert_params", "export_audit_data"};

// Binary mode matters for the DER file, whose bytes are compared one by one. A file that cannot be
// opened reads as empty text.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The lines of Info and above; the Debug lines of the steps beneath are theirs.
std::vector<LogLine> at_least_info(const LogCapture& log) {
  std::vector<LogLine> out;
  for (const auto& l : log.lines()) {
    if (l.level >= spdlog::level::info) {
      out.push_back(l);
    }
  }
  return out;
}

// The texts of a JSON array member of an object text; empty when it is not there.
std::vector<std::string> strings_of(const std::string& object_text, std::string_view key) {
  std::vector<std::string> out;
  // Text that does not parse, a missing key and a value that is not an array all give an empty
  // list, so the caller's comparison fails and prints the body it was given.
  auto v = json::parse(object_text);
  if (!v) {
    return out;
  }
  const json::Value* list = v->find(key);
  if (list == nullptr || !list->is_array()) {
    return out;
  }
  for (const auto& e : list->as_array()) {
    // An element that is not a string leaves a marker instead of being skipped, so it cannot go
    // unnoticed in a comparison with the expected texts.
    out.push_back(e.is_string() ? e.as_string() : std::string("<not text>"));
  }
  return out;
}

// Runs the connect flow as the interface does, through JSON arguments and answers, on an
// application whose background work is started too. The simulator's record of exchanges lets the
// tests check what reached the card and not just what was answered.
class ConnectCommands : public LpfrBench {
 protected:
  void SetUp() override {
    // Simulator commands that put back settings the tests change, such as the audit data and the
    // taxpayer data of the query test. The card's version can be added further down, once
    // `before_` holds it.
    restore_extra_ = {"set audit-crc on", "set audit-data generated", "set taxpayer-data none", "set cert generated"};
    prepare_card({});
    if (!ok()) {
      return;
    }
#ifndef TORVIK_TEST_PKI_DIR
    GTEST_SKIP() << "built without the TaxCore double";
#else
    pki_dir_ = fs::path(TORVIK_TEST_PKI_DIR);
#endif
    restore_extra_.push_back("set version " + before_["version"]);
    use_card_pki(pki_dir_ / "card", std::chrono::seconds(2));
    if (!ok()) {
      return;
    }
    // The card gets the certificate and key that the softhsm2 token holds, so that the login at
    // the module and the card connection concern the same identity.
    expect_ok("set cert " + card_pki_["TORVIK_CARD_CERT_PEM"] + " " + (pki_dir_ / "card" / "card.key").string());
    expect_ok("await present 10000");
    // Comes after the certificate change and the wait for the card, so that the exchange counts in
    // the tests begin without what the set-up caused.
    expect_ok("log clear");
    make_dir("lpfr-connect-commands");
    // The lambda keeps its own copy of the stop token, so a wait in the application's background
    // work can be ended through `stop_` without reaching into the fixture.
    auto sleep = [stop = stop_.get_token()](std::chrono::milliseconds d) {
      return stoppable_sleep(stop, d, std::chrono::milliseconds(50));
    };
    start_app(sleep, [this](AppOptions& o) {
      // Reads the member when the folder is asked for, not when the application starts. That is
      // how a test can still name a different folder after SetUp.
      o.openssl_dir = [this]() -> Result<fs::path> { return openssl_dir_; };
      o.on_pos_api_listening = [this](const std::string&, int port) { pos_port_ = port; };
    });
  }

  // Starts the TaxCore double on 443, where the fixture certificate's API address points.
  std::optional<Sim> taxcore() { return Sim::start(Pki{(pki_dir_ / "card").string()}, Sim::Options{.port = 443}); }

  // The PIN is placed in the JSON text as it is, without escaping, so it must not contain quotes
  // or backslashes.
  commands::Answer connect(std::string_view pin = kPin) {
    return call("connect", std::string(R"({"pin":")") + std::string(pin) + "\"}");
  }

  // The exchanges whose command starts with `prefix` (upper-case hexadecimal).
  std::size_t exchanges(std::string_view prefix) { return LpfrBench::exchanges(std::string(prefix)).size(); }

  Result<Configuration> environment_parameters() { return on_pool(app_->taxcore()->get_environment_parameters()); }

  // Needs the port reported by on_pos_api_listening, so a test has to wait until `pos_port_` is no
  // longer 0. The content type is sent with a body and left out otherwise.
  WireResponse pos(const std::string& method, const std::string& target, const std::string& body = {}) {
    WireRequest r;
    r.method = method;
    r.target = target;
    r.body = body;
    if (!body.empty()) {
      r.headers = {{"Content-Type", "text/plain"}};
    }
    return exchange(static_cast<std::uint16_t>(pos_port_.load()), r);
  }

  // Refusals that end the flow before the card: nothing connected, no PIN kept, no row, no card exchange.
  void expect_refused_before_card(const commands::Answer& a, const std::string& text) {
    ASSERT_FALSE(a.has_value()) << *a;
    EXPECT_EQ(a.error(), text);
    EXPECT_FALSE(card_->is_connected());
    EXPECT_FALSE(card_->stored_pin().has_value());
    EXPECT_EQ(count("SELECT COUNT(*) FROM taxpayer_info"), 0);
    // No applet selection and no VerifyPIN reached the card.
    EXPECT_EQ(exchanges("00A4"), 0U);
    EXPECT_EQ(exchanges("8811"), 0U);
    // A second proof besides the exchange counts: a wrong PIN that reached the card would have
    // cost a try.
    EXPECT_EQ(sim_->status()["tries"], before_["max_tries"]);
  }

  fs::path pki_dir_;
  // Zero until the POS API reports that it listens. Atomic because the report may come from
  // another thread while the test polls the value.
  std::atomic<int> pos_port_{0};
};

TEST_F(ConnectCommands, ConnectAnswersTheIdentityAndRecordsTheTaxpayerAndTheTaxRates) {
  auto sim = taxcore();
  ASSERT_TRUE(sim);
  // Attached just before the command, so that the exact comparison below sees the lines of the
  // flow and not those of the application's start.
  LogCapture flow("lpfr");
  const auto a = connect();
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(*a, std::string(R"({"cardInserted":true,"taxpayerInfo":)") + std::string(kTaxpayerJson) + "}");
  EXPECT_EQ(at_least_info(flow), (std::vector<LogLine>{
                                     {spdlog::level::info, "connect started"},
                                     {spdlog::level::info, "certificate exported, taxpayer info extracted"},
                                     {spdlog::level::info, "smartcard connected and unlocked (uid: TVKSIM01)"},
                                     {spdlog::level::info, "tax rates fetched and stored (uid: TVKSIM01)"},
                                 }))
      << flow.joined();

  EXPECT_TRUE(card_->is_connected());
  EXPECT_TRUE(card_->is_pin_verified());
  EXPECT_EQ(count("SELECT COUNT(*) FROM taxpayer_info WHERE active = 1"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM taxpayer_info WHERE active = 1 AND uid = 'TVKSIM01' AND tin = '123456789'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM tax_rates WHERE uid = 'TVKSIM01'"), 1);
  auto rates = db_->get_tax_rates("TVKSIM01");
  ASSERT_TRUE(rates && *rates);
  EXPECT_EQ((*rates)->current_tax_rates.group_id, 7);
  // The delimiter has 27 characters and its line end is the 28th, so this checks that the first
  // line holds nothing else.
  EXPECT_EQ(slurp(dir_ / "lpfr" / "data" / "TVKSIM01" / "cert.pem").substr(0, 28), "-----BEGIN CERTIFICATE-----\n");

  // The stored identity, and the certificate as the card gives it: one number per DER byte.
  EXPECT_EQ(call("get_taxpayer_info"), commands::Answer(std::string(kTaxpayerJson)));
  const std::string der = slurp(card_pki_["TORVIK_CARD_CERT_DER"]);
  // An unreadable file would give an empty text, and the expected answer would shrink to "[]".
  // This check makes such a case fail here, with a clear cause.
  ASSERT_GT(der.size(), 100U);
  std::string numbers = "[";
  for (std::size_t i = 0; i < der.size(); ++i) {
    // Without the cast a byte above 7F could turn negative where char is signed: 82 would be
    // written as -126 instead of 130.
    numbers += (i == 0 ? "" : ",") + std::to_string(static_cast<unsigned char>(der[i]));
  }
  numbers += "]";
  EXPECT_EQ(call("export_certificate"), commands::Answer(numbers));
}

TEST_F(ConnectCommands, QueriesAnswerWhatTheCardHolds) {
  // No TaxCore double runs here. The missing tax rates do not fail the connect, and the queries
  // below are answered by the card alone.
  ASSERT_TRUE(connect()) << "connect";
  expect_ok("set version 3.1.4");
  expect_ok("set sum 125000");
  expect_ok("set limit 10000000");
  expect_ok("set tries 2");
  // The parameters come back as one number per byte, so 01 02 FF is expected as [1,2,255].
  expect_ok("set taxpayer-data 0102FF");
  expect_ok("set audit-data 00010203");

  struct Case {
    std::string_view command;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"get_version", "[3,1,4]"},
      // Ten-thousandths as the card gives them: 12.5 and 1000 currency units.
      {"get_amount_status", R"({"saleRefundTotal":125000,"limitAmount":10000000})"},
      {"get_pin_tries_left", "2"},
      {"get_cert_params", "[1,2,255]"},
      // The CRC form's data less its CRC: 00 01 02 03 is "AAECAw==".
      {"export_audit_data", R"("AAECAw==")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call(c.command), commands::Answer(c.answer)) << c.command;
  }
  // Without the CRC form the plain form's data answers.
  expect_ok("set audit-crc off");
  EXPECT_EQ(call("export_audit_data"), commands::Answer(R"("AAECAw==")"));
  // The first export used the CRC form and was answered. The second tried it again, was refused
  // and went on to the plain form, which makes two exchanges of the one and one of the other.
  EXPECT_EQ(exchanges("88120102"), 2U);
  EXPECT_EQ(exchanges("88120400"), 1U);

  // The simulator's own state agrees.
  auto state = sim_->status();
  EXPECT_EQ(state["version"], "3.1.4");
  EXPECT_EQ(state["sum"], "125000");
  EXPECT_EQ(state["limit"], "10000000");
}

TEST_F(ConnectCommands, QueriesWithoutACardAnswerNoCardConnected) {
  for (const auto name : kCardQueries) {
    EXPECT_EQ(call(name), commands::Answer(tl::unexpected(std::string(kNoCard)))) << name;
  }
  EXPECT_EQ(call("export_certificate"), commands::Answer(tl::unexpected(std::string(kNoCard))));
  // This command reads the stored identity from the database and not from the card, hence the
  // different refusal.
  EXPECT_EQ(call("get_taxpayer_info"),
            commands::Answer(tl::unexpected(
                std::string("Smartcard error: No taxpayer info found in database. Please connect first."))));
  // The refusals are decided before the card is used: not a single exchange was recorded, although
  // a card is present in the reader.
  EXPECT_EQ(card_exchanges(), std::vector<std::string>{});
}

TEST_F(ConnectCommands, GetTokenAnswersTheHeldTokenUnchanged) {
  EXPECT_EQ(call("get_token"), commands::Answer(std::string("null")));
  // Long expired: still answered as held, neither refreshed nor dropped.
  const TaxcoreToken held{"tok-abc", "2001-02-03T04:05:06+00:00"};
  card_->set_token(held);
  const std::string expected = R"({"token":"tok-abc","expiresAt":"2001-02-03T04:05:06+00:00"})";
  EXPECT_EQ(call("get_token"), commands::Answer(expected));
  // Asked a second time to show that answering does not consume or replace the token.
  EXPECT_EQ(call("get_token"), commands::Answer(expected));
  EXPECT_EQ(card_->token(), held);
}

TEST_F(ConnectCommands, WrongPinIsRefusedAtTheModuleLoginWithoutTouchingTheCard) {
  const auto a = connect("9999");
  // The text comes from the PKCS#11 login, which precedes the card connection. A mistyped PIN
  // therefore costs none of the card's own tries.
  expect_refused_before_card(a, "Smartcard error: Failed to login: CKR_PIN_INCORRECT");
}

TEST_F(ConnectCommands, TokenWithoutCertificateObjectIsRefused) {
  auto keyonly = make_card_pki(pki_dir_ / "key-only", {"CARD_TOKEN_OBJECTS=key"});
  ASSERT_FALSE(keyonly.empty()) << "make-card-pki failed";
  ::setenv("SOFTHSM2_CONF", keyonly["SOFTHSM2_CONF"].c_str(), 1);
  const auto a = connect();
  expect_refused_before_card(a, "Smartcard error: No certificate objects found on smartcard");
}

TEST_F(ConnectCommands, NoModuleIsRefused) {
  ::setenv("TORVIK_PKCS11_MODULE", "/nonexistent/a.so", 1);
  // Takes effect although the application is already running, because the folder is looked up
  // through the callback given in SetUp.
  openssl_dir_ = "/nonexistent/dir";
  const auto a = connect();
  expect_refused_before_card(a,
                             "Smartcard error: No usable PKCS#11 module (tried: /nonexistent/a.so (missing); "
                             "/nonexistent/dir/opensc-pkcs11.dll (missing); "
                             "C:\\Program Files\\OpenSC Project\\OpenSC\\pkcs11\\opensc-pkcs11.dll (missing))");
}

TEST_F(ConnectCommands, ConnectWithoutPinIsRefusedBeforeTheCard) {
  // The arguments are checked before the flow starts, so the error is about the missing key and
  // carries no "Smartcard error" prefix.
  EXPECT_EQ(call("connect", "{}"), commands::Answer(tl::unexpected(std::string(
                                       "invalid args `pin` for command `connect`: command connect missing required "
                                       "key pin"))));
  EXPECT_FALSE(card_->is_connected());
  EXPECT_EQ(card_exchanges(), std::vector<std::string>{});
}

TEST_F(ConnectCommands, EnvironmentParametersNeedTheConnectedIdentityAndItsConfiguration) {
  // Two conditions are checked in turn: first a stored taxpayer, then a configuration stored under
  // that taxpayer's uid. Connecting meets the first and leaves the second open until the row is
  // stored below.
  auto before = environment_parameters();
  ASSERT_FALSE(before);
  EXPECT_EQ(before.error().display(), "Smartcard error: No taxpayer info found in database. Please connect first.");
  ASSERT_TRUE(connect());
  auto without = environment_parameters();
  ASSERT_FALSE(without);
  EXPECT_EQ(without.error().display(), "Smartcard error: No configuration found in database. Please connect first.");
  Configuration config;
  config.organization_name = "Torvik Test d.o.o.";
  ASSERT_TRUE(db_->store_configuration("TVKSIM01", config));
  auto stored = environment_parameters();
  ASSERT_TRUE(stored) << stored.error().display();
  EXPECT_EQ(stored->organization_name, "Torvik Test d.o.o.");
}

TEST_F(ConnectCommands, PosPinEntryRunsTheSameFlowAndTheStatusBecomesReady) {
  auto sim = taxcore();
  ASSERT_TRUE(sim);
  // The API starts listening in its own time, so this polls up to 200 times 25 ms, five seconds in
  // all, and stops as soon as a port is known.
  for (int i = 0; i < 200 && pos_port_ == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  ASSERT_NE(pos_port_, 0) << "the POS API did not listen";

  const auto locked = pos("GET", "/api/v3/status");
  ASSERT_EQ(locked.status, 200) << locked.error;
  EXPECT_EQ(strings_of(locked.body, "gsc"), (std::vector<std::string>{"1500", "0210"})) << locked.body;

  LogCapture flow("lpfr");
  const auto entered = pos("POST", "/api/v3/pin", kPin);
  EXPECT_EQ(entered.status, 200) << entered.error;
  // The answer is a JSON text, so the quotes belong to the body.
  EXPECT_EQ(entered.body, "\"0100\"");
  EXPECT_TRUE(flow.contains(spdlog::level::info, "smartcard connected and unlocked (uid: TVKSIM01)")) << flow.joined();
  EXPECT_TRUE(flow.contains(spdlog::level::info, "tax rates fetched and stored (uid: TVKSIM01)")) << flow.joined();

  const auto ready = pos("GET", "/api/v3/status");
  ASSERT_EQ(ready.status, 200) << ready.error;
  // After the PIN entry "0100" stands where "1500" stood, while "0210" stays. Comparing the whole
  // list also fixes the order of the codes.
  EXPECT_EQ(strings_of(ready.body, "gsc"), (std::vector<std::string>{"0100", "0210"})) << ready.body;
  EXPECT_EQ(count("SELECT COUNT(*) FROM taxpayer_info WHERE active = 1 AND uid = 'TVKSIM01'"), 1);
  EXPECT_EQ(call("get_taxpayer_info"), commands::Answer(std::string(kTaxpayerJson)));
}

}  // namespace
}  // namespace lpfr::testing
