/*
 * Chooses between an incremental and a period set by working out when the current period began and
 * asking the caller whether a set has been stored since. Calendar steps work on SYSTEMTIME fields
 * and comparisons on 64-bit tick counts, with two conversions between them. No state is kept and
 * no time zone is applied.
 */
#include "targets/backup_period.h"

#include "platform/times.h"

namespace {

constexpr int32_t kScheduleDaily = 2;
constexpr int32_t kScheduleWeekly = 3;
constexpr int32_t kScheduleHourly = 6;

constexpr int32_t kModeIncremental = 1;
constexpr int32_t kModePeriod = 2;

WORD ClampedDay(int year, int month, int day) {
  const int last = DaysInCalendarMonth(year, month);
  return static_cast<WORD>(day > last ? last : day);
}

}  // namespace

int DaysInCalendarMonth(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Keeps the table index in range; 31 as the answer cuts no valid day.
  if (month < 1 || month > 12) return 31;
  if (month != 2) return kDays[month - 1];
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return leap ? 29 : 28;
}

SYSTEMTIME AddOneMonth(const SYSTEMTIME& time) {
  SYSTEMTIME later = time;
  if (time.wMonth >= 12) {
    later.wMonth = 1;
    later.wYear = static_cast<WORD>(time.wYear + 1);
  } else {
    later.wMonth = static_cast<WORD>(time.wMonth + 1);
  }
  // Cut only after month and year have moved on, since February's length depends on both.
  later.wDay = ClampedDay(later.wYear, later.wMonth, time.wDay);
  later.wDayOfWeek = 0;
  return later;
}

SYSTEMTIME MonthlyAnniversary(const SYSTEMTIME& now, const SYSTEMTIME& reference) {
  SYSTEMTIME anniversary{};
  anniversary.wYear = now.wYear;
  anniversary.wMonth = now.wMonth;
  anniversary.wDay = ClampedDay(now.wYear, now.wMonth, reference.wDay);
  anniversary.wHour = reference.wHour;
  if (TicksOfLocalTime(anniversary) <= TicksOfLocalTime(now)) return anniversary;
  if (anniversary.wMonth == 1) {
    anniversary.wMonth = 12;
    anniversary.wYear = static_cast<WORD>(anniversary.wYear - 1);
  } else {
    anniversary.wMonth = static_cast<WORD>(anniversary.wMonth - 1);
  }
  // Starts again from the reference's day, not the one already cut: with a reference on the 31st
  // and now on April 10, April 30 is too late, and March must give 31, not 30.
  anniversary.wDay = ClampedDay(anniversary.wYear, anniversary.wMonth, reference.wDay);
  return anniversary;
}

int64_t TicksOfLocalTime(const SYSTEMTIME& time) {
  SYSTEMTIME fields = time;
  fields.wDayOfWeek = 0;
  FILETIME ticks{};
  if (!SystemTimeToFileTime(&fields, &ticks)) return 0;
  return static_cast<int64_t>((uint64_t{ticks.dwHighDateTime} << 32) | ticks.dwLowDateTime);
}

SYSTEMTIME LocalTimeOfTicks(int64_t ticks) {
  FILETIME file_time{};
  file_time.dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks));
  file_time.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks) >> 32);
  SYSTEMTIME time{};
  FileTimeToSystemTime(&file_time, &time);
  return time;
}

SYSTEMTIME StartOfHour(const SYSTEMTIME& start) {
  SYSTEMTIME hour = start;
  hour.wMinute = 0;
  hour.wSecond = 0;
  hour.wMilliseconds = 0;
  return hour;
}

int32_t DecideBackupMode(int32_t schedule_kind, int64_t now, int64_t reference,
                         const std::function<int32_t(int64_t period_start)>& has_set_since) {
  if (now < reference) return kModeIncremental;
  const bool monthly_period = schedule_kind == kScheduleDaily || schedule_kind == kScheduleWeekly;
  // Exactly one day still counts as inside the first period, whereas the monthly test below
  // excludes its end.
  if (schedule_kind == kScheduleHourly && now - reference <= kTicksPerCalendarDay) {
    return kModeIncremental;
  }
  if (monthly_period && now < TicksOfLocalTime(AddOneMonth(LocalTimeOfTicks(reference)))) {
    return kModeIncremental;
  }
  int64_t period_start = now;
  if (schedule_kind == kScheduleHourly) {
    // Drops the part of a day since the last boundary: 55 hours after the reference, 55 % 24 = 7,
    // so the period began 7 hours ago.
    period_start = now - (now - reference) % kTicksPerCalendarDay;
  } else if (monthly_period) {
    period_start = TicksOfLocalTime(MonthlyAnniversary(LocalTimeOfTicks(now), LocalTimeOfTicks(reference)));
  }
  // Comparing with 1, not with non-zero, keeps the -1 of a failed lookup from passing as a set
  // found.
  return has_set_since(period_start) == 1 ? kModeIncremental : kModePeriod;
}
