/*
 * Turns UTC instants into local calendar fields through localtime_r, so the process's time zone
 * rules, daylight saving included, decide the result.
 */
#include "container/local_time.h"

#include <ctime>

namespace {

constexpr int64_t kUnitsPerSecond = 10000000;
constexpr int64_t kEpochDifferenceSeconds = 11644473600;  // 1601-01-01 to 1970-01-01

SYSTEMTIME FromTm(const struct tm& tm, WORD milliseconds) {
  SYSTEMTIME st{};
  // struct tm counts years from 1900 and months from 0; SYSTEMTIME holds the full year and months
  // from 1.
  st.wYear = static_cast<WORD>(tm.tm_year + 1900);
  st.wMonth = static_cast<WORD>(tm.tm_mon + 1);
  st.wDayOfWeek = static_cast<WORD>(tm.tm_wday);
  st.wDay = static_cast<WORD>(tm.tm_mday);
  st.wHour = static_cast<WORD>(tm.tm_hour);
  st.wMinute = static_cast<WORD>(tm.tm_min);
  st.wSecond = static_cast<WORD>(tm.tm_sec);
  st.wMilliseconds = milliseconds;
  return st;
}

}  // namespace

bool FileTimeToLocalSystemTime(int64_t filetime, SYSTEMTIME* local) {
  if (filetime < 0) return false;
  int64_t seconds = filetime / kUnitsPerSecond - kEpochDifferenceSeconds;
  // The remainder is in 100 ns units, 10000 to a millisecond: 1234567 gives 123.
  WORD milliseconds = static_cast<WORD>((filetime % kUnitsPerSecond) / 10000);
  time_t t = static_cast<time_t>(seconds);
  struct tm tm {};
  if (localtime_r(&t, &tm) == nullptr) return false;
  if (tm.tm_year + 1900 > 30827) return false;  // past the largest FILETIME year
  *local = FromTm(tm, milliseconds);
  return true;
}

SYSTEMTIME CurrentLocalTime() {
  time_t now = time(nullptr);
  struct tm tm {};
  localtime_r(&now, &tm);
  return FromTm(tm, 0);
}

int32_t CurrentTimeZoneBias() {
  time_t now = time(nullptr);
  struct tm tm {};
  localtime_r(&now, &tm);
  // tm_gmtoff is seconds east of UTC, so the sign is turned: 10800 for UTC+3 becomes -180.
  return static_cast<int32_t>(-tm.tm_gmtoff / 60);
}
