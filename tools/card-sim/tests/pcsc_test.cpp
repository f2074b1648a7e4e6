// The simulated card through the real stack: pcsc-lite, pcscd, vpcd and the simulator started by
// scripts/services. Skipped when TORVIK_CARD_SIM_CONTROL is not set.
#include <gtest/gtest.h>
#include <winscard.h>

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "bytes.hpp"
#include "support.hpp"

namespace cardsim {
namespace {

using namespace std::chrono_literals;

constexpr const char* kSelect = "00A4040010A000000748464A492D546178436F726500";
constexpr const char* kVerify2468 = "881100000432343638";
constexpr const char* kTriesLeft = "8816040000";

// Sign Invoice for TIN 123456789, 12.34 with one category (orderId 1, tax 1.6667) at
// 1 700 000 000 000 ms; the two bytes "00" "00" or "00" "01" are the invoice and transaction types.
std::string sign_request(const char* types) {
  // Lc is fixed at 00 00 42 = 66 bytes, so `types` must be exactly four hex digits: 8 + 20 + 20 +
  // 2 + 7 + 1 + 1 + 7.
  return std::string("88130400000042"
                     "0000018BCFE56800"
                     "0000000000000000000000313233343536373839"
                     "0000000000000000000000000000000000000000") +
         types + "0000000001E208" "01" "01" "0000000000411B";
}

// Which code a client gets for a card that has gone depends on how far pcscd has got in noticing
// it, so a test must accept the whole group.
bool removal_class(LONG rv) {
  return rv == SCARD_E_UNKNOWN_READER || rv == SCARD_E_NO_SMARTCARD || rv == SCARD_E_READER_UNAVAILABLE ||
         rv == SCARD_W_REMOVED_CARD;
}

// Works on the card from two sides: ctl_ gives orders to the simulator, while ctx_ and card_ reach
// the same card as a PC/SC client. The simulator outlives the tests, so SetUp puts its state back
// to known values.
class PcscCardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* control = std::getenv("TORVIK_CARD_SIM_CONTROL");
    // An empty variable counts as unset. The skip leaves SetUp before ctl_ is connected, but
    // TearDown still runs and has to allow for that.
    if (control == nullptr || *control == '\0') {
      GTEST_SKIP() << "TORVIK_CARD_SIM_CONTROL is not set: start the card bench with scripts/services";
    }
    const char* reader = std::getenv("TORVIK_PCSC_READER");
    reader_ = reader != nullptr && *reader != '\0' ? reader : "Virtual PCD 00 00";
    ASSERT_TRUE(ctl_.connect(control)) << "no simulator at " << control;
    // Sets what earlier tests may have changed, from PIN and tries to counters and forced answers.
    // The values are those the expected bytes rely on, such as counters 41, 6 and 47. "log clear"
    // comes last, so the settings are in place before the log starts afresh.
    for (const char* line :
         {"insert", "force clear", "delay clear", "set pin 2468", "set max-tries 3", "set tries 3",
          "set version 3.0.7", "set tin 123456789", "set uid TVKSIM01", "set cert generated", "set limit 0",
          "set sum 1000000", "set idlen 256", "set counters 41 6 47", "set last-answer none", "log clear"}) {
      ASSERT_EQ(ctl_.send(line).substr(0, 2), "ok") << line;
    }
    // Inserting takes effect on the PC/SC side with a delay, so the test waits for the card to be
    // present before it connects.
    ASSERT_EQ(ctl_.send("await present 10000"), "ok present");
    ASSERT_EQ(SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &ctx_), SCARD_S_SUCCESS);
    // Set only after the context was established, so that TearDown does not release one that never
    // existed.
    has_ctx_ = true;
    connect_card();
    // The card keeps its session across PC/SC clients: each test starts from a reset card.
    ASSERT_EQ(SCardReconnect(card_, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, SCARD_RESET_CARD,
                             &protocol_),
              SCARD_S_SUCCESS);
  }

  // Also runs after a skip or a failed SetUp, so each step checks what was really reached. The
  // card handle goes before the context it belongs to.
  void TearDown() override {
    if (card_ != 0) {
      SCardDisconnect(card_, SCARD_LEAVE_CARD);
    }
    if (has_ctx_) {
      SCardReleaseContext(ctx_);
    }
    // After a skip there is no connection to the simulator. Otherwise delays, forced answers and a
    // removed card are undone, so the next user of the bench finds a card that answers.
    if (!IsSkipped()) {
      ctl_.send("delay clear");
      ctl_.send("force clear");
      ctl_.send("insert");
    }
  }

  void connect_card() {
    LONG rv = SCARD_E_NO_SMARTCARD;
    // pcscd may need a moment to see the card, so connecting is tried up to 60 times with 50 ms
    // pauses, about 3 seconds plus the time of the calls.
    for (int i = 0; i < 60 && rv != SCARD_S_SUCCESS; ++i) {
      rv = SCardConnect(ctx_, reader_.c_str(), SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &card_,
                        &protocol_);
      if (rv != SCARD_S_SUCCESS) {
        std::this_thread::sleep_for(50ms);
      }
    }
    ASSERT_EQ(rv, SCARD_S_SUCCESS) << pcsc_stringify_error(rv);
  }

  // The answer as upper-case hexadecimal; `rv` gets the PC/SC code.
  std::string transmit(const std::string& hex, LONG* rv = nullptr) {
    const Bytes command = from_hex(hex).value();
    Bytes response(4096);
    DWORD len = static_cast<DWORD>(response.size());
    // The protocol header must match the protocol chosen on connecting, which SCardConnect and
    // SCardReconnect write to protocol_.
    const SCARD_IO_REQUEST* pci = protocol_ == SCARD_PROTOCOL_T1 ? SCARD_PCI_T1 : SCARD_PCI_T0;
    const LONG code = SCardTransmit(card_, pci, command.data(), static_cast<DWORD>(command.size()), nullptr,
                                    response.data(), &len);
    if (rv != nullptr) {
      *rv = code;
    }
    // A PC/SC error gives an empty string, which cannot be mistaken for an answer with a status
    // word. Tests that expect the error read it through `rv`.
    if (code != SCARD_S_SUCCESS) {
      return "";
    }
    // SCardTransmit has replaced the buffer size in len with the number of bytes received.
    response.resize(len);
    return to_hex(response);
  }

  // The reader's state once it has one of the `wanted` bits, or as it is when the time is up.
  DWORD wait_state(DWORD wanted, std::chrono::milliseconds timeout) {
    SCARD_READERSTATE st{};
    st.szReader = reader_.c_str();
    // UNAWARE makes the first call return at once with the present state, so a state that already
    // holds is not waited for.
    st.dwCurrentState = SCARD_STATE_UNAWARE;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      // Waits 200 ms at a time so that the deadline is looked at in between; the whole wait can
      // overrun it by about one such step.
      const LONG rv = SCardGetStatusChange(ctx_, 200, &st, 1);
      if ((rv == SCARD_S_SUCCESS && (st.dwEventState & wanted) != 0) || std::chrono::steady_clock::now() >= deadline) {
        return st.dwEventState & 0xFFFF;  // the upper half is an event counter
      }
      if (rv == SCARD_S_SUCCESS) {
        // Hands the reported state back as the known one, so the next call blocks until something
        // changes. Without it the loop would spin.
        st.dwCurrentState = st.dwEventState;
      }
    }
  }

  // A failed ASSERT_ leaves only this helper, not the test that called it.
  void unlock() {
    ASSERT_EQ(transmit(kSelect), "9000");
    ASSERT_EQ(transmit(kVerify2468), "9000");
  }

  testing::ControlClient ctl_;
  std::string reader_;
  SCARDCONTEXT ctx_ = 0;
  bool has_ctx_ = false;
  // 0 means no handle. A test that disconnects by itself must set it back to 0, or TearDown would
  // disconnect the old handle again.
  SCARDHANDLE card_ = 0;
  DWORD protocol_ = 0;
};

TEST_F(PcscCardTest, PcscdConnectsWithT1AndSeesTheSimulatorsAtr) {
  char name[256];
  DWORD name_len = sizeof name;
  DWORD state = 0;
  DWORD protocol = 0;
  BYTE atr[64];
  DWORD atr_len = sizeof atr;
  ASSERT_EQ(SCardStatus(card_, name, &name_len, &state, &protocol, atr, &atr_len), SCARD_S_SUCCESS);
  EXPECT_EQ(protocol, static_cast<DWORD>(SCARD_PROTOCOL_T1));
  // 3B, T0 88 (TD1, 8 historical bytes), TD1 01 (T=1), "TORVIKSE", TCK 82.
  EXPECT_EQ(to_hex(ByteView(atr, atr_len)), "3B8801544F5256494B534582");
}

TEST_F(PcscCardTest, SelectThenVerifyPinRightAndWrongWithTriesFalling) {
  EXPECT_EQ(transmit(kTriesLeft), "6986");                                        // nothing selected
  EXPECT_EQ(transmit("00A4040010A000000748464A492D546178436F726600"), "6A82");  // another AID
  ASSERT_EQ(transmit(kSelect), "9000");
  EXPECT_EQ(transmit(kTriesLeft), "039000");
  EXPECT_EQ(transmit("881100000431313131"), "63C2");  // "1111"
  EXPECT_EQ(transmit(kTriesLeft), "029000");
  EXPECT_EQ(transmit("881100000439393939"), "63C1");  // "9999"
  EXPECT_EQ(transmit(kTriesLeft), "019000");
  EXPECT_EQ(transmit(kVerify2468), "9000");
  EXPECT_EQ(transmit(kTriesLeft), "039000");

  const std::string log = ctl_.send("log");
  // The surrounding spaces make the match cover a whole log entry: masked request and its answer,
  // with nothing attached.
  EXPECT_NE(log.find(" 8811000004********>63C2 "), std::string::npos) << log;
  EXPECT_NE(log.find(" 8811000004********>9000 "), std::string::npos) << log;
  // The digits as sent must not occur anywhere in the log, not just be absent from the two entries
  // above.
  for (const char* pin_hex : {"31313131", "39393939", "32343638"}) {
    EXPECT_EQ(log.find(pin_hex), std::string::npos) << pin_hex;
  }
}

TEST_F(PcscCardTest, ThreeWrongPinsLockTheCard) {
  ASSERT_EQ(transmit(kSelect), "9000");
  EXPECT_EQ(transmit("881100000431313131"), "63C2");
  EXPECT_EQ(transmit("881100000431313131"), "63C1");
  EXPECT_EQ(transmit("881100000431313131"), "63C0");
  EXPECT_EQ(transmit(kVerify2468), "6983");
  EXPECT_EQ(transmit(kTriesLeft), "009000");
  // The spaces keep "tries=0" from matching inside a longer field name or number.
  EXPECT_NE(ctl_.send("status").find(" tries=0 "), std::string::npos);
}

TEST_F(PcscCardTest, SignInvoiceAnswerHasTheRecordLayoutAndRealCounters) {
  EXPECT_EQ(transmit(kSelect), "9000");
  // Refused before anything is counted: the sale below still gets counter 42, the first after 41.
  EXPECT_EQ(transmit(sign_request("0000")), "6982");  // PIN not verified yet
  ASSERT_EQ(transmit(kVerify2468), "9000");

  const std::string sale = transmit(sign_request("0000"));
  ASSERT_EQ(sale.size(), (577u + 2u) * 2u);
  const std::string uid_field = "000000000000000000000000" "54564B53494D3031";  // "TVKSIM01" right-aligned
  EXPECT_EQ(sale.substr(0, 65 * 2), "0000018BCFE56800"             // SDC time, as requested
                                    + uid_field + uid_field +       // requested by, signed by
                                    "00" "00"                       // normal sale
                                    "0000000001E208"                // 12.34
                                    "0000002A"                      // sale counter 41 + 1
                                    "00000030");                    // total counter 47 + 1
  EXPECT_EQ(sale.substr(577 * 2), "9000");
  EXPECT_EQ(transmit("8814040000"), "00000000112448" "00000000000000" "9000");  // sum 1000000 + 123400

  const std::string refund = transmit(sign_request("0001"));
  ASSERT_EQ(refund.size(), (577u + 2u) * 2u);
  EXPECT_EQ(refund.substr(48 * 2, 17 * 2), "00" "01" "0000000001E208"
                                           "00000007"     // refund counter 6 + 1
                                           "00000031");   // total counter 49
  EXPECT_EQ(transmit("8815010200"), refund);
  EXPECT_EQ(transmit("8814040000"), "00000000130650" "00000000000000" "9000");  // + 123400 again

  // The signature is RSA-2048 over the record before it, by the key of the exported certificate.
  const Bytes record = from_hex(refund.substr(0, 577 * 2)).value();
  const std::string cert_hex = transmit("88040400000000");
  ASSERT_GT(cert_hex.size(), 4u);
  // The last four digits are the status word and not part of the DER certificate.
  const Bytes cert_der = from_hex(cert_hex.substr(0, cert_hex.size() - 4)).value();
  const unsigned char* p = cert_der.data();
  // d2i_X509 moves the pointer it is given, so it gets a copy and cert_der keeps its own start.
  X509* cert = d2i_X509(nullptr, &p, static_cast<long>(cert_der.size()));
  ASSERT_NE(cert, nullptr);
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  ASSERT_EQ(EVP_DigestVerifyInit(md, nullptr, EVP_sha256(), nullptr, X509_get0_pubkey(cert)), 1);
  // The record is 65 bytes of fields, 256 of internal data and 256 of signature. The signature
  // starts at 65 + 256 = 321 and covers those first 321 bytes, so the encrypted internal data is
  // signed too.
  EXPECT_EQ(EVP_DigestVerify(md, record.data() + 321, 256, record.data(), 321), 1);
  EVP_MD_CTX_free(md);
  X509_free(cert);

  // The internal data opens with TaxCore's private key and starts with the invoice's time.
  const std::string key_line = ctl_.send("get taxcore-key");
  ASSERT_EQ(key_line.substr(0, 3), "ok ");
  const Bytes key_der = from_hex(key_line.substr(3)).value();
  const unsigned char* k = key_der.data();
  EVP_PKEY* key = d2i_AutoPrivateKey(nullptr, &k, static_cast<long>(key_der.size()));
  ASSERT_NE(key, nullptr);
  EVP_PKEY_CTX* dec = EVP_PKEY_CTX_new(key, nullptr);
  Bytes plain(256);
  // Goes in as the size of the buffer and comes back as the length of the plaintext, which is
  // shorter than 256 because of the PKCS #1 padding; resize() then cuts off the rest.
  std::size_t plain_len = plain.size();
  ASSERT_EQ(EVP_PKEY_decrypt_init(dec), 1);
  ASSERT_EQ(EVP_PKEY_CTX_set_rsa_padding(dec, RSA_PKCS1_PADDING), 1);
  // The internal data follows the 65 bytes of fields and is a single RSA-2048 block of 256 bytes.
  ASSERT_EQ(EVP_PKEY_decrypt(dec, plain.data(), &plain_len, record.data() + 65, 256), 1);
  EVP_PKEY_CTX_free(dec);
  EVP_PKEY_free(key);
  plain.resize(plain_len);
  EXPECT_EQ(to_hex(ByteView(plain).first(8)), "0000018BCFE56800");
}

TEST_F(PcscCardTest, InternalDataOf512BytesMakesAn833ByteAnswer) {
  // Must come before signing, as the length shapes the record: 65 + 512 + 256 = 833. SetUp sets it
  // back to 256 for the next test.
  ASSERT_EQ(ctl_.send("set idlen 512"), "ok idlen set");
  unlock();
  const std::string answer = transmit(sign_request("0000"));
  EXPECT_EQ(answer.size(), (833u + 2u) * 2u);
  EXPECT_EQ(answer.substr(833 * 2), "9000");
}

TEST_F(PcscCardTest, RemoveAndInsertThroughTheControlChannelAreSeenByPcscd) {
  unlock();
  ASSERT_EQ(ctl_.send("remove"), "ok removed");
  // wait_state() also returns when its time is up, so the bit has to be tested again here.
  EXPECT_NE(wait_state(SCARD_STATE_EMPTY, 5000ms) & SCARD_STATE_EMPTY, 0u);
  LONG rv = SCARD_S_SUCCESS;
  EXPECT_EQ(transmit(kTriesLeft, &rv), "");
  EXPECT_TRUE(removal_class(rv)) << std::hex << rv << " " << pcsc_stringify_error(rv);

  ASSERT_EQ(ctl_.send("insert"), "ok inserted");
  EXPECT_NE(wait_state(SCARD_STATE_PRESENT, 5000ms) & SCARD_STATE_PRESENT, 0u);
  // The old handle belongs to the removed card and does not come back with the new one. It is
  // cleared before connecting, so TearDown has nothing stale to disconnect if connecting fails.
  SCardDisconnect(card_, SCARD_LEAVE_CARD);
  card_ = 0;
  connect_card();
  EXPECT_EQ(transmit(sign_request("0000")), "6986");  // a new card session: select and PIN again
  unlock();
}

TEST_F(PcscCardTest, ResetReachesOtherHandlesAsResetCard) {
  unlock();
  ASSERT_EQ(ctl_.send("reset"), "ok reset");
  LONG rv = SCARD_S_SUCCESS;
  // The first call after the reset is refused by PC/SC itself, which is why there is no status
  // word to compare.
  EXPECT_EQ(transmit(kTriesLeft, &rv), "");
  EXPECT_EQ(rv, SCARD_W_RESET_CARD) << pcsc_stringify_error(rv);
  // SCARD_LEAVE_CARD accepts the reset without causing another, so the 6986 that follows comes
  // from the reset ordered through the control channel.
  ASSERT_EQ(SCardReconnect(card_, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, SCARD_LEAVE_CARD,
                           &protocol_),
            SCARD_S_SUCCESS);
  EXPECT_EQ(transmit(kTriesLeft), "6986");  // the reset ended the session
}

TEST_F(PcscCardTest, TheLongestRequestAndAnswerPassThroughPcscd) {
  // 255 categories: data 58 + 255 x 8 = 2098 bytes (Lc 00 08 32), the longest Sign Invoice there is.
  std::string entries;
  // The ids must rise strictly and take one byte, so 1 to 255 is the fullest list possible.
  for (int id = 1; id <= 255; ++id) {
    const Bytes b{static_cast<std::uint8_t>(id)};
    entries += to_hex(b) + "00000000000001";
  }
  const std::string request = std::string("88130400000832"
                                          "0000018BCFE56800"
                                          "0000000000000000000000313233343536373839"
                                          "0000000000000000000000000000000000000000"
                                          "0000" "0000000001E208" "FF") + entries;
  // 4 bytes of header, 3 of Lc and 2098 of data make 2105 bytes.
  ASSERT_EQ(request.size(), (7u + 2098u) * 2u);
  unlock();
  const std::string answer = transmit(request);
  // The answer stays at 577 bytes plus status word however many categories the request carries.
  EXPECT_EQ(answer.size(), (577u + 2u) * 2u);
  EXPECT_EQ(answer.substr(577 * 2), "9000");

  // An answer of 2048 bytes (a certificate of 2046 and the status word) fits the program's buffer.
  ASSERT_EQ(ctl_.send("force 04 " + std::string(2046 * 2, 'A') + "9000"), "ok forced for INS 04");
  EXPECT_EQ(transmit("88040400000000").size(), 2048u * 2u);
}

TEST_F(PcscCardTest, ForcedAnswersAndDelaysReachThePcscClient) {
  ASSERT_EQ(transmit(kSelect), "9000");
  ASSERT_EQ(ctl_.send("force 16 6A82"), "ok forced for INS 16");
  // A forced answer serves once: the first read gets 6A82, the second the card's real count of 3.
  EXPECT_EQ(transmit(kTriesLeft), "6A82");
  EXPECT_EQ(transmit(kTriesLeft), "039000");
  ASSERT_EQ(ctl_.send("force 00000000000F4240000000000000"), "ok forced");  // 14 bytes, no status word
  // The 14 bytes arrive exactly as forced; neither the card nor the PC/SC stack adds a status
  // word.
  EXPECT_EQ(transmit("8814040000"), "00000000000F4240000000000000");
  ASSERT_EQ(ctl_.send("delay 08 300"), "ok delay set");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(transmit("8808040000"), "000000030000000000000007" "9000");
  // Only a lower bound is checked, because transport and scheduling add time of their own.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
}

}  // namespace
}  // namespace cardsim
