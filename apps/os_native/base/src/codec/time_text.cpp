/*
 * Converts between RFC 3339 text, calendar fields and timestamps held as Unix seconds plus
 * nanoseconds. Parsing runs a left-to-right reader over the text, turns the date into a day number
 * and subtracts the zone offset. Formatting goes the other way: it shifts the seconds if a local
 * time is wanted, splits them into fields and appends fraction and zone. A leap second travels
 * through both directions as second 59 with a nanosecond count of at least 1,000,000,000. Division
 * rounds down throughout, so instants before 1970 work like later ones.
 */
#include "codec/time_text.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <ctime>

namespace lpfr {

// Quotient rounded down, where plain division rounds toward zero: floor_div(-1, 1000) is -1, not
// 0. `b` must not be zero.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Days since 1970-01-01 of a proleptic Gregorian date (the era-based method: 400-year cycles of
// 146097 days, years counted from March so the leap day ends the year).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // January and February belong to the March-based year that began in the previous calendar year.
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = floor_div(y, 400);
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // Five months from March on have 153 days, so (153 * n + 2) / 5 gives the days before month n: 0
  // for March, 31 for April, 337 for February.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719,468 is the day number of 1970-01-01 counted from 0000-03-01; that date gives 4 * 146,097 +
  // 135,080 - 719,468 = 0.
  return era * 146'097 + static_cast<std::int64_t>(doe) - 719'468;
}

// Inverse of days_from_civil: the same shift, then era, year of era, day of year and month are
// peeled off in turn.
CivilDate civil_from_days(std::int64_t z) {
  z += 719'468;
  const std::int64_t era = floor_div(z, 146'097);
  const auto doe = static_cast<unsigned>(z - era * 146'097);
  // Takes the leap days out before dividing by 365. Day 1460, the leap day ending the fourth year,
  // gives 1459 / 365 = 3; without the correction it would land in year 4.
  const unsigned yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Month counted from March: 0 is March, 11 is February.
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0);
  return {y, m, d};
}

namespace {

constexpr std::int64_t kSecondsPerDay = 86'400;
constexpr std::uint32_t kNanosPerSecond = 1'000'000'000;

bool is_leap_year(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// `m` must be 1 to 12, since it indexes the table unchecked.
unsigned days_in_month(std::int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap_year(y) ? 29 : kDays[m - 1];
}

using Kind = TimeParseError::Kind;

// Reads left to right and keeps the first failure; once failed, every later read is a no-op, so the
// fault reported is the leftmost one.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  [[nodiscard]] bool failed() const { return failed_; }
  [[nodiscard]] Kind error() const { return error_; }

  // Exactly `n` ASCII digits as a number.
  unsigned digits(int n) {
    // After a failure the value returned is partial or 0, so callers must consult failed() before
    // using it.
    unsigned v = 0;
    for (int i = 0; i < n && !failed_; ++i) {
      const int d = digit();
      if (d < 0) {
        fail(at_end() ? Kind::TooShort : Kind::Invalid);
      } else {
        v = v * 10 + static_cast<unsigned>(d);
        ++pos_;
      }
    }
    return v;
  }

  unsigned field(int n, unsigned lo, unsigned hi) {
    const unsigned v = digits(n);
    // The range is judged once all digits are read: month "13" is OutOfRange, while "1x" is
    // Invalid.
    if (!failed_ && (v < lo || v > hi)) {
      fail(Kind::OutOfRange);
    }
    return v;
  }

  // One of `accepted`; returns it, or '\0' after recording the failure.
  char one_of(std::string_view accepted) {
    if (failed_) {
      return '\0';
    }
    if (at_end()) {
      fail(Kind::TooShort);
      return '\0';
    }
    const char c = text_[pos_];
    if (accepted.find(c) == std::string_view::npos) {
      fail(Kind::Invalid);
      return '\0';
    }
    ++pos_;
    return c;
  }

  // Consumes `c` when it comes next; no failure otherwise.
  bool take(char c) {
    if (failed_ || at_end() || text_[pos_] != c) {
      return false;
    }
    ++pos_;
    return true;
  }

  // The value of the next character as a digit, or -1 (also at the end).
  [[nodiscard]] int digit() const {
    // Looks without consuming and ignores the failure flag.
    if (at_end() || text_[pos_] < '0' || text_[pos_] > '9') {
      return -1;
    }
    return text_[pos_] - '0';
  }
  // Has no bounds check; call it only after digit() has returned a value of 0 or more.
  void skip() { ++pos_; }

  void expect_end() {
    if (!failed_ && !at_end()) {
      fail(Kind::TooLong);
    }
  }

  void fail(Kind k) {
    // Later failures must not replace the first one.
    if (!failed_) {
      failed_ = true;
      error_ = k;
    }
  }

 private:
  [[nodiscard]] bool at_end() const { return pos_ >= text_.size(); }

  std::string_view text_;
  std::size_t pos_ = 0;
  // A plain flag and kind rather than std::optional: g++ -O2 sees the optional's payload as maybe unset.
  bool failed_ = false;
  // Meaningful only while failed_ is set.
  Kind error_{};
};

tl::expected<ZonedTimestamp, Kind> parse(std::string_view text) {
  // The reads below need no check after each one, because the reader ignores them once it has
  // failed; the outcome is tested once, before any field is used.
  Reader in(text);
  const unsigned year = in.digits(4);
  in.one_of("-");
  const unsigned month = in.field(2, 1, 12);
  in.one_of("-");
  const unsigned day = in.field(2, 1, 31);
  in.one_of("Tt ");
  const unsigned hour = in.field(2, 0, 23);
  in.one_of(":");
  const unsigned minute = in.field(2, 0, 59);
  in.one_of(":");
  // 60 is accepted in any minute, as a leap second.
  const unsigned second = in.field(2, 0, 60);

  std::uint32_t nanos = 0;
  if (in.take('.')) {
    // At least one digit must follow the point. ".25" gives 200,000,000 here and 50,000,000 in the
    // loop; scale reaches 0 after the ninth digit.
    nanos = in.digits(1) * 100'000'000U;
    // Digits after the ninth are read and dropped.
    for (std::uint32_t scale = 10'000'000U; in.digit() >= 0; scale /= 10) {
      nanos += static_cast<std::uint32_t>(in.digit()) * scale;
      in.skip();
    }
  }

  std::int32_t offset = 0;
  const char zone = in.one_of("Zz+-");
  if (zone == '+' || zone == '-') {
    const unsigned oh = in.field(2, 0, 23);
    in.one_of(":");
    const unsigned om = in.field(2, 0, 59);
    // "-05:30" gives -(5 * 3600 + 30 * 60) = -19800.
    offset = static_cast<std::int32_t>(oh * 3600 + om * 60) * (zone == '-' ? -1 : 1);
  }
  in.expect_end();
  // The day can be checked against its month only when both are known to be valid. 2023-02-29
  // passes the range 1 to 31 and fails here, but only if the rest of the text has no fault.
  if (!in.failed() && day > days_in_month(year, month)) {
    in.fail(Kind::Impossible);
  }
  if (in.failed()) {
    return tl::unexpected(in.error());
  }

  const bool leap = second == 60;
  // A leap second is stored as second 59 with a full extra second in nanos: "23:59:60.5" keeps 59
  // and gets 1,500,000,000.
  const std::int64_t local =
      days_from_civil(year, month, day) * kSecondsPerDay + hour * 3600 + minute * 60 + (leap ? 59 : second);
  ZonedTimestamp z;
  // Local time is ahead of UTC by the offset: 12:00 at +02:00 is 10:00 UTC.
  z.utc.seconds = local - offset;
  z.utc.nanos = nanos + (leap ? kNanosPerSecond : 0);
  z.offset_seconds = offset;
  return z;
}

// The wall-clock fields of `seconds` (already shifted to the wanted zone) and the sub-second part.
struct Fields {
  CivilDate date;
  unsigned hour;
  unsigned minute;
  unsigned second;     // 60 within a leap second
  std::uint32_t frac;  // nanoseconds within the second
};

Fields split(std::int64_t seconds, std::uint32_t nanos) {
  if (nanos >= kNanosPerSecond) {
    // Only the last second of a minute can be followed by second 60; elsewhere the extra second
    // is an ordinary one.
    if (floor_div(seconds, 60) * 60 + 59 != seconds) {
      seconds += nanos / kNanosPerSecond;
      nanos %= kNanosPerSecond;
    }
  }
  // Rounding down keeps the second of the day non-negative: -1 gives day -1 and 86,399, which is
  // 1969-12-31 23:59:59.
  const std::int64_t days = floor_div(seconds, kSecondsPerDay);
  const auto sod = static_cast<unsigned>(seconds - days * kSecondsPerDay);
  Fields f{civil_from_days(days), sod / 3600, sod / 60 % 60, sod % 60, nanos};
  // Still this large only after second 59, so the extra second is shown as 60.
  if (nanos >= kNanosPerSecond) {
    f.second = 60;
    f.frac = nanos - kNanosPerSecond;
  }
  return f;
}

void append_year(std::string& out, std::int64_t year) {
  // Four digits is the plain form; years beyond it carry a sign, so 10000 is written "+10000" and
  // -1 is written "-0001".
  if (year >= 0 && year <= 9999) {
    fmt::format_to(std::back_inserter(out), "{:04}", year);
  } else if (year > 9999) {
    fmt::format_to(std::back_inserter(out), "+{}", year);
  } else {
    // The magnitude of a year of at least -(2^63) fits an unsigned 64-bit number.
    const std::uint64_t magnitude = ~static_cast<std::uint64_t>(year) + 1;
    fmt::format_to(std::back_inserter(out), "-{:04}", magnitude);
  }
}

std::string date_time(const Fields& f) {
  std::string out;
  out.reserve(40);
  append_year(out, f.date.year);
  fmt::format_to(std::back_inserter(out), "-{:02}-{:02}T{:02}:{:02}:{:02}", f.date.month, f.date.day, f.hour, f.minute,
                 f.second);
  return out;
}

// 0, 3, 6 or 9 digits: as few as show the value exactly.
void append_exact_fraction(std::string& out, std::uint32_t frac) {
  if (frac == 0) {
    return;
  }
  // 500,000,000 gives ".500", 1,500,000 gives ".001500" and 1 gives ".000000001".
  if (frac % 1'000'000 == 0) {
    fmt::format_to(std::back_inserter(out), ".{:03}", frac / 1'000'000);
  } else if (frac % 1'000 == 0) {
    fmt::format_to(std::back_inserter(out), ".{:06}", frac / 1'000);
  } else {
    fmt::format_to(std::back_inserter(out), ".{:09}", frac);
  }
}

// No shift is applied, so `suffix` must be a spelling of offset zero.
std::string utc_with_suffix(Timestamp t, std::string_view suffix) {
  const Fields f = split(t.seconds, t.nanos);
  std::string out = date_time(f);
  append_exact_fraction(out, f.frac);
  out += suffix;
  return out;
}

}  // namespace

Timestamp Timestamp::from_unix_millis(std::int64_t millis) {
  // Rounding down keeps nanos non-negative: -1 ms becomes second -1 with 999,000,000 ns.
  const std::int64_t s = floor_div(millis, 1000);
  return Timestamp{s, static_cast<std::uint32_t>(millis - s * 1000) * 1'000'000U};
}

Timestamp Timestamp::from_sys(std::chrono::system_clock::time_point tp) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(tp.time_since_epoch()).count();
  const std::int64_t s = floor_div(ns, kNanosPerSecond);
  return Timestamp{s, static_cast<std::uint32_t>(ns - s * kNanosPerSecond)};
}

// Drops anything below a millisecond, toward the earlier instant since nanos counts forward. A
// leap second's extra 1000 ms carries into the next second.
std::int64_t Timestamp::unix_millis() const { return seconds * 1000 + static_cast<std::int64_t>(nanos / 1'000'000); }

std::string TimeParseError::display() const {
  switch (kind) {
    case Kind::OutOfRange:
      return "input is out of range";
    case Kind::Impossible:
      return "no possible date and time matching input";
    case Kind::NotEnough:
      return "input is not enough for unique date and time";
    case Kind::Invalid:
      return "input contains invalid characters";
    case Kind::TooShort:
      return "premature end of input";
    case Kind::TooLong:
      return "trailing input";
    case Kind::BadFormat:
      return "bad or unsupported format string";
  }
  return "bad or unsupported format string";
}

std::string TimeParseError::debug() const {
  const char* name = "BadFormat";
  switch (kind) {
    case Kind::OutOfRange:
      name = "OutOfRange";
      break;
    case Kind::Impossible:
      name = "Impossible";
      break;
    case Kind::NotEnough:
      name = "NotEnough";
      break;
    case Kind::Invalid:
      name = "Invalid";
      break;
    case Kind::TooShort:
      name = "TooShort";
      break;
    case Kind::TooLong:
      name = "TooLong";
      break;
    case Kind::BadFormat:
      name = "BadFormat";
      break;
  }
  return fmt::format("TimeParseError {{ kind: {} }}", name);
}

tl::expected<ZonedTimestamp, TimeParseError> parse_rfc3339_zoned(std::string_view text) {
  auto r = parse(text);
  if (!r) {
    return tl::unexpected(TimeParseError{r.error()});
  }
  return *r;
}

tl::expected<Timestamp, TimeParseError> parse_rfc3339(std::string_view text) {
  return parse_rfc3339_zoned(text).map([](const ZonedTimestamp& z) { return z.utc; });
}

std::string format_store_utc(Timestamp t) { return utc_with_suffix(t, "+00:00"); }

std::string format_utc_z(Timestamp t) { return utc_with_suffix(t, "Z"); }

std::string format_local_with_offset(Timestamp t, std::int32_t offset_seconds) {
  // The same whole minutes serve for the shift and for the printed suffix, so the text still names
  // the right instant when the offset has odd seconds: 19815 gives 330 minutes, "+05:30".
  const std::int32_t offset_minutes = offset_seconds / 60;  // toward zero
  const Fields f = split(t.seconds + std::int64_t{offset_minutes} * 60, t.nanos);
  std::string out = date_time(f);
  // The fraction is cut to milliseconds, and left out when that gives 0, as for 999,999 ns.
  if (const std::uint32_t ms = f.frac / 1'000'000; ms != 0) {
    fmt::format_to(std::back_inserter(out), ".{:03}", ms);
  }
  // The sign is printed separately, so hours and minutes come from the absolute value: -330 gives
  // "-05:30".
  const std::int32_t magnitude = offset_minutes < 0 ? -offset_minutes : offset_minutes;
  fmt::format_to(std::back_inserter(out), "{}{:02}:{:02}", offset_minutes < 0 ? '-' : '+', magnitude / 60,
                 magnitude % 60);
  return out;
}

std::string format_local_with_offset(Timestamp t) {
  // The offset is looked up for the instant itself, so daylight saving follows `t` rather than the
  // present; if the lookup fails, the text is in UTC with "+00:00".
  return format_local_with_offset(t, machine_utc_offset(t.seconds).value_or(0));
}

std::optional<std::int32_t> machine_utc_offset(std::int64_t unix_seconds) {
  const auto tt = static_cast<std::time_t>(unix_seconds);
  // Catches an instant that a narrower time_t cannot hold.
  if (static_cast<std::int64_t>(tt) != unix_seconds) {
    return std::nullopt;
  }
  std::tm local{};
#ifdef _WIN32
  if (localtime_s(&local, &tt) != 0) {
    return std::nullopt;
  }
  // The local wall-clock fields read back as if they were UTC, minus the instant, is the offset.
  const std::time_t as_utc = _mkgmtime(&local);
  // _mkgmtime signals failure with -1.
  if (as_utc == static_cast<std::time_t>(-1)) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(as_utc - tt);
#else
  if (localtime_r(&tt, &local) == nullptr) {
    return std::nullopt;
  }
  // Seconds east of UTC, the same sign as the difference taken in the Windows branch.
  return static_cast<std::int32_t>(local.tm_gmtoff);
#endif
}

}  // namespace lpfr
