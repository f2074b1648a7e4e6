// The status record: the signing-limit classification, the general status codes by situation, the
// fall-backs of every field and the exact JSON.
#include <gtest/gtest.h>

#include "support/fake_backend.hpp"
#include "server/status.hpp"

namespace lpfr::pos_api {
namespace {

using testing::FakeBackend;
using Codes = std::vector<std::string>;

// Both limits are inclusive. With a limit of 1000000 the audit state starts at exactly 750000 and
// the locked state at exactly 1000000.
TEST(SeLimitState, Classification) {
  struct Case {
    std::uint64_t sum;
    std::uint64_t limit;
    SeLimitState state;
  };
  // A limit of 0 means Normal whatever the sum is, so it has to be handled before the comparisons;
  // otherwise 0 of 0 would count as spent. The pair 0 and 1 guards against rounding: three
  // quarters of 1, cut down to a whole number, is 0, and a sum of 0 would then already ask for an
  // audit.
  const std::vector<Case> cases = {
      {0, 0, SeLimitState::Normal},
      {123456789, 0, SeLimitState::Normal},
      {749999, 1000000, SeLimitState::Normal},
      {750000, 1000000, SeLimitState::AuditRequired},
      {999999, 1000000, SeLimitState::AuditRequired},
      {1000000, 1000000, SeLimitState::Locked},
      {1000001, 1000000, SeLimitState::Locked},
      {0, 1, SeLimitState::Normal},
      {1, 1, SeLimitState::Locked},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(se_limit_state_of(AmountStatus{c.sum, c.limit}), c.state) << c.sum << "/" << c.limit;
  }
  FakeBackend b;
  // se_limit_state fetches the amounts through the backend first. When that read fails it reports
  // Normal, so a card that answers badly does not show up as an audit demand or a lock.
  b.amounts = tl::unexpected(LpfrError::smartcard("Invalid response length: 13 (expected 14 bytes)"));
  EXPECT_EQ(se_limit_state(b), SeLimitState::Normal);
}

// The comparison is on the whole text, so the order of the keys counts along with the values.
// Missing texts appear as "", whereas the two tax rate fields are left out altogether. The
// fractional second comes from the fake clock's default time.
TEST(Status, NoCardRecordIsExact) {
  FakeBackend b;
  const StatusResponse s = build_status(b);
  EXPECT_EQ(s.to_json(),
            R"({"cardConnected":false,"isPinRequired":true,"auditRequired":false,)"
            R"("sdcDateTime":"2025-03-01T09:30:00.125+00:00","lastInvoiceNumber":"","protocolVersion":"1.0.0.0",)"
            R"("secureElementVersion":"","hardwareVersion":"1.0.0","softwareVersion":"1.0.0","mssc":[],)"
            R"("gsc":["1300","1500","0210"],"deviceSerialNumber":"MRC-0001","make":"QORM media","model":"Torvik",)"
            R"("supportedLanguages":["sr-Cyrl-RS","en-US"],"uid":"","taxCoreApi":""})");
  EXPECT_EQ(b.card_commands, 0);  // nothing is asked of the card without a connection
}

// The list is put together in a fixed order: 1300 if no card is found, then 0100 or 1500 for the
// PIN, then 1400 from three quarters of the limit, 2210 when it is spent, and 0210 last. The
// vectors are compared element by element, so moving a code breaks these cases.
TEST(Status, GeneralStatusCodesBySituation) {
  struct Case {
    std::string name;
    bool present;
    bool connected;
    bool pin_verified;
    Result<AmountStatus> amounts;
    Codes gsc;
    bool audit_required;
  };
  // This gives the working cells the same Result type as the failing one, so that both fit in one
  // table.
  const auto amounts = [](std::uint64_t s, std::uint64_t l) { return Result<AmountStatus>(AmountStatus{s, l}); };
  // A PIN flag without a connection does not earn 0100, as the left-over case shows. The spent
  // case traces the full build: 1000000 of 1000000 is past 75 % and at the limit, so 1400 and 2210
  // both appear. The limit codes do not depend on the PIN, as the last case has them next to 1500.
  const std::vector<Case> cases = {
      {"no card", false, false, false, amounts(0, 0), {"1300", "1500", "0210"}, false},
      {"card, no connection", true, false, false, amounts(0, 0), {"1500", "0210"}, false},
      {"card, no connection, flag left over", true, false, true, amounts(0, 0), {"1500", "0210"}, false},
      {"connected, PIN not verified", true, true, false, amounts(0, 1000000), {"1500", "0210"}, false},
      {"verified, below 75 %", true, true, true, amounts(749999, 1000000), {"0100", "0210"}, false},
      {"verified, limit 0", true, true, true, amounts(5, 0), {"0100", "0210"}, false},
      {"verified, amounts failing", true, true, true,
       tl::unexpected(LpfrError::smartcard("Invalid response length: 13 (expected 14 bytes)")), {"0100", "0210"}, false},
      {"verified, 75 %", true, true, true, amounts(750000, 1000000), {"0100", "1400", "0210"}, true},
      {"verified, spent", true, true, true, amounts(1000000, 1000000), {"0100", "1400", "2210", "0210"}, true},
      {"not verified, spent", true, true, false, amounts(1000000, 1000000), {"1500", "1400", "2210", "0210"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeBackend b;
    // Presence and connection are set separately because a card can sit in the reader before
    // anyone has connected to it. The record's cardConnected follows presence, not the connection.
    b.probe_finds_card = c.present;
    b.connected = c.connected;
    b.pin_verified = c.pin_verified;
    b.amounts = c.amounts;
    const StatusResponse s = build_status(b);
    EXPECT_EQ(s.gsc, c.gsc);
    EXPECT_EQ(s.audit_required, c.audit_required);
    EXPECT_EQ(s.card_connected, c.present);
    // isPinRequired mirrors the flag alone. In the left-over case it is false even though the code
    // list still contains 1500.
    EXPECT_EQ(s.is_pin_required, !c.pin_verified);
  }
}

// The same group serves as the current one and as the sole entry of the full list, so both JSON
// fields should show identical content. The label is not ASCII, which pins down that it is written
// as plain UTF-8 and not as an escape.
TaxRates sample_rates() {
  TaxRateGroup g;
  g.valid_from = "2024-01-01T00:00:00Z";
  g.group_id = 7;
  g.tax_categories = {TaxCategoryInfo{"VAT", 0, {TaxRateInfo{20.0, "Ђ"}}, 1}};
  return TaxRates{g, {g}};
}

// The language differs from the two default ones, so a test can tell whether the record used the
// configuration or its fall-back.
Configuration sample_configuration() {
  Configuration c;
  c.uid = "ABCD1234";
  c.organization_name = "Org";
  c.endpoints.tax_core_api = "https://api.example/";
  c.supported_languages = {"sr-Latn-RS"};
  return c;
}

TEST(Status, ConnectedAndUnlockedRecordIsExact) {
  FakeBackend b;
  // The card probe is left at its default, and the record still says the card is there.
  b.connected = true;
  b.pin_verified = true;
  b.amounts = AmountStatus{10, 1000000};
  b.version = CardVersion{3, 1, 0};
  InvoiceResult last;
  last.invoice_number = "ABCD1234-ABCD1234-42";
  b.last_invoice = last;
  b.configuration = sample_configuration();
  TaxpayerInfo active;
  active.uid = "ABCD1234";
  b.active_taxpayer = std::optional<TaxpayerInfo>(active);
  b.rates = std::optional<TaxRates>(sample_rates());
  // With no fraction in the clock the time is written without decimals, in contrast to the ".125"
  // of the record without a card.
  b.clock = Timestamp{1'740'821'400, 0};
  EXPECT_EQ(build_status(b).to_json(),
            R"({"cardConnected":true,"isPinRequired":false,"auditRequired":false,)"
            R"("sdcDateTime":"2025-03-01T09:30:00+00:00","lastInvoiceNumber":"ABCD1234-ABCD1234-42",)"
            R"("protocolVersion":"1.0.0.0","secureElementVersion":"3.1.0","hardwareVersion":"1.0.0",)"
            R"("softwareVersion":"1.0.0","mssc":[],"gsc":["0100","0210"],"deviceSerialNumber":"MRC-0001",)"
            R"("make":"QORM media","model":"Torvik","supportedLanguages":["sr-Latn-RS"],"uid":"ABCD1234",)"
            R"("taxCoreApi":"https://api.example/",)"
            R"("currentTaxRates":{"validFrom":"2024-01-01T00:00:00Z","groupId":7,"taxCategories":[{"name":"VAT",)"
            R"("categoryType":0,"taxRates":[{"rate":20.0,"label":"Ђ"}],"orderId":1}]},)"
            R"("allTaxRates":[{"validFrom":"2024-01-01T00:00:00Z","groupId":7,"taxCategories":[{"name":"VAT",)"
            R"("categoryType":0,"taxRates":[{"rate":20.0,"label":"Ђ"}],"orderId":1}]}]})");
  EXPECT_EQ(b.card_commands, 3);  // AmountStatus, GetVersion, the last signed invoice
}

// The backend is changed step by step and the record built again after each change. This works
// because build_status reads the backend on every call and keeps nothing from the one before.
TEST(Status, FallBacksWhileConnected) {
  FakeBackend b;
  b.connected = true;
  b.pin_verified = true;
  // The serial number may be missing, and it is then written as "" and not left out.
  b.mrc_value.reset();
  b.version = tl::unexpected(LpfrError::smartcard("Invalid version response length: 20 (expected 24)"));
  b.api_url_value = "https://from-certificate.example/";
  StatusResponse s = build_status(b);
  EXPECT_EQ(s.secure_element_version, "");
  EXPECT_EQ(s.last_invoice_number, "");
  EXPECT_EQ(s.device_serial_number, "");
  EXPECT_EQ(s.uid, "");
  EXPECT_EQ(s.supported_languages, (Codes{"sr-Cyrl-RS", "en-US"}));
  EXPECT_EQ(s.tax_core_api, "https://from-certificate.example/");  // no configuration: the certificate's
  EXPECT_FALSE(s.current_tax_rates.has_value());
  EXPECT_FALSE(s.all_tax_rates.has_value());

  // A configuration whose address is empty wins over the certificate; an empty language list does not.
  Configuration c = sample_configuration();
  c.endpoints.tax_core_api = "";
  c.supported_languages = {};
  b.configuration = c;
  s = build_status(b);
  EXPECT_EQ(s.tax_core_api, "");
  EXPECT_EQ(s.supported_languages, (Codes{"sr-Cyrl-RS", "en-US"}));

  // Tax rates only with a uid from the store.
  b.rates = std::optional<TaxRates>(sample_rates());
  // The configuration already carries a uid at this point, but that one does not count: the uid
  // and the right to show rates come from the active taxpayer.
  EXPECT_FALSE(build_status(b).current_tax_rates.has_value());
  TaxpayerInfo active;
  active.uid = "ABCD1234";
  b.active_taxpayer = std::optional<TaxpayerInfo>(active);
  EXPECT_TRUE(build_status(b).current_tax_rates.has_value());
  // A store failure drops the rates from the record and does not fail the record itself.
  b.rates = tl::unexpected(LpfrError::database("locked"));
  EXPECT_FALSE(build_status(b).all_tax_rates.has_value());
}

// Every store value is filled with something recognisable, so any read without a connection would
// show up in the result. Even the certificate's address, which serves as a fall-back while
// connected, stays unused.
TEST(Status, StoreIsNotReadWithoutAConnection) {
  FakeBackend b;
  b.probe_finds_card = true;
  b.configuration = sample_configuration();
  b.api_url_value = "https://from-certificate.example/";
  TaxpayerInfo active;
  active.uid = "ABCD1234";
  b.active_taxpayer = std::optional<TaxpayerInfo>(active);
  b.rates = std::optional<TaxRates>(sample_rates());
  const StatusResponse s = build_status(b);
  EXPECT_EQ(s.uid, "");
  EXPECT_EQ(s.tax_core_api, "");
  EXPECT_EQ(s.supported_languages, (Codes{"sr-Cyrl-RS", "en-US"}));
  EXPECT_FALSE(s.current_tax_rates.has_value());
  EXPECT_EQ(s.gsc, (Codes{"1500", "0210"}));
}

TEST(Status, PinFlagIsReadAfterTheCardCommands) {
  // The card goes between the presence check and the commands: they fail and reset the session.
  FakeBackend b;
  b.connected = true;
  b.pin_verified = true;
  // This makes the fake drop the PIN flag as soon as a card command runs. If build_status took its
  // copy of the flag before the commands, the record would claim 0100 and no PIN needed for a card
  // that has gone.
  b.commands_reset_pin = true;
  b.amounts = tl::unexpected(LpfrError(PcscFailure{0x80100069}));
  b.version = tl::unexpected(LpfrError(PcscFailure{0x80100069}));
  const StatusResponse s = build_status(b);
  // Presence was settled before the commands ran, so it stays true for this one record.
  EXPECT_TRUE(s.card_connected);
  EXPECT_TRUE(s.is_pin_required);
  EXPECT_EQ(s.secure_element_version, "");
  EXPECT_EQ(s.gsc, (Codes{"1500", "0210"}));
}

TEST(Status, HandlerAlwaysAnswers200Json) {
  FakeBackend b;
  const auto res = status_handler(b);
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.headers.first("content-type"), "application/json");
  // Absent values are left out or written as "", so the word null has no place in the body. The
  // search covers the whole text, so a value containing that word would trip it too.
  EXPECT_EQ(res.body.find("null"), std::string::npos);
}

}  // namespace
}  // namespace lpfr::pos_api
