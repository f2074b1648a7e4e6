// The remote commands through the real stack: pcscd + vpcd + the card simulator for End Audit and
// the directives, a real store in a temporary folder, and (for the online tests) the TaxCore double on
// loopback. Skipped without the simulator's control channel.
#pragma once

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <unistd.h>

#include <boost/asio/thread_pool.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "../card_integration/sim_control.hpp"
#include "../support/log_capture.hpp"
#include "../taxcore/sim.hpp"
#include "app.hpp"
#include "database/database.hpp"
#include "lib.hpp"
#include "models/taxpayer.hpp"
#include "remote_commands.hpp"
#include "smartcard/mod.hpp"
#include "taxcore_api.hpp"
#include "utils/base64.hpp"
#include "utils/sdc_time.hpp"

namespace lpfr::testing {

// SetUp gives this PIN to the simulator and then to connect(), so both sides must take it from
// here.
inline constexpr const char* kPin = "1234";
// The card, the stored taxpayer and the data folder all carry this UID, and packages_dir() builds
// its path from it.
inline constexpr const char* kUid = "AB12CD34";
// 2024-03-05T13:30:05.123Z: the SDC clock of these tests.
inline constexpr std::int64_t kSdcMillis = 1'709'645'405'123;

// SetUp writes this record to the database and also sets it on the Smartcard, so both sources name
// the same taxpayer. Its uid has to stay equal to the one set on the simulator.
inline TaxpayerInfo bench_taxpayer() {
  TaxpayerInfo t;
  t.uid = kUid;
  t.tin = "123456789";
  t.common_name = "Example Trade";
  t.organization = "Example Trade";
  t.organizational_unit = "Store 1";
  t.street = "Main Street 1";
  t.locality = "Lakeside";
  t.country = "RS";
  return t;
}

// The test proof of audit of the card simulator and the double, written here from the scheme:
// HMAC-SHA256(secret, byte i || "TORVIK-POA" || ARP) for i = 0..7.
inline std::vector<std::uint8_t> test_proof(const std::vector<std::uint8_t>& arp) {
  const std::string secret = "torvik-test-poa-secret";
  std::vector<std::uint8_t> out;
  // Eight MACs of 32 bytes are joined in counter order, which gives a proof of 256 bytes.
  for (int i = 0; i < 8; ++i) {
    // The counter goes in as one raw byte, not as a digit. The count constructor keeps the zero
    // byte of the first round, which a C string would lose.
    std::string input(1, static_cast<char>(i));
    input += "TORVIK-POA";
    input.append(arp.begin(), arp.end());
    unsigned char mac[32];
    unsigned int len = 0;
    HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
         reinterpret_cast<const unsigned char*>(input.data()), input.size(), mac, &len);
    out.insert(out.end(), mac, mac + len);
  }
  return out;
}

// The count is in bytes, not in hex digits: repeat_hex("AB", 3) gives "ABABAB".
inline std::string repeat_hex(const std::string& byte, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out += byte;
  }
  return out;
}

class CommandBench : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* address = std::getenv("TORVIK_CARD_SIM_CONTROL");
    if (address == nullptr || *address == '\0') {
      // The skip leaves SetUp at once and the test body does not run, but gtest still calls
      // TearDown, which therefore has to cope with members that were never set.
      GTEST_SKIP() << "TORVIK_CARD_SIM_CONTROL is not set (start the bench with scripts/services start ENVFILE)";
    }
    sim_ = SimControl::from_address(address);
    ASSERT_TRUE(sim_) << "unreadable TORVIK_CARD_SIM_CONTROL: " << address;
    const char* reader = std::getenv("TORVIK_PCSC_READER");
    reader_ = reader != nullptr && *reader != '\0' ? reader : "Virtual PCD 00 00";
    expect_ok("insert");
    expect_ok("await present 10000");
    // The snapshot is taken before the first setting is changed, because TearDown restores the
    // simulator from it.
    before_ = sim_->status();
    expect_ok("force clear");
    expect_ok(std::string("set pin ") + kPin);
    expect_ok("set tries " + before_["max_tries"]);
    expect_ok(std::string("set uid ") + kUid);
    expect_ok("set sum 4321");
    expect_ok("await present 10000");

    // mkdtemp replaces the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/h7-commands-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    // The store sits one level below the temporary folder, which is why TearDown deletes the
    // parent of base_.
    base_ = std::filesystem::path(tmpl) / "lpfr";
    auto db = Database::open(base_);
    ASSERT_TRUE(db) << db.error().display();
    db_ = std::make_shared<const Database>(std::move(*db));
    ASSERT_TRUE(db_->store_taxpayer_info(bench_taxpayer()));
    SmartcardOptions o;
    o.data_dir = base_;
    o.database = db_;
    SdcTimeOptions clock;
    // The clock stands still at kSdcMillis, so times taken from the SDC clock can be compared
    // exactly.
    clock.utc_clock = [] { return Timestamp::from_unix_millis(kSdcMillis); };
    o.sdc_time = std::make_shared<SdcTime>(clock);
    o.selected_reader = reader_;
    AppOptions ao;
    ao.scheduler = pool_.get_executor();
    app_ = AppHandle::create(std::move(ao));
    sc_ = std::make_shared<Smartcard>(app_->pcsc(), o);
    auto c = sc_->connect(kPin);
    ASSERT_TRUE(c) << c.error().display();
    sc_->set_taxpayer_info(bench_taxpayer());
    ASSERT_TRUE(sc_->init_paths(kUid));
    app_->manage(sc_);
    lpfr_ = std::make_shared<TaxcoreLpfr>(app_);
    app_->manage(lpfr_);
    // Clearing comes last, so that exchanges() returns what the test itself sent and not the
    // traffic of the connect above.
    expect_ok("log clear");
  }

  void TearDown() override {
    // The objects that use the app go first, then the app and the database. The pool is joined
    // after them, and the folder is deleted only when no pool thread is left running.
    lpfr_.reset();
    sc_.reset();
    app_.reset();
    db_.reset();
    pool_.join();
    if (!base_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(base_.parent_path(), ec);
    }
    // An empty snapshot means that SetUp stopped before it changed a setting, so there is nothing
    // to put back.
    if (!sim_ || before_.empty()) {
      return;
    }
    sim_->send("force clear");
    sim_->send("set sum " + before_["sum"]);
    sim_->send("set uid " + before_["uid"]);
    sim_->send("set tries " + before_["max_tries"]);
  }

  // A refused command is a fatal failure, but ASSERT_TRUE returns from this helper alone and the
  // caller goes on to its next line. After a fatal failure in SetUp gtest does not run the test
  // body.
  void expect_ok(const std::string& line) {
    const std::string answer = sim_->send(line);
    ASSERT_TRUE(SimControl::ok(answer)) << line << " -> " << answer;
  }

  // The simulator's exchanges whose request starts with `prefix` (upper-case hex), "CAPDU>RAPDU".
  std::vector<std::string> exchanges(const std::string& prefix) {
    std::vector<std::string> out;
    std::istringstream words(sim_->send("log"));
    std::string w;
    // The first two words of the answer are not exchanges and are read away.
    words >> w >> w;
    while (words >> w) {
      if (w.starts_with(prefix)) {
        out.push_back(w);
      }
    }
    return out;
  }

  // A fresh audit request from the card (plain Start Audit), as the proof's input.
  std::vector<std::uint8_t> start_audit() {
    auto answer = sc_->transmit_hex("88210400000000");
    EXPECT_TRUE(answer) << (answer ? "" : answer.error().display());
    std::vector<std::uint8_t> arp;
    // 524 hex digits are 262 bytes: 260 bytes of audit request and the two status bytes. The loop
    // below stops at digit 520 and so leaves the status out.
    if (!answer || answer->size() != 524) {
      ADD_FAILURE() << "unexpected Start Audit answer";
      return arp;
    }
    for (std::size_t i = 0; i < 520; i += 2) {
      arp.push_back(static_cast<std::uint8_t>(std::stoi(answer->substr(i, 2), nullptr, 16)));
    }
    return arp;
  }

  // Reads the first column of the first row. No row and an SQL NULL both give nullopt, while a
  // failing query also fails the test.
  std::optional<std::string> text(const std::string& sql) {
    auto conn = db_->connection();
    EXPECT_TRUE(conn);
    auto row = (*conn)->fetch_optional(sql);
    EXPECT_TRUE(row) << sql;
    if (!row || !*row) {
      return std::nullopt;
    }
    auto v = (*row)->text_at(0);
    return v ? std::optional<std::string>(*v) : std::nullopt;
  }

  // A missing row or a column without an integer gives -1, which no COUNT can return.
  std::int64_t count(const std::string& sql) {
    auto conn = db_->connection();
    EXPECT_TRUE(conn);
    auto row = (*conn)->fetch_optional(sql);
    EXPECT_TRUE(row && *row) << sql;
    return row && *row ? (*row)->int64_at(0).value_or(-1) : -1;
  }

  void sql(const std::string& statement) {
    auto conn = db_->connection();
    ASSERT_TRUE(conn);
    auto r = (*conn)->execute(statement);
    ASSERT_TRUE(r) << statement;
  }

  // Waits for the asynchronous command to end, so a test can check its outcome and its traces in
  // the next line.
  Result<CommandOutcome> execute(Command c) { return run_sync(command_handlers::execute_command(std::move(c), sc_)); }

  std::filesystem::path packages_dir() const { return base_ / "data" / kUid / "audit" / "packages"; }

  std::optional<SimControl> sim_;
  std::string reader_;
  std::map<std::string, std::string> before_;
  std::filesystem::path base_;
  std::shared_ptr<const Database> db_;
  // Members are destroyed in reverse order, so the pool has to stay declared before app_, which
  // holds its executor.
  boost::asio::thread_pool pool_{1};
  std::shared_ptr<AppHandle> app_;
  std::shared_ptr<Smartcard> sc_;
  std::shared_ptr<TaxcoreLpfr> lpfr_;
};

}  // namespace lpfr::testing
