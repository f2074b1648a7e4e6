// The simulated TaxCore secure element: its command table, its session and its persistent state.
//
// Thread-safe: the vpcd link answers APDUs while the control channel changes settings. Every change of
// persistent state is written through `Persist` before the answer that reveals it goes out.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "apdu.hpp"
#include "bytes.hpp"
#include "state.hpp"

namespace cardsim {

inline constexpr std::uint8_t kClaIso = 0x00;
inline constexpr std::uint8_t kClaTaxCore = 0x88;

// A0 00 00 07 48 46 4A 49 2D 54 61 78 43 6F 72 65: RID A000000748, then "FJI-TaxCore".
inline constexpr std::uint8_t kAppletAid[16] = {0xA0, 0x00, 0x00, 0x07, 0x48, 0x46, 0x4A, 0x49,
                                                0x2D, 0x54, 0x61, 0x78, 0x43, 0x6F, 0x72, 0x65};

enum class PowerEvent { Off, On, Reset };

class Card {
 public:
  using Persist = std::function<tl::expected<void, std::string>(const CardState&)>;
  using Status = tl::expected<void, std::string>;

  Card(CardState state, Persist persist);

  // T=1 only, historical bytes "TORVIKSE".
  static Bytes atr();

  // One C-APDU in, its R-APDU out.
  Bytes transmit(ByteView command);
  void power(PowerEvent event);
  // How long the answer to this command is held back (control `delay`).
  std::chrono::milliseconds delay_for(ByteView command) const;

  // Settings of the control channel; each persisted state change is saved before it returns.
  Status set_pin(std::string_view pin);
  Status set_tries(std::uint64_t tries);
  Status set_max_tries(std::uint64_t tries);
  Status set_sum(std::uint64_t sum);
  Status set_limit(std::uint64_t limit);
  Status set_version(std::uint32_t major, std::uint32_t minor, std::uint32_t patch);
  Status set_certificate(Bytes certificate, std::optional<Bytes> key);
  Status use_generated_certificate();
  Status set_subject(std::string_view field, std::string_view value);
  Status set_counters(std::uint32_t sale, std::uint32_t refund, std::uint32_t total);
  Status set_internal_data_len(std::uint16_t len);
  Status set_taxpayer_data(Bytes data);
  Status set_last_answer(Bytes record);
  // These bytes from now on, or (nothing) the data built from the counters again.
  Status set_audit_data(std::optional<Bytes> data);
  // Off: the CRC form of ExportAuditData is refused with 6A86, as by a card without it.
  void set_audit_crc(bool enabled);
  // The secret of the test proof-of-audit scheme (poa.hpp).
  void set_poa_secret(std::string secret);
  void force(std::optional<std::uint8_t> ins, Bytes response);
  void clear_forced();
  void set_delay(std::optional<std::uint8_t> ins, std::chrono::milliseconds delay);
  void clear_delays();
  void clear_log();
  void end_session();  // the card lost power without vpcd telling it (removal)

  std::string log_text() const;     // one line; PIN bytes masked
  std::string status_text() const;  // key=value pairs, one line
  tl::expected<std::string, std::string> get(std::string_view what) const;  // hexadecimal

 private:
  enum class Shape { NoData, Data, DataNoLe, ExtendedDataNoLe };
  enum class Access { Open, Selected, PinVerified };
  struct Command {
    std::uint8_t cla;
    std::uint8_t ins;
    std::uint8_t p1;
    std::uint8_t p2;
    std::string_view name;
    Shape shape;
    Access access;
    Bytes (Card::*run)(const Apdu&);
  };
  struct Forced {
    std::optional<std::uint8_t> ins;
    Bytes response;
  };

  static const std::vector<Command>& commands();
  Bytes dispatch(ByteView command);
  Status commit(CardState next);  // persist, then adopt
  Status regenerate_certificate(CardState& next) const;
  void add_log(std::string text);

  Bytes select(const Apdu& a);
  Bytes verify_pin(const Apdu& a);
  Bytes get_version(const Apdu& a);
  Bytes amount_status(const Apdu& a);
  Bytes pin_tries_left(const Apdu& a);
  Bytes export_certificate(const Apdu& a);
  Bytes taxcore_public_key(const Apdu& a);
  Bytes export_taxpayer_data(const Apdu& a);
  Bytes sign_invoice(const Apdu& a);
  Bytes last_signed_invoice(const Apdu& a);
  Bytes export_audit_data(const Apdu& a);
  Bytes export_audit_data_crc(const Apdu& a);
  Bytes audit_data() const;
  Bytes start_audit(const Apdu& a);
  Bytes start_audit_crc(const Apdu& a);
  Bytes begin_audit(bool with_crc);
  Bytes end_audit(const Apdu& a);
  Bytes end_audit_crc(const Apdu& a);
  Bytes finish_audit(const Apdu& a, bool with_crc);
  Bytes directive(const Apdu& a);
  Bytes directive_crc(const Apdu& a);

  mutable std::mutex mu_;
  CardState state_;
  Persist persist_;
  // Session: cleared by power off, reset and re-selection.
  bool powered_ = false;
  bool selected_ = false;
  bool pin_verified_ = false;
  bool audit_crc_ = true;  // not persisted: a fresh start offers both forms
  std::string poa_secret_;
  std::uint64_t directives_ = 0;  // directives accepted since the start
  std::deque<Forced> forced_;
  std::map<int, std::chrono::milliseconds> delays_;  // key -1: every instruction
  std::deque<std::string> log_;  // "CAPDU>RAPDU" or a power event, PIN bytes masked
};

}  // namespace cardsim
