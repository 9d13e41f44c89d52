// Wall-clock conversions shared by every subsystem.
#pragma once

#include <cstdint>
#include <string>

namespace talvoro {

// Milliseconds since the Unix epoch from a Unix time of day, truncated; a time
// before 1970 gives 0.
std::int64_t epoch_ms_from_unix_time(std::int64_t seconds, std::int64_t nanoseconds);

// Epoch milliseconds as UTC "YYYY-MM-DDThh:mm:ss.mmmZ" (proleptic Gregorian,
// correct before 1970 too).
std::string format_iso8601_ms(std::int64_t ms);

}  // namespace talvoro
