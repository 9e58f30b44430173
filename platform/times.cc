/*
 * Converts instants to calendar fields and back, and between UTC and the process's local time,
 * using signed 64-bit counts of 100 ns ticks since 1601 as the common form. Calendar arithmetic is
 * done here on whole days, while zone offsets come from localtime_r and mktime. The three clock
 * getters take the current moment from NowTicks; GetTimeZoneInformation calls time() directly.
 * Conversions check their input before writing a result and report a refusal through the last
 * error.
 */
#include "platform/times.h"

#include <cstring>

#include "platform/clock.h"
#include "platform/text.h"
#include "platform/win_error.h"

namespace {

constexpr int64_t kTicksPerSecond = 10000000;
// 369 years with 89 leap days are 134774 days, times 86400 seconds.
constexpr int64_t kSecondsFrom1601To1970 = 11644473600LL;
constexpr int64_t kTicksPerDay = 86400LL * kTicksPerSecond;

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's
// days_from_civil).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Counts years from March, so January and February belong to the year before and a leap day
  // falls at the year's end, where it shifts no later month.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // From March, month lengths repeat every five months with 153 days in total, which the integer
  // formula reproduces: 1 March gives 0, 1 April (153 + 2) / 5 = 31.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era is 400 years or 146097 days; 719468 is the distance from 0000-03-01 to 1970-01-01.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Inverse of DaysFromCivil: finds the era, the year in it, then the March-based month and day, and
// moves January and February back into the following year.
void CivilFromDays(int64_t z, int64_t* y, unsigned* m, unsigned* d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days before dividing by 365; otherwise the last days of long cycles would
  // count as the next year.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<int64_t>(yoe) + era * 400 + (*m <= 2);
}

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// Rounds toward minus infinity where C++ division rounds toward zero: -1 by 10 gives -1, not 0.
// The remainder then stays non-negative for ticks before 1601, which a zone west of UTC can
// produce.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Ticks since 1601 as seconds since 1970 (floored) and the 100 ns rest.
void SplitTicks(int64_t ticks, time_t* seconds, int64_t* rest) {
  int64_t s = FloorDiv(ticks, kTicksPerSecond);
  *rest = ticks - s * kTicksPerSecond;
  *seconds = static_cast<time_t>(s - kSecondsFrom1601To1970);
}

void FillSystemTime(int64_t ticks, SYSTEMTIME* st) {
  int64_t days = FloorDiv(ticks, kTicksPerDay);
  int64_t in_day = ticks - days * kTicksPerDay;
  // DaysFromCivil(1601, 1, 1) is -134774, which moves the day count from the 1601 epoch to the
  // 1970 one.
  int64_t days_since_1970 = days + DaysFromCivil(1601, 1, 1);
  int64_t y;
  unsigned m, d;
  CivilFromDays(days_since_1970, &y, &m, &d);
  st->wYear = static_cast<WORD>(y);
  st->wMonth = static_cast<WORD>(m);
  st->wDay = static_cast<WORD>(d);
  // 1601-01-01 was a Monday.
  st->wDayOfWeek = static_cast<WORD>((days + 1) % 7);
  int64_t ms = in_day / 10000;
  st->wHour = static_cast<WORD>(ms / 3600000);
  st->wMinute = static_cast<WORD>(ms / 60000 % 60);
  st->wSecond = static_cast<WORD>(ms / 1000 % 60);
  st->wMilliseconds = static_cast<WORD>(ms % 1000);
}

// A set top bit would make the count negative as int64_t, so values from 2^63 up are refused.
bool ValidTicks(const FILETIME* ft) { return (ft->dwHighDateTime & 0x80000000u) == 0; }

int64_t NowTicks() {
  return FileTimeToInt64(FileTimeFromTimespec(ClockNow()));
}

// Offset east of UTC, in seconds, of local time at `seconds`.
long OffsetAt(time_t seconds, bool* is_dst = nullptr, std::u16string* zone = nullptr) {
  struct tm tm;
  // An instant localtime_r cannot express counts as offset 0, and the optional outputs stay as the
  // caller set them.
  if (localtime_r(&seconds, &tm) == nullptr) return 0;
  if (is_dst != nullptr) *is_dst = tm.tm_isdst > 0;
  if (zone != nullptr) *zone = Utf8ToUtf16(tm.tm_zone != nullptr ? tm.tm_zone : "");
  return tm.tm_gmtoff;
}

// The local clock reading, in ticks, at the instant `ticks` (UTC).
int64_t LocalTicks(int64_t ticks) {
  time_t seconds;
  int64_t rest;
  SplitTicks(ticks, &seconds, &rest);
  // Shifts the whole tick count, so the part below a second passes through unchanged.
  return ticks + static_cast<int64_t>(OffsetAt(seconds)) * kTicksPerSecond;
}

}  // namespace

FILETIME FileTimeFromTimespec(const struct timespec& ts) {
  // tv_nsec counts forward even before 1970: {-1, 500000000} is half a second before the epoch and
  // adds 5000000 ticks to second -1. Nanoseconds below 100 are cut off.
  int64_t ticks = (static_cast<int64_t>(ts.tv_sec) + kSecondsFrom1601To1970) * kTicksPerSecond + ts.tv_nsec / 100;
  return Int64ToFileTime(ticks);
}

struct timespec TimespecFromFileTime(const FILETIME& ft) {
  time_t seconds;
  int64_t rest;
  SplitTicks(FileTimeToInt64(ft), &seconds, &rest);
  struct timespec ts;
  ts.tv_sec = seconds;
  ts.tv_nsec = static_cast<long>(rest * 100);
  return ts;
}

void GetSystemTimeAsFileTime(FILETIME* file_time) { *file_time = Int64ToFileTime(NowTicks()); }

void GetSystemTime(SYSTEMTIME* system_time) { FillSystemTime(NowTicks(), system_time); }

void GetLocalTime(SYSTEMTIME* local_time) { FillSystemTime(LocalTicks(NowTicks()), local_time); }

BOOL SystemTimeToFileTime(const SYSTEMTIME* st, FILETIME* file_time) {
  // The month test must come before DaysInMonth, which uses the month as a table index;
  // short-circuiting keeps 0 and 13 away from it.
  if (st->wYear < 1601 || st->wYear > 30827 || st->wMonth < 1 || st->wMonth > 12 || st->wDay < 1 ||
      st->wDay > DaysInMonth(st->wYear, st->wMonth) || st->wHour > 23 || st->wMinute > 59 ||
      st->wSecond > 59 || st->wMilliseconds > 999) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  int64_t days = DaysFromCivil(st->wYear, st->wMonth, st->wDay) - DaysFromCivil(1601, 1, 1);
  int64_t ms = ((st->wHour * 60 + st->wMinute) * 60 + st->wSecond) * 1000LL + st->wMilliseconds;
  *file_time = Int64ToFileTime(days * kTicksPerDay + ms * 10000);
  return TRUE;
}

BOOL FileTimeToSystemTime(const FILETIME* file_time, SYSTEMTIME* system_time) {
  if (!ValidTicks(file_time)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  FillSystemTime(FileTimeToInt64(*file_time), system_time);
  return TRUE;
}

BOOL FileTimeToLocalFileTime(const FILETIME* file_time, FILETIME* local_file_time) {
  if (!ValidTicks(file_time)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *local_file_time = Int64ToFileTime(LocalTicks(FileTimeToInt64(*file_time)));
  return TRUE;
}

BOOL LocalFileTimeToFileTime(const FILETIME* local_file_time, FILETIME* file_time) {
  if (!ValidTicks(local_file_time)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  int64_t ticks = FileTimeToInt64(*local_file_time);
  time_t local_seconds;
  int64_t rest;
  SplitTicks(ticks, &local_seconds, &rest);
  // Break the local clock reading into fields (as if it were UTC) and let
  // mktime find the instant. tm_isdst = -1 lets it decide; for a reading that
  // occurs twice it is retried as summer time to get the earlier instant.
  struct tm fields;
  gmtime_r(&local_seconds, &fields);
  // mktime normalizes and overwrites its argument, so each attempt gets its own copy and the
  // original reading remains for the comparison below.
  struct tm probe = fields;
  probe.tm_isdst = -1;
  time_t utc = mktime(&probe);
  struct tm summer = fields;
  summer.tm_isdst = 1;
  time_t utc_summer = mktime(&summer);
  // In Central European time, 02:30 on 2024-10-27 is 00:30 UTC as summer time and 01:30 UTC as
  // standard time; the first wins. A winter reading forced to summer time comes back with tm_isdst
  // 0 and is ignored.
  if (summer.tm_isdst > 0 && utc_summer != static_cast<time_t>(-1) && utc_summer < utc) {
    struct tm check;
    localtime_r(&utc_summer, &check);
    // Accepts the summer result only if it shows the requested day, hour and minute, since mktime
    // may have moved the reading.
    if (check.tm_hour == fields.tm_hour && check.tm_min == fields.tm_min && check.tm_mday == fields.tm_mday) {
      utc = utc_summer;
    }
  }
  int64_t seconds_since_1601 = static_cast<int64_t>(utc) + kSecondsFrom1601To1970;
  *file_time = Int64ToFileTime(seconds_since_1601 * kTicksPerSecond + rest);
  return TRUE;
}

DWORD GetTimeZoneInformation(TIME_ZONE_INFORMATION* info) {
  // Also leaves both change dates with wMonth 0, which is what a zone without summer time reports.
  std::memset(info, 0, sizeof *info);
  time_t now = time(nullptr);
  bool now_dst = false;
  long now_offset = OffsetAt(now, &now_dst);

  // Find this year's changes by scanning the year day by day and then
  // narrowing each change to the second.
  struct tm now_tm;
  localtime_r(&now, &now_tm);
  struct tm jan1 = {};
  jan1.tm_year = now_tm.tm_year;
  jan1.tm_mday = 1;
  jan1.tm_isdst = -1;
  time_t start = mktime(&jan1);

  long standard_offset = now_offset;
  long daylight_offset = now_offset;
  std::u16string standard_name, daylight_name;
  bool has_dst = false;
  time_t to_daylight = 0, to_standard = 0;
  bool prev_dst = false;
  OffsetAt(start, &prev_dst);
  // Starts from the state on 1 January; 366 steps cover a leap year as well.
  for (int day = 1; day <= 366; ++day) {
    time_t t = start + static_cast<time_t>(day) * 86400;
    bool dst = false;
    OffsetAt(t, &dst);
    if (dst != prev_dst) {
      time_t lo = t - 86400, hi = t;  // change in (lo, hi]
      // The state at lo equals prev_dst and the state at hi differs, so hi ends as the first
      // second of the new state. A day takes at most 17 halvings.
      while (hi - lo > 1) {
        time_t mid = lo + (hi - lo) / 2;
        bool mid_dst = false;
        OffsetAt(mid, &mid_dst);
        (mid_dst == prev_dst ? lo : hi) = mid;
      }
      has_dst = true;
      (dst ? to_daylight : to_standard) = hi;
      prev_dst = dst;
    }
  }
  // Standard and daylight facts from a moment known to be in each.
  auto facts_at = [&](time_t t, long* offset, std::u16string* name) {
    bool dst;
    *offset = OffsetAt(t, &dst, name);
  };
  if (has_dst) {
    // The first second after the return to standard time is a standard moment; without such a
    // change, the start of the year serves.
    facts_at(to_standard != 0 ? to_standard : start, &standard_offset, &standard_name);
    facts_at(to_daylight, &daylight_offset, &daylight_name);
  } else {
    facts_at(now, &standard_offset, &standard_name);
    daylight_offset = standard_offset;
    daylight_name = standard_name;
  }
  // Bias is counted the opposite way to tm_gmtoff: 3600 seconds east gives -60, and a summer
  // offset of 7200 gives a DaylightBias of -60.
  info->Bias = static_cast<LONG>(-standard_offset / 60);
  info->StandardBias = 0;
  info->DaylightBias = static_cast<LONG>(-(daylight_offset - standard_offset) / 60);
  CopyToField(info->StandardName, 32, standard_name);
  CopyToField(info->DaylightName, 32, daylight_name);
  if (!has_dst) return TIME_ZONE_ID_UNKNOWN;

  // A change instant as "n-th weekday of the month" at the local clock time
  // the change happens (read on the clock that was in force before it).
  auto rule_of = [](time_t change, long offset_before, SYSTEMTIME* rule) {
    // Adding the old offset gives the wall clock at the change: 01:00 UTC with 3600 seconds reads
    // 02:00, not 03:00.
    int64_t ticks = (static_cast<int64_t>(change) + offset_before + kSecondsFrom1601To1970) * kTicksPerSecond;
    SYSTEMTIME st;
    FillSystemTime(ticks, &st);
    rule->wYear = 0;
    rule->wMonth = st.wMonth;
    rule->wDayOfWeek = st.wDayOfWeek;
    int occurrence = (st.wDay - 1) / 7 + 1;
    // 27 October is a fourth occurrence by division (26 / 7 + 1), but 27 + 7 exceeds 31, so it is
    // the last one and is stored as 5.
    if (st.wDay + 7 > DaysInMonth(st.wYear, st.wMonth)) occurrence = 5;
    rule->wDay = static_cast<WORD>(occurrence);
    rule->wHour = st.wHour;
    rule->wMinute = st.wMinute;
    rule->wSecond = st.wSecond;
  };
  if (to_daylight != 0) rule_of(to_daylight, standard_offset, &info->DaylightDate);
  if (to_standard != 0) rule_of(to_standard, daylight_offset, &info->StandardDate);
  return now_dst ? TIME_ZONE_ID_DAYLIGHT : TIME_ZONE_ID_STANDARD;
}
