/*
 * Checks the UTC time helpers: building a UtcTime from calendar fields with range checks, ordering
 * by seconds then nanoseconds, and signed differences in milliseconds and nanoseconds. It also
 * checks RFC 3339 text in UTC and local text under a chosen TZ. Expected seconds and strings are
 * fixed values, so each test pins exact output.
 */
#include "platform/time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>

#include "support/temp_dir.h"

namespace skrivo {
namespace {

// Only for fields known to be valid; invalid fields are tested through utc_from_civil directly
// below.
UtcTime civil(std::int64_t y, int mo, int d, int h, int mi, int s, std::uint32_t ns = 0) {
  return utc_from_civil(y, mo, d, h, mi, s, ns).value();
}

TEST(UtcFromCivil, ChecksEveryField) {
  EXPECT_EQ(civil(1970, 1, 1, 0, 0, 0).seconds, 0);
  EXPECT_EQ(civil(2025, 3, 1, 8, 0, 0).seconds, 1740816000);
  // One second before the epoch is -1, so seconds go negative before 1970 instead of clamping.
  EXPECT_EQ(civil(1969, 12, 31, 23, 59, 59).seconds, -1);
  // 29 February is accepted in 2024 and refused in 2025, so the leap-year rule is applied per
  // year.
  EXPECT_TRUE(utc_from_civil(2024, 2, 29, 0, 0, 0, 0));
  EXPECT_FALSE(utc_from_civil(2025, 2, 29, 0, 0, 0, 0));
  EXPECT_FALSE(utc_from_civil(2025, 13, 1, 0, 0, 0, 0));
  EXPECT_FALSE(utc_from_civil(2025, 1, 1, 25, 0, 0, 0));
  // Nanoseconds must stay below one billion; a full second there is refused, not carried.
  EXPECT_FALSE(utc_from_civil(2025, 1, 1, 0, 0, 0, 1'000'000'000));
  // A leap second reads as the first second of the next minute.
  EXPECT_EQ(civil(2016, 12, 31, 23, 59, 60), civil(2017, 1, 1, 0, 0, 0));
}

TEST(UtcTime, ComparesBySecondThenNanosecond) {
  EXPECT_LT((UtcTime{5, 999'999'999}), (UtcTime{6, 0}));
  EXPECT_LT((UtcTime{-1, 5}), (UtcTime{0, 0}));
  EXPECT_EQ((UtcTime{3, 4}), (UtcTime{3, 4}));
}

TEST(MillisBetween, TruncatesTowardZeroAndSaturates) {
  struct Case {
    UtcTime from, to;
    std::int64_t ms;
  };
  // Truncation toward zero: 1 ns in either direction gives 0, and 1'999'999 ns gives 1 ms, not 2.
  // From 10.9 s to 12.1 s is 1.2 s, so 1200, and -1200 with the ends swapped. The span from the
  // minimum to the maximum seconds overflows int64 and saturates to its maximum.
  const Case cases[] = {
      {{0, 0}, {1, 500'000'000}, 1500},
      {{1, 500'000'000}, {0, 0}, -1500},
      {{0, 999'999'999}, {1, 0}, 0},         // 1 ns
      {{1, 0}, {0, 999'999'999}, 0},         // -1 ns
      {{0, 0}, {0, 1'999'999}, 1},
      {{10, 900'000'000}, {12, 100'000'000}, 1200},
      {{12, 100'000'000}, {10, 900'000'000}, -1200},
      {{std::numeric_limits<std::int64_t>::min(), 0},
       {std::numeric_limits<std::int64_t>::max(), 0},
       std::numeric_limits<std::int64_t>::max()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(millis_between(c.from, c.to), c.ms) << c.from.seconds << " " << c.to.seconds;
  }
  // Nanosecond differences are exact: 60 s plus 1 ns.
  EXPECT_EQ(nanos_between({0, 0}, {60, 1}), 60'000'000'001);
}

TEST(FormatRfc3339Utc, WritesTheFewestFractionDigits) {
  const UtcTime base = civil(2025, 1, 2, 3, 4, 5);
  EXPECT_EQ(format_rfc3339_utc(base), "2025-01-02T03:04:05Z");
  // Fraction digits come in groups of three: 678 ms prints three, 678900 µs needs six, 1 ns needs
  // all nine, and zero prints no fraction.
  EXPECT_EQ(format_rfc3339_utc({base.seconds, 678'000'000}), "2025-01-02T03:04:05.678Z");
  EXPECT_EQ(format_rfc3339_utc({base.seconds, 678'900'000}), "2025-01-02T03:04:05.678900Z");
  EXPECT_EQ(format_rfc3339_utc({base.seconds, 1}), "2025-01-02T03:04:05.000000001Z");
  // Negative seconds still format as an ordinary date before 1970.
  EXPECT_EQ(format_rfc3339_utc(civil(1969, 12, 31, 23, 59, 59)), "1969-12-31T23:59:59Z");
}

TEST(FormatLocal, FollowsTheZoneRulesOfTheInstant) {
  // tzset makes the C library reread TZ after each change; without it the old zone could stay in
  // effect.
  test::ScopedEnv tz("TZ", "Europe/Berlin");
  tzset();
  // The same noon UTC prints 13:00 in January and 14:00 in July in Berlin, and the 0.9 s fraction
  // is dropped, not rounded up.
  EXPECT_EQ(format_local(civil(2025, 1, 15, 12, 0, 0, 900'000'000)), "2025-01-15 13:00:00");
  EXPECT_EQ(format_local(civil(2025, 7, 15, 12, 0, 0)), "2025-07-15 14:00:00");
  test::ScopedEnv utc("TZ", "UTC");
  tzset();
  EXPECT_EQ(format_local(civil(2025, 7, 15, 12, 0, 0)), "2025-07-15 12:00:00");
}

}  // namespace
}  // namespace skrivo
