// Instants and their RFC 3339 texts. One reader serves every time the program reads; the writers are
// the three forms the records use: the store's "+00:00" form, the "Z" form of status results, and the
// local time with its offset of a signed invoice's SDC time.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

namespace lpfr {

// Proleptic Gregorian calendar arithmetic on days since 1970-01-01.
struct CivilDate {
  std::int64_t year;
  unsigned month;
  unsigned day;
};
// Division rounding towards negative infinity.
[[nodiscard]] std::int64_t floor_div(std::int64_t a, std::int64_t b);
[[nodiscard]] std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d);
[[nodiscard]] CivilDate civil_from_days(std::int64_t days);

// A UTC instant. `nanos` reaches 1'000'000'000 or more only inside a leap second: second 60 of a minute
// is held as second 59 plus one second of nanos, so the member order is time order.
struct Timestamp {
  std::int64_t seconds = 0;  // since 1970-01-01T00:00:00Z, leap seconds not counted
  std::uint32_t nanos = 0;   // 0 .. 999'999'999, or up to 1'999'999'999 within a leap second

  // Floor division, so -1 ms is 1969-12-31T23:59:59.999Z.
  [[nodiscard]] static Timestamp from_unix_millis(std::int64_t millis);
  [[nodiscard]] static Timestamp from_sys(std::chrono::system_clock::time_point tp);
  // Sub-millisecond part dropped; a leap second's millis fall into the first second of the next minute.
  [[nodiscard]] std::int64_t unix_millis() const;

  friend auto operator<=>(const Timestamp&, const Timestamp&) = default;
};

struct TimeParseError {
  enum class Kind : std::uint8_t {
    OutOfRange,  // a field beyond its range (month 13, hour 24, offset hour 24)
    Impossible,  // each field in range, but no such date (February 30)
    NotEnough,   // too little to fix a date and time (never from parse_rfc3339)
    Invalid,     // a character that does not fit where it stands
    TooShort,    // the text ends early (no offset, cut in the middle of a field)
    TooLong,     // text after a complete value
    BadFormat,   // an unusable pattern (never from parse_rfc3339)
  };

  Kind kind = Kind::Invalid;

  // "input is out of range", "no possible date and time matching input",
  // "input is not enough for unique date and time", "input contains invalid characters",
  // "premature end of input", "trailing input", "bad or unsupported format string".
  [[nodiscard]] std::string display() const;
  [[nodiscard]] std::string debug() const;
  friend bool operator==(const TimeParseError&, const TimeParseError&) = default;
};

struct ZonedTimestamp {
  Timestamp utc;
  std::int32_t offset_seconds = 0;  // the text's offset east of UTC; "Z" and "-00:00" are 0
};

// RFC 3339 date-time: YYYY-MM-DD, "T", "t" or one blank, hh:mm:ss, an optional "." with one or more
// digits (the first nine kept), then "Z", "z" or +hh:mm / -hh:mm; the offset is required. Second 60 is
// accepted at the end of any minute. Fields are range-checked as they are read, so the first fault
// from the left is reported; the day of the month is checked against the month after the whole text.
[[nodiscard]] tl::expected<ZonedTimestamp, TimeParseError> parse_rfc3339_zoned(std::string_view text);
[[nodiscard]] tl::expected<Timestamp, TimeParseError> parse_rfc3339(std::string_view text);

// The writers below give the year as four digits; a year outside 0000-9999 gets a sign and at least
// four digits ("+10000", "-0001"). Second 60 is written for a leap second.

// Store form: UTC, "+00:00", fraction of 0, 3, 6 or 9 digits, as few as show the instant exactly.
// Text order of these stamps is time order.
[[nodiscard]] std::string format_store_utc(Timestamp t);

// The "Z" form, with the same fraction rule: 2024-05-01T10:15:30.500Z, 2024-05-01T10:15:30Z.
[[nodiscard]] std::string format_utc_z(Timestamp t);

// Local wall-clock time at `offset_seconds` east of UTC with the offset as +hh:mm / -hh:mm (zero is
// "+00:00"), and ".mmm" only when the millisecond part is not zero (finer digits dropped). An offset
// that is not a whole number of minutes is cut to whole minutes toward zero for both the wall-clock
// time and the text, so the text still names the same instant.
[[nodiscard]] std::string format_local_with_offset(Timestamp t, std::int32_t offset_seconds);
// The same at the machine's own UTC offset for that instant (0 when the zone cannot tell it).
[[nodiscard]] std::string format_local_with_offset(Timestamp t);

// The machine's UTC offset in seconds at the given instant, or none when the C library cannot say.
[[nodiscard]] std::optional<std::int32_t> machine_utc_offset(std::int64_t unix_seconds);

}  // namespace lpfr
