/*
 * Reads RFC 3339 text into a UtcTime of whole seconds since 1970 plus nanoseconds, builds instants
 * from civil fields, measures spans between them and writes them back as text. A parse goes
 * through read_date_time for the fields, read_zone for the offset and utc_from_civil for the range
 * checks and the day count, and then the offset is taken off the seconds. days_from_civil and the
 * date step of format_rfc3339_utc are inverses of each other. Differences and overflowing sums go
 * through the saturating helpers, so extreme inputs stop at the int64 limits instead of wrapping.
 */
#include "platform/time.h"

#include <time.h>

#include <cstdio>
#include <limits>

#include "util/ascii.h"
#include "util/saturating.h"
#include "util/scan.h"

namespace skrivo {
namespace {

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
std::int64_t days_from_civil(std::int64_t y, int m, int d) {
  // Counts years from March, so the leap day ends the year: 2024-01-15 is treated as a day in year
  // 2023.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  // Day of the March-based year: March 1 gives (153*0+2)/5 = 0, and January 1 gives (153*10+2)/5 =
  // 306.
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // Tracing 1970-01-01: y = 1969, era = 4, yoe = 369, doy = 306, doe = 134685+92-3+306 = 135080,
  // and 4*146097+135080 = 719468, so the result is 0.
  return era * 146097 + doe - 719468;
}

bool is_leap_year(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in_month(std::int64_t y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // m must be 1 to 12 here; utc_from_civil checks the month before it asks for the day count.
  return m == 2 && is_leap_year(y) ? 29 : kDays[m - 1];
}

// Splits a count of nanoseconds into whole seconds and the rest, flooring.
UtcTime from_nanos(std::int64_t seconds, std::int64_t nanos) {
  std::int64_t carry = nanos / kNanosPerSecond;
  std::int64_t rest = nanos % kNanosPerSecond;
  // One nanosecond before the epoch (nanos = -1) becomes second -1 with 999,999,999 nanoseconds.
  if (rest < 0) {
    rest += kNanosPerSecond;
    carry -= 1;
  }
  return UtcTime{sat_add(seconds, carry), static_cast<std::uint32_t>(rest)};
}

bool read_char(std::string_view text, std::size_t* pos, char expected) {
  if (*pos >= text.size() || text[*pos] != expected) return false;
  ++*pos;
  return true;
}

struct CivilTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  std::uint32_t nanos = 0;
};

// "YYYY-MM-DD", a separator ('T', 't' or a blank), "hh:mm:ss" and an
// optional fraction; the separator is kept in *separator. Ranges are checked
// when the instant is built.
bool read_date_time(std::string_view text, std::size_t* pos, CivilTime* t, char* separator) {
  if (!read_digits(text, pos, 4, &t->year) || !read_char(text, pos, '-') ||
      !read_digits(text, pos, 2, &t->month) || !read_char(text, pos, '-') ||
      !read_digits(text, pos, 2, &t->day)) {
    return false;
  }
  // Text that ends right after the date is refused, because a date with no time is not accepted.
  if (*pos >= text.size()) return false;
  *separator = text[*pos];
  if (*separator != 'T' && *separator != 't' && *separator != ' ') return false;
  ++*pos;
  if (!read_digits(text, pos, 2, &t->hour) || !read_char(text, pos, ':') ||
      !read_digits(text, pos, 2, &t->minute) || !read_char(text, pos, ':') ||
      !read_digits(text, pos, 2, &t->second)) {
    return false;
  }
  t->nanos = 0;
  if (*pos < text.size() && text[*pos] == '.') {
    ++*pos;
    std::size_t digits = 0;
    while (*pos < text.size() && is_ascii_digit(text[*pos])) {
      // Digits past the ninth are below a nanosecond; they are read and dropped.
      if (digits < 9) t->nanos = t->nanos * 10 + static_cast<std::uint32_t>(text[*pos] - '0');
      ++digits;
      ++*pos;
    }
    if (digits == 0) return false;
    // ".5" reads as 5 with one digit, and eight more multiplications by ten make 500,000,000.
    for (std::size_t i = digits; i < 9; ++i) t->nanos *= 10;
  }
  return true;
}

bool is_utc_word(std::string_view text) {
  return text.size() >= 3 && (text[0] == 'U' || text[0] == 'u') &&
         (text[1] == 'T' || text[1] == 't') && (text[2] == 'C' || text[2] == 'c');
}

// The zone at text[*pos] as seconds east of UTC, moving *pos past it.
bool read_zone(std::string_view text, std::size_t* pos, bool utc_word,
               std::int64_t* offset_seconds) {
  *offset_seconds = 0;
  if (*pos >= text.size()) return false;
  const char zone = text[*pos];
  if (zone == 'Z' || zone == 'z') {
    ++*pos;
    return true;
  }
  if (zone == '+' || zone == '-') {
    ++*pos;
    int hours = 0, minutes = 0;
    // "+02:00" gives 7200 seconds and "-05:30" gives -19800.
    if (!read_digits(text, pos, 2, &hours) || !read_char(text, pos, ':') ||
        !read_digits(text, pos, 2, &minutes) || hours > 23 || minutes > 59) {
      return false;
    }
    *offset_seconds = (hours * 60 + minutes) * 60;
    if (zone == '-') *offset_seconds = -*offset_seconds;
    return true;
  }
  // Only the first three letters are matched, so "UTCx" moves past "UTC" and is then refused by
  // the end-of-text check in parse_rfc3339.
  if (utc_word && is_utc_word(text.substr(*pos))) {
    *pos += 3;
    return true;
  }
  return false;
}

}  // namespace

std::optional<UtcTime> parse_rfc3339(std::string_view text, Rfc3339Options options) {
  std::size_t pos = 0;
  CivilTime t;
  char separator = 0;
  if (!read_date_time(text, &pos, &t, &separator)) return std::nullopt;
  std::int64_t offset_seconds = 0;
  // Zoneless reading applies only when the text ends right after the time or its fraction and the
  // separator is an upper-case 'T'; trailing white space is then not skipped.
  const bool zoneless = options.zoneless_utc && separator == 'T' && pos == text.size();
  if (!zoneless) {
    if (!read_zone(text, &pos, options.utc_word, &offset_seconds)) return std::nullopt;
    if (options.trailing_space) {
      while (pos < text.size() && is_ascii_space(text[pos])) ++pos;
    }
    if (pos != text.size()) return std::nullopt;
  }
  std::optional<UtcTime> time =
      utc_from_civil(t.year, t.month, t.day, t.hour, t.minute, t.second, t.nanos);
  // The offset is taken off: 10:00+02:00 becomes 08:00 UTC.
  if (time) time->seconds -= offset_seconds;
  return time;
}

UtcTime from_system_time(std::chrono::system_clock::time_point t) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch());
  return from_nanos(0, ns.count());
}

UtcTime utc_now() { return from_system_time(std::chrono::system_clock::now()); }

std::optional<UtcTime> utc_from_civil(std::int64_t year, int month, int day, int hour,
                                      int minute, int second, std::uint32_t nanos) {
  // Bounding the year keeps days * 86400 far below the int64 limit.
  if (year < -1'000'000'000 || year > 1'000'000'000) return std::nullopt;
  if (month < 1 || month > 12) return std::nullopt;
  if (day < 1 || day > days_in_month(year, month)) return std::nullopt;
  // A second of 60 passes and is simply added, so 23:59:60 lands on the next day's 00:00:00.
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 60) {
    return std::nullopt;
  }
  if (nanos >= kNanosPerSecond) return std::nullopt;
  const std::int64_t days = days_from_civil(year, month, day);
  return UtcTime{days * 86400 + hour * 3600 + minute * 60 + second, nanos};
}

std::int64_t nanos_between(UtcTime from, UtcTime to) {
  const std::int64_t seconds = sat_sub(to.seconds, from.seconds);
  const std::int64_t nanos = static_cast<std::int64_t>(to.nanos) - from.nanos;
  // The difference in seconds is scaled by 1e9 with saturation, so spans beyond about 292 years
  // stop at the int64 limit.
  return sat_add(sat_mul(seconds, kNanosPerSecond), nanos);
}

std::int64_t millis_between(UtcTime from, UtcTime to) {
  // Whole seconds and the nanosecond rest are combined without going through
  // a nanosecond total, which would overflow for spans beyond 292 years.
  std::int64_t seconds = sat_sub(to.seconds, from.seconds);
  std::int64_t nanos = static_cast<std::int64_t>(to.nanos) - from.nanos;
  // Make both parts carry the same sign, so truncation goes toward zero.
  if (seconds > 0 && nanos < 0) {
    seconds -= 1;
    nanos += kNanosPerSecond;
  } else if (seconds < 0 && nanos > 0) {
    seconds += 1;
    nanos -= kNanosPerSecond;
  }
  // From {0, 900000000} to {1, 100000000}: seconds 1 and nanos -800,000,000 become 0 and
  // 200,000,000, giving 200 ms.
  return sat_add(sat_mul(seconds, 1000), nanos / 1'000'000);
}

std::string format_rfc3339_utc(UtcTime t) {
  // Floor division for negative seconds: -1 gives days = -1 and secs_of_day = 86399, which is
  // 1969-12-31T23:59:59.
  const std::int64_t days = t.seconds >= 0 ? t.seconds / 86400 : (t.seconds - 86399) / 86400;
  const std::int64_t secs_of_day = t.seconds - days * 86400;
  // Civil date from days (inverse of days_from_civil).
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February belong to the civil year after the March-based one.
  const std::int64_t y = yoe + era * 400 + (m <= 2);
  char buf[96];
  int n = std::snprintf(buf, sizeof buf, "%04lld-%02d-%02dT%02d:%02d:%02d",
                        static_cast<long long>(y), m, d, static_cast<int>(secs_of_day / 3600),
                        static_cast<int>(secs_of_day / 60 % 60), static_cast<int>(secs_of_day % 60));
  std::string out(buf, static_cast<std::size_t>(n));
  if (t.nanos != 0) {
    // 500,000,000 nanoseconds print as ".500", 123,000 as ".000123", and 1,500 as ".000001500".
    if (t.nanos % 1'000'000 == 0) {
      n = std::snprintf(buf, sizeof buf, ".%03u", t.nanos / 1'000'000);
    } else if (t.nanos % 1'000 == 0) {
      n = std::snprintf(buf, sizeof buf, ".%06u", t.nanos / 1'000);
    } else {
      n = std::snprintf(buf, sizeof buf, ".%09u", t.nanos);
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  out += 'Z';
  return out;
}

std::string format_local(UtcTime t) {
  // Seconds outside time_t cannot reach localtime_r, so they are written in UTC, without the
  // fraction.
  if (t.seconds < std::numeric_limits<time_t>::min() ||
      t.seconds > std::numeric_limits<time_t>::max()) {
    return format_rfc3339_utc(UtcTime{t.seconds, 0});
  }
  const time_t secs = static_cast<time_t>(t.seconds);
  struct tm local {};
  if (localtime_r(&secs, &local) == nullptr) {
    // No zone rules for this instant: show it in UTC rather than nothing.
    if (gmtime_r(&secs, &local) == nullptr) return format_rfc3339_utc(UtcTime{t.seconds, 0});
  }
  char buf[64];
  const std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
  return std::string(buf, n);
}

}  // namespace skrivo
