// Clock and calendar calls.
//
// FILETIME is 100 ns units since 1601-01-01 UTC. Local time is what
// localtime_r says for the instant in question (the TZ rules of this
// process), so FileTimeToLocalFileTime applies the offset in force at that
// time, not today's; LocalFileTimeToFileTime goes back through mktime and, for
// a local time that occurs twice at the end of summer time, takes the
// earlier. Sub-second parts are kept.
#ifndef KESTRUN_PLATFORM_TIMES_H_
#define KESTRUN_PLATFORM_TIMES_H_

#include <ctime>

#include "platform/win_types.h"

struct TIME_ZONE_INFORMATION {
  LONG Bias;  // minutes; UTC = local time + Bias (standard time)
  WCHAR StandardName[32];
  SYSTEMTIME StandardDate;  // wMonth 0 when the zone has no summer time
  LONG StandardBias;
  WCHAR DaylightName[32];
  SYSTEMTIME DaylightDate;
  LONG DaylightBias;  // minutes added to Bias during summer time (e.g. -60)
};

constexpr DWORD TIME_ZONE_ID_UNKNOWN = 0;
constexpr DWORD TIME_ZONE_ID_STANDARD = 1;
constexpr DWORD TIME_ZONE_ID_DAYLIGHT = 2;
constexpr DWORD TIME_ZONE_ID_INVALID = 0xFFFFFFFFu;

void GetSystemTime(SYSTEMTIME* system_time);
void GetLocalTime(SYSTEMTIME* local_time);
void GetSystemTimeAsFileTime(FILETIME* file_time);

// FALSE with ERROR_INVALID_PARAMETER for fields out of range (year
// 1601..30827, month 1..12, a day of that month, hour < 24, minute < 60,
// second < 60, milliseconds < 1000); wDayOfWeek is ignored.
BOOL SystemTimeToFileTime(const SYSTEMTIME* system_time, FILETIME* file_time);
// FALSE with ERROR_INVALID_PARAMETER for values of 2^63 and above. Fills
// wDayOfWeek; the sub-millisecond part is dropped.
BOOL FileTimeToSystemTime(const FILETIME* file_time, SYSTEMTIME* system_time);
BOOL FileTimeToLocalFileTime(const FILETIME* file_time, FILETIME* local_file_time);
BOOL LocalFileTimeToFileTime(const FILETIME* local_file_time, FILETIME* file_time);

// Bias from tm_gmtoff of standard time; names from tm_zone; the change
// dates of this year in the "n-th weekday of the month" form (wYear 0, wDay 1..5,
// 5 meaning the last). Returns TIME_ZONE_ID_DAYLIGHT while summer time is in
// force, TIME_ZONE_ID_STANDARD in a zone with summer time outside it, and
// TIME_ZONE_ID_UNKNOWN in a zone without.
DWORD GetTimeZoneInformation(TIME_ZONE_INFORMATION* information);

// Sets the clock GetSystemTime, GetLocalTime and GetSystemTimeAsFileTime
// read to a fixed moment (seconds since 1970, UTC), until cleared. Only in
// the testing variant of the platform library (clock.h).
void SetClockForTesting(int64_t seconds_since_1970);
void ClearClockForTesting();

// Conversions between Linux time and FILETIME, exact to 100 ns (seconds
// before 1970 are negative; the nanoseconds of a timespec are never negative).
FILETIME FileTimeFromTimespec(const struct timespec& ts);
struct timespec TimespecFromFileTime(const FILETIME& ft);

#endif  // KESTRUN_PLATFORM_TIMES_H_
