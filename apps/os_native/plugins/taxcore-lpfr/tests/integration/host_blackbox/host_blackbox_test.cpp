// The host program from outside: torvik-lpfr-host started as a child process on a temporary data
// folder and a free port, with softhsm2 holding the card certificate, the card simulator behind the
// real pcscd and the TaxCore double on 127.0.0.1:443, driven only over HTTP and the simulator's
// control channel. The bench tests are skipped without the simulator's control channel.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/qr_reader.hpp"
#include "support/card_sim.hpp"
#include "support/host_stack.hpp"
#include "json/text_source.hpp"
#include "json/value.hpp"

namespace lpfr::testing {
namespace {

namespace fs = std::filesystem;

// TORVIK_LPFR_HOST must be defined by the build as the path of the host program; each test below
// starts its child process from this one path.
const std::string kHost = TORVIK_LPFR_HOST;

// mkdtemp fills in the six trailing X characters in place, so the template is held in a writable
// string and not in a path. An empty path is the sign of failure.
fs::path make_temp_dir(const char* stem) {
  std::string tmpl = (fs::temp_directory_path() / (std::string(stem) + "-XXXXXX")).string();
  if (::mkdtemp(tmpl.data()) == nullptr) {
    return {};
  }
  return fs::path(tmpl);
}

// A body that does not parse is recorded as a non-fatal failure and an empty value is returned, so
// the caller keeps running and its own checks report further mismatches.
json::Value parse(const std::string& body) {
  auto v = json::parse(body);
  EXPECT_TRUE(v) << body;
  return v ? *v : json::Value{};
}

// A null or non-array value gives an empty list, and an element of another type becomes a marker
// text, so a comparison with the expected codes fails with a readable difference instead of
// dereferencing null.
std::vector<std::string> strings(const json::Value* v) {
  std::vector<std::string> out;
  if (v != nullptr && v->is_array()) {
    for (const auto& e : v->as_array()) {
      out.push_back(e.is_string() ? e.as_string() : "<not a string>");
    }
  }
  return out;
}

// Takes a missing member and one of the wrong type alike: both give the marker text, which then
// shows up in the failure message of an equality check.
std::string text_of(const json::Value& v, std::string_view key) {
  const json::Value* m = v.find(key);
  return m != nullptr && m->is_string() ? m->as_string() : "<absent or not a string>";
}

// The value of a string member in compact JSON replaced by "*": for the clock and the MRC.
std::string masked(std::string body, const std::vector<std::string>& keys) {
  // The key goes into the pattern unescaped, so it must be a plain name. The value is matched up
  // to the next quote: "sdcDateTime":"2030-01-01" becomes "sdcDateTime":"*", while a number or
  // null under the same key is left as it is.
  for (const auto& key : keys) {
    body = std::regex_replace(body, std::regex("\"" + key + "\":\"[^\"]*\""), "\"" + key + "\":\"*\"");
  }
  return body;
}

// ---- The command line and the set-up failure: no card needed.

struct CliCase {
  std::vector<std::string> args;
  std::string first_line;
};

// Covers an unknown option, a missing value, a non-number, the first number above the range and an
// empty value, in both the "--port N" and the "--port=N" spelling.
TEST(HostCommandLine, RefusesBadOptionsWithStatusTwoAndNamesTheProblem) {
  const fs::path dir = make_temp_dir("lpfr-host-cli");
  const std::vector<CliCase> cases = {
      {{"--bogus"}, "torvik-lpfr-host: unknown option: --bogus"},
      {{"--port"}, "torvik-lpfr-host: --port needs a value"},
      {{"--port", "http"}, "torvik-lpfr-host: --port takes a number from 0 to 65535, got: http"},
      {{"--port=65536"}, "torvik-lpfr-host: --port takes a number from 0 to 65535, got: 65536"},
      {{"--data-dir="}, "torvik-lpfr-host: --data-dir needs a value"},
  };
  for (const auto& c : cases) {
    auto host = HostProcess::start(kHost, c.args, {}, dir);
    ASSERT_TRUE(host);
    // The host must end by itself here. Its error output is read only after the exit, when nothing
    // more can be added to it.
    EXPECT_EQ(host->wait(), 2) << c.first_line;
    const std::string err = host->err();
    // Only the text before the first newline is compared, because the usage text follows it.
    // Without any newline, find gives npos and substr takes the whole output.
    EXPECT_EQ(err.substr(0, err.find('\n')), c.first_line);
    EXPECT_NE(err.find("usage: torvik-lpfr-host [--data-dir DIR] [--port N] [--openssl-dir DIR]\n"),
              std::string::npos)
        << err;
  }
  fs::remove_all(dir);
}

// Asked-for help goes to standard output with status 0 and leaves the error stream empty, unlike
// the refusals above, which print the usage as an error with status 2.
TEST(HostCommandLine, HelpPrintsTheUsageAndEndsWithZero) {
  const fs::path dir = make_temp_dir("lpfr-host-cli");
  auto host = HostProcess::start(kHost, {"--help"}, {}, dir);
  ASSERT_TRUE(host);
  EXPECT_EQ(host->wait(), 0);
  EXPECT_TRUE(host->out().starts_with("usage: torvik-lpfr-host [--data-dir DIR] [--port N] [--openssl-dir DIR]\n"))
      << host->out();
  EXPECT_EQ(host->err(), "");
  fs::remove_all(dir);
}

TEST(HostSetUp, DataFolderThatIsAFileEndsTheStartWithStatusOneAndTheErrorText) {
  if (std::getenv("TORVIK_CARD_SIM_CONTROL") == nullptr) {
    GTEST_SKIP() << "needs pcscd (the PC/SC context comes first in the set-up)";
  }
  const fs::path dir = make_temp_dir("lpfr-host-setup");
  const fs::path file = dir / "not-a-folder";
  std::ofstream(file) << "x";
  // The port is chosen by the test and not by the host, so that the check after the exit knows
  // where nothing may be listening.
  const std::uint16_t port = free_loopback_port();
  auto host = HostProcess::start(kHost, {"--data-dir", file.string(), "--port", std::to_string(port)}, {}, dir);
  ASSERT_TRUE(host);
  EXPECT_EQ(host->wait(), 1);
  const std::string err = host->err();
  // The folder tree "lpfr" cannot be made inside a regular file: the system's own text for ENOTDIR.
  const std::string last = "torvik-lpfr-host: the fiscal processor did not start: Not a directory\n";
  // This check has to be fatal: with a shorter output the unsigned subtraction on the next line
  // would wrap round and substr would throw.
  ASSERT_GE(err.size(), last.size()) << err;
  EXPECT_EQ(err.substr(err.size() - last.size()), last) << err;
  EXPECT_EQ(get(port, "/api/v3/attention").error, "connect") << "nothing may serve after a failed set-up";
  fs::remove_all(dir);
}

TEST(HostSetUp, DataFolderComesFromTheOptionTheVariableOrTheXdgDataHome) {
  if (std::getenv("TORVIK_CARD_SIM_CONTROL") == nullptr) {
    GTEST_SKIP() << "needs pcscd (the PC/SC context comes first in the set-up)";
  }
  const fs::path dir = make_temp_dir("lpfr-host-dirs");
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    fs::path store;
  };
  // Each case also sets a source of lower rank or an unusable one, so the expected path shows
  // which one won: the option beats TORVIK_APP_DATA_DIR, that beats XDG_DATA_HOME, and HOME comes
  // last. An empty TORVIK_APP_DATA_DIR counts as not set.
  const std::vector<Case> cases = {
      {{"--data-dir", (dir / "opt").string()},
       {{"TORVIK_APP_DATA_DIR", (dir / "var").string()}},
       dir / "opt" / "lpfr" / "lpfr.db"},
      {{}, {{"TORVIK_APP_DATA_DIR", (dir / "var").string()}, {"XDG_DATA_HOME", (dir / "xdg").string()}},
       dir / "var" / "lpfr" / "lpfr.db"},
      {{}, {{"TORVIK_APP_DATA_DIR", ""}, {"XDG_DATA_HOME", (dir / "xdg").string()}},
       dir / "xdg" / "rs.torvik.app" / "lpfr" / "lpfr.db"},
      // A relative XDG_DATA_HOME does not count.
      {{}, {{"TORVIK_APP_DATA_DIR", ""}, {"XDG_DATA_HOME", "relative"}, {"HOME", (dir / "home").string()}},
       dir / "home" / ".local" / "share" / "rs.torvik.app" / "lpfr" / "lpfr.db"},
  };
  for (const auto& c : cases) {
    // A new port for each round keeps a start from depending on the previous host having let go of
    // its address.
    const std::uint16_t port = free_loopback_port();
    auto args = c.args;
    args.insert(args.end(), {"--port", std::to_string(port)});
    auto host = HostProcess::start(kHost, args, c.env, dir);
    ASSERT_TRUE(host);
    EXPECT_TRUE(host->await_api(port)) << host->err();
    // The store is looked for only after a clean stop, and await_api before it makes sure that the
    // set-up was through.
    EXPECT_EQ(host->stop(), 0);
    EXPECT_TRUE(fs::is_regular_file(c.store)) << c.store << "\n" << host->err();
  }
  // A folder named by TORVIK_APP_DATA_DIR is used as it stands; the application's own subfolder is
  // added only below the XDG and HOME locations.
  EXPECT_FALSE(fs::exists(dir / "var" / "rs.torvik.app"));
  fs::remove_all(dir);
}

// The mask drops the file type and keeps the permission, set-id and sticky bits. A path that
// cannot be read gives 0, which matches neither 0700 nor 0600, so a missing file fails the checks
// as well.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Two starts on the same folder: the first shows the modes the host creates, the second that it
// tightens modes loosened in between and reports it.
TEST(HostSetUp, TheDataFolderIsTheOwnersOnlyAndAnOpenOneIsClosedAtStart) {
  if (std::getenv("TORVIK_CARD_SIM_CONTROL") == nullptr) {
    GTEST_SKIP() << "needs pcscd (the PC/SC context comes first in the set-up)";
  }
  // Under this mask ordinary creation gives 0755 for folders and 0644 for files, so the 0700 and
  // 0600 expected below can only come from the host itself. The old mask is put back at the end
  // because it belongs to the whole test process.
  const mode_t old_mask = ::umask(022);  // inherited by the host
  const fs::path dir = make_temp_dir("lpfr-host-modes");
  const fs::path app = dir / "app";
  const fs::path lpfr = app / "lpfr";
  // One full start and stop, giving back the error output. The lambda returns a value, and gtest's
  // fatal assertions work only in functions returning void, hence EXPECT with an explicit return
  // when no process came up.
  const auto run_once = [&]() -> std::string {
    const std::uint16_t port = free_loopback_port();
    auto host = HostProcess::start(kHost, {"--data-dir", app.string(), "--port", std::to_string(port)}, {}, dir);
    EXPECT_TRUE(host);
    if (!host) {
      return {};
    }
    EXPECT_TRUE(host->await_api(port)) << host->err();
    EXPECT_EQ(host->stop(), 0);
    return host->err();
  };
  const std::string first = run_once();
  for (const fs::path& folder : {app, lpfr, lpfr / "logs", lpfr / "data"}) {
    EXPECT_EQ(mode_of(folder), 0700U) << folder;
  }
  EXPECT_EQ(mode_of(lpfr / "lpfr.db"), 0600U);
  EXPECT_EQ(first.find("were open to other users"), std::string::npos) << first;

  // As an earlier build left it.
  for (const fs::path& folder : {lpfr, lpfr / "logs", lpfr / "data"}) {
    ::chmod(folder.c_str(), 0755);
  }
  ::chmod((lpfr / "lpfr.db").c_str(), 0644);
  const std::string second = run_once();
  // The outer app folder is not in this list because its mode was not changed between the two
  // starts.
  for (const fs::path& folder : {lpfr, lpfr / "logs", lpfr / "data"}) {
    EXPECT_EQ(mode_of(folder), 0700U) << folder;
  }
  EXPECT_EQ(mode_of(lpfr / "lpfr.db"), 0600U);
  // The 4 are the lpfr folder, its logs and data folders and the lpfr.db file, exactly the paths
  // loosened above.
  const std::string line = "[lpfr] 4 folders and files of " + lpfr.string() +
                           " were open to other users; now only their owner may use them\n";
  EXPECT_NE(second.find(line), std::string::npos) << second;
  // The first and the last occurrence are at the same place only if the text is there once; the
  // check before has shown that it is there at all.
  EXPECT_EQ(second.find("were open"), second.rfind("were open")) << "one line";
  ::umask(old_mask);
  fs::remove_all(dir);
}

// ---- The running host against the bench.

class RunningHost : public CardSimTest {
 protected:
  // The order matters: the card's state is saved before it is changed, and the TaxCore double
  // listens before the host starts, so the host finds both ready. A fatal failure here makes gtest
  // skip the test body but still run TearDown, which therefore copes with a half-finished set-up.
  void SetUp() override {
    take_card();
    // A skip or fatal failure inside a called function ends only that function, so the state is
    // asked for before going on.
    if (!ok()) {
      return;
    }
    pki_ = make_card_pki(fs::path(TORVIK_TEST_PKI_DIR) / "card");
    ASSERT_FALSE(pki_.empty()) << "make-card-pki failed";
    // The snapshot that TearDown restores the card from. It also stays available to the tests,
    // which read max_tries from it.
    before_ = sim_->status();
    ASSERT_FALSE(before_.empty());
    if (const auto failed = prepare_host_card(*sim_, pki_, before_)) {
      FAIL() << *failed;
    }
    taxcore_ = Sim::start(Pki{(fs::path(TORVIK_TEST_PKI_DIR) / "card").string()}, Sim::Options{.port = 443});
    ASSERT_TRUE(taxcore_);
    dir_ = make_temp_dir("lpfr-host");
    ASSERT_FALSE(dir_.empty());
    port_ = free_loopback_port();
    auto host = HostProcess::start(kHost, host_args(dir_ / "app", port_, pki_), host_env(pki_), dir_);
    ASSERT_TRUE(host);
    // Moved into the member before the API is awaited, so that TearDown can stop the process even
    // when the next line fails.
    host_ = std::move(*host);
    ASSERT_TRUE(host_.await_api(port_)) << host_.err();
  }

  void TearDown() override {
    // No process exists if SetUp gave up early. Otherwise the host is stopped first, while the
    // double and the card it talks to are still there.
    if (host_.pid() > 0) {
      EXPECT_EQ(host_.stop(), 0) << "the host ends on SIGTERM with status 0\n" << host_.err();
    }
    // The log is printed for a failed test only, and a bad exit status from the stop above counts
    // as such a failure.
    if (HasFailure() && !dir_.empty()) {
      std::cerr << "host log:\n" << host_.err();
    }
    taxcore_.reset();
    // An empty snapshot means that the card was never prepared, so there is nothing to put back.
    if (sim_ && !before_.empty()) {
      restore_host_card(*sim_, before_);
    }
    if (!dir_.empty()) {
      // With an error code, remove_all reports a problem instead of throwing, so cleaning up
      // cannot fail a test.
      std::error_code ec;
      fs::remove_all(dir_, ec);
    }
  }

  // Until the status answer shows the card present or absent: the host learns of a removal from the
  // reader, not from the simulator.
  void await_card_in_status(bool present) {
    // The steady clock keeps the 15 second limit independent of changes to the system time.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < until) {
      const auto r = get(port_, "/api/v3/status");
      // The raw text is searched, which relies on the host writing compact JSON with no space
      // after the colon. An answer that is not 200 just leads to another try.
      if (r.status == 200 && r.body.find(present ? "\"cardConnected\":true" : "\"cardConnected\":false") !=
                                 std::string::npos) {
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Not fatal: the test goes on after a timeout, and its later checks show what the host
    // answered in that state.
    ADD_FAILURE() << "the status never showed cardConnected " << present;
  }

  // The body goes out unchanged, so a test can send bare digits, an empty body or a JSON object.
  WireResponse enter_pin(const std::string& body) { return post(port_, "/api/v3/pin", body); }

  // The RequestId is what the host keeps an answer under: a second POST with the same id, or a GET
  // by that id, gives back the first answer.
  WireResponse invoice(const std::string& body, std::optional<std::string> request_id = std::nullopt) {
    std::vector<std::pair<std::string, std::string>> headers{{"Content-Type", "application/json"}};
    if (request_id) {
      headers.emplace_back("RequestId", *request_id);
    }
    return post(port_, "/api/v3/invoices", body, std::move(headers));
  }

  std::map<std::string, std::string> pki_;
  std::optional<Sim> taxcore_;
  fs::path dir_;
  std::uint16_t port_ = 0;
  HostProcess host_;
};

// One item of 1 x 100 paid with 100 in cash, so the amounts agree. The replay test rewrites every
// "100" in this text, so a new field holding that number would change there too.
const std::string kSale =
    R"({"invoiceType":"Normal","transactionType":"Sale","cashier":"Ana",)"
    R"("payment":[{"amount":100,"paymentType":"Cash"}],)"
    R"("items":[{"name":"Hleb","quantity":1,"unitPrice":100,"labels":["A"],"totalAmount":100}]})";

// Compared as whole bodies: 1300 is the answer when no card is in the reader, 1500 when the card
// still waits for its PIN. Both come with status 400 on the invoice routes.
const std::string kCardAbsentBody = R"({"message":"Bad Request","modelState":[{"errors":["1300"],"property":"Warning"}]})";
const std::string kPinRequiredBody = R"({"message":"Bad Request","modelState":[{"errors":["1500"],"property":"Warning"}]})";

TEST_F(RunningHost, BeforeThePinAttentionAnswersAndStatusAsksForThePin) {
  const auto attention = get(port_, "/api/v3/attention");
  EXPECT_EQ(attention.status, 200);
  EXPECT_EQ(attention.body, "");

  const auto status = get(port_, "/api/v3/status");
  ASSERT_EQ(status.status, 200) << status.error;
  EXPECT_EQ(status.header("content-type"), "application/json");
  // The whole body is compared, so member order and the empty values before the PIN are fixed as
  // well, and currentTaxRates must be absent. Only the clock and the serial number, which differ
  // from run to run, are masked.
  EXPECT_EQ(masked(status.body, {"sdcDateTime", "deviceSerialNumber"}),
            R"({"cardConnected":true,"isPinRequired":true,"auditRequired":false,"sdcDateTime":"*",)"
            R"("lastInvoiceNumber":"","protocolVersion":"1.0.0.0","secureElementVersion":"",)"
            R"("hardwareVersion":"1.0.0","softwareVersion":"1.0.0","mssc":[],"gsc":["1500","0210"],)"
            R"("deviceSerialNumber":"*","make":"QORM media","model":"Torvik",)"
            R"("supportedLanguages":["sr-Cyrl-RS","en-US"],"uid":"","taxCoreApi":""})");
  EXPECT_NE(text_of(parse(status.body), "deviceSerialNumber"), "") << "the MRC of the installation";
}

TEST_F(RunningHost, PinUnlocksTheCardAndStatusShowsTheTaxpayerAndTheDoublesRates) {
  const auto pin = enter_pin("1234");
  EXPECT_EQ(pin.status, 200) << host_.err();
  // The answer is a JSON string, so the quotes are part of the body.
  EXPECT_EQ(pin.body, "\"0100\"");

  const auto status = get(port_, "/api/v3/status");
  ASSERT_EQ(status.status, 200);
  const json::Value s = parse(status.body);
  EXPECT_EQ(strings(s.find("gsc")), (std::vector<std::string>{"0100", "0210"}));
  ASSERT_NE(s.find("isPinRequired"), nullptr);
  EXPECT_FALSE(s.find("isPinRequired")->as_bool());
  EXPECT_EQ(text_of(s, "uid"), "TVKSIM01");
  EXPECT_EQ(text_of(s, "secureElementVersion"), "3.1.0");
  // The rates appear only after the PIN. The fatal checks guard the pointers that the following
  // lines dereference.
  const json::Value* rates = s.find("currentTaxRates");
  ASSERT_NE(rates, nullptr) << status.body;
  ASSERT_NE(rates->find("groupId"), nullptr);
  EXPECT_EQ(rates->find("groupId")->as_u64(), 7U);
  // Asks the simulator and not the host: the PIN must have reached the card itself, beyond the
  // login to the token.
  EXPECT_EQ(sim_->status()["pin_verified"], "1");
}

TEST_F(RunningHost, PinEntryAnswersTheTaxcoreCodes) {
  struct Case {
    std::string body;
    int status;
    std::string answer;
  };
  // A wrong PIN is refused at the token login, before the card counts a try.
  const std::vector<Case> cases = {
      {"9999", 423, "\"2100\""},
      {"12a4", 423, "\"2100\""},
      {"", 400, R"({"message":"Bad Request","modelState":[{"errors":["2806"],"property":"Warning"}]})"},
      {R"({"pin":"1234"})", 200, "\"0100\""},
  };
  // All cases run against one host and one card, so the right PIN stands last and the refusals are
  // seen while the card is still locked.
  for (const auto& c : cases) {
    const auto r = enter_pin(c.body);
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_EQ(r.body, c.answer) << c.body;
  }
  EXPECT_EQ(sim_->status()["tries"], before_["max_tries"]);
}

TEST_F(RunningHost, RemovedCardShows1300InStatusAndInThePinEntry) {
  // Three steps, because each side learns of the removal at its own time: the command, the
  // simulator's confirmation, then the host's own status answer.
  expect_ok("remove");
  expect_ok("await absent 10000");
  await_card_in_status(false);
  const auto status = get(port_, "/api/v3/status");
  ASSERT_EQ(status.status, 200);
  const json::Value s = parse(status.body);
  EXPECT_FALSE(s.find("cardConnected")->as_bool());
  // No PIN has been entered in this test, so the missing PIN is listed next to the missing card.
  EXPECT_EQ(strings(s.find("gsc")), (std::vector<std::string>{"1300", "1500", "0210"}));

  // The token (softhsm2 here) still answers, so the connect flow fails only at the reader, with
  // SCARD_E_NO_SMARTCARD: no card, not a wrong PIN, and the card counted no try.
  const auto pin = enter_pin("1234");
  // PIN entry reports the missing card with status 200 and the code as its body, while an invoice
  // in the same state is refused with 400.
  EXPECT_EQ(pin.status, 200);
  EXPECT_EQ(pin.body, "\"1300\"") << host_.err();
  EXPECT_NE(host_.err().find("POS PIN verify failed (1300): The operation requires a smart card, but no smart card is "
                             "currently in the device"),
            std::string::npos)
      << host_.err();
  EXPECT_EQ(sim_->status()["tries"], before_["max_tries"]);
}

// What the kernel shows of the running host: no core file may be written (soft and hard limit 0). The
// dumpable flag itself has no line in /proc/PID/status; the unit test of the guard reads it in-process.
TEST_F(RunningHost, TheRunningHostWritesNoCoreFile) {
  std::ifstream in("/proc/" + std::to_string(host_.pid()) + "/limits");
  std::string core;
  for (std::string line; std::getline(in, line);) {
    // If the file cannot be read or has no such line, core stays empty and the match below fails,
    // so the test cannot pass without having seen the limits.
    if (line.starts_with("Max core file size")) {
      core = line;
    }
  }
  EXPECT_TRUE(std::regex_match(core, std::regex(R"(Max core file size +0 +0 +bytes *)"))) << core;
}

TEST_F(RunningHost, SigintEndsTheHostWithStatusZero) {
  ::kill(host_.pid(), SIGINT);
  // The signal was sent directly, so this only waits for the exit; the stop in TearDown covers
  // SIGTERM.
  EXPECT_EQ(host_.wait(), 0) << host_.err();
  EXPECT_NE(host_.err().find("[torvik] stopping on signal 2"), std::string::npos) << host_.err();
  EXPECT_EQ(get(port_, "/api/v3/attention").error, "connect");
}

// ---- Invoices.

TEST_F(RunningHost, InvoiceBeforeThePinIsRefusedWith1500AndWithoutACardWith1300) {
  // The reader service reports the inserted card a moment after the simulator has it.
  await_card_in_status(true);
  const auto before_pin = invoice(kSale, "rq-before-pin");
  EXPECT_EQ(before_pin.status, 400);
  EXPECT_EQ(before_pin.body, kPinRequiredBody);

  // The PIN is entered before the card is taken out, so the refusal that follows can come only
  // from the missing card.
  ASSERT_EQ(enter_pin("1234").body, "\"0100\"");
  expect_ok("remove");
  expect_ok("await absent 10000");
  await_card_in_status(false);
  const auto removed = invoice(kSale, "rq-removed");
  EXPECT_EQ(removed.status, 400);
  EXPECT_EQ(removed.body, kCardAbsentBody);
  // Without a card, even reading an id that has no kept answer gives 1300 and not 404; the replay
  // test shows the 404 with the card back in.
  const auto get_removed = get(port_, "/api/v3/invoices/rq-removed");
  EXPECT_EQ(get_removed.status, 400);
  EXPECT_EQ(get_removed.body, kCardAbsentBody);
  EXPECT_EQ(sim_->status()["total"], "0") << "nothing was signed";
}

TEST_F(RunningHost, SaleThenRefundAreSignedWithTheirCounters) {
  ASSERT_EQ(enter_pin("1234").body, "\"0100\"");
  const auto sale = invoice(kSale, "rq-sale");
  ASSERT_EQ(sale.status, 200) << sale.body << "\n" << host_.err();
  EXPECT_EQ(sale.header("content-type"), "application/json");
  const json::Value s = parse(sale.body);
  // Counter of the transaction type, a slash, the total counter, then the extension: the first
  // sale is 1/1ПП, and the refund after it is 1/2ПР, the first refund but the second invoice.
  EXPECT_EQ(text_of(s, "invoiceCounter"), "1/1ПП");
  EXPECT_EQ(text_of(s, "invoiceCounterExtension"), "ПП");
  // The UID of the requester, the UID of the signer and the total counter; the first two are equal
  // here because one card does both.
  EXPECT_EQ(text_of(s, "invoiceNumber"), "TVKSIM01-TVKSIM01-1");
  EXPECT_EQ(text_of(s, "requestedBy"), "TVKSIM01");
  EXPECT_EQ(text_of(s, "signedBy"), "TVKSIM01");
  EXPECT_EQ(text_of(s, "tin"), "123456789");
  EXPECT_EQ(text_of(s, "businessName"), "Torvik Test d.o.o.");
  EXPECT_EQ(text_of(s, "locationName"), "Torvik Test Shop");
  EXPECT_EQ(text_of(s, "address"), "Testna 1");
  EXPECT_EQ(text_of(s, "district"), "Beograd");
  EXPECT_EQ(text_of(s, "messages"), "Success");
  EXPECT_EQ(s.find("totalCounter")->as_u64(), 1U);
  EXPECT_EQ(s.find("transactionTypeCounter")->as_u64(), 1U);
  EXPECT_EQ(s.find("taxGroupRevision")->as_u64(), 7U);
  // 100 with 20 % VAT included: 100 * 20 / 120 = 16.6667 to four places.
  EXPECT_NE(sale.body.find(R"("taxItems":[{"amount":16.6667,"categoryName":"VAT","categoryType":0,"label":"A","rate":20.0}],)"),
            std::string::npos)
      << sale.body;
  // The bench stores no verification URL and TaxCore sent no configuration: the URL is null and the
  // QR code's key is left out, under either spelling.
  EXPECT_TRUE(sale.body.ends_with(R"("transactionTypeCounter":1,"verificationUrl":null})")) << sale.body;
  EXPECT_EQ(s.find("verificationQRCode"), nullptr);
  EXPECT_EQ(s.find("verificationQrCode"), nullptr);
  // The members in byte order of their keys.
  std::size_t at = 0;
  // Each search starts just after the previous match, so a key that comes too early in the body is
  // not found and the test stops there.
  for (const char* key : {"address", "businessName", "district", "encryptedInternalData", "invoiceCounter",
                          "invoiceCounterExtension", "invoiceNumber", "journal", "locationName", "messages", "mrc",
                          "requestedBy", "sdcDateTime", "signature", "signedBy", "taxGroupRevision", "taxItems", "tin",
                          "totalAmount", "totalCounter", "transactionTypeCounter", "verificationUrl"}) {
    const auto next = sale.body.find(std::string("\"") + key + "\":", at);
    ASSERT_NE(next, std::string::npos) << key << " after position " << at << " in " << sale.body;
    at = next + 1;
  }
  EXPECT_TRUE(sale.body.starts_with(R"({"address":"Testna 1",)")) << sale.body;

  // The refund has to name the sale it reverses, so the number and the time come from the sale's
  // answer; the time cannot be written down beforehand.
  const std::string refund = R"({"invoiceType":"Normal","transactionType":"Refund","cashier":"Ana",)"
                             R"("referentDocumentNumber":"TVKSIM01-TVKSIM01-1","referentDocumentDT":")" +
                             text_of(s, "sdcDateTime") +
                             R"(","payment":[{"amount":100,"paymentType":"Cash"}],)"
                             R"("items":[{"name":"Hleb","quantity":1,"unitPrice":100,"labels":["A"],"totalAmount":100}]})";
  const auto back = invoice(refund, "rq-refund");
  ASSERT_EQ(back.status, 200) << back.body << "\n" << host_.err();
  const json::Value r = parse(back.body);
  EXPECT_EQ(text_of(r, "invoiceCounter"), "1/2ПР");
  EXPECT_EQ(text_of(r, "invoiceNumber"), "TVKSIM01-TVKSIM01-2");
  EXPECT_EQ(r.find("totalCounter")->as_u64(), 2U);
  EXPECT_EQ(r.find("transactionTypeCounter")->as_u64(), 1U);

  // The simulator's own counters must agree with the answers: one sale and one refund make a total
  // of 2.
  auto card = sim_->status();
  EXPECT_EQ(card["sale"], "1");
  EXPECT_EQ(card["refund"], "1");
  EXPECT_EQ(card["total"], "2");
}

TEST_F(RunningHost, ReplayAndGetByIdAnswerTheKeptBytesEvenWithTheCardRemoved) {
  ASSERT_EQ(enter_pin("1234").body, "\"0100\"");
  const auto first = invoice(kSale, "rq-replay");
  ASSERT_EQ(first.status, 200) << first.body;

  // Another body under the same RequestId: the kept answer, nothing signed.
  const std::string other = std::regex_replace(kSale, std::regex("100"), "250");
  // The amounts differ from the first request, so a newly signed answer would show it: the tax on
  // 250 would be 250 * 20 / 120 = 41.6667, not 16.6667.
  const auto again = invoice(other, "rq-replay");
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(again.body, first.body);
  EXPECT_EQ(sim_->status()["total"], "1");

  const auto by_id = get(port_, "/api/v3/invoices/rq-replay");
  EXPECT_EQ(by_id.status, 200);
  EXPECT_EQ(by_id.body, first.body);

  expect_ok("remove");
  expect_ok("await absent 10000");
  await_card_in_status(false);
  // The kept answer is looked up before the card is checked; the new id just below does need the
  // card and is refused.
  const auto replay_removed = invoice(kSale, "rq-replay");
  EXPECT_EQ(replay_removed.status, 200);
  EXPECT_EQ(replay_removed.body, first.body);
  const auto unknown_removed = invoice(kSale, "rq-never-sent");
  EXPECT_EQ(unknown_removed.status, 400);
  EXPECT_EQ(unknown_removed.body, kCardAbsentBody);

  expect_ok("insert");
  expect_ok("await present 10000");
  await_card_in_status(true);
  // This id was posted only while the card was out. The refusal was not kept, so with the card
  // present the id is unknown.
  const auto unknown = get(port_, "/api/v3/invoices/rq-never-sent");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.body, R"({"message":"Not Found","modelState":[{"errors":["404"],"property":"Warning"}]})");
  const auto kept = get(port_, "/api/v3/invoices/rq-replay");
  EXPECT_EQ(kept.status, 200);
  EXPECT_EQ(kept.body, first.body);
}

// ---- The run command's TaxCore double.

// The double as scripts/run starts it ("--demo" with the card's UID) hands the program its
// verification address through a verification URL command, as TaxCore does: after the PIN the sale
// carries a verification URL under that address, and its QR code reads back as that very URL.
TEST(RunCommandTaxcore, SaleCarriesTheVerificationUrlItsQrCodeReadsAs) {
  // An empty result means that the simulator's control channel is not set and the test is skipped;
  // a bench that was started but went wrong reports itself through failure().
  const auto services = CardAndTaxcore::start(fs::path(TORVIK_TEST_PKI_DIR) / "card", {"--demo", "TVKSIM01"});
  if (!services) {
    GTEST_SKIP() << "TORVIK_CARD_SIM_CONTROL is not set (run under scripts/services)";
  }
  ASSERT_EQ(services->failure(), "");
  const fs::path dir = make_temp_dir("lpfr-host-demo");
  ASSERT_FALSE(dir.empty());
  const std::uint16_t port = free_loopback_port();
  auto host = HostProcess::start(kHost, host_args(dir / "app", port, services->pki()), host_env(services->pki()), dir);
  ASSERT_TRUE(host);
  ASSERT_TRUE(host->await_api(port)) << host->err();
  ASSERT_EQ(post(port, "/api/v3/pin", "1234").body, "\"0100\"") << host->err();

  // The connect's follow-up applies the command and reports it done; the double then drops it.
  const auto reported = [&] {
    // Looks in the double's request log for the PUT with which the host confirms the command.
    // Until then a sale could still go out with a null verification URL, so the invoice has to
    // wait for it.
    for (const auto& r : services->taxcore().log()) {
      if (r.endpoint == "command" && r.method == "PUT" && r.body == "true" &&
          r.target.ends_with("/demo-verification-url")) {
        return true;
      }
    }
    return false;
  };
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!reported() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // Asked once more after the loop, so a report that came in during the last pause still counts.
  ASSERT_TRUE(reported()) << "the program never reported the verification URL command\n" << host->err();

  const auto sale = post(port, "/api/v3/invoices", kSale, {{"Content-Type", "application/json"}});
  ASSERT_EQ(sale.status, 200) << sale.body << "\n" << host->err();
  const json::Value s = parse(sale.body);
  const std::string url = text_of(s, "verificationUrl");
  EXPECT_TRUE(url.starts_with("https://verify.taxcore.example/v/?vl=")) << sale.body;
  // More than 700 characters must follow the prefix, so an address with an empty or cut-off vl
  // value does not pass.
  EXPECT_GT(url.size(), std::string_view("https://verify.taxcore.example/v/?vl=").size() + 700) << url;
  // The image must decode to exactly one text, equal to the URL in the same answer.
  EXPECT_EQ(read_qr_gif(text_of(s, "verificationQRCode")), std::vector<std::string>{url}) << sale.body;

  // No fixture cleans up here, so the test stops the host itself, before the folder the host works
  // in is removed.
  EXPECT_EQ(host->stop(), 0) << host->err();
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace lpfr::testing
