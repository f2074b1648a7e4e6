// The cached token and one run of the tool, with a stand-in for the tool that records how it was run:
// the order of the steps, what is needed when, and what the tool receives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/card_state.hpp"
#include "support/fake_pcsc.hpp"
#include "smartcard/smartcard.hpp"
#include "token_session.hpp"

namespace lpfr {
namespace {

using spdlog::level::debug;
using spdlog::level::info;
using testing::FakeTool;
using testing::LogCapture;
using testing::LogLine;
using testing::TestSession;

// The host part of this URL is what the request log line in
// FetchesStoresReconnectsAndThenReusesTheToken names, so changing it changes that expected text
// too.
constexpr const char* kApi = "https://127.0.0.1/";
// The two fields must stay equal to kFresh, because the tests compare the token parsed from this
// answer with that constant.
constexpr const char* kAnswer = R"({"token":"fresh-token","expiresAt":"2030-01-01T01:00:00Z"})";
const TaxcoreToken kFresh{"fresh-token", "2030-01-01T01:00:00Z"};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) {
    out.push_back(l);
  }
  return out;
}

// GoogleTest builds a new fixture object for each test, so the session and the captured log start
// afresh each time. The session starts with a PIN and a certificate path but, as the first log
// line of the fetching test shows, no stored token.
class GetToken : public ::testing::Test {
 protected:
  FakeTool tool;
  TestSession session = TestSession::connected("1234", "/data/TVKSIM01/cert.pem");
  LogCapture log{"lpfr::taxcore"};
};

// Everything a fetch would need is broken here: the certificate lookup holds an error and the tool
// folder does not exist. The call can succeed only if the stored token is checked before any of
// them is touched.
TEST_F(GetToken, AValidStoredTokenNeedsNoCredentialsFolderOrTool) {
  TestSession bare;
  // One second later than the expiry in AnExpiredTokenIsReplaced. Together the two tests fix the
  // boundary: 00:05:00 already counts as expired, 00:05:01 is still used.
  bare.token = TaxcoreToken{"cached", "2030-01-01T00:05:01Z"};
  bare.cert = tl::unexpected(LpfrError::smartcard("LPFR paths not initialized. Please connect smartcard first."));
  const auto r = get_token(bare, kApi, "/nonexistent/openssl");
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->token, "cached");
  EXPECT_TRUE(bare.reconnect_pins.empty());
  EXPECT_EQ(log.lines(), (std::vector<LogLine>{{debug, "Using the stored token"}}));
}

// Follows one token through its whole life: fetched by the tool, stored in the session, the card
// connected again with the session's PIN, then served from the store on the second call.
TEST_F(GetToken, FetchesStoresReconnectsAndThenReusesTheToken) {
  tool.answer(kAnswer, "", "0");
  const auto first = get_token(session, kApi, tool.dir());
  ASSERT_TRUE(first) << first.error().display();
  EXPECT_EQ(*first, kFresh);
  EXPECT_EQ(session.token, kFresh);
  EXPECT_EQ(session.reconnect_pins, std::vector<std::string>{"1234"});
  EXPECT_EQ(tool.runs(), 1);

  // The first call left the token in the session, so neither the run count nor the number of
  // reconnections may grow here.
  const auto second = get_token(session, kApi, tool.dir());
  ASSERT_TRUE(second) << second.error().display();
  EXPECT_EQ(*second, kFresh);
  EXPECT_EQ(tool.runs(), 1);
  EXPECT_EQ(session.reconnect_pins.size(), 1U);
  EXPECT_EQ(log.lines(), (std::vector<LogLine>{{info, "No stored token, fetching one"},
                                               {debug, "Requesting a TaxCore token from 127.0.0.1"},
                                               {debug, "Using the stored token"}}));
}

// The stored expiry lies exactly on the boundary, which must count as expired; a comparison that
// let equality pass would return "old" and leave the run count at 0.
TEST_F(GetToken, AnExpiredTokenIsReplaced) {
  session.token = TaxcoreToken{"old", "2030-01-01T00:05:00Z"};
  tool.answer(kAnswer, "", "0");
  const auto r = get_token(session, kApi, tool.dir());
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(*r, kFresh);
  EXPECT_EQ(tool.runs(), 1);
  const auto lines = log.lines();
  // Guards the index below: with fewer lines, lines[1] would read past the end of the vector. The
  // first line is left unchecked.
  ASSERT_GE(lines.size(), 2U);
  EXPECT_EQ(lines[1], (LogLine{info, "Stored token expired, fetching a new one"}));
}

// Pins down the full command line, the request bytes and the place of the PIN. The URL has a path
// of its own, so the test also shows how it is split: the host goes to -connect with port 443
// added, and to -verify_hostname, while the path goes into the request.
TEST_F(GetToken, TheToolIsRunWithTheArgumentsTheRequestAndThePinOnItsOwnChannel) {
  tool.answer(kAnswer, "", "0");
  ASSERT_TRUE(get_token(session, "https://localhost/api/v3/", tool.dir(),
                        TokenRequestSettings{.ca_bundle = "/etc/torvik/ca.pem"}));
  // The comparison covers order as well as content. OverTheState reads the certificate path by its
  // position in this list, index 10, so an argument added before it moves that index.
  EXPECT_EQ(lines_of(tool.file("args")), (std::vector<std::string>{"s_client",
                                                                   "-connect",
                                                                   "localhost:443",
                                                                   "-engine",
                                                                   "pkcs11",
                                                                   "-keyform",
                                                                   "engine",
                                                                   "-key",
                                                                   "pkcs11:id=%00;type=private",
                                                                   "-cert",
                                                                   "/data/TVKSIM01/cert.pem",
                                                                   "-quiet",
                                                                   "-brief",
                                                                   "-pass",
                                                                   "fd:3",
                                                                   "-verify_return_error",
                                                                   "-verify_hostname",
                                                                   "localhost",
                                                                   "-CAfile",
                                                                   "/etc/torvik/ca.pem",
                                                                   "-no-CApath",
                                                                   "-no-CAstore"}));
  // The URL's path /api/v3/ and the endpoint sdc/token are joined with a single slash. The blank
  // line at the end closes the headers; a server would keep waiting for more without it.
  EXPECT_EQ(tool.file("stdin"),
            "GET /api/v3/sdc/token HTTP/1.1\r\nHost: localhost\r\nAccept: application/json\r\n"
            "Content-Type: application/json\r\nConnection: close\r\n\r\n");
  // The PIN arrives on descriptor 3, and the arguments above carry only the reference "fd:3", so
  // it does not show up in the command line.
  EXPECT_EQ(tool.file("fd3"), "1234");
  EXPECT_EQ(tool.file("conf"), (tool.dir() / "openssl.cnf").string());
  // Neither the PIN nor the key's URI may reach the log, at debug level either.
  EXPECT_EQ(log.joined().find("1234"), std::string::npos);
  EXPECT_EQ(log.joined().find("pkcs11:"), std::string::npos);
}

// Each of the three copies spoils one thing: no PIN, a PIN bound to another card's uid, or no uid
// to compare the PIN with. All end in the same message, and the run count shows that the check
// comes before the tool is started.
TEST_F(GetToken, WithoutCredentialsOrWithThePinOfAnotherCardNothingRuns) {
  const std::string expected = "Smartcard error: No authentication credentials found. Please connect first.";
  TestSession no_pin = session;
  no_pin.pin.reset();
  TestSession other_card = session;
  other_card.pin->uid = "OTHER001";
  TestSession no_uid = session;
  no_uid.uid.reset();
  for (TestSession* s : {&no_pin, &other_card, &no_uid}) {
    const auto r = get_token(*s, kApi, tool.dir());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), expected);
  }
  EXPECT_EQ(tool.runs(), 0);
}

TEST_F(GetToken, WithoutAFolderSetTheLookupsFailureIsReturned) {
  session.cert = tl::unexpected(LpfrError::smartcard("LPFR paths not initialized. Please connect smartcard first."));
  const auto r = get_token(session, kApi, tool.dir());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "Smartcard error: LPFR paths not initialized. Please connect smartcard first.");
  EXPECT_EQ(tool.runs(), 0);
}

// The tool exits with 0 here, so the failure comes from the output alone: it holds no JSON. The
// old token must survive unchanged although it has expired, since a new one is stored only after
// it has been read successfully.
TEST_F(GetToken, AFailedFetchLeavesThePreviousTokenAndDoesNotReconnect) {
  session.token = TaxcoreToken{"old", "2029-01-01T00:00:00Z"};
  tool.answer("HTTP/1.1 500 Internal Server Error\r\n\r\n", "", "0");
  const auto r = get_token(session, kApi, tool.dir());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "Smartcard error: No valid JSON response found");
  EXPECT_EQ(session.token, (TaxcoreToken{"old", "2029-01-01T00:00:00Z"}));
  EXPECT_TRUE(session.reconnect_pins.empty());
}

// The new token is stored before the reconnection is tried. With the opposite order a reader
// problem would throw away a token already obtained, and the next call would need a second run of
// the tool.
TEST_F(GetToken, AFailedReconnectionFailsTheCallButTheNewTokenStaysForTheNextOne) {
  tool.answer(kAnswer, "", "0");
  session.on_reconnect = [](const SecretText&) -> Result<void> {
    return tl::unexpected(LpfrError::smartcard("No smart card readers found. Please connect a reader."));
  };
  const auto first = get_token(session, kApi, tool.dir());
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().display(), "Smartcard error: No smart card readers found. Please connect a reader.");
  EXPECT_EQ(session.token, kFresh);
  // The failing on_reconnect is still in place, so this success also shows that the stored-token
  // path makes no attempt to reconnect.
  const auto second = get_token(session, kApi, tool.dir());
  ASSERT_TRUE(second) << second.error().display();
  EXPECT_EQ(*second, kFresh);
  EXPECT_EQ(tool.runs(), 1);
}

// The output decides, not the exit status: the JSON is found between other lines even though the
// tool exits with 1 and complains on its error stream.
TEST_F(GetToken, AToolThatExitsWithAnErrorButPrintsATokenYieldsIt) {
  tool.answer(std::string("connection details\n") + kAnswer + "\nclosed\n", "some complaint\n", "1");
  const auto r = get_token(session, kApi, tool.dir());
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(*r, kFresh);
}

TEST_F(GetToken, ARefusedPinThatKillsTheToolIsALoginFailure) {
  // What the engine prints before s_client dies of the failed login.
  tool.answer("", "Login failed\n40A7:error:418000A0:PKCS#11 module:ERR_CKR_error:PIN incorrect:p11_slot.c:208:\n",
              "SEGV");
  const auto r = get_token(session, kApi, tool.dir());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "Smartcard error: Failed to login: PIN incorrect");
  // The same path with another reason, this time ending at the line break instead of at a further
  // colon; the reason must come out without either.
  tool.answer("", "error:418000A4:PKCS#11 module:ERR_CKR_error:PIN locked\n", "SEGV");
  EXPECT_EQ(get_token(session, kApi, tool.dir()).error().display(), "Smartcard error: Failed to login: PIN locked");
  EXPECT_TRUE(session.reconnect_pins.empty());
}

TEST_F(GetToken, AToolThatCannotBeStartedIsAnIoFailure) {
  const auto r = get_token(session, kApi, "/nonexistent/openssl");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), LpfrError::Kind::Io);
  EXPECT_EQ(r.error().display(), "No such file or directory");
}

TEST_F(GetToken, AHostThatIsNoPlainNameIsRefusedBeforeAnyChildRuns) {
  // Each host would do harm if passed on: a line break would add a header to the request, "user@"
  // and ":8443" do not fit a bare name to which ":443" is added, a blank is no part of a host
  // name, a leading "-" could be read as an option, and the last URL has no host at all.
  for (const char* url : {"https://127.0.0.1\r\nX-Injected: 1/", "https://user@127.0.0.1/", "https://127.0.0.1:8443/",
                          "https://a b/", "https://-servername/", "https:///"}) {
    const auto r = get_token(session, url, tool.dir());
    ASSERT_FALSE(r) << url;
    EXPECT_TRUE(r.error().display().starts_with("Smartcard error: TaxCore API URL holds no usable host name: "))
        << r.error().display();
  }
  EXPECT_EQ(tool.runs(), 0);
}

// The token request over the `Smartcard` session and its processor state, with the PC/SC stand-in as the card.
class OverTheState : public ::testing::Test {
 protected:
  // Runs after all members are built, and before any test connects, so the reader is there when sc
  // looks for one.
  OverTheState() { fake.set_readers({{"Reader A", true}}); }

  // As the connect flow leaves the state: folder set, certificate file name, card connected.
  void connect_as_the_flow_does() {
    ASSERT_TRUE(testing::identify_card(state, sc, "TVKSIM01"));
    sc.set_client_cert_file("cert.pem");
    ASSERT_TRUE(sc.connect("1234"));
  }

  // The declaration order matters: state takes its folder from data and sc is built on fake, so
  // both sources must be constructed first and destroyed last.
  FakeTool tool;
  testing::TempDir data;
  testing::FakeApi fake;
  ProcessorState state{ProcessorStateOptions{.data_dir = data.path()}};
  Smartcard sc{fake};
};

// The card is connected again after the tool has used it, and still answers afterwards: the old handle
// is released (with its card reset) before the new one is made.
TEST_F(OverTheState, TheCardStillAnswersAfterATokenRequest) {
  connect_as_the_flow_does();
  tool.answer(kAnswer, "", "0");
  const auto r = get_token(state, sc, kApi, tool.dir());
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(*r, kFresh);
  EXPECT_EQ(sc.token(), kFresh);
  // Index 10 is the value after -cert. The path is put together from the data folder, the card's
  // uid and the file name set on sc.
  EXPECT_EQ(lines_of(tool.file("args"))[10], (data.path() / "data" / "TVKSIM01" / "cert.pem").string());
  EXPECT_EQ(tool.file("fd3"), "1234");

  const auto answer = sc.transmit_hex("00A4040010A000000748464A492D546178436F726500");
  ASSERT_TRUE(answer) << answer.error().display();
  EXPECT_EQ(*answer, "9000");
  EXPECT_TRUE(sc.is_pin_verified());
  // The first connection makes two transmits, then comes the release, then the new connection with
  // two more; the last transmit is the command sent just above.
  EXPECT_EQ(fake.events(), (std::vector<std::string>{"connect Reader A", "transmit", "transmit", "disconnect",
                                                     "connect Reader A", "transmit", "transmit", "transmit"}));
  EXPECT_EQ(fake.disconnects().at(0).disposition, 1U);  // SCARD_RESET_CARD
}

TEST_F(OverTheState, NeedsTheStoredPinAndTheCertificateFileName) {
  const std::string expected = "Smartcard error: No authentication credentials found. Please connect first.";
  EXPECT_EQ(get_token(state, sc, kApi, tool.dir()).error().display(), expected);  // never connected
  // Now the PIN is stored, so taking the file name away leaves that as the only thing missing for
  // the second call.
  connect_as_the_flow_does();
  sc.set_client_cert_file(std::nullopt);
  EXPECT_EQ(get_token(state, sc, kApi, tool.dir()).error().display(), expected);
  EXPECT_EQ(tool.runs(), 0);
}

// The certificate file name was set and the PIN had been accepted, yet the removal alone is enough
// to make the request fail before the tool runs.
TEST_F(OverTheState, AfterTheCardWasRemovedThePinIsNotUsed) {
  connect_as_the_flow_does();
  sc.on_card_removed();
  EXPECT_EQ(get_token(state, sc, kApi, tool.dir()).error().display(),
            "Smartcard error: No authentication credentials found. Please connect first.");
  EXPECT_EQ(tool.runs(), 0);
}

}  // namespace
}  // namespace lpfr
