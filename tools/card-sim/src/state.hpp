// What the simulated card remembers across power cycles and restarts, and its state file.
//
// The file is plain text, one "key value" line each, written to a temporary name and renamed. The
// PIN is kept only as a salted SHA-256 hash; keys and certificate are hexadecimal DER.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "bytes.hpp"
#include "crypto.hpp"

namespace cardsim {

inline constexpr std::uint8_t kMaxPinTries = 15;                 // 63Cx carries at most 15
inline constexpr std::uint64_t kAmountLimit = 1ULL << 56;        // 7-byte card amounts
inline constexpr const char* kFactoryPin = "1234";               // a fresh simulated card's PIN

enum class TransactionType : std::uint8_t { Sale = 0, Refund = 1 };

struct CardState {
  Bytes pin_salt;
  Bytes pin_hash;  // SHA-256(salt || PIN digits)
  std::uint8_t tries_left = 3;
  std::uint8_t max_tries = 3;
  std::uint64_t sum = 0;                 // ten-thousandths signed so far
  std::uint64_t limit = 100000000000ULL;  // ten-thousandths; 0 means no limit
  std::array<std::uint32_t, 3> version{3, 0, 7};
  crypto::Subject subject;
  std::uint32_t total_counter = 0;
  std::array<std::uint32_t, 2> type_counters{};  // indexed by TransactionType
  Bytes card_key;     // signs invoices and owns the certificate
  Bytes taxcore_key;  // TaxCore's key pair; the card gives out the public half
  Bytes certificate;  // DER
  bool custom_certificate = false;  // set from outside: not regenerated when the subject changes
  Bytes taxpayer_data;
  Bytes last_answer;  // the latest Sign Invoice record, without status word
  // ExportAuditData: these bytes when set from outside, else built from the counters at each export.
  Bytes audit_data;
  bool custom_audit_data = false;
  std::uint16_t internal_data_len = 256;
  // The audit request of the latest Start Audit, until a proof of audit for it is accepted.
  Bytes last_arp;
};

Bytes pin_hash(const Bytes& salt, std::string_view pin);

// The state of a fresh card: factory PIN, new keys and a certificate for the default subject.
tl::expected<CardState, std::string> factory_state();

// Nothing when the file does not exist; an error when it exists but cannot be read.
tl::expected<std::optional<CardState>, std::string> load_state(const std::string& path);

tl::expected<void, std::string> save_state(const std::string& path, const CardState& state);

}  // namespace cardsim
