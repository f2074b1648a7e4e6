// The card model without transport: command table, status words, PIN tries, Sign Invoice layout.
// Expected bytes are written by hand from the layouts, never produced by the simulator's encoders.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "apdu.hpp"
#include "bytes.hpp"
#include "card.hpp"
#include "state.hpp"

namespace cardsim {
namespace {

// Keys take a moment to generate: one factory card for the whole file, copied into each test.
const CardState& factory() {
  // The lambda runs on the first call; later calls return the same object. If generation fails,
  // EXPECT_TRUE records it and value_or supplies a blank CardState, so tests fail on their
  // comparisons instead of reading an empty result.
  static const CardState state = [] {
    auto s = factory_state();
    EXPECT_TRUE(s.has_value());
    return s.value_or(CardState{});
  }();
  return state;
}

// Fixture with a powered card on which nothing is selected and no PIN is verified. Tests talk to
// it through send() and compare saved_ with what the card handed over for saving, so memory and
// saved state can be checked apart.
class CardTest : public ::testing::Test {
 protected:
  // The callback uses members declared after card_, which are initialised after it. It may
  // therefore run only once construction of the members is over; power() is called in the
  // constructor body for that reason as well.
  CardTest() : card_(prepared(), [this](const CardState& s) -> Card::Status {
      // A refused save leaves saved_ and saves_ untouched, so saved_ stays the last state that was
      // really saved and saves_ counts successes.
      if (fail_saves_) {
        return tl::unexpected(std::string("disk full"));
      }
      saved_ = s;
      ++saves_;
      return {};
    }) {
    card_.power(PowerEvent::On);
  }

  // Starting point for the expected bytes below. The counters agree with each other (41 sales + 6
  // refunds = 47), so the next sale must report 42 and 48. Changing a value here means recomputing
  // the hex in the tests.
  static CardState prepared() {
    CardState s = factory();
    // The hash is made with the salt already in the factory state; a hash made with another salt
    // would make "2468" a wrong PIN.
    s.pin_hash = pin_hash(s.pin_salt, "2468");
    s.tries_left = 3;
    s.max_tries = 3;
    s.version = {2, 5, 17};
    s.sum = 1000000;
    s.limit = 0;
    s.subject.uid = "TVKSIM01";
    s.subject.tin = "123456789";
    s.type_counters = {41, 6};
    s.total_counter = 47;
    return s;
  }

  // Returns the answer as upper-case hex with the status word as its last four digits. A malformed
  // literal is recorded as a failure, and an empty command is sent in its place.
  std::string send(const std::string& hex) {
    const auto bytes = from_hex(hex);
    EXPECT_TRUE(bytes.has_value()) << hex;
    return to_hex(card_.transmit(bytes.value_or(Bytes{})));
  }

  // ASSERT_ needs a function returning void, and it leaves only this helper: after a failed unlock
  // the calling test carries on, so its later failures may be consequences of this one.
  void select_and_unlock() {
    ASSERT_EQ(send(kSelect), "9000");
    ASSERT_EQ(send("881100000432343638"), "9000");  // "2468"
  }

  static constexpr const char* kSelect = "00A4040010A000000748464A492D546178436F726500";

  Card card_;
  CardState saved_;
  int saves_ = 0;
  bool fail_saves_ = false;
};

// Sign Invoice for the seller TIN "123456789": a normal sale of 12.34 with one category (orderId 1,
// tax 1.6667), at 1 700 000 000 000 ms. Data: 8 + 20 + 20 + 1 + 1 + 7 + 1 + 8 = 66 bytes = Lc 00 00 42.
const std::string kTime = "0000018BCFE56800";
// Nine ASCII digits right-aligned in 20 bytes: 11 zero bytes, then 31 to 39. It has to match
// subject.tin in prepared(), or the card answers 6A80.
const std::string kSellerTin = "0000000000000000000000313233343536373839";
const std::string kNoBuyer = "0000000000000000000000000000000000000000";
const std::string kAmount1234 = "0000000001E208";  // 123400 ten-thousandths
const std::string kCategory1 = "01" "0000000000411B";  // orderId 1, tax 16667
// `types` is the invoice type byte and the transaction type byte; `tail` is the category count and
// the entries. Passing a tail whose count disagrees with its entries still gives a correct Lc, so
// such a request fails on the count and not on the APDU framing.
std::string sign_request(const std::string& types, const std::string& tail = "01" + kCategory1) {
  const std::string data = kTime + kSellerTin + kNoBuyer + types + kAmount1234 + tail;
  Bytes lc;
  // Two hex digits make a byte: 132 digits give 66, written as 00 00 42. The leading zero byte is
  // also what marks the extended form.
  append_be(lc, data.size() / 2, 3);
  return "88130400" + to_hex(lc) + data;
}

TEST(ParseApdu, FollowsTheFourCasesShortAndExtended) {
  struct Row {
    const char* command;
    bool ok;
    const char* data;
    bool has_le;
    bool extended;
  };
  // A single byte after the header is Le. A 00 followed by more bytes opens the extended form,
  // with a two-byte length next: in 88130400 00 0002 AABB, Lc is 2 and nothing is left over for
  // Le.
  const Row rows[] = {
      {"88080400", true, "", false, false},                  // case 1
      {"8808040000", true, "", true, false},                 // case 2, short Le
      {"88120102000000", true, "", true, true},              // case 2, extended Le
      {"881100000431323334", true, "31323334", false, false},  // case 3 short
      {"00A4040002AABB00", true, "AABB", true, false},       // case 4 short
      {"88130400000002AABB", true, "AABB", false, true},     // case 3 extended
      {"88130400000002AABB0000", true, "AABB", true, true},  // case 4 extended
      {"880804", false, "", false, false},                   // no header
      {"8811000004313233", false, "", false, false},         // Lc 4, 3 bytes
      {"881304000000", false, "", false, false},             // extended, no Lc
      {"8813040000000000", false, "", false, false},         // extended Lc 0
      {"88130400000003AABB", false, "", false, false},       // Lc 3, 2 bytes
  };
  for (const Row& row : rows) {
    const auto apdu = parse_apdu(from_hex(row.command).value());
    // Fatal on a mismatch, so the fields are read only from a parsed command. For rows with ok =
    // false the remaining columns are fillers and are not compared.
    ASSERT_EQ(apdu.has_value(), row.ok) << row.command;
    if (apdu) {
      EXPECT_EQ(to_hex(apdu->data), row.data) << row.command;
      EXPECT_EQ(apdu->has_le, row.has_le) << row.command;
      EXPECT_EQ(apdu->extended, row.extended) << row.command;
    }
  }
}

TEST_F(CardTest, AnswersEachCommandOfTheTableWithItsStatusWord) {
  struct Row {
    std::string request;
    const char* answer;
  };
  // The rows run in order on one card, so their position matters. Commands before the successful
  // select get 6986, and the tries are read as 3 before the wrong PIN takes one. The Sign Invoice
  // of 0x3A = 58 zero bytes is the shortest layout, 8 + 20 + 20 + 1 + 1 + 7 + 1 with no
  // categories; it passes the length check and so reaches the PIN check.
  const Row rows[] = {
      {"8808040000", "6986"},                                      // nothing selected yet
      {"00A4040010A000000748464A492D546178436F726600", "6A82"},    // another AID
      {"8808040000", "6986"},                                      // the failed select selected nothing
      {kSelect, "9000"},
      {"8808040000", "000000020000000500000011" "9000"},          // version 2.5.17
      {"88080400", "000000020000000500000011" "9000"},            // without Le
      {"8814040000", "00000000" "0F4240" "00000000000000" "9000"},  // sum 1000000, limit 0
      {"8816040000", "03" "9000"},
      {"8815010200", "6A88"},                                      // nothing signed yet
      {"88120300000000", "6A86"},                                  // audit data, P1 neither 01 nor 04
      {"8808050000", "6A86"},                                      // known INS, other P1
      {"880804000102", "6700"},                                    // data where none belongs
      {"88FF040000", "6D00"},
      {"00B0000000", "6D00"},
      {"80CA000000", "6E00"},
      {"881100000431323334", "63C2"},                              // wrong PIN "1234"
      {"8813040002AABB", "6700"},                                  // Sign Invoice with a short Lc
      {"8813040000003A" + std::string(116, '0'), "6982"},          // well-formed, PIN not verified
      {"88", "6700"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(send(row.request), row.answer) << row.request;
  }
}

TEST_F(CardTest, GivesOutCertificateTaxCoreKeyAndTaxpayerData) {
  ASSERT_EQ(send(kSelect), "9000");
  const std::string cert = send("88040400000000");
  // prepared() changes the UID directly in the state, which does not regenerate the certificate,
  // so the factory's bytes are still the right answer here.
  EXPECT_EQ(cert, to_hex(factory().certificate) + "9000");
  const std::string key = send("88070400000000");
  // 256 bytes of modulus, 3 of exponent and 2 of status word make 261 bytes, or 522 hex digits.
  ASSERT_EQ(key.size(), (259 + 2) * 2);
  EXPECT_EQ(key.substr(256 * 2), "010001" "9000");  // exponent 65537, 3 bytes
  EXPECT_EQ(send("88330400000000"), to_hex(factory().taxpayer_data) + "9000");
}

TEST_F(CardTest, ExportsAuditDataBuiltFromTheCountersWithAndWithoutCrc) {
  ASSERT_EQ(send(kSelect), "9000");
  // 20 + 4 + 4 + 4 + 7 + 7 = 46 bytes. The counters take four bytes and the amounts seven,
  // big-endian.
  const std::string built = "000000000000000000000000" "54564B53494D3031"  // UID "TVKSIM01", 20 bytes
                            "00000029"                                    // sale counter 41
                            "00000006"                                    // refund counter 6
                            "0000002F"                                    // total counter 47
                            "000000000F4240"                              // sum 1000000
                            "00000000000000";                             // limit 0
  EXPECT_EQ(send("88120400000000"), built + "9000");
  const std::string with_crc = send("88120102000000");
  // The CRC adds 4 bytes (8 digits) and the status word 2 (4 digits). Only the length and the
  // surroundings of the CRC are checked here; its value is checked in the next test against a
  // known one.
  ASSERT_EQ(with_crc.size(), built.size() + 8 + 4);
  EXPECT_EQ(with_crc.substr(0, built.size()), built);
  EXPECT_EQ(with_crc.substr(with_crc.size() - 4), "9000");
}

TEST_F(CardTest, AuditDataSetFromOutsideCarriesItsCrc32AndTheCrcFormCanBeRefused) {
  ASSERT_TRUE(card_.set_audit_data(Bytes{'1', '2', '3', '4', '5', '6', '7', '8', '9'}));
  EXPECT_TRUE(saved_.custom_audit_data);
  ASSERT_EQ(send(kSelect), "9000");
  // CRC-32 check value of "123456789": CB F4 39 26.
  EXPECT_EQ(send("88120102000000"), "313233343536373839" "CBF43926" "9000");
  EXPECT_EQ(send("88120400000000"), "313233343536373839" "9000");
  // Turning the CRC off refuses P1 P2 01 02 alone; the plain form 04 00 must go on answering.
  card_.set_audit_crc(false);
  EXPECT_EQ(send("88120102000000"), "6A86");
  EXPECT_EQ(send("88120400000000"), "313233343536373839" "9000");
  card_.set_audit_crc(true);
  // Empty bytes and nullopt differ: empty is custom data of length zero, answered as such, while
  // nullopt drops the custom data and brings back the 46 bytes built from the counters.
  ASSERT_TRUE(card_.set_audit_data(Bytes{}));
  EXPECT_EQ(send("88120102000000"), "00000000" "9000");  // CRC-32 of nothing is 0
  EXPECT_EQ(send("88120400000000"), "9000");
  ASSERT_TRUE(card_.set_audit_data(std::nullopt));
  EXPECT_FALSE(saved_.custom_audit_data);
  EXPECT_EQ(send("88120400000000").size(), (46 + 2) * 2U);
}

TEST_F(CardTest, WrongPinsCountDownThenTheCardLocks) {
  ASSERT_EQ(send(kSelect), "9000");
  // The last digit of 63Cx is the number of tries left. The count runs 3, 2, back to 3 on the
  // right PIN, then 2, 1, 0.
  EXPECT_EQ(send("881100000431313131"), "63C2");
  EXPECT_EQ(send("8816040000"), "029000");
  EXPECT_EQ(send("881100000432343638"), "9000");  // right: tries back to the maximum
  EXPECT_EQ(send("8816040000"), "039000");
  EXPECT_EQ(send("88110000043132A434"), "6A80");  // not digits: no try spent
  EXPECT_EQ(send("8816040000"), "039000");
  EXPECT_EQ(send("881100000431313131"), "63C2");
  EXPECT_EQ(send("881100000431313131"), "63C1");
  EXPECT_EQ(send("881100000431313131"), "63C0");
  // Once the count is 0 the right PIN neither unlocks the card nor restores the tries, as the next
  // read of 00 shows.
  EXPECT_EQ(send("881100000432343638"), "6983");  // blocked: even the right PIN is refused
  EXPECT_EQ(send("8816040000"), "009000");
  EXPECT_EQ(saved_.tries_left, 0);  // the count is saved, not only held in memory
}

TEST_F(CardTest, SignInvoiceAnswersTheRecordAndCountsPerTransactionType) {
  select_and_unlock();
  const std::string sale = send(sign_request("0000"));
  // 577 = 65 bytes of invoice fields and counters + 256 of internal data + 256 of signature; the
  // status word follows.
  ASSERT_EQ(sale.size(), (577 + 2) * 2);
  const std::string uid_field = "000000000000000000000000" "54564B53494D3031";  // "TVKSIM01"
  EXPECT_EQ(sale.substr(0, 65 * 2), kTime + uid_field + uid_field + "00" "00" + kAmount1234 +
                                        "0000002A"      // sale counter 42
                                        "00000030");    // total counter 48
  EXPECT_EQ(sale.substr(577 * 2), "9000");
  EXPECT_EQ(send("8814040000"), "0000000011244800000000000000" "9000");  // sum 1000000 + 123400

  const std::string refund = send(sign_request("0001"));
  // Skips the time and the two UID fields, 8 + 20 + 20 = 48 bytes, and takes types, amount and
  // counters, 1 + 1 + 7 + 4 + 4 = 17. A refund moves its own counter from 6 to 7 and leaves the
  // sale counter, but the total counts both.
  EXPECT_EQ(refund.substr(48 * 2, 17 * 2), "00" "01" + kAmount1234 +
                                               "00000007"     // refund counter 7
                                               "00000031");   // total counter 49
  // The last answer is repeated byte for byte, signature and status word included, without signing
  // or counting again.
  EXPECT_EQ(send("8815010200"), refund);
  EXPECT_EQ(saved_.total_counter, 49u);
  EXPECT_EQ(saved_.type_counters[0], 42u);
  EXPECT_EQ(saved_.type_counters[1], 7u);
}

TEST_F(CardTest, SignInvoiceWith512BytesOfInternalDataIs833Bytes) {
  // The length is part of the state a card is built from, so this test makes its own card instead
  // of using card_. Its callback accepts saves and drops them.
  CardState s = prepared();
  s.internal_data_len = 512;
  Card card(s, [](const CardState&) -> Card::Status { return {}; });
  card.power(PowerEvent::On);
  ASSERT_EQ(to_hex(card.transmit(from_hex(kSelect).value())), "9000");
  ASSERT_EQ(to_hex(card.transmit(from_hex("881100000432343638").value())), "9000");
  // 65 + 512 + 256 = 833, plus the status word: only the internal data grows.
  EXPECT_EQ(card.transmit(from_hex(sign_request("0000")).value()).size(), 833u + 2u);
}

TEST_F(CardTest, SignInvoiceRefusesRequestsOutsideTheLayoutAndCountsNothing) {
  struct Row {
    const char* what;
    std::string request;
    const char* status;
  };
  const std::string wrong_tin = "0000000000000000000000313233343536373830";
  // Wrong lengths answer 6700 and wrong contents 6A80. The first row drops the last byte but keeps
  // Lc at 66. The two category rows have a correct count and length, so they fail on the order
  // alone: orderIds must strictly rise, which also rules out duplicates.
  const Row rows[] = {
      {"one byte short", sign_request("0000").substr(0, sign_request("0000").size() - 2), "6700"},
      {"N says 2, one entry", sign_request("0000", "02" + kCategory1), "6700"},
      {"Le after the data", sign_request("0000") + "0000", "6700"},
      {"invoice type 5", sign_request("0500"), "6A80"},
      {"transaction type 2", sign_request("0002"), "6A80"},
      {"categories 3 then 1", sign_request("0000", "02" "030000000000411B" + kCategory1), "6A80"},
      {"category twice", sign_request("0000", "02" + kCategory1 + kCategory1), "6A80"},
      {"another seller", "88130400000042" + kTime + wrong_tin + kNoBuyer + "0000" + kAmount1234 + "01" + kCategory1,
       "6A80"},
  };
  select_and_unlock();
  // Taken after unlocking, so a save made while verifying the PIN cannot be mistaken for one made
  // by a refused request.
  const int saves_before = saves_;
  for (const Row& row : rows) {
    EXPECT_EQ(send(row.request), row.status) << row.what;
  }
  EXPECT_EQ(saves_, saves_before);
  EXPECT_EQ(send("8815010200"), "6A88");
}

TEST_F(CardTest, SignInvoiceStopsAtTheLimit) {
  // 1000000 + 123400 = 1123400. Reaching the limit is allowed and passing it is not: a second sale
  // would give 1246800. The limit of 0 in prepared() does not stop sales, as the other tests show.
  ASSERT_TRUE(card_.set_limit(1123400));  // exactly reached by one more sale of 12.34
  select_and_unlock();
  EXPECT_EQ(send(sign_request("0000")).substr(577 * 2), "9000");
  EXPECT_EQ(send(sign_request("0000")), "6985");
  EXPECT_EQ(saved_.total_counter, 48u);
}

TEST_F(CardTest, SignInvoiceThatCannotBeSavedCountsNothing) {
  select_and_unlock();
  fail_saves_ = true;
  // The state has to be saved before an invoice counts. When that fails, the answer is 6581
  // without a record, and the last answer, the sum and the counters in memory stay as they were.
  EXPECT_EQ(send(sign_request("0000")), "6581");
  fail_saves_ = false;
  EXPECT_EQ(send("8815010200"), "6A88");
  EXPECT_EQ(send("8814040000"), "00000000" "0F4240" "00000000000000" "9000");
  EXPECT_NE(card_.status_text().find("sale=41 refund=6 total=47"), std::string::npos);
}

TEST_F(CardTest, PowerOffResetAndReselectionEndTheSession) {
  for (const PowerEvent event : {PowerEvent::Off, PowerEvent::Reset}) {
    select_and_unlock();
    card_.power(event);
    card_.power(PowerEvent::On);
    // 6986 means the selection itself is gone. After a mere reselection below, the answer is 6982:
    // the application is selected, but the PIN has to be verified again.
    EXPECT_EQ(send(sign_request("0000")), "6986");
  }
  select_and_unlock();
  ASSERT_EQ(send(kSelect), "9000");
  EXPECT_EQ(send(sign_request("0000")), "6982");
}

TEST_F(CardTest, ForcedAnswersReplaceTheNextMatchingAnswerOnce) {
  // Forced before anything is selected. The next APDU has INS 16, which passes over the entry for
  // 08 and uses up the untargeted one; the entry for 08 waits through the select until its own
  // command comes.
  card_.force(0x08, from_hex("0102").value());
  card_.force(std::nullopt, from_hex("6F00").value());
  EXPECT_EQ(send("8816040000"), "6F00");  // the untargeted one takes the next APDU of any INS
  EXPECT_EQ(send(kSelect), "9000");
  EXPECT_EQ(send("8808040000"), "0102");
  EXPECT_EQ(send("8808040000"), "000000020000000500000011" "9000");
  const std::string log = card_.log_text();
  EXPECT_NE(log.find("8816040000>!6F00"), std::string::npos) << log;
  EXPECT_NE(log.find("8808040000>!0102"), std::string::npos) << log;
}

TEST_F(CardTest, LogMasksThePinBytes) {
  card_.clear_log();
  ASSERT_EQ(send(kSelect), "9000");
  ASSERT_EQ(send("881100000432343638"), "9000");
  ASSERT_EQ(send("881100010432343638"), "6A86");  // a malformed PIN command is masked too
  // The log opens with the number of entries, then request>answer pairs. Header and Lc stay
  // readable, and two asterisks stand for one PIN byte.
  EXPECT_EQ(card_.log_text(), "3 " + std::string(kSelect) + ">9000 8811000004********>9000 8811000104********>6A86");
}

TEST_F(CardTest, DelaysApplyPerInstructionOrToAll) {
  // The delay for INS 13 must win although the general one is set after it. delay_for() only
  // reports the time, so the test does not wait.
  card_.set_delay(0x13, std::chrono::milliseconds(150));
  card_.set_delay(std::nullopt, std::chrono::milliseconds(3));
  EXPECT_EQ(card_.delay_for(from_hex("8813040000").value()).count(), 150);
  EXPECT_EQ(card_.delay_for(from_hex("8808040000").value()).count(), 3);
  card_.clear_delays();
  EXPECT_EQ(card_.delay_for(from_hex("8813040000").value()).count(), 0);
}

TEST_F(CardTest, ControlSettingsAreCheckedAndSaved) {
  EXPECT_FALSE(card_.set_pin("12a4"));
  EXPECT_FALSE(card_.set_pin("12345"));
  // 63Cx has four bits for the tries, so 15 is the highest count it can report.
  EXPECT_FALSE(card_.set_tries(16));
  // The sum is sent in seven bytes; 2^56 is the first value that no longer fits.
  EXPECT_FALSE(card_.set_sum(1ULL << 56));
  EXPECT_FALSE(card_.set_internal_data_len(300));
  // 21 characters, one more than the 20-byte TIN field holds.
  EXPECT_FALSE(card_.set_subject("tin", "123456789012345678901"));
  EXPECT_FALSE(card_.set_subject("nickname", "x"));
  ASSERT_TRUE(card_.set_pin("9753"));
  // Hashed with the salt from the saved state, so the check holds whether or not set_pin() changes
  // the salt.
  EXPECT_EQ(saved_.pin_hash, pin_hash(saved_.pin_salt, "9753"));
  ASSERT_TRUE(card_.set_subject("uid", "TVKSIM77"));
  EXPECT_EQ(saved_.subject.uid, "TVKSIM77");
  EXPECT_NE(saved_.certificate, factory().certificate);  // regenerated for the new UID
}

}  // namespace
}  // namespace cardsim
