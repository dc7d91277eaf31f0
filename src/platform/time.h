// src/platform/time.h
//
// UtcTime: an instant in UTC with nanosecond precision, compared by date, then
// second, then nanosecond. Conversions from the system clock and file times,
// civil dates, millisecond differences (saturating, truncated toward zero),
// the one reader of RFC 3339 texts (with the relaxed forms some callers
// take), and the two text forms the program writes: RFC 3339 in UTC and
// local wall-clock time.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace skrivo {

struct UtcTime {
  std::int64_t seconds = 0;  // since 1970-01-01T00:00:00Z; negative before it
  std::uint32_t nanos = 0;   // 0 to 999,999,999

  friend auto operator<=>(const UtcTime&, const UtcTime&) = default;
};

// The current time, read from the system clock.
UtcTime utc_now();

UtcTime from_system_time(std::chrono::system_clock::time_point t);

// The instant of a civil date and time in UTC, or nothing when a field is out
// of range. `second` may be 60 (a leap second, read as the next second).
// `nanos` must be below 1e9.
std::optional<UtcTime> utc_from_civil(std::int64_t year, int month, int day, int hour,
                                      int minute, int second, std::uint32_t nanos);

// What parse_rfc3339 takes beyond the strict form. Each field is off by
// default.
struct Rfc3339Options {
  bool utc_word = false;        // "UTC" in any case as the zone, the same as "Z"
  bool trailing_space = false;  // ASCII white space after the zone
  // No zone at all, read as UTC; only where an upper-case 'T' joins date and
  // time ("2025-03-01T10:00:00[.fff]").
  bool zoneless_utc = false;
};

// The instant of an RFC 3339 date-time "2025-03-01T10:00:00.5+02:00": "T",
// "t" or one blank between date and time; "Z", "z" or an offset of at most
// 23:59 as the zone; a seconds value of 60 as a leap second (read as the
// next second). A fraction needs one digit and may have any number; digits
// past the ninth are dropped. Nothing for any other text (out-of-range
// fields and the empty text included), or for what `options` do not allow.
std::optional<UtcTime> parse_rfc3339(std::string_view text, Rfc3339Options options = {});

// Whole milliseconds from `from` to `to`, truncated toward zero (negative when
// `to` is earlier); saturates at the limits of int64.
std::int64_t millis_between(UtcTime from, UtcTime to);

// Nanoseconds from `from` to `to`, saturating.
std::int64_t nanos_between(UtcTime from, UtcTime to);

// "2025-01-02T03:04:05Z", with a fraction of 3, 6 or 9 digits (the fewest that
// show it exactly) only when the nanoseconds are not zero.
std::string format_rfc3339_utc(UtcTime t);

// Local wall-clock time "%Y-%m-%d %H:%M:%S" under the machine's zone rules
// (TZ and the C library). Falls back to UTC when the zone cannot be applied.
std::string format_local(UtcTime t);

}  // namespace skrivo
