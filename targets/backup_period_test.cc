// The calendar arithmetic and the choice between incremental and period
// sets, as tables of dates.
#include "targets/backup_period.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

SYSTEMTIME At(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
  SYSTEMTIME time{};
  time.wYear = static_cast<WORD>(year);
  time.wMonth = static_cast<WORD>(month);
  time.wDay = static_cast<WORD>(day);
  time.wHour = static_cast<WORD>(hour);
  time.wMinute = static_cast<WORD>(minute);
  time.wSecond = static_cast<WORD>(second);
  return time;
}

int64_t Ticks(int year, int month, int day, int hour = 0, int minute = 0) {
  return TicksOfLocalTime(At(year, month, day, hour, minute));
}

void ExpectSameMoment(const SYSTEMTIME& actual, const SYSTEMTIME& expected) {
  EXPECT_EQ(actual.wYear, expected.wYear);
  EXPECT_EQ(actual.wMonth, expected.wMonth);
  EXPECT_EQ(actual.wDay, expected.wDay);
  EXPECT_EQ(actual.wHour, expected.wHour);
  EXPECT_EQ(actual.wMinute, expected.wMinute);
  EXPECT_EQ(actual.wSecond, expected.wSecond);
}

}  // namespace

TEST(BackupPeriod, OneMonthLaterClampsTheDayToTheMonth) {
  struct Case {
    SYSTEMTIME from;
    SYSTEMTIME expected;
  };
  const std::vector<Case> cases = {
      {At(2025, 1, 31, 10, 20, 30), At(2025, 2, 28, 10, 20, 30)},
      {At(2024, 1, 31, 23, 59, 59), At(2024, 2, 29, 23, 59, 59)},  // leap year
      {At(2100, 1, 30), At(2100, 2, 28)},                          // century, not leap
      {At(2000, 1, 29), At(2000, 2, 29)},                          // divisible by 400
      {At(2025, 3, 31, 8), At(2025, 4, 30, 8)},
      {At(2025, 5, 31), At(2025, 6, 30)},
      {At(2025, 8, 31), At(2025, 9, 30)},
      {At(2025, 10, 31), At(2025, 11, 30)},
      {At(2025, 12, 31, 12), At(2026, 1, 31, 12)},  // rolls over to January
      {At(2025, 12, 15), At(2026, 1, 15)},
      {At(2024, 2, 29), At(2024, 3, 29)},
      {At(2025, 6, 15, 7, 5, 3), At(2025, 7, 15, 7, 5, 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from.wYear << "-" << c.from.wMonth << "-" << c.from.wDay);
    ExpectSameMoment(AddOneMonth(c.from), c.expected);
  }
}

TEST(BackupPeriod, LeapYearsFollowTheGregorianRule) {
  EXPECT_EQ(DaysInCalendarMonth(2024, 2), 29);
  EXPECT_EQ(DaysInCalendarMonth(2023, 2), 28);
  EXPECT_EQ(DaysInCalendarMonth(2100, 2), 28);
  EXPECT_EQ(DaysInCalendarMonth(1900, 2), 28);
  EXPECT_EQ(DaysInCalendarMonth(2000, 2), 29);
  EXPECT_EQ(DaysInCalendarMonth(2400, 2), 29);
}

TEST(BackupPeriod, MonthlyAnniversaryIsTheLatestOneNotAfterNow) {
  struct Case {
    SYSTEMTIME now;
    SYSTEMTIME reference;
    SYSTEMTIME expected;
  };
  const std::vector<Case> cases = {
      // Today's day is past the reference's: this month.
      {At(2025, 6, 20, 9), At(2025, 1, 15, 8, 30), At(2025, 6, 15, 8)},
      // Today's day is before the reference's: the month before.
      {At(2025, 6, 10, 9), At(2025, 1, 15, 8, 30), At(2025, 5, 15, 8)},
      // ... across the turn of the year.
      {At(2026, 1, 10, 9), At(2025, 3, 15, 8), At(2025, 12, 15, 8)},
      // A reference on the 31st falls on the last day of a short month.
      {At(2025, 4, 30, 23), At(2025, 1, 31, 22), At(2025, 4, 30, 22)},
      {At(2025, 3, 5), At(2025, 1, 31, 6), At(2025, 2, 28, 6)},
      {At(2024, 3, 5), At(2024, 1, 31, 6), At(2024, 2, 29, 6)},
      // Same day, before the reference's hour: the anniversary of this
      // month is still to come, so the month before's counts.
      {At(2025, 6, 15, 7), At(2025, 1, 15, 8), At(2025, 5, 15, 8)},
      {At(2025, 6, 15, 8), At(2025, 1, 15, 8), At(2025, 6, 15, 8)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.now.wYear << "-" << c.now.wMonth << "-" << c.now.wDay);
    ExpectSameMoment(MonthlyAnniversary(c.now, c.reference), c.expected);
  }
}

TEST(BackupPeriod, ScheduleKindsChooseIncrementalOrPeriodSets) {
  constexpr int32_t kOnDemand = 1, kDaily = 2, kWeekly = 3, kMonthly = 4, kNow = 5, kHourly = 6,
                    kOnce = 7, kUnknown = 0;
  const int64_t reference = Ticks(2025, 1, 31, 8);
  struct Case {
    int32_t kind;
    int64_t now;
    int64_t last_set;  // the newest backup time in the catalog
    int32_t expected;
    int64_t expected_period_start;  // 0: the lookup is not made
  };
  const std::vector<Case> cases = {
      // Earlier than the reference (the clock went back): incremental.
      {kDaily, Ticks(2025, 1, 20, 8), reference, 1, 0},
      // Within one calendar month (Jan 31 + 1 month = Feb 28).
      {kDaily, Ticks(2025, 2, 27, 23), Ticks(2025, 2, 27, 22), 1, 0},
      {kWeekly, Ticks(2025, 2, 27, 23), reference, 1, 0},
      // After the anniversary (Feb 28, 08:00) with no set since: a period set.
      {kDaily, Ticks(2025, 3, 1, 9), Ticks(2025, 2, 27, 22), 2, Ticks(2025, 2, 28, 8)},
      {kWeekly, Ticks(2025, 3, 10, 9), Ticks(2025, 2, 27, 22), 2, Ticks(2025, 2, 28, 8)},
      // ... and with one since: incremental.
      {kDaily, Ticks(2025, 3, 2, 9), Ticks(2025, 3, 1, 9), 1, Ticks(2025, 2, 28, 8)},
      // Hourly: within one day incremental, exactly one day too.
      {kHourly, Ticks(2025, 1, 31, 20), reference, 1, 0},
      {kHourly, Ticks(2025, 2, 1, 8), reference, 1, 0},
      // After a whole day: the period starts at the last day boundary.
      {kHourly, Ticks(2025, 2, 2, 15), Ticks(2025, 2, 1, 20), 2, Ticks(2025, 2, 2, 8)},
      {kHourly, Ticks(2025, 2, 2, 15), Ticks(2025, 2, 2, 9), 1, Ticks(2025, 2, 2, 8)},
      // Every other kind: the run's own hour.
      {kMonthly, Ticks(2025, 1, 31, 9), reference, 2, Ticks(2025, 1, 31, 9)},
      {kMonthly, Ticks(2025, 1, 31, 9), Ticks(2025, 1, 31, 9), 1, Ticks(2025, 1, 31, 9)},
      {kOnDemand, Ticks(2025, 5, 1, 0), reference, 2, Ticks(2025, 5, 1, 0)},
      {kNow, Ticks(2025, 1, 31, 8), reference, 1, reference},
      {kOnce, Ticks(2025, 2, 1, 8), reference, 2, Ticks(2025, 2, 1, 8)},
      {kUnknown, Ticks(2025, 2, 1, 8), reference, 2, Ticks(2025, 2, 1, 8)},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(testing::Message() << "case " << i);
    int64_t asked = 0;
    const int32_t mode = DecideBackupMode(c.kind, c.now, reference, [&](int64_t start) {
      asked = start;
      return c.last_set >= start ? 1 : 0;
    });
    EXPECT_EQ(mode, c.expected);
    EXPECT_EQ(asked, c.expected_period_start);
  }
}

TEST(BackupPeriod, ALookupThatCannotBeMadeCountsAsNoSet) {
  const int64_t reference = Ticks(2025, 1, 1, 8);
  EXPECT_EQ(DecideBackupMode(4, Ticks(2025, 1, 2, 8), reference, [](int64_t) { return -1; }), 2);
}
