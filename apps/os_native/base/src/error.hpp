// LpfrError: the one failure type of the fiscal processor. A component's failure is wrapped unchanged;
// a failure the processor finds itself is one of three message variants. The display text is the only
// form in which a failure leaves the processor (command errors, POS answers, log lines).
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <tl/expected.hpp>
#include <utility>
#include <variant>

#include "json/error.hpp"
#include "codec/base64.hpp"
#include "codec/hex.hpp"
#include "codec/parse_int.hpp"
#include "codec/time_text.hpp"

namespace lpfr {

// An operating-system input/output failure. `context` says what was being done (for the debug form);
// the display text is the system's own text for `code`, or `context` alone when there is no code.
struct IoFailure {
  std::error_code code;
  std::string context;

  [[nodiscard]] std::string display() const;
  [[nodiscard]] std::string debug() const;
  friend bool operator==(const IoFailure&, const IoFailure&) = default;
};

// The system's text for `code`, the same on every platform: on Windows the socket and system codes
// (and the C library's socket errno values, which it has no text for) read as on Linux, so a time-out
// is "Connection timed out" on both.
[[nodiscard]] std::string error_code_text(const std::error_code& code);

// Failures reported by the application framework, the HTTP client, the SQL layer and the store
// migrations: the component's message, and the text of the failure beneath it when it names one.
struct RuntimeFailure {
  std::string message;
  std::optional<std::string> cause;
  friend bool operator==(const RuntimeFailure&, const RuntimeFailure&) = default;
};

struct HttpFailure {
  std::string message;
  std::optional<std::string> cause;
  friend bool operator==(const HttpFailure&, const HttpFailure&) = default;
};

struct SqlFailure {
  int code = 0;  // the SQL engine's result code
  std::string message;
  std::optional<std::string> cause;
  friend bool operator==(const SqlFailure&, const SqlFailure&) = default;
};

struct MigrateFailure {
  std::string message;
  std::optional<std::string> cause;
  friend bool operator==(const MigrateFailure&, const MigrateFailure&) = default;
};

// A PC/SC (WinSCard) return code; the display text is the code's documented description.
struct PcscFailure {
  std::uint32_t code = 0;

  [[nodiscard]] std::string display() const;
  [[nodiscard]] std::string debug() const;
  friend bool operator==(const PcscFailure&, const PcscFailure&) = default;
};

// The description of a PC/SC return code without the final full stop, and its symbolic name; none
// for a code outside the table.
[[nodiscard]] std::optional<std::string_view> pcsc_code_text(std::uint32_t code);
[[nodiscard]] std::optional<std::string_view> pcsc_code_name(std::uint32_t code);

class [[nodiscard]] LpfrError {
 public:
  // The variant's index is part of the contract (0 to 13).
  enum class Kind : std::uint8_t {
    Io,
    Runtime,
    Pcsc,
    Json,
    FromHex,
    ParseInt,
    Http,
    Sql,
    Migrate,
    SmartcardError,
    CertParse,
    TimeParse,
    Base64Decode,
    DatabaseError,
  };

  // Component failures convert implicitly, so a failure can be handed upwards unchanged.
  LpfrError(IoFailure f) : v_(std::move(f)) {}
  LpfrError(RuntimeFailure f) : v_(std::move(f)) {}
  LpfrError(PcscFailure f) : v_(f) {}
  LpfrError(json::Error f) : v_(std::move(f)) {}
  LpfrError(FromHexError f) : v_(std::move(f)) {}
  LpfrError(ParseIntError f) : v_(f) {}
  LpfrError(HttpFailure f) : v_(std::move(f)) {}
  LpfrError(SqlFailure f) : v_(std::move(f)) {}
  LpfrError(MigrateFailure f) : v_(std::move(f)) {}
  LpfrError(TimeParseError f) : v_(f) {}
  LpfrError(Base64Error f) : v_(f) {}

  [[nodiscard]] static LpfrError smartcard(std::string message);
  [[nodiscard]] static LpfrError cert_parse(std::string message);
  [[nodiscard]] static LpfrError database(std::string message);

  [[nodiscard]] Kind kind() const { return static_cast<Kind>(v_.index()); }

  // A wrapped failure's own text with nothing added; a message variant's prefix and message.
  [[nodiscard]] std::string display() const;
  // What the wrapped failure names as its cause (the wrapper itself is skipped); none for message
  // variants and for failures without one.
  [[nodiscard]] std::optional<std::string> cause() const;
  // Variant name and the payload's debug form, e.g. SmartcardError("No card connected").
  [[nodiscard]] std::string debug() const;
  // The serialised form: one JSON string holding the display text, never an object.
  [[nodiscard]] std::string to_json() const;

  // The wrapped failure of type T, or null when this error holds something else.
  template <class T>
  [[nodiscard]] const T* get_if() const {
    return std::get_if<T>(&v_);
  }
  // The message of SmartcardError, CertParse and DatabaseError; null for the wrapped variants.
  [[nodiscard]] const std::string* message() const;

  friend bool operator==(const LpfrError&, const LpfrError&) = default;

 private:
  template <Kind K>
  struct Text {
    std::string message;
    friend bool operator==(const Text&, const Text&) = default;
  };
  using SmartcardText = Text<Kind::SmartcardError>;
  using CertParseText = Text<Kind::CertParse>;
  using DatabaseText = Text<Kind::DatabaseError>;

  template <Kind K>
  explicit LpfrError(Text<K> t) : v_(std::move(t)) {}

  // Alternatives in the order of Kind, so that index() is the kind.
  std::variant<IoFailure, RuntimeFailure, PcscFailure, json::Error, FromHexError, ParseIntError, HttpFailure,
               SqlFailure, MigrateFailure, SmartcardText, CertParseText, TimeParseError, Base64Error, DatabaseText>
      v_;
};

[[nodiscard]] std::string_view kind_name(LpfrError::Kind kind);

template <class T>
using Result = tl::expected<T, LpfrError>;

}  // namespace lpfr

template <>
struct fmt::formatter<lpfr::LpfrError> : fmt::formatter<std::string_view> {
  template <class FormatContext>
  auto format(const lpfr::LpfrError& e, FormatContext& ctx) const {
    return fmt::formatter<std::string_view>::format(e.display(), ctx);
  }
};
