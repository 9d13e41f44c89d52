/*
 * Turns clock readings into epoch milliseconds and those into UTC text, with integer arithmetic
 * alone and no time zone data.
 */
#include "core/src/base/time_format.h"

#include <cstdio>

namespace talvoro {
namespace {

constexpr std::int64_t kMsPerDay = 86'400'000;

// Rounds down where C++ division rounds towards zero: -1 ms belongs to day -1, not day 0, which
// keeps the time of day non-negative.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

struct Civil {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// Days since 1970-01-01 to a civil date, with 400-year eras of 146 097 days.
Civil civil_from_days(std::int64_t z) {
  // The shift makes day 0 fall on 0000-03-01, so a leap day ends its year. For 1970-01-01, doe is
  // 135080, yoe 369, doy 306 and mp 10, giving 1 January of 1969 + 1.
  z += 719468;
  const std::int64_t era = floor_div(z, 146097);
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return Civil{m <= 2 ? y + 1 : y, m, d};
}

}  // namespace

std::int64_t epoch_ms_from_unix_time(std::int64_t seconds, std::int64_t nanoseconds) {
  if (seconds < 0) return 0;
  return seconds * 1000 + nanoseconds / 1'000'000;
}

std::string format_iso8601_ms(std::int64_t ms) {
  const std::int64_t days = floor_div(ms, kMsPerDay);
  const std::int64_t in_day = ms - days * kMsPerDay;
  const Civil c = civil_from_days(days);
  char buf[64];
  const char* sign = c.year < 0 ? "-" : "";
  // The sign is printed apart so that the padding counts digits only: year -5 gives -0005.
  const long long year = c.year < 0 ? -c.year : c.year;
  std::snprintf(buf, sizeof buf, "%s%04lld-%02u-%02uT%02lld:%02lld:%02lld.%03lldZ", sign, year, c.month,
                c.day, static_cast<long long>(in_day / 3'600'000),
                static_cast<long long>((in_day % 3'600'000) / 60'000),
                static_cast<long long>((in_day % 60'000) / 1000), static_cast<long long>(in_day % 1000));
  return buf;
}

}  // namespace talvoro
