// The PKCS#11 module search and the certificate read through softhsm2 (the card's stand-in) holding the
// card key and certificate that scripts/fixtures/make-card-pki made.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "smartcard/certificate.hpp"
#include "smartcard/pkcs11.hpp"
#include "support.hpp"

namespace lpfr {
namespace {

using spdlog::level::info;
using spdlog::level::warn;
using testing::LogCapture;
using testing::LogLine;
using testing::ScopedEnv;
namespace fs = std::filesystem;

// The last candidate in each search through find_pkcs11_module. On the Linux machines these tests
// need it does not exist, so it shows up as missing.
constexpr const char* kDefault = R"(C:\Program Files\OpenSC Project\OpenSC\pkcs11\opensc-pkcs11.dll)";
constexpr const char* kOpensc = "/usr/lib/x86_64-linux-gnu/opensc-pkcs11.so";

// Gives both outcomes as text, so that one EXPECT_EQ checks the message and an unexpected success
// is printed as "(success)" instead of error() being called on a result that holds none.
std::string text(const Result<pkcs11::Module>& r) { return r ? "(success)" : r.error().display(); }

// Points softhsm2 at the shared token before each test and keeps that setting for as long as the
// fixture object lives. Tests that need another token or a broken configuration put a further
// ScopedEnv on top of it.
class ModuleSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    LPFR_REQUIRE_PKI(pki);
    // The variable can be set only once the PKI is known to be there, which is why conf_ is an
    // optional filled here and not a plain member.
    conf_.emplace("SOFTHSM2_CONF", pki.at("SOFTHSM2_CONF"));
    module_ = pki.at("TORVIK_PKCS11_MODULE");
  }

  // A reference to one PKI shared by the tests, so nothing here may change the token; the test
  // that needs different contents makes its own with make_pki.
  const testing::Pki& pki = testing::shared_pki();
  std::optional<ScopedEnv> conf_;
  std::string module_;
  testing::TempDir tmp_;
};

// Order is what matters, since the search stops at the first module that has a token. The variable
// gives a complete file path, while the folder gets the module's file name appended.
TEST_F(ModuleSearch, CandidatesComeFromTheVariableTheFolderAndTheDefaultInThatOrder) {
  {
    ScopedEnv env("TORVIK_PKCS11_MODULE", "/opt/a.so");
    EXPECT_EQ(pkcs11::module_candidates(fs::path("/res/openssl")),
              (std::vector<fs::path>{"/opt/a.so", "/res/openssl/opensc-pkcs11.dll", kDefault}));
  }
  {
    // An empty value must behave like an unset one; otherwise an empty path would become the first
    // candidate.
    ScopedEnv env("TORVIK_PKCS11_MODULE", "");
    EXPECT_EQ(pkcs11::module_candidates(std::nullopt), (std::vector<fs::path>{kDefault}));
  }
  {
    ScopedEnv env("TORVIK_PKCS11_MODULE", std::nullopt);
    EXPECT_EQ(pkcs11::module_candidates(std::nullopt), (std::vector<fs::path>{kDefault}));
  }
  {
    // Taken as it stands, bytes that are not UTF-8 included.
    ScopedEnv env("TORVIK_PKCS11_MODULE", "/opt/\xFF.so");
    EXPECT_EQ(pkcs11::module_candidates(std::nullopt)[0].string(), "/opt/\xFF.so");
  }
}

// A missing file is part of the error text but is not logged: the log stays empty, unlike in the
// tests below where a file exists and fails.
TEST_F(ModuleSearch, ThreeMissingCandidatesListEachAsMissing) {
  ScopedEnv env("TORVIK_PKCS11_MODULE", "/nonexistent/a.so");
  LogCapture log("lpfr::card");
  const auto r = find_pkcs11_module(fs::path("/nonexistent/dir"));
  EXPECT_EQ(text(r),
            "Smartcard error: No usable PKCS#11 module (tried: /nonexistent/a.so (missing); "
            "/nonexistent/dir/opensc-pkcs11.dll (missing); " +
                std::string(kDefault) + " (missing))");
  EXPECT_EQ(log.lines(), std::vector<LogLine>{});
}

TEST_F(ModuleSearch, FilesThatAreNoModuleFailToLoad) {
  // 2000 bytes are enough for the loader to get as far as the header check. A file shorter than an
  // ELF header gets a different message from glibc.
  const fs::path junk = tmp_.path() / "junk.so";
  testing::write_file(junk, std::string(2000, 'x'));
  // A real library that loads without trouble but lacks C_GetFunctionList, the entry point every
  // PKCS#11 module must export. It tests the symbol lookup, where the junk file tests the loading
  // itself.
  const fs::path libc = "/lib/x86_64-linux-gnu/libc.so.6";
  ASSERT_TRUE(fs::exists(libc));
  LogCapture log("lpfr::card");
  const auto r = pkcs11::find_module_in({junk, libc});
  // The loader's own text begins with the path, so the path appears twice in the final message:
  // once from the search and once from the loader.
  const std::string junk_reason = junk.string() + ": invalid ELF header";
  const std::string libc_reason = libc.string() + ": undefined symbol: C_GetFunctionList";
  EXPECT_EQ(text(r), "Smartcard error: No usable PKCS#11 module (tried: " + junk.string() + " (load failed: " +
                         junk_reason + "); " + libc.string() + " (load failed: " + libc_reason + "))");
  EXPECT_EQ(log.lines(), (std::vector<LogLine>{
                             {warn, "PKCS#11 module " + junk.string() + " failed to load: " + junk_reason},
                             {warn, "PKCS#11 module " + libc.string() + " failed to load: " + libc_reason},
                         }));
}

TEST_F(ModuleSearch, AModuleThatCannotInitialiseIsReportedAndTheNextOneIsTried) {
  // softhsm2 refuses to initialise without a readable configuration.
  ScopedEnv bad("SOFTHSM2_CONF", (tmp_.path() / "absent.conf").string());
  LogCapture log("lpfr::card");
  // The second path is there to prove that the search goes on: it can be listed as missing only if
  // the failed initialisation did not end the loop.
  const auto r = pkcs11::find_module_in({module_, "/nonexistent/b.so"});
  EXPECT_EQ(text(r), "Smartcard error: No usable PKCS#11 module (tried: " + module_ +
                         " (initialize failed: CKR_GENERAL_ERROR); /nonexistent/b.so (missing))");
  EXPECT_EQ(log.lines(),
            (std::vector<LogLine>{{warn, "PKCS#11 module " + module_ + " failed to initialize: CKR_GENERAL_ERROR"}}));
}

TEST_F(ModuleSearch, AnInitialisedModuleWithoutATokenMakesItASlotFailure) {
  // softhsm2 cannot stand in here, because the test needs a module that initialises and then
  // reports no slot, so it depends on the installed OpenSC.
  if (!fs::exists(kOpensc)) {
    GTEST_SKIP() << kOpensc << " is not installed (package opensc-pkcs11)";
  }
  // OpenSC with no reader driver it can use sees no slot at all.
  const fs::path conf = tmp_.path() / "opensc.conf";
  testing::write_file(conf, "app default {\n  reader_drivers = openct;\n}\n");
  ScopedEnv opensc("OPENSC_CONF", conf.string());
  LogCapture log("lpfr::card");
  const auto r = pkcs11::find_module_in({kOpensc, "/nonexistent/c.so"});
  // One module that initialised is enough to change the start of the message from "No usable
  // PKCS#11 module" to "No smartcard slots found", even though a later candidate is missing. The
  // list of what was tried stays the same in form.
  EXPECT_EQ(text(r), "Smartcard error: No smartcard slots found (tried: " + std::string(kOpensc) +
                         " (no token); /nonexistent/c.so (missing))");
  EXPECT_EQ(log.lines(), (std::vector<LogLine>{{warn, "PKCS#11 module " + std::string(kOpensc) + " sees no token"}}));
}

TEST_F(ModuleSearch, TheFirstModuleWithATokenIsUsedAndNamedInTheLog) {
  ScopedEnv env("TORVIK_PKCS11_MODULE", module_);
  LogCapture log("lpfr::card");
  const auto r = find_pkcs11_module(fs::path("/nonexistent/dir"));
  ASSERT_TRUE(r) << text(r);
  EXPECT_EQ(r->path(), fs::path(module_));
  // Nothing about the later candidates: they were not looked at.
  EXPECT_EQ(log.lines(), (std::vector<LogLine>{{info, "using PKCS#11 module " + module_}}));
}

// A PKCS#11 library is initialised once per process, and one C_Finalize ends it for everybody. Two
// holders must therefore share that state, and only the last one to go may finalise.
TEST_F(ModuleSearch, TwoHoldersOfOneModuleShareItsInitialisation) {
  // The same library under two names: the link the fixture names and the file it points at.
  auto first = std::make_optional(pkcs11::find_module_in({module_}));
  // The outer optional is there only so that reset() can destroy the holder early; the dereference
  // checks the search result inside it.
  ASSERT_TRUE(*first) << text(*first);
  // The canonical path differs as text but leads to the same file, for which the loader hands back
  // the library already loaded. Sharing that was keyed on the path text would miss this case.
  const auto second = pkcs11::find_module_in({fs::canonical(module_)});
  ASSERT_TRUE(second) << text(second);
  first.reset();  // the first holder lets go; the module stays initialised for the second
  // Opening a session and logging in would fail with an uninitialised module if the first holder
  // had finalised it.
  auto session = second->open_session();
  ASSERT_TRUE(session) << session.error().display();
  EXPECT_TRUE(session->login(SecretText(pki.pin)));
}

TEST_F(ModuleSearch, TheCertificateIsReadThroughTheModule) {
  ScopedEnv env("TORVIK_PKCS11_MODULE", module_);
  const auto der = read_card_certificate(std::nullopt, SecretText(pki.pin));
  ASSERT_TRUE(der) << der.error().display();
  // The bytes must match the fixture's file exactly: the certificate is handed on as stored on the
  // token, without being encoded again.
  EXPECT_EQ(*der, testing::read_bytes(pki.file("card.der")));

  // The card's identity and API address, as the fixture wrote them.
  const auto cert = read_card_certificate_der(*der);
  ASSERT_TRUE(cert) << cert.error().display();
  EXPECT_EQ(cert->taxpayer, (TaxpayerInfo{.uid = "TVKSIM01",
                                          .tin = "123456789",
                                          .common_name = "Torvik Test Taxpayer",
                                          .given_name = "",
                                          .surname = "",
                                          .organizational_unit = "Torvik Test Shop",
                                          .organization = "Torvik Test d.o.o.",
                                          .street = "Testna 1",
                                          .locality = "Beograd",
                                          .state = "",
                                          .country = "RS"}));
  EXPECT_EQ(cert->api_url, "https://127.0.0.1/");
}

// Walks through the session step by step, where read_card_certificate shows only the final result,
// so that each step's own error text can be checked.
TEST_F(ModuleSearch, SessionStepsReportTheModulesReturnValue) {
  ScopedEnv env("TORVIK_PKCS11_MODULE", module_);
  auto module = find_pkcs11_module(std::nullopt);
  ASSERT_TRUE(module) << text(module);
  auto session = module->open_session();
  ASSERT_TRUE(session) << session.error().display();
  // Before the login the private objects are hidden, the certificate is not.
  auto before = session->find_certificates();
  ASSERT_TRUE(before) << before.error().display();
  EXPECT_EQ(before->size(), 1U);
  // A refused login must leave the session usable, as the correct PIN is tried on the same session
  // right after it.
  const auto wrong = session->login(SecretText("9999"));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().display(), "Smartcard error: Failed to login: CKR_PIN_INCORRECT");
  ASSERT_TRUE(session->login(SecretText(pki.pin)));
  // A handle that names no object.
  const auto value = session->read_value(0xDEAD);
  ASSERT_FALSE(value);
  // read_value reports a bare return-value name. The sentence around it is added by
  // map_certificate_attributes_error, which the next check applies to this same result.
  EXPECT_EQ(value.error(), "CKR_OBJECT_HANDLE_INVALID");
  EXPECT_EQ(map_certificate_attributes_error(value).error().display(),
            "Smartcard error: Failed to get certificate attributes: CKR_OBJECT_HANDLE_INVALID");
}

// The same refusal as in the step-by-step test, now through the whole read, to show that the text
// is passed up unchanged.
TEST_F(ModuleSearch, AWrongPinIsALoginFailure) {
  ScopedEnv env("TORVIK_PKCS11_MODULE", module_);
  const auto r = read_card_certificate(std::nullopt, SecretText("9999"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "Smartcard error: Failed to login: CKR_PIN_INCORRECT");
}

TEST_F(ModuleSearch, ATokenWithoutACertificateObjectIsRefused) {
  // A token made with the key object only. Its login succeeds, so the failure comes from the
  // search for certificates and not from an earlier step.
  const auto keyonly = testing::make_pki(tmp_.path() / "keyonly", {"CARD_TOKEN_OBJECTS=key"});
  LPFR_REQUIRE_PKI(keyonly);
  // Takes the place of the fixture's configuration, so that the same module file now sees the
  // key-only token.
  ScopedEnv conf("SOFTHSM2_CONF", keyonly.at("SOFTHSM2_CONF"));
  ScopedEnv env("TORVIK_PKCS11_MODULE", module_);
  const auto r = read_card_certificate(std::nullopt, SecretText(keyonly.pin));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "Smartcard error: No certificate objects found on smartcard");
}

// ---- The small conversions

TEST(Conversions, LeaveAPresentValueAndNameAnAbsentOne) {
  const std::vector<std::uint8_t> v = {1, 2, 3};
  EXPECT_EQ(require_certificate_data(v).value(), v);
  EXPECT_EQ(require_certificate_data(std::nullopt).error().display(), "Smartcard error: No certificate data found");
  EXPECT_EQ(require_arp_payload(v).value(), v);
  EXPECT_EQ(require_arp_payload(std::nullopt).error().display(),
            "Smartcard error: Start Audit returned no ARP payload");
  EXPECT_EQ(map_certificate_attributes_error(std::optional<std::vector<std::uint8_t>>(v)).value(), v);
  // An absent attribute is a success holding nullopt, not an error, at this point. Turning it into
  // a failure is left to require_certificate_data, checked above.
  EXPECT_EQ(map_certificate_attributes_error(std::optional<std::vector<std::uint8_t>>()).value(), std::nullopt);
  EXPECT_EQ(map_certificate_attributes_error(tl::unexpected(std::string("CKR_DEVICE_ERROR"))).error().display(),
            "Smartcard error: Failed to get certificate attributes: CKR_DEVICE_ERROR");
}

TEST(Conversions, ReturnValuesAreNamed) {
  EXPECT_EQ(pkcs11::return_value_text(0x000000A0), "CKR_PIN_INCORRECT");
  EXPECT_EQ(pkcs11::return_value_text(0x000000A4), "CKR_PIN_LOCKED");
  EXPECT_EQ(pkcs11::return_value_text(0x00000005), "CKR_GENERAL_ERROR");
  // A value without a name is printed as CKR_ followed by its hexadecimal form, so that an unknown
  // code can still be looked up.
  EXPECT_EQ(pkcs11::return_value_text(0x80000001), "CKR_0x80000001");
}

TEST(DerText, ReadsOneValueWhateverItsTag) {
  struct Case {
    std::vector<std::uint8_t> in;
    std::optional<std::string> out;
  };
  // The second byte is the length when below 0x80; otherwise its low bits count the length bytes
  // that follow, so 0x82 0x00 0x02 means two bytes of content. Padded lengths are accepted, up to
  // four length bytes. An empty value gives "", which is distinct from nullopt for a value that
  // cannot be read.
  const std::vector<Case> cases = {
      {{0x0C, 0x02, 'h', 'i'}, "hi"},
      {{0x04, 0x02, 'h', 'i', 'x', 'y'}, "hi"},  // bytes after the value are ignored
      {{0x30, 0x00}, ""},
      {{0x13, 0x81, 0x02, 'h', 'i'}, "hi"},
      {{0x13, 0x82, 0x00, 0x02, 'h', 'i'}, "hi"},
      {{0x13, 0x84, 0x00, 0x00, 0x00, 0x02, 'h', 'i'}, "hi"},
      {{0x0C, 0x02, 0xC3, 0xA9}, "\xC3\xA9"},
      {{0x0C}, std::nullopt},                            // fewer than 2 bytes
      {{0x0C, 0x80, 'h'}, std::nullopt},                 // indefinite length
      {{0x0C, 0x85, 0, 0, 0, 0, 1, 'h'}, std::nullopt},  // 5 length bytes
      {{0x0C, 0x82, 0x00}, std::nullopt},                // length bytes missing
      {{0x0C, 0x03, 'h', 'i'}, std::nullopt},            // content does not fit
      {{0x0C, 0x02, 0xC3, 0x28}, std::nullopt},          // not UTF-8
      {{0x0C, 0x03, 0xED, 0xA0, 0x80}, std::nullopt},    // an encoded surrogate is not UTF-8
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // The index is printed because the rows carry no name of their own.
    EXPECT_EQ(decode_der_text(cases[i].in), cases[i].out) << "case " << i;
  }
}

TEST(OidComponents, KeepsThePiecesThatReadAsUnsigned32BitNumbers) {
  struct Case {
    std::string in;
    std::vector<std::uint32_t> out;
  };
  // In the second row a plus sign and a leading zero are accepted, so "+7" and "08" give 7 and 8.
  // 4294967295 is the largest 32-bit value and stays; one more, "x", "-1", the empty piece and a
  // lone "+" are dropped without failing the rest.
  const std::vector<Case> cases = {
      {"1.3.6.1.4.1.49952.1.2.3.4", {1, 3, 6, 1, 4, 1, 49952, 1, 2, 3, 4}},
      {"+7.08.x.4294967295.4294967296..-1.+", {7, 8, 4294967295U}},
      {"", {}},
      {"12", {12}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(oid_components(c.in), c.out) << c.in;
  }
}

TEST(PrintableAscii, KeepsTheBytesFromBlankToTilde) {
  // 0x1F and 0x7F sit just outside the range on either side, blank (0x20) and tilde (0x7E) just
  // inside it. The two bytes of an encoded "é" are dropped one by one, and the zero byte does not
  // end the text.
  const std::vector<std::uint8_t> in = {0x1F, ' ', 'a', '~', 0x7F, 0xC3, 0xA9, 0x00, 'Z'};
  EXPECT_EQ(printable_ascii(in), " a~Z");
}

}  // namespace
}  // namespace lpfr
