// connect, get_taxpayer_info, export_certificate and the secure element's query commands called through
// the command table, on an application set up by the plugin's own sequence over a temporary data
// folder: softhsm2 as the PKCS#11 module holding the test card certificate, pcscd + vpcd + the card
// simulator for the card, and the TaxCore double on 127.0.0.1:443 for the tax rates. The POS API of the
// same set-up serves the PIN entry. Skipped without the simulator's control channel.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "../card_integration/sim_control.hpp"
#include "../pos_api/http_client.hpp"
#include "../support/log_capture.hpp"
#include "../taxcore/sim.hpp"
#include "app.hpp"
#include "commands.hpp"
#include "database/database.hpp"
#include "json/text_source.hpp"
#include "lib.hpp"
#include "plugin.hpp"
#include "smartcard/mod.hpp"
#include "taxcore_api.hpp"

namespace lpfr::testing {
namespace {

namespace fs = std::filesystem;

// Given to the simulated card in SetUp and accepted by the module login as well, so a single PIN
// passes both checks in a connect.
constexpr const char* kPin = "1234";

// The fixture certificate's identity as the interface receives it, keys in record order.
constexpr std::string_view kTaxpayerJson =
    R"({"uid":"TVKSIM01","tin":"123456789","commonName":"Torvik Test Taxpayer","givenName":"","surname":"",)"
    R"("organizationalUnit":"Torvik Test Shop","organization":"Torvik Test d.o.o.","street":"Testna 1",)"
    R"("locality":"Beograd","state":"","country":"RS"})";

// The error's display text as a command answers it, prefix included.
constexpr std::string_view kNoCard = "Smartcard error: No card connected";

// The five commands that exchange an APDU.
const std::vector<std::string_view> kCardQueries = {"get_version", "get_amount_status", "get_pin_tries_left",
                                                    "get_cert_params", "export_audit_data"};

// Binary mode keeps DER bytes unchanged. A file that cannot be opened reads as an empty string.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The fixture's KEY=value lines; empty when the script failed.
std::map<std::string, std::string> make_pki(const fs::path& dir, const std::vector<std::string>& assignments) {
  std::map<std::string, std::string> env;
#ifdef TORVIK_MAKE_CARD_PKI
  // Run through env, so assignments such as CARD_TOKEN_OBJECTS=key reach the script without
  // changing the test process's own environment.
  std::vector<std::string> argv{"env"};
  argv.insert(argv.end(), assignments.begin(), assignments.end());
  argv.insert(argv.end(), {"bash", TORVIK_MAKE_CARD_PKI, dir.string()});
  const auto r = run_child(argv);
  if (r.status != 0) {
    return env;
  }
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    // Split at the first '=', so a value may itself contain one; lines without it are skipped.
    if (const auto eq = line.find('='); eq != std::string::npos) {
      env[line.substr(0, eq)] = line.substr(eq + 1);
    }
  }
#else
  (void)dir;
  (void)assignments;
#endif
  // A build without the script's path also gives the empty map, which callers treat as a failure.
  return env;
}

// Waits in short steps so that a stop ends the background tasks' pauses at once.
boost::asio::awaitable<void> stoppable_sleep(std::stop_token stop, std::chrono::milliseconds d) {
  // The stop token is taken by value because the coroutine can outlive the caller's own copy.
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  const auto until = std::chrono::steady_clock::now() + d;
  while (!stop.stop_requested() && std::chrono::steady_clock::now() < until) {
    // A stop is noticed at the end of the current 50 ms step. The pause is rounded up to whole
    // steps: 120 ms ends after about 150 ms, and zero does not wait.
    timer.expires_after(std::chrono::milliseconds(50));
    co_await timer.async_wait(boost::asio::use_awaitable);
  }
}

// The lines of Info and above; the Debug lines of the steps beneath are theirs.
std::vector<LogLine> at_least_info(const LogCapture& log) {
  std::vector<LogLine> out;
  for (const auto& l : log.lines()) {
    // spdlog orders its levels by severity, so this also keeps warnings and errors; an unexpected
    // one breaks an exact comparison.
    if (l.level >= spdlog::level::info) {
      out.push_back(l);
    }
  }
  return out;
}

commands::CommandArgs args_of(const std::string& text) {
  // Unparsable text marks the test as failed but still yields an empty value, so the caller can go
  // on.
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return commands::CommandArgs(v ? *v : json::Value{});
}

// The texts of a JSON array member of an object text; empty when it is not there.
std::vector<std::string> strings_of(const std::string& object_text, std::string_view key) {
  std::vector<std::string> out;
  auto v = json::parse(object_text);
  if (!v) {
    return out;
  }
  const json::Value* list = v->find(key);
  if (list == nullptr || !list->is_array()) {
    return out;
  }
  for (const auto& e : list->as_array()) {
    // A placeholder keeps the element's position and makes the comparison fail visibly instead of
    // shortening the list.
    out.push_back(e.is_string() ? e.as_string() : std::string("<not text>"));
  }
  return out;
}

// Each test gets a fresh application, data folder and thread pool, but the card simulator lives
// outside the process and is shared. SetUp therefore records its state and brings it to a known
// one before the application starts, and TearDown stops the application first and then puts the
// simulator back.
class ConnectCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* address = std::getenv("TORVIK_CARD_SIM_CONTROL");
    if (address == nullptr || *address == '\0') {
      // An unset variable means there is no simulator and skips the test, whereas a variable that
      // cannot be read fails it below.
      GTEST_SKIP() << "TORVIK_CARD_SIM_CONTROL is not set (run under tools/isolated or scripts/services start)";
    }
#ifndef TORVIK_TEST_PKI_DIR
    GTEST_SKIP() << "built without the TaxCore double";
#else
    pki_dir_ = fs::path(TORVIK_TEST_PKI_DIR);
#endif
    card_sim_ = SimControl::from_address(address);
    ASSERT_TRUE(card_sim_) << "unreadable TORVIK_CARD_SIM_CONTROL: " << address;
    pki_ = make_pki(pki_dir_ / "card", {});
    ASSERT_FALSE(pki_.empty()) << "make-card-pki failed";
    ::setenv("SOFTHSM2_CONF", pki_["SOFTHSM2_CONF"].c_str(), 1);
    ::setenv("TORVIK_PKCS11_MODULE", pki_["TORVIK_PKCS11_MODULE"].c_str(), 1);
    // Kept as a member because the openssl_dir callback reads it at call time, so a test can still
    // change it after set-up.
    openssl_dir_ = pki_["TORVIK_OPENSSL_DIR"];
    taxcore_api::ClientSettings settings;
    settings.ca_bundle = pki_["TORVIK_CA_BUNDLE"];
    // Short limits, because several tests connect without starting the TaxCore double and should
    // not wait long for the tax rates.
    settings.connect_timeout = std::chrono::seconds(2);
    settings.total_timeout = std::chrono::seconds(2);
    taxcore_api::set_client_settings(settings);

    const char* reader = std::getenv("TORVIK_PCSC_READER");
    const std::string reader_name = reader != nullptr && *reader != '\0' ? reader : "Virtual PCD 00 00";
    expect_ok("insert");
    expect_ok("await present 10000");
    // Read before the commands below change anything, since TearDown restores from these values.
    before_ = card_sim_->status();
    expect_ok("force clear");
    expect_ok("delay clear");
    expect_ok(std::string("set pin ") + kPin);
    // Starts with the full number of tries, the figure expect_refused_before_card compares with
    // later.
    expect_ok("set tries " + before_["max_tries"]);
    // The simulated card gets the fixture's certificate and key, so that its identity matches the
    // PKCS#11 token's.
    expect_ok("set cert " + pki_["TORVIK_CARD_CERT_PEM"] + " " + (pki_dir_ / "card" / "card.key").string());
    expect_ok("await present 10000");
    // Comes last, so the exchanges and power events of this preparation are not counted by tests
    // that expect an empty log.
    expect_ok("log clear");

    // A writable array, because mkdtemp replaces the X characters in place.
    char tmpl[] = "/tmp/lpfr-connect-commands-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;

    AppOptions o;
    o.scheduler = pool_.get_executor();
    o.app_data_dir = [dir = dir_]() -> Result<fs::path> { return dir; };
    o.openssl_dir = [this]() -> Result<fs::path> { return openssl_dir_; };
    // Port 0 lets the system pick a free port; the callback below stores the actual one in
    // pos_port_.
    o.pos_api_port = 0;
    o.on_pos_api_listening = [this](const std::string&, int port) { pos_port_ = port; };
    o.stop = stop_.get_token();
    // Shares the stop source with the option above, so one request_stop() reaches the background
    // tasks and cuts their pauses short.
    o.sleep = [stop = stop_.get_token()](std::chrono::milliseconds d) { return stoppable_sleep(stop, d); };
    app_ = AppHandle::create(std::move(o));
    auto set_up = setup_plugin_blocking(app_);
    ASSERT_TRUE(set_up) << set_up.error().display();
    card_ = app_->smartcard();
    ASSERT_TRUE(card_);
    db_ = card_->database();
    ASSERT_TRUE(db_);
    // Chosen on the card object directly, which leaves the command log and the settings commands
    // out of the set-up.
    card_->set_selected_reader(reader_name);
  }

  void TearDown() override {
    stop_.request_stop();
    // Every background task and thread ends on the stop; the scheduler goes only after them.
    EXPECT_TRUE(app_->wait_background_ended(std::chrono::seconds(20)));
    // Stopping earlier would strand background tasks that still need the pool to reach their end.
    pool_.stop();
    pool_.join();
    // The fixture gives up its references to the database, the card and the application before the
    // data folder is removed.
    db_.reset();
    card_.reset();
    app_.reset();
    // With an error code, a failed removal does not throw out of TearDown.
    std::error_code ec;
    if (!dir_.empty()) {
      fs::remove_all(dir_, ec);
    }
    // Without the recorded values there is nothing to put back.
    if (!card_sim_ || before_.empty()) {
      return;
    }
    // Plain send() instead of expect_ok: one refused command must not keep the remaining ones from
    // being sent.
    card_sim_->send("force clear");
    card_sim_->send("delay clear");
    card_sim_->send("set audit-crc on");
    card_sim_->send("set audit-data generated");
    card_sim_->send("set taxpayer-data none");
    card_sim_->send("set version " + before_["version"]);
    card_sim_->send("set sum " + before_["sum"]);
    card_sim_->send("set limit " + before_["limit"]);
    card_sim_->send("set cert generated");
    card_sim_->send("set uid " + before_["uid"]);
    card_sim_->send("set tin " + before_["tin"]);
    card_sim_->send("set tries " + before_["max_tries"]);
    card_sim_->send("insert");
    card_sim_->send("await present 10000");
  }

  // A failed ASSERT leaves just this helper; the calling test goes on, with the failure recorded.
  void expect_ok(const std::string& line) {
    const std::string answer = card_sim_->send(line);
    ASSERT_TRUE(SimControl::ok(answer)) << line << " -> " << answer;
  }

  // Starts the TaxCore double on 443, where the fixture certificate's API address points.
  std::optional<Sim> taxcore() { return Sim::start(Pki{(pki_dir_ / "card").string()}, Sim::Options{.port = 443}); }

  // An unknown name fails the test and returns a text of its own, so it cannot be mistaken for a
  // command's error.
  commands::Answer call(std::string_view name, const std::string& args_json = "{}") {
    auto a = commands::call_command(app_, name, args_of(args_json));
    EXPECT_TRUE(a.has_value()) << name << " is not a command";
    return a ? *a : commands::Answer(tl::unexpected(std::string("<not a command>")));
  }

  // The PIN is placed in the JSON without escaping, so it must not contain quotation marks or
  // backslashes.
  commands::Answer connect(std::string_view pin = kPin) {
    return call("connect", std::string(R"({"pin":")") + std::string(pin) + "\"}");
  }

  std::int64_t count(const std::string& sql) {
    auto conn = db_->connection();
    EXPECT_TRUE(conn);
    if (!conn) {
      // No COUNT(*) can be -1, so a failed query cannot match an expected number.
      return -1;
    }
    // Two layers: the outer one says whether the query ran, the inner one whether it gave a row.
    auto row = (*conn)->fetch_optional(sql);
    EXPECT_TRUE(row && *row);
    return row && *row ? *(*row)->int64_at(0) : -1;
  }

  // The card's log since the last "log clear": "CAPDU>RAPDU" words and power events.
  std::vector<std::string> card_log() {
    std::istringstream words(card_sim_->send("log"));
    std::string w;
    // Drops the two words that stand before the entries; an answer with nothing after them gives
    // an empty list.
    words >> w >> w;
    std::vector<std::string> out;
    while (words >> w) {
      out.push_back(w);
    }
    return out;
  }
  // The exchanges whose command starts with `prefix` (upper-case hexadecimal).
  std::size_t exchanges(std::string_view prefix) {
    std::size_t n = 0;
    for (const auto& w : card_log()) {
      // An entry starts with the command's bytes, so the prefix is compared with what was sent to
      // the card, not with its reply.
      n += w.starts_with(prefix) ? 1 : 0;
    }
    return n;
  }

  Result<Configuration> environment_parameters() {
    // The coroutine runs on the pool while the test thread blocks on the future.
    auto done = boost::asio::co_spawn(pool_, app_->taxcore()->get_environment_parameters(), boost::asio::use_future);
    return done.get();
  }

  WireResponse pos(const std::string& method, const std::string& target, const std::string& body = {}) {
    WireRequest r;
    r.method = method;
    r.target = target;
    r.body = body;
    if (!body.empty()) {
      r.headers = {{"Content-Type", "text/plain"}};
    }
    // Needs the port reported by the listening callback; until then pos_port_ is 0, so a test
    // waits for it first.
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
    // An undiminished counter confirms, independently of the log, that no wrong PIN was tried on
    // the card.
    EXPECT_EQ(card_sim_->status()["tries"], before_["max_tries"]);
  }

  std::optional<SimControl> card_sim_;
  fs::path pki_dir_;
  std::map<std::string, std::string> pki_;
  std::map<std::string, std::string> before_;
  fs::path dir_;
  fs::path openssl_dir_;
  // Atomic because the listening callback writes it while the test thread polls it.
  std::atomic<int> pos_port_{0};
  // Declared before app_, so it is destroyed after the application that schedules work on it.
  boost::asio::thread_pool pool_{4};
  std::stop_source stop_;
  std::shared_ptr<AppHandle> app_;
  std::shared_ptr<Smartcard> card_;
  std::shared_ptr<const Database> db_;
};

TEST_F(ConnectCommands, ConnectAnswersTheIdentityAndRecordsTheTaxpayerAndTheTaxRates) {
  // Held until the end of the test, because connect fetches the tax rates from it.
  auto sim = taxcore();
  ASSERT_TRUE(sim);
  LogCapture flow("lpfr");
  const auto a = connect();
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(*a, std::string(R"({"cardInserted":true,"taxpayerInfo":)") + std::string(kTaxpayerJson) + "}");
  // Compared as a whole list: the order counts, and an extra line of Info or above fails the test.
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
  // Together with the count above, this shows that the single active row is the one for this
  // identity.
  EXPECT_EQ(count("SELECT COUNT(*) FROM taxpayer_info WHERE active = 1 AND uid = 'TVKSIM01' AND tin = '123456789'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM tax_rates WHERE uid = 'TVKSIM01'"), 1);
  auto rates = db_->get_tax_rates("TVKSIM01");
  ASSERT_TRUE(rates && *rates);
  EXPECT_EQ((*rates)->current_tax_rates.group_id, 7);
  // 28 characters are the 27 of the PEM header line plus its line feed.
  EXPECT_EQ(slurp(dir_ / "lpfr" / "data" / "TVKSIM01" / "cert.pem").substr(0, 28), "-----BEGIN CERTIFICATE-----\n");

  // The stored identity, and the certificate as the card gives it: one number per DER byte.
  EXPECT_EQ(call("get_taxpayer_info"), commands::Answer(std::string(kTaxpayerJson)));
  const std::string der = slurp(pki_["TORVIK_CARD_CERT_DER"]);
  // slurp() gives an empty string for an unreadable file; this stops the test before it builds a
  // meaningless "[]".
  ASSERT_GT(der.size(), 100U);
  std::string numbers = "[";
  for (std::size_t i = 0; i < der.size(); ++i) {
    // The cast keeps bytes from 0x80 up positive: 0x82 is written as 130, not as -126.
    numbers += (i == 0 ? "" : ",") + std::to_string(static_cast<unsigned char>(der[i]));
  }
  numbers += "]";
  EXPECT_EQ(call("export_certificate"), commands::Answer(numbers));
}

TEST_F(ConnectCommands, QueriesAnswerWhatTheCardHolds) {
  // No TaxCore double is started here and connect still succeeds, so missing tax rates do not undo
  // a connection.
  ASSERT_TRUE(connect()) << "connect";
  // The values change after connect, so the answers must be read from the card now and not from
  // anything kept while connecting.
  expect_ok("set version 3.1.4");
  expect_ok("set sum 125000");
  expect_ok("set limit 10000000");
  expect_ok("set tries 2");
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
  // The CRC form was asked for in both exports, once in the loop and once after it was switched
  // off, so it is tried first each time.
  EXPECT_EQ(exchanges("88120102"), 2U);
  // The plain form was needed for the second export alone, as the fallback.
  EXPECT_EQ(exchanges("88120400"), 1U);

  // The simulator's own state agrees.
  auto state = card_sim_->status();
  EXPECT_EQ(state["version"], "3.1.4");
  EXPECT_EQ(state["sum"], "125000");
  EXPECT_EQ(state["limit"], "10000000");
}

TEST_F(ConnectCommands, QueriesWithoutACardAnswerNoCardConnected) {
  for (const auto name : kCardQueries) {
    EXPECT_EQ(call(name), commands::Answer(tl::unexpected(std::string(kNoCard)))) << name;
  }
  EXPECT_EQ(call("export_certificate"), commands::Answer(tl::unexpected(std::string(kNoCard))));
  // This command looks in the database rather than at the card, hence the different text.
  EXPECT_EQ(call("get_taxpayer_info"),
            commands::Answer(tl::unexpected(
                std::string("Smartcard error: No taxpayer info found in database. Please connect first."))));
  // SetUp cleared the log, so an empty one proves that none of the calls above exchanged anything
  // with the card or powered it.
  EXPECT_EQ(card_log(), std::vector<std::string>{});
}

TEST_F(ConnectCommands, GetTokenAnswersTheHeldTokenUnchanged) {
  EXPECT_EQ(call("get_token"), commands::Answer(std::string("null")));
  // Long expired: still answered as held, neither refreshed nor dropped.
  const TaxcoreToken held{"tok-abc", "2001-02-03T04:05:06+00:00"};
  // Placed directly in the card object, so the test needs neither a connection nor a token
  // request.
  card_->set_token(held);
  const std::string expected = R"({"token":"tok-abc","expiresAt":"2001-02-03T04:05:06+00:00"})";
  EXPECT_EQ(call("get_token"), commands::Answer(expected));
  EXPECT_EQ(call("get_token"), commands::Answer(expected));
  EXPECT_EQ(card_->token(), held);
}

// The login to the PKCS#11 token comes before the card is used, so a mistyped PIN is caught there
// and costs none of the card's tries.
TEST_F(ConnectCommands, WrongPinIsRefusedAtTheModuleLoginWithoutTouchingTheCard) {
  const auto a = connect("9999");
  expect_refused_before_card(a, "Smartcard error: Failed to login: CKR_PIN_INCORRECT");
}

TEST_F(ConnectCommands, TokenWithoutCertificateObjectIsRefused) {
  // Built in a folder of its own, which leaves the normal token under "card" as it was.
  // SOFTHSM2_CONF is switched after set-up and takes effect at connect; the next SetUp sets it
  // back.
  auto keyonly = make_pki(pki_dir_ / "key-only", {"CARD_TOKEN_OBJECTS=key"});
  ASSERT_FALSE(keyonly.empty()) << "make-card-pki failed";
  ::setenv("SOFTHSM2_CONF", keyonly["SOFTHSM2_CONF"].c_str(), 1);
  const auto a = connect();
  expect_refused_before_card(a, "Smartcard error: No certificate objects found on smartcard");
}

TEST_F(ConnectCommands, NoModuleIsRefused) {
  ::setenv("TORVIK_PKCS11_MODULE", "/nonexistent/a.so", 1);
  // Both configurable places now point nowhere. The error lists the candidates in the order they
  // were tried: the environment variable's module, the one in this folder, then the fixed
  // installation path.
  openssl_dir_ = "/nonexistent/dir";
  const auto a = connect();
  expect_refused_before_card(a,
                             "Smartcard error: No usable PKCS#11 module (tried: /nonexistent/a.so (missing); "
                             "/nonexistent/dir/opensc-pkcs11.dll (missing); "
                             "C:\\Program Files\\OpenSC Project\\OpenSC\\pkcs11\\opensc-pkcs11.dll (missing))");
}

// The argument check ends the command before its body, so the card log stays empty as well.
TEST_F(ConnectCommands, ConnectWithoutPinIsRefusedBeforeTheCard) {
  EXPECT_EQ(call("connect", "{}"), commands::Answer(tl::unexpected(std::string(
                                       "invalid args `pin` for command `connect`: command connect missing required "
                                       "key pin"))));
  EXPECT_FALSE(card_->is_connected());
  EXPECT_EQ(card_log(), std::vector<std::string>{});
}

// Walks through the two preconditions in order: without an identity the first error appears, after
// connect the missing configuration is reported, and once it is stored under the connected uid the
// call succeeds.
TEST_F(ConnectCommands, EnvironmentParametersNeedTheConnectedIdentityAndItsConfiguration) {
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
  // Polls for at most 200 * 25 ms, which is 5 seconds, since listening may begin after set-up has
  // returned.
  for (int i = 0; i < 200 && pos_port_ == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  ASSERT_NE(pos_port_, 0) << "the POS API did not listen";

  const auto locked = pos("GET", "/api/v3/status");
  ASSERT_EQ(locked.status, 200) << locked.error;
  // The first code is the one to watch: 1500 before the PIN entry becomes 0100 after it, while
  // 0210 is present both times.
  EXPECT_EQ(strings_of(locked.body, "gsc"), (std::vector<std::string>{"1500", "0210"})) << locked.body;

  LogCapture flow("lpfr");
  // The body is the bare PIN as plain text, unlike the command's JSON argument.
  const auto entered = pos("POST", "/api/v3/pin", kPin);
  EXPECT_EQ(entered.status, 200) << entered.error;
  EXPECT_EQ(entered.body, "\"0100\"");
  EXPECT_TRUE(flow.contains(spdlog::level::info, "smartcard connected and unlocked (uid: TVKSIM01)")) << flow.joined();
  EXPECT_TRUE(flow.contains(spdlog::level::info, "tax rates fetched and stored (uid: TVKSIM01)")) << flow.joined();

  const auto ready = pos("GET", "/api/v3/status");
  ASSERT_EQ(ready.status, 200) << ready.error;
  EXPECT_EQ(strings_of(ready.body, "gsc"), (std::vector<std::string>{"0100", "0210"})) << ready.body;
  EXPECT_EQ(count("SELECT COUNT(*) FROM taxpayer_info WHERE active = 1 AND uid = 'TVKSIM01'"), 1);
  // The identity recorded through the POS API is visible to the commands, because both work on the
  // same application state.
  EXPECT_EQ(call("get_taxpayer_info"), commands::Answer(std::string(kTaxpayerJson)));
}

}  // namespace
}  // namespace lpfr::testing
