/*
 * Pins the conversions between RFC 3339 text, Timestamp and the clock forms. Reader tests feed
 * accepted and refused spellings to the parsers; writer tests check the store, Z and local forms,
 * and some feed the written text back to the reader. A leap second is held throughout as second 59
 * with a billion or more nanoseconds, and the order, text and millisecond tests all rest on that.
 * Tests that need the machine's time zone run in a fixture that changes the process environment
 * and puts it back.
 */
#include "codec/time_text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace lpfr {
namespace {

// 2024-05-01T10:15:30Z: 19844 days after 1970-01-01 (54 years with 13 leap days, then
// 31+29+31+30 days), plus 36930 seconds.
constexpr std::int64_t k20240501T101530 = 19'844LL * 86'400 + 36'930;
// 2017-01-01T00:00:00Z; the leap second 2016-12-31T23:59:60Z precedes it.
constexpr std::int64_t k20170101 = 1'483'228'800;

// The instant and the written offset are held apart: `utc` already has the offset taken out, and
// `offset` is in seconds, positive east of UTC.
struct Accept {
  std::string text;
  Timestamp utc;
  std::int32_t offset;
};

TEST(Rfc3339, AcceptsEveryAllowedSpelling) {
  // The offset is subtracted to reach UTC: 00:14:30 on 2 May at +13:59 (50340 s) is 10:15:30 on 1
  // May. The leap rows use the last second before 2017 plus a billion nanoseconds, so 23:59:60.25
  // becomes 1'250'000'000.
  const Accept cases[] = {
      {"2024-05-01T10:15:30Z", {k20240501T101530, 0}, 0},
      {"2024-05-01t10:15:30z", {k20240501T101530, 0}, 0},
      {"2024-05-01 10:15:30Z", {k20240501T101530, 0}, 0},
      {"2024-05-01T10:15:30+00:00", {k20240501T101530, 0}, 0},
      {"2024-05-01T10:15:30-00:00", {k20240501T101530, 0}, 0},
      {"2024-05-01T12:15:30+02:00", {k20240501T101530, 0}, 7200},
      {"2024-05-01T05:45:30-04:30", {k20240501T101530, 0}, -16200},
      {"2024-05-02T00:14:30+13:59", {k20240501T101530, 0}, 50340},
      {"2024-05-01T10:15:30.5Z", {k20240501T101530, 500'000'000}, 0},
      {"2024-05-01T10:15:30.000000001Z", {k20240501T101530, 1}, 0},
      {"2024-05-01T10:15:30.123456789+00:00", {k20240501T101530, 123'456'789}, 0},
      {"2024-05-01T10:15:30.1234567898765Z", {k20240501T101530, 123'456'789}, 0},  // beyond 9 digits: dropped
      {"2024-05-01T10:15:30.1234567Z", {k20240501T101530, 123'456'700}, 0},
      {"1970-01-01T00:00:00Z", {0, 0}, 0},
      {"1969-12-31T23:59:59.999Z", {-1, 999'000'000}, 0},
      {"0000-01-01T00:00:00Z", {-62'167'219'200, 0}, 0},
      {"9999-12-31T23:59:59Z", {253'402'300'799, 0}, 0},
      {"2024-02-29T00:00:00Z", {19'782LL * 86'400, 0}, 0},
      {"2000-02-29T00:00:00Z", {11'016LL * 86'400, 0}, 0},
      {"2016-12-31T23:59:60Z", {k20170101 - 1, 1'000'000'000}, 0},
      {"2016-12-31T23:59:60.25Z", {k20170101 - 1, 1'250'000'000}, 0},
      {"2017-01-01T00:59:60+01:00", {k20170101 - 1, 1'000'000'000}, 3600},
  };
  for (const auto& c : cases) {
    const auto r = parse_rfc3339_zoned(c.text);
    // This ASSERT stands in the test body itself, so the first refused row ends the test and the
    // rows after it are not tried.
    ASSERT_TRUE(r.has_value()) << c.text << ": " << r.error().display();
    EXPECT_EQ(r->utc.seconds, c.utc.seconds) << c.text;
    EXPECT_EQ(r->utc.nanos, c.utc.nanos) << c.text;
    EXPECT_EQ(r->offset_seconds, c.offset) << c.text;
    // The plain reader returns the instant alone and must agree with the zoned one on each
    // spelling.
    EXPECT_EQ(parse_rfc3339(c.text).value(), c.utc) << c.text;
  }
}

constexpr const char* kOutOfRange = "input is out of range";
constexpr const char* kImpossible = "no possible date and time matching input";
constexpr const char* kInvalid = "input contains invalid characters";
constexpr const char* kTooShort = "premature end of input";
constexpr const char* kTrailing = "trailing input";

struct Refuse {
  std::string text;
  const char* display;
};

TEST(Rfc3339, RefusalsFollowTheKindOfFault) {
  // Two checks guard the day. 32 is outside 1 to 31 and is out of range at once; 31 April passes
  // that check and fails against the calendar, which gives the "no possible date" text. Likewise
  // second 60 is readable, but 61 is out of range.
  const Refuse cases[] = {
      {"", kTooShort},
      {"2024-05-01T10:15:30", kTooShort},  // no offset
      {"2024-05-01", kTooShort},
      {"2024-05-01T10:15", kTooShort},
      {"2024-05-01T10:15:30.", kTooShort},
      {"2024-05-01T10:15:30+02", kTooShort},
      {"2024-05-01T10:15:30+02:0", kTooShort},
      {"2024-05-01T10:15:30Z ", kTrailing},
      {"2024-05-01T10:15:30Zjunk", kTrailing},
      {"2024-05-01T10:15:30+02:00:00", kTrailing},
      {"2024-05-01T10:15:30ZZ", kTrailing},
      {"2024-05-01T10:15:30+0200", kInvalid},
      {"2024-05-01T10:15:30 Z", kInvalid},
      {"2024-05-01T10:15:30UTC", kInvalid},
      {"2024-05-01X10:15:30Z", kInvalid},
      {"2024-05-01T10:15:30.Z", kInvalid},
      {"2024-05-01T10:15:30,5Z", kInvalid},
      {"2024-5-01T10:15:30Z", kInvalid},
      {"24-05-01T10:15:30Z", kInvalid},
      {" 2024-05-01T10:15:30Z", kInvalid},
      {"2024-05-01T1:15:30Z", kInvalid},
      {"\xEF\xBC\x92"
       "024-05-01T10:15:30Z",
       kInvalid},
      {"2024-13-01T10:15:30Z", kOutOfRange},
      {"2024-00-01T10:15:30Z", kOutOfRange},
      {"2024-05-32T10:15:30Z", kOutOfRange},
      {"2024-05-00T10:15:30Z", kOutOfRange},
      {"2024-05-01T24:00:00Z", kOutOfRange},
      {"2024-05-01T10:60:30Z", kOutOfRange},
      {"2024-05-01T10:15:61Z", kOutOfRange},
      {"2024-05-01T10:15:30+24:00", kOutOfRange},
      {"2024-05-01T10:15:30+02:60", kOutOfRange},
      {"2023-02-29T10:15:30Z", kImpossible},
      {"1900-02-29T10:15:30Z", kImpossible},
      {"2024-04-31T10:15:30Z", kImpossible},
      {"2024-02-30T10:15:30Z", kImpossible},
      // The leftmost fault wins; the day is checked against the month only after a complete text.
      {"2024-13-01T10:15:30", kOutOfRange},
      {"2023-02-30T10:15:30", kTooShort},
      {"2023-02-30T10:15:30Z!", kTrailing},
  };
  for (const auto& c : cases) {
    const auto r = parse_rfc3339(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error().display(), c.display) << c.text;
  }
}

TEST(Rfc3339, LeapSecondSortsBetweenSecond59AndTheNextMinute) {
  // The first three share the same `seconds` and differ in nanoseconds: 999'999'999, 1'000'000'000
  // and 1'999'000'000. The last is one second on with 0. The comparison must therefore weigh
  // seconds before nanoseconds; by their sum, inside_leap would come after next_minute.
  const auto last_of_59 = parse_rfc3339("2016-12-31T23:59:59.999999999Z").value();
  const auto leap = parse_rfc3339("2016-12-31T23:59:60Z").value();
  const auto inside_leap = parse_rfc3339("2016-12-31T23:59:60.999Z").value();
  const auto next_minute = parse_rfc3339("2017-01-01T00:00:00Z").value();
  EXPECT_LT(last_of_59, leap);
  EXPECT_LT(leap, inside_leap);
  EXPECT_LT(inside_leap, next_minute);
}

TEST(Rfc3339, KindsOutsideThisReaderStillHaveTheirTexts) {
  // Built by hand, since the refusal table above never yields these two kinds.
  EXPECT_EQ(TimeParseError{TimeParseError::Kind::NotEnough}.display(), "input is not enough for unique date and time");
  EXPECT_EQ(TimeParseError{TimeParseError::Kind::BadFormat}.display(), "bad or unsupported format string");
  EXPECT_EQ(parse_rfc3339("2024").error().debug(), "TimeParseError { kind: TooShort }");
}

struct Written {
  Timestamp t;
  std::string text;
};

TEST(TimeWriters, StoreFormUsesPlusZeroAndAsFewDigitsAsNeeded) {
  // The fraction has 0, 3, 6 or 9 digits, the shortest group that loses nothing: 120'000'000 gives
  // .120 and 100'000 gives .000100. Years outside 0000 to 9999 carry a sign. The last row goes
  // back 365 days from year 0 because year -1 is not a leap year.
  const Written cases[] = {
      {{k20240501T101530, 0}, "2024-05-01T10:15:30+00:00"},
      {{k20240501T101530, 500'000'000}, "2024-05-01T10:15:30.500+00:00"},
      {{k20240501T101530, 120'000'000}, "2024-05-01T10:15:30.120+00:00"},
      {{k20240501T101530, 1'000'000}, "2024-05-01T10:15:30.001+00:00"},
      {{k20240501T101530, 100'000}, "2024-05-01T10:15:30.000100+00:00"},
      {{k20240501T101530, 123'456'000}, "2024-05-01T10:15:30.123456+00:00"},
      {{k20240501T101530, 123'456'789}, "2024-05-01T10:15:30.123456789+00:00"},
      {{k20240501T101530, 1}, "2024-05-01T10:15:30.000000001+00:00"},
      {{0, 0}, "1970-01-01T00:00:00+00:00"},
      {{-1, 999'000'000}, "1969-12-31T23:59:59.999+00:00"},
      {{k20170101 - 1, 1'000'000'000}, "2016-12-31T23:59:60+00:00"},
      {{k20170101 - 1, 1'500'000'000}, "2016-12-31T23:59:60.500+00:00"},
      {{-62'167'219'200, 0}, "0000-01-01T00:00:00+00:00"},
      {{253'402'300'800, 0}, "+10000-01-01T00:00:00+00:00"},
      {{-62'167'219'200 - 365 * 86'400, 0}, "-0001-01-01T00:00:00+00:00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_store_utc(c.t), c.text);
  }
}

TEST(TimeWriters, StoreFormTextOrderIsTimeOrder) {
  // Texts of different length still sort rightly because '+' comes before '.' in ASCII:
  // "10:15:30+00:00" precedes "10:15:30.000000001+00:00". The times stay within four-digit years,
  // which the rule needs; "+10000-01-01" would sort ahead of "1970-01-01".
  std::vector<Timestamp> times = {
      {k20240501T101530, 0},
      {k20240501T101530, 1},
      {k20240501T101530, 500'000'000},
      {k20240501T101530 + 1, 0},
      {k20170101 - 1, 999'999'999},
      {k20170101 - 1, 1'000'000'000},
      {k20170101 - 1, 1'000'000'001},
      {k20170101, 0},
      {0, 0},
      {-1, 999'000'000},
  };
  std::vector<std::string> texts;
  for (const auto& t : times) {
    texts.push_back(format_store_utc(t));
  }
  // The two lists are sorted independently, one by time and one by text, so a pair differs below
  // as soon as the two orders disagree.
  std::sort(times.begin(), times.end());
  std::sort(texts.begin(), texts.end());
  for (std::size_t i = 0; i < times.size(); ++i) {
    EXPECT_EQ(format_store_utc(times[i]), texts[i]);
  }
}

TEST(TimeWriters, StoreFormReadsBackToTheSameInstant) {
  // The samples have nanosecond digits, a leap second and an instant before 1970, the places where
  // a round trip could lose something.
  for (const Timestamp t :
       {Timestamp{k20240501T101530, 123'456'789}, Timestamp{k20170101 - 1, 1'250'000'000}, Timestamp{-1, 1}}) {
    EXPECT_EQ(parse_rfc3339(format_store_utc(t)).value(), t) << format_store_utc(t);
  }
}

TEST(TimeWriters, ZFormOfStatusResults) {
  // Text order is not time order in this form: 'Z' comes after '.' in ASCII, so "10:15:30Z" sorts
  // behind "10:15:30.500Z".
  EXPECT_EQ(format_utc_z({k20240501T101530, 500'000'000}), "2024-05-01T10:15:30.500Z");
  EXPECT_EQ(format_utc_z({k20240501T101530, 0}), "2024-05-01T10:15:30Z");
  EXPECT_EQ(format_utc_z({k20240501T101530, 5'000}), "2024-05-01T10:15:30.000005Z");
  EXPECT_EQ(format_utc_z({k20240501T101530, 5}), "2024-05-01T10:15:30.000000005Z");
  EXPECT_EQ(format_utc_z({k20170101 - 1, 1'000'000'000}), "2016-12-31T23:59:60Z");
}

TEST(TimeWriters, LocalFormWithExplicitOffset) {
  // 2024-03-05T13:30:05.123Z as card milliseconds.
  const Timestamp sdc = Timestamp::from_unix_millis(1'709'645'405'123);
  // The offset moves the clock as well as the suffix: 13:30:05 less 16200 s is 09:00:05 at -04:30.
  EXPECT_EQ(format_local_with_offset(sdc, 3600), "2024-03-05T14:30:05.123+01:00");
  EXPECT_EQ(format_local_with_offset(sdc, 0), "2024-03-05T13:30:05.123+00:00");
  EXPECT_EQ(format_local_with_offset(sdc, -16200), "2024-03-05T09:00:05.123-04:30");
  // The odd 30 seconds are dropped from both parts; otherwise the clock would read 14:30:35 beside
  // +01:00 and name another instant.
  EXPECT_EQ(format_local_with_offset(sdc, 3630), "2024-03-05T14:30:05.123+01:00");  // whole minutes only

  // Digits past the millisecond are cut, not rounded, so this form does not read back to the same
  // nanoseconds. In the last row 21:59:59 UTC becomes 23:59:59 local, and its extra billion
  // nanoseconds shows as second 60.
  const Written at_plus_two[] = {
      {{k20240501T101530, 0}, "2024-05-01T12:15:30+02:00"},
      {{k20240501T101530, 999'999}, "2024-05-01T12:15:30+02:00"},  // below a millisecond: no fraction
      {{k20240501T101530, 120'000'000}, "2024-05-01T12:15:30.120+02:00"},
      {{k20240501T101530, 123'456'789}, "2024-05-01T12:15:30.123+02:00"},
      {{k20170101 - 7201, 1'000'000'000}, "2016-12-31T23:59:60+02:00"},
  };
  for (const auto& c : at_plus_two) {
    EXPECT_EQ(format_local_with_offset(c.t, 7200), c.text);
  }
  // A negative offset at midnight UTC must carry back across the day and here the month.
  EXPECT_EQ(format_local_with_offset({19'844LL * 86'400, 0}, -3600), "2024-04-30T23:00:00-01:00");
}

// Sets TZ for one test and restores it afterwards.
class MachineZone : public ::testing::Test {
 protected:
  // The value is copied into a string because a later setenv may invalidate the pointer getenv
  // returned.
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) {
      saved_ = tz;
    }
  }
  void TearDown() override {
    // An empty optional means TZ was not set, which differs from set to an empty text, so it is
    // removed rather than written back.
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  // tzset makes the C library reread TZ; without it the conversions could go on using the earlier
  // zone. The environment belongs to the whole process, so tests using this must not run beside
  // other threads that read it.
  static void use(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }

 private:
  std::optional<std::string> saved_;
};

TEST_F(MachineZone, LocalFormFollowsTheMachineOffsetAtThatInstant) {
  // POSIX zone rules reverse the sign: CET-1 is one hour east of UTC. M3.5.0 is the last Sunday of
  // March and M10.5.0/3 the last Sunday of October at 03:00, so 1 May falls in summer time and 5
  // March does not.
  use("CET-1CEST,M3.5.0,M10.5.0/3");
  const Timestamp summer{k20240501T101530, 0};
  const Timestamp winter = Timestamp::from_unix_millis(1'709'645'405'123);
  EXPECT_EQ(machine_utc_offset(summer.seconds), 7200);
  EXPECT_EQ(machine_utc_offset(winter.seconds), 3600);
  // Without an offset argument the form looks it up for the instant being written, not for the
  // time of the run.
  EXPECT_EQ(format_local_with_offset(summer), "2024-05-01T12:15:30+02:00");
  EXPECT_EQ(format_local_with_offset(winter), "2024-03-05T14:30:05.123+01:00");

  // Changing the zone inside one test shows that the offset is not kept from the first lookup.
  use("UTC0");
  EXPECT_EQ(format_local_with_offset(summer), "2024-05-01T10:15:30+00:00");
}

TEST(Timestamps, UnixMillisecondsBothWays) {
  // Times before 1970 round down to the whole second, which keeps the nanoseconds from going
  // negative: -1 ms is second -1 plus 999 ms. -1000 ms is exact and needs no step down.
  EXPECT_EQ(Timestamp::from_unix_millis(-1), (Timestamp{-1, 999'000'000}));
  EXPECT_EQ(Timestamp::from_unix_millis(-1000), (Timestamp{-1, 0}));
  EXPECT_EQ(Timestamp::from_unix_millis(k20240501T101530 * 1000 + 500), (Timestamp{k20240501T101530, 500'000'000}));
  EXPECT_EQ((Timestamp{-1, 999'000'000}).unix_millis(), -1);
  // Nanoseconds below the millisecond are cut: 123'999'999 counts as 123.
  EXPECT_EQ((Timestamp{k20240501T101530, 123'999'999}).unix_millis(), k20240501T101530 * 1000 + 123);
  // Inside a leap second the count runs on into the next minute.
  EXPECT_EQ((Timestamp{k20170101 - 1, 1'500'000'000}).unix_millis(), k20170101 * 1000 + 500);
}

TEST(Timestamps, FromSystemClock) {
  using std::chrono::system_clock;
  // The clock conversion follows the same rounding down for times before 1970, and the 250
  // microseconds below keep their full precision.
  EXPECT_EQ(Timestamp::from_sys(system_clock::time_point(std::chrono::milliseconds(-1))), (Timestamp{-1, 999'000'000}));
  EXPECT_EQ(Timestamp::from_sys(
                system_clock::time_point(std::chrono::seconds(k20240501T101530) + std::chrono::microseconds(250))),
            (Timestamp{k20240501T101530, 250'000}));
}

}  // namespace
}  // namespace lpfr
