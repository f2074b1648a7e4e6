/*
 * Feeds date texts to parse_iso_datetime and compares the UTC result, written by format_utc_z,
 * with the expected text. A guard object pins the process's time zone for each test, because texts
 * without a zone are read as local time and would otherwise depend on the machine. The cases cover
 * zoned texts, zoneless texts, the repeated and the skipped hour of the clock changes, and texts
 * that must give nothing.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "utils/sdc_time.hpp"
#include "codec/time_text.hpp"

namespace lpfr {
namespace {

// Central European time as a POSIX rule, so no zone database is needed: +01:00, and +02:00 from the
// last Sunday of March 02:00 to the last Sunday of October 03:00 (local).
constexpr const char* kBelgrade = "CET-1CEST,M3.5.0,M10.5.0/3";

// Changes the environment of the whole process, so no other thread may read or set it meanwhile.
// Guards may be nested: each one puts back what it found, in reverse order of construction.
class ScopedZone {
 public:
  explicit ScopedZone(const char* tz) {
    // Copied into a string at once, because the setenv below may invalidate the pointer that
    // getenv returned.
    if (const char* old = std::getenv("TZ")) {
      old_ = old;
    }
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~ScopedZone() {
    // An unset TZ and an empty one mean different things to the C library, so a variable that was
    // not there is removed again rather than set to "".
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  // A copy would restore the old zone a second time, possibly in the middle of another guard's
  // life.
  ScopedZone(const ScopedZone&) = delete;
  ScopedZone& operator=(const ScopedZone&) = delete;

 private:
  std::optional<std::string> old_;
};

struct IsoCase {
  const char* input;
  const char* expected;  // RFC 3339 of the UTC result; nullptr: nothing
};

void check(const std::vector<IsoCase>& cases) {
  for (const auto& c : cases) {
    const auto got = parse_iso_datetime(c.input);
    if (c.expected == nullptr) {
      EXPECT_FALSE(got.has_value()) << '"' << c.input << "\" gave " << format_utc_z(*got);
    } else {
      ASSERT_TRUE(got.has_value()) << '"' << c.input << '"';
      EXPECT_EQ(format_utc_z(*got), c.expected) << '"' << c.input << '"';
    }
  }
}

// The zone is pinned to one that is not UTC on purpose: if it leaked into these results, 10:00:00Z
// would come out as 08:00:00Z. An offset is subtracted, so 10:00 at -03:30 gives 13:30Z.
TEST(ParseIsoDatetime, ReadsZonedTextsAsTheyStand) {
  ScopedZone zone(kBelgrade);
  check({
      {"2024-05-01T10:00:00+02:00", "2024-05-01T08:00:00Z"},
      {"2024-05-01T10:00:00Z", "2024-05-01T10:00:00Z"},
      {"2024-05-01 10:00:00-03:30", "2024-05-01T13:30:00Z"},
      {"2024-05-01t10:00:00.250z", "2024-05-01T10:00:00.250Z"},
      {" \t2024-05-01T10:00:00+02:00\n", "2024-05-01T08:00:00Z"},
      {"\xE3\x80\x80"
       "2024-05-01T10:00:00Z\xC2\xA0",
       "2024-05-01T10:00:00Z"},  // U+3000, U+00A0
  });
}

// The offset depends on the date in the text, not on today's: 10:00 is 08:00Z in May and 09:00Z in
// January. Fraction digits beyond the ninth are cut off, and 00:30 on 29 February falls on the day
// before in UTC.
TEST(ParseIsoDatetime, ReadsZonelessTextsAsLocalTime) {
  ScopedZone zone(kBelgrade);
  check({
      {"2024-05-01T10:00:00", "2024-05-01T08:00:00Z"},  // summer time, +02:00
      {"2024-01-15T10:00:00", "2024-01-15T09:00:00Z"},  // winter time, +01:00
      {"2024-05-01 10:00", "2024-05-01T08:00:00Z"},
      {"2024-05-01T10:00", "2024-05-01T08:00:00Z"},
      {"2024-05-01T10:00:00.5", "2024-05-01T08:00:00.500Z"},
      {"2024-05-01T10:00:00.1234567891", "2024-05-01T08:00:00.123456789Z"},
      {"  2024-05-01 10:00  ", "2024-05-01T08:00:00Z"},
      {"2024-12-31T23:30:00", "2024-12-31T22:30:00Z"},
      {"2024-02-29T00:30", "2024-02-28T23:30:00Z"},
  });
}

// 02:30 is 00:30Z in summer time and 01:30Z in winter time; the first is expected. The other two
// rows lie just outside the repeated hour and have one reading each.
TEST(ParseIsoDatetime, TakesTheEarlierInstantOfARepeatedHour) {
  ScopedZone zone(kBelgrade);
  check({
      // 2024-10-27: 03:00 summer time becomes 02:00 winter time; 02:30 happens twice.
      {"2024-10-27T02:30:00", "2024-10-27T00:30:00Z"},
      {"2024-10-27T01:59:59", "2024-10-26T23:59:59Z"},
      {"2024-10-27T03:00:00", "2024-10-27T02:00:00Z"},
  });
}

// The digits are kept and taken as UTC, so the results do not rise with the input here: 02:30
// gives 02:30Z, while the later 03:00 gives 01:00Z.
TEST(ParseIsoDatetime, ReadsASkippedHourAsUtc) {
  ScopedZone zone(kBelgrade);
  check({
      // 2024-03-31: 02:00 winter time becomes 03:00 summer time; 02:00 to 02:59 never happen.
      {"2024-03-31T02:30:00", "2024-03-31T02:30:00Z"},
      {"2024-03-31T02:00", "2024-03-31T02:00:00Z"},
      {"2024-03-31T01:59:59", "2024-03-31T00:59:59Z"},
      {"2024-03-31T03:00:00", "2024-03-31T01:00:00Z"},
  });
}

TEST(ParseIsoDatetime, FollowsTheMachineZone) {
  ScopedZone zone("UTC0");
  check({{"2024-05-01T10:00", "2024-05-01T10:00:00Z"}});
  // Nested inside the first guard, so it goes first and restores "UTC0" before the outer one
  // restores the original zone. July is at -04:00 under this rule, hence 12:00 becomes 16:00Z.
  ScopedZone west("EST5EDT,M3.2.0,M11.1.0");
  check({{"2024-07-04T12:00:00", "2024-07-04T16:00:00Z"}});
}

// Near misses of the accepted forms. Impossible dates and times are refused rather than carried
// over, so 30 February does not become 1 March and 24:00 does not become the next midnight.
TEST(ParseIsoDatetime, RefusesEverythingElse) {
  ScopedZone zone(kBelgrade);
  check({
      {"2024-05-01", nullptr},
      {"10:00:00", nullptr},
      {"", nullptr},
      {"   ", nullptr},
      {"2024-05-01T10", nullptr},
      {"2024-05-01T10:00:", nullptr},
      {"2024-05-01T10:00:00.", nullptr},
      {"2024-05-01T10:00:00junk", nullptr},
      {"2024-05-01T10:00:00+02", nullptr},
      {"2024-02-30T10:00", nullptr},
      {"2024-13-01T10:00", nullptr},
      {"2024-05-01T24:00", nullptr},
      {"2024-05-01T10:60", nullptr},
      {"2024-05-01t10:00", nullptr},   // only the zoned form takes a small "t"
      {"2024-05-01  10:00", nullptr},  // only the first blank becomes "T"
      {"2024-5-1T10:00", nullptr},
      {"24-05-01T10:00", nullptr},
  });
}

}  // namespace
}  // namespace lpfr
