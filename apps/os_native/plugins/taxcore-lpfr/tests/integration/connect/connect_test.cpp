// The connect flow through the real stack: softhsm2 as the PKCS#11 module holding the test card
// certificate, pcscd + vpcd + the card simulator for the PC/SC part, and the TaxCore double on
// 127.0.0.1:443 for the tax rates. Skipped without the simulator's control channel.
#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/card_sim.hpp"
#include "support/taxcore_sim.hpp"
#include "processor/connect.hpp"
#include "database/database.hpp"
#include "smartcard/smartcard.hpp"
#include "state/processor_state.hpp"
#include "taxcore/taxcore_api.hpp"
#include "utils/log.hpp"

namespace lpfr::testing {
namespace {

namespace fs = std::filesystem;

// The SQL texts and log lines expected below spell this value out, so a change here has to be made
// there and in the fixture certificate as well.
constexpr const char* kUid = "TVKSIM01";

// The identity in the fixture's card certificate subject.
TaxpayerInfo fixture_taxpayer() {
  // The fields not named here keep their defaults. Tests compare the whole record, so a
  // certificate that also yielded a given name, for example, would fail them.
  TaxpayerInfo t;
  t.uid = kUid;
  t.tin = "123456789";
  t.common_name = "Torvik Test Taxpayer";
  t.organizational_unit = "Torvik Test Shop";
  t.organization = "Torvik Test d.o.o.";
  t.street = "Testna 1";
  t.locality = "Beograd";
  t.country = "RS";
  return t;
}

// Binary mode keeps line ends as stored, which the byte-exact comparison of cert.pem needs. A
// missing file reads as empty text rather than as an error.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// One log record cut down to what the tests compare. The defaulted equality lets a whole vector be
// checked at once, so a missing, extra or reordered line fails the test.
struct Line {
  spdlog::level::level_enum level;
  std::string logger;
  std::string text;
  friend bool operator==(const Line&, const Line&) = default;
};

// GoogleTest finds this by argument-dependent lookup and uses it when a comparison of lines fails.
// The level name is a view, so it is copied by pointer and size rather than as a terminated
// string.
void PrintTo(const Line& l, std::ostream* os) {
  const auto name = spdlog::level::to_string_view(l.level);
  *os << std::string(name.data(), name.size()) << ' ' << l.logger << " \"" << l.text << '"';
}

// Lines of "lpfr" and "lpfr::card" while it lives.
class FlowLog {
 public:
  // Both loggers get the same sink, so their lines end up in one list in the order they were
  // logged. Create the object before the flow starts: spdlog does not guard a logger's sink list
  // against changes made while another thread is logging.
  FlowLog() : sink_(std::make_shared<Sink>()) {
    for (const char* name : {"lpfr", "lpfr::card"}) {
      auto l = named_logger(name);
      l->set_level(spdlog::level::debug);
      l->sinks().push_back(sink_);
      loggers_.push_back(std::move(l));
    }
  }
  // The loggers are shared and can outlive this object, so its sink must come off again, or lines
  // of later tests would still be collected here. Sinks are compared by pointer, which leaves the
  // loggers' other sinks in place.
  ~FlowLog() {
    for (auto& l : loggers_) {
      auto& s = l->sinks();
      s.erase(std::remove(s.begin(), s.end(), sink_), s.end());
    }
  }
  // A copy would share the sink, and its destructor would detach that sink from the loggers while
  // the first object is still recording.
  FlowLog(const FlowLog&) = delete;
  FlowLog& operator=(const FlowLog&) = delete;

  // Lines at `level` or above, of `logger` only when one is named.
  [[nodiscard]] std::vector<Line> at_least(spdlog::level::level_enum level, std::string_view logger = {}) const {
    std::lock_guard g(sink_->m);
    std::vector<Line> out;
    for (const auto& l : sink_->lines) {
      if (l.level >= level && (logger.empty() || l.logger == logger)) {
        out.push_back(l);
      }
    }
    return out;
  }
  [[nodiscard]] std::string all() const {
    std::lock_guard g(sink_->m);
    std::string out;
    for (const auto& l : sink_->lines) {
      out += l.logger + ": " + l.text + "\n";
    }
    return out;
  }

 private:
  // The base class already serialises the writers with a mutex of its own. The extra mutex `m` is
  // there for the readers: at_least() and all() take it from outside while another thread may
  // still be logging.
  struct Sink final : spdlog::sinks::base_sink<std::mutex> {
    std::mutex m;
    std::vector<Line> lines;
    void sink_it_(const spdlog::details::log_msg& msg) override {
      std::lock_guard g(m);
      // The logger name and the payload are views into buffers that spdlog guarantees just for the
      // duration of this call, so both are copied into strings.
      lines.push_back({msg.level, std::string(msg.logger_name.data(), msg.logger_name.size()),
                       std::string(msg.payload.data(), msg.payload.size())});
    }
    void flush_() override {}
  };
  std::shared_ptr<Sink> sink_;
  std::vector<std::shared_ptr<spdlog::logger>> loggers_;
};

using spdlog::level::err;
using spdlog::level::info;
using spdlog::level::warn;

// Each test gets a new fixture with its own data folder, database, state and Smartcard, while the
// simulated card and the environment variables are shared by the process. SetUp therefore writes
// those shared settings anew, and TearDown puts the card's back.
class ConnectFlow : public CardSimTest {
 protected:
  void SetUp() override {
#ifndef TORVIK_TEST_PKI_DIR
    GTEST_SKIP() << "built without the TaxCore double";
#else
    pki_dir_ = fs::path(TORVIK_TEST_PKI_DIR);
#endif
    // A failure or skip raised inside a helper ends the helper alone, so SetUp asks ok() after
    // such calls and returns by itself. Without that it would go on with a card it does not have.
    take_card();
    if (!ok()) {
      return;
    }
    // Makes the softhsm2 token and the certificate files, and answers their paths keyed by
    // variable name. The two variables exported next must be in place before a connect, since they
    // lead the flow to the module and the module to its token.
    pki_ = make_card_pki(pki_dir_ / "card", {});
    ASSERT_FALSE(pki_.empty()) << "make-card-pki failed";
    ::setenv("SOFTHSM2_CONF", pki_["SOFTHSM2_CONF"].c_str(), 1);
    ::setenv("TORVIK_PKCS11_MODULE", pki_["TORVIK_PKCS11_MODULE"].c_str(), 1);
    // The CA bundle lets the client accept the double's certificate. The two-second limits bound
    // the wait in the tests where TaxCore is silent or not running at all.
    taxcore_api::ClientSettings settings;
    settings.ca_bundle = pki_["TORVIK_CA_BUNDLE"];
    settings.connect_timeout = std::chrono::seconds(2);
    settings.total_timeout = std::chrono::seconds(2);
    taxcore_api::set_client_settings(settings);

    // Taken before the card is changed, because TearDown restores from these values and the wrong
    // PIN test compares the tries with them. The card then gets the same certificate and key as
    // the token, so that both present one identity, and the set-up waits until the card is
    // present.
    before_ = sim_->status();
    expect_all_ok({std::string("set pin ") + kPin, "set tries " + before_["max_tries"],
                   "set cert " + pki_["TORVIK_CARD_CERT_PEM"] + " " + (pki_dir_ / "card" / "card.key").string(),
                   "await present 10000"});
    if (!ok()) {
      return;
    }

    // mkdtemp replaces the X's in place, so the template must be a writable array. The data folder
    // is a subfolder of the result, which is why TearDown removes the parent of `base_`.
    char tmpl[] = "/tmp/l15-connect-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    base_ = fs::path(tmpl) / "lpfr";
    auto db = Database::open(base_);
    ASSERT_TRUE(db) << db.error().display();
    db_ = std::make_shared<const Database>(std::move(*db));
    state_ = std::make_unique<ProcessorState>(ProcessorStateOptions{.data_dir = base_, .database = db_});
    SmartcardOptions o;
    o.selected_reader = reader_;
    sc_ = std::make_unique<Smartcard>(pcsc::system_api(), o);
  }

  // GoogleTest calls this after a skipped or failed SetUp too, so each step copes with members
  // that were never filled. The Smartcard, the state and the database are released first, so that
  // nothing of theirs still uses the folder when it is deleted.
  void TearDown() override {
    sc_.reset();
    state_.reset();
    db_.reset();
    if (!base_.empty()) {
      std::error_code ec;
      fs::remove_all(base_.parent_path(), ec);
    }
    // An empty `before_` means SetUp stopped before it read the card's settings, so there is
    // nothing to put back.
    if (!sim_ || before_.empty()) {
      return;
    }
    sim_->send("set cert generated");
    sim_->send("set uid " + before_["uid"]);
    sim_->send("set tin " + before_["tin"]);
    sim_->send("set tries " + before_["max_tries"]);
    put_card_back();
  }

  // Starts the TaxCore double on 443, where the fixture certificate's API address points.
  std::optional<Sim> taxcore() { return Sim::start(Pki{(pki_dir_ / "card").string()}, Sim::Options{.port = 443}); }

  // Runs the flow to its end on the calling thread's behalf and answers its result. The follow-up
  // is replaced by a counter, so tests can check that it was started without any of its work
  // running.
  Result<ConnectResult> connect(const std::string& pin, std::optional<fs::path> openssl_dir = std::nullopt) {
    ConnectOptions o;
    o.openssl_dir = std::move(openssl_dir);
    o.start_follow_up = [this] { ++follow_ups_; };
    return run_sync(connect_flow(*state_, *sc_, pin, std::move(o)));
  }

  // Reads the first column of the first row, so the query has to give a row with a text there. The
  // next helper does the same for a whole number, which a COUNT(*) query always meets.
  std::string text(const std::string& sql) {
    auto conn = db_->connection();
    EXPECT_TRUE(conn);
    auto row = (*conn)->fetch_optional(sql);
    EXPECT_TRUE(row && *row);
    return *(*row)->text_at(0);
  }

  std::int64_t count(const std::string& sql) {
    auto conn = db_->connection();
    EXPECT_TRUE(conn);
    auto row = (*conn)->fetch_optional(sql);
    EXPECT_TRUE(row && *row);
    return *(*row)->int64_at(0);
  }

  // The single Base64 line of the fixture's card.pem, whose lines openssl wraps at 64 characters.
  std::string fixture_pem_one_line() {
    std::istringstream in(slurp(pki_["TORVIK_CARD_CERT_PEM"]));
    std::string body;
    for (std::string line; std::getline(in, line);) {
      // The Base64 alphabet has no dash, so this drops the two delimiter lines and nothing of the
      // body.
      if (!line.starts_with("-----")) {
        body += line;
      }
    }
    return "-----BEGIN CERTIFICATE-----\n" + body + "\n-----END CERTIFICATE-----\n";
  }

  // Shared check for flows that end at the certificate export. The log must hold exactly the start
  // and the failure, and the state must show no connection, no kept PIN, no follow-up and no
  // taxpayer row, so a step moved ahead of the export would be noticed here.
  void expect_refused_before_card(const Result<ConnectResult>& r, const std::string& display, const FlowLog& log) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), display);
    EXPECT_EQ(log.at_least(info, "lpfr"),
              (std::vector<Line>{{info, "lpfr", "connect started"},
                                 {err, "lpfr", "certificate export failed: " + display}}))
        << log.all();
    EXPECT_EQ(log.at_least(warn, "lpfr::card"), std::vector<Line>{}) << log.all();
    EXPECT_FALSE(sc_->is_connected());
    EXPECT_FALSE(sc_->stored_pin().has_value());
    EXPECT_EQ(follow_ups_, 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM taxpayer_info"), 0);
  }

  fs::path pki_dir_;
  std::map<std::string, std::string> pki_;
  fs::path base_;
  std::shared_ptr<const Database> db_;
  std::unique_ptr<ProcessorState> state_;
  std::unique_ptr<Smartcard> sc_;
  int follow_ups_ = 0;
};

TEST_F(ConnectFlow, RightPinAnswersTheIdentityAndRecordsItWithTheTaxRates) {
  // The double has to listen before connect() runs, because the tax rates are requested within the
  // flow itself.
  auto sim = taxcore();
  ASSERT_TRUE(sim);
  FlowLog log;
  const auto r = connect(kPin);
  ASSERT_TRUE(r) << r.error().display() << "\n" << log.all();
  EXPECT_EQ(*r, (ConnectResult{.card_inserted = true, .taxpayer_info = fixture_taxpayer()}));
  EXPECT_EQ(log.at_least(warn), std::vector<Line>{}) << log.all();
  EXPECT_EQ(log.at_least(info, "lpfr"), (std::vector<Line>{
                                    {info, "lpfr", "connect started"},
                                    {info, "lpfr", "certificate exported, taxpayer info extracted"},
                                    {info, "lpfr", "smartcard connected and unlocked (uid: TVKSIM01)"},
                                    {info, "lpfr", "tax rates fetched and stored (uid: TVKSIM01)"},
                                }))
      << log.all();
  EXPECT_EQ(follow_ups_, 1);

  EXPECT_TRUE(sc_->is_connected());
  EXPECT_TRUE(sc_->is_pin_verified());
  EXPECT_EQ(sc_->taxpayer_info(), fixture_taxpayer());
  // A bare file name: the file lies in the data folder under data/<uid>, as the path read below
  // shows.
  EXPECT_EQ(sc_->client_cert_file(), "cert.pem");
  EXPECT_EQ(sc_->api_url(), "https://127.0.0.1/");
  EXPECT_EQ(sc_->current_uid(), kUid);
  EXPECT_EQ(slurp(base_ / "data" / kUid / "cert.pem"), fixture_pem_one_line());

  // Equal creation and update times mark a row that was inserted and not updated since. The next
  // count, without conditions, shows that no second row came with it.
  EXPECT_EQ(count("SELECT COUNT(*) FROM taxpayer_info WHERE active = 1 AND uid = 'TVKSIM01' AND tin = '123456789' "
                  "AND common_name = 'Torvik Test Taxpayer' AND created_at = updated_at"),
            1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM taxpayer_info"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM tax_rates WHERE uid = 'TVKSIM01'"), 1);
  auto rates = db_->get_tax_rates(kUid);
  ASSERT_TRUE(rates && *rates);
  EXPECT_EQ((*rates)->current_tax_rates.group_id, 7);

  const auto requests = sim->log();
  ASSERT_EQ(requests.size(), 1U);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "//api/v3/tax-rates");
}

TEST_F(ConnectFlow, SilentTaxcoreLeavesConnectSuccessfulWithOneWarning) {
  auto sim = taxcore();
  ASSERT_TRUE(sim);
  // The request is accepted but not answered, so the client gives up at its two-second limit. The
  // flow turns that into one warning and still records the taxpayer, stays connected and starts
  // the follow-up; just the tax rates row is missing.
  sim->script("tax-rates", "stall", 200);
  FlowLog log;
  const auto r = connect(kPin);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->taxpayer_info, fixture_taxpayer());
  const auto lines = log.at_least(warn);
  ASSERT_EQ(lines.size(), 1U) << log.all();
  EXPECT_EQ(lines[0].level, warn);
  EXPECT_EQ(lines[0].logger, "lpfr");
  // The start of the text is fixed by the flow; the rest is the reason of the failed request,
  // which is printed but not compared.
  EXPECT_TRUE(lines[0].text.starts_with("failed to fetch tax rates on connect: ")) << lines[0].text;
  EXPECT_EQ(follow_ups_, 1);
  EXPECT_TRUE(sc_->is_connected());
  EXPECT_EQ(count("SELECT COUNT(*) FROM taxpayer_info WHERE active = 1"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM tax_rates"), 0);
}

TEST_F(ConnectFlow, WrongPinIsRefusedAtTheModuleLoginBeforeAnyCardConnection) {
  FlowLog log;
  const auto r = connect("9999");
  expect_refused_before_card(r, "Smartcard error: Failed to login: CKR_PIN_INCORRECT", log);
  // The card itself was never asked: its tries are untouched.
  EXPECT_EQ(sim_->status()["tries"], before_["max_tries"]);
}

TEST_F(ConnectFlow, NoModuleIsRefused) {
  ::setenv("TORVIK_PKCS11_MODULE", "/nonexistent/a.so", 1);
  FlowLog log;
  const auto r = connect(kPin, fs::path("/nonexistent/dir"));
  // The message lists the candidates in the order they were tried: the environment variable, the
  // given OpenSSL folder, then the fixed Windows path. Each carries its own reason, so a change of
  // the search order changes this text.
  expect_refused_before_card(r,
                             "Smartcard error: No usable PKCS#11 module (tried: /nonexistent/a.so (missing); "
                             "/nonexistent/dir/opensc-pkcs11.dll (missing); "
                             "C:\\Program Files\\OpenSC Project\\OpenSC\\pkcs11\\opensc-pkcs11.dll (missing))",
                             log);
}

TEST_F(ConnectFlow, TokenWithoutCertificateObjectIsRefused) {
  // This token holds a key but no certificate. Its PIN is accepted, so the flow gets past the
  // login and fails at the search for certificates, one step later than with a wrong PIN.
  auto keyonly = make_card_pki(pki_dir_ / "key-only", {"CARD_TOKEN_OBJECTS=key"});
  ASSERT_FALSE(keyonly.empty()) << "make-card-pki failed";
  ::setenv("SOFTHSM2_CONF", keyonly["SOFTHSM2_CONF"].c_str(), 1);
  FlowLog log;
  const auto r = connect(kPin);
  expect_refused_before_card(r, "Smartcard error: No certificate objects found on smartcard", log);
}

TEST_F(ConnectFlow, SecondCardTakesTheActiveRowAndTheFirstGetsItBackWithItsCreationTime) {
  // No double: each connect only warns about the tax rates.
  ASSERT_TRUE(connect(kPin));
  // Read before the second card connects, to be compared after the first one returns.
  const std::string first_created = text("SELECT created_at FROM taxpayer_info WHERE uid = 'TVKSIM01'");

  auto second = make_card_pki(pki_dir_ / "second", {"CARD_UID=TVKSIM02"});
  ASSERT_FALSE(second.empty()) << "make-card-pki failed";
  ::setenv("SOFTHSM2_CONF", second["SOFTHSM2_CONF"].c_str(), 1);
  // Token and simulated card have to change together: the flow takes the identity from the token
  // and then connects to the card, so swapping one alone would mix two identities.
  expect_ok("set cert " + second["TORVIK_CARD_CERT_PEM"] + " " + (pki_dir_ / "second" / "card.key").string());
  expect_ok("await present 10000");
  const auto r = connect(kPin);
  ASSERT_TRUE(r) << r.error().display();
  ASSERT_TRUE(r->taxpayer_info);
  EXPECT_EQ(r->taxpayer_info->uid, "TVKSIM02");
  // The inner query sorts by uid, so the joined text does not depend on the order of the rows in
  // the table. Two rows with active 0 and 1 give "TVKSIM01=0,TVKSIM02=1".
  EXPECT_EQ(text("SELECT group_concat(uid || '=' || active, ',') FROM (SELECT uid, active FROM taxpayer_info "
                 "ORDER BY uid)"),
            "TVKSIM01=0,TVKSIM02=1");

  ::setenv("SOFTHSM2_CONF", pki_["SOFTHSM2_CONF"].c_str(), 1);
  expect_ok("set cert " + pki_["TORVIK_CARD_CERT_PEM"] + " " + (pki_dir_ / "card" / "card.key").string());
  expect_ok("await present 10000");
  ASSERT_TRUE(connect(kPin));
  EXPECT_EQ(text("SELECT group_concat(uid || '=' || active, ',') FROM (SELECT uid, active FROM taxpayer_info "
                 "ORDER BY uid)"),
            "TVKSIM01=1,TVKSIM02=0");
  // An unchanged creation time shows that the returning card's row was updated, not deleted and
  // inserted again. The three follow-ups stand for the three connects, although none of them got
  // tax rates.
  EXPECT_EQ(text("SELECT created_at FROM taxpayer_info WHERE uid = 'TVKSIM01'"), first_created);
  EXPECT_EQ(follow_ups_, 3);
}

// The certificate file layout, on a DER short enough to check by hand: 30 03 02 01 05 is "MAMCAQU=".
TEST(CertificatePem, IsThreeLinesWithTheWholeBase64InTheMiddle) {
  const std::vector<std::uint8_t> der{0x30, 0x03, 0x02, 0x01, 0x05};
  EXPECT_EQ(certificate_pem(der), "-----BEGIN CERTIFICATE-----\nMAMCAQU=\n-----END CERTIFICATE-----\n");
  const std::vector<std::uint8_t> long_der(100, 0xFF);  // 136 Base64 characters, never wrapped
  // 99 of the 100 bytes form 33 full groups, which give 132 characters "/". The last byte FF
  // leaves the bits 111111 and 110000, "/" and "w", and two "=" fill the group.
  EXPECT_EQ(certificate_pem(long_der),
            "-----BEGIN CERTIFICATE-----\n" + std::string(132, '/') + "/w==\n-----END CERTIFICATE-----\n");
}

}  // namespace
}  // namespace lpfr::testing
