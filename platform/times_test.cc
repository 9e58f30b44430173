/*
 * Checks the clock and calendar calls against fixed tick values and through round trips. Tests
 * that depend on a zone install their own TZ rule through ScopedTimeZone, so the machine's zone
 * does not matter. The Fields and Ticks helpers build inputs and expected values; Ticks itself
 * goes through SystemTimeToFileTime, which the first test pins to literal numbers.
 */
#include "platform/times.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/win_error.h"

namespace {

// 11644473600 seconds between 1601 and 1970, times 10000000 ticks.
constexpr int64_t kTicks1970 = 116444736000000000LL;

// Sets TZ for the lifetime of the object.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz) {
    // Copies the old value before setenv, which may invalidate the pointer getenv returned.
    if (const char* old = std::getenv("TZ")) previous_ = old;
    setenv("TZ", tz, 1);
    // localtime_r need not reread TZ by itself, so tzset puts each change into force, including
    // the restoration in the destructor.
    tzset();
  }
  ~ScopedTimeZone() {
    if (previous_) {
      setenv("TZ", previous_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> previous_;
};

// Checks no ranges, so tests can build invalid dates with it; wDayOfWeek stays 0.
SYSTEMTIME Fields(int y, int mo, int d, int h, int mi, int s, int ms) {
  SYSTEMTIME st = {};
  st.wYear = static_cast<WORD>(y);
  st.wMonth = static_cast<WORD>(mo);
  st.wDay = static_cast<WORD>(d);
  st.wHour = static_cast<WORD>(h);
  st.wMinute = static_cast<WORD>(mi);
  st.wSecond = static_cast<WORD>(s);
  st.wMilliseconds = static_cast<WORD>(ms);
  return st;
}

int64_t Ticks(int y, int mo, int d, int h, int mi, int s, int ms = 0) {
  SYSTEMTIME st = Fields(y, mo, d, h, mi, s, ms);
  FILETIME ft;
  // EXPECT rather than ASSERT, because a fatal assertion returns without a value and does not
  // compile in a function that returns one.
  EXPECT_TRUE(SystemTimeToFileTime(&st, &ft));
  return FileTimeToInt64(ft);
}

TEST(TimesTest, SystemTimeAndFileTimeConvertBothWays) {
  struct Case {
    SYSTEMTIME fields;
    int64_t ticks;
    WORD day_of_week;
  };
  // Covers both ends of the accepted year range, the two epochs' first moments, a leap day in a
  // year divisible by 400, and the last day of 2100, which is not a leap year. Weekdays count from
  // Sunday as 0.
  const Case cases[] = {
      {Fields(1601, 1, 1, 0, 0, 0, 0), 0, 1},
      {Fields(1970, 1, 1, 0, 0, 0, 0), kTicks1970, 4},
      {Fields(2000, 2, 29, 12, 34, 56, 789), (951827696LL * 10000000) + kTicks1970 + 7890000, 2},
      {Fields(2024, 1, 1, 23, 59, 59, 999), (1704153599LL * 10000000) + kTicks1970 + 9990000, 1},
      {Fields(2100, 12, 31, 0, 0, 0, 0), (4133894400LL * 10000000) + kTicks1970, 5},
      {Fields(30827, 12, 31, 23, 59, 59, 999), 0x7FFF35F4F06C58F0LL, 5},
  };
  for (const Case& c : cases) {
    FILETIME ft;
    ASSERT_TRUE(SystemTimeToFileTime(&c.fields, &ft)) << c.fields.wYear;
    EXPECT_EQ(FileTimeToInt64(ft), c.ticks) << c.fields.wYear;
    SYSTEMTIME back;
    ASSERT_TRUE(FileTimeToSystemTime(&ft, &back));
    EXPECT_EQ(back.wYear, c.fields.wYear);
    EXPECT_EQ(back.wMonth, c.fields.wMonth);
    EXPECT_EQ(back.wDay, c.fields.wDay);
    EXPECT_EQ(back.wHour, c.fields.wHour);
    EXPECT_EQ(back.wMinute, c.fields.wMinute);
    EXPECT_EQ(back.wSecond, c.fields.wSecond);
    EXPECT_EQ(back.wMilliseconds, c.fields.wMilliseconds);
    EXPECT_EQ(back.wDayOfWeek, c.day_of_week) << c.fields.wYear;
  }
  // The part below a millisecond is dropped, not rounded.
  FILETIME almost = Int64ToFileTime(kTicks1970 + 9999);
  SYSTEMTIME st;
  ASSERT_TRUE(FileTimeToSystemTime(&almost, &st));
  // 9999 ticks is one short of the 10000 that make a millisecond.
  EXPECT_EQ(st.wMilliseconds, 0);
}

TEST(TimesTest, OutOfRangeFieldsAreRefused) {
  // Each entry breaks one limit by the smallest step, such as 29 February in a common year or
  // second 60, so a loosened check shows up by itself.
  const SYSTEMTIME bad[] = {
      Fields(1600, 12, 31, 0, 0, 0, 0), Fields(2024, 13, 1, 0, 0, 0, 0), Fields(2024, 0, 1, 0, 0, 0, 0),
      Fields(2023, 2, 29, 0, 0, 0, 0),  Fields(2024, 4, 31, 0, 0, 0, 0), Fields(2024, 1, 0, 0, 0, 0, 0),
      Fields(2024, 1, 1, 24, 0, 0, 0),  Fields(2024, 1, 1, 0, 60, 0, 0), Fields(2024, 1, 1, 0, 0, 60, 0),
      Fields(2024, 1, 1, 0, 0, 0, 1000), Fields(30828, 1, 1, 0, 0, 0, 0),
  };
  for (const SYSTEMTIME& st : bad) {
    FILETIME ft;
    // Clears the error so that a value left by the previous entry cannot satisfy the check below.
    SetLastError(0);
    EXPECT_FALSE(SystemTimeToFileTime(&st, &ft)) << st.wYear << "-" << st.wMonth << "-" << st.wDay;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
  // Only the top bit of the high word is set, giving 2^63, the smallest refused value.
  FILETIME huge = {0, 0x80000000u};
  SYSTEMTIME st;
  FILETIME out;
  EXPECT_FALSE(FileTimeToSystemTime(&huge, &st));
  EXPECT_FALSE(FileTimeToLocalFileTime(&huge, &out));
  EXPECT_FALSE(LocalFileTimeToFileTime(&huge, &out));
}

TEST(TimesTest, LocalTimeUsesTheOffsetInForceAtThatInstant) {
  // POSIX rules write offsets as west of UTC, so CET-1 is one hour east. Summer time runs from the
  // last Sunday of March at 02:00 to the last Sunday of October at 03:00, both local.
  ScopedTimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
  struct Case {
    int64_t utc, local;
  };
  // The 3 extra ticks in the first case lie below a millisecond and must survive both conversions.
  // The last two instants are one second apart in UTC but an hour and a second apart on the local
  // clock.
  const Case cases[] = {
      {Ticks(2024, 1, 15, 12, 0, 0, 250) + 3, Ticks(2024, 1, 15, 13, 0, 0, 250) + 3},  // winter, +1
      {Ticks(2024, 7, 1, 12, 0, 0), Ticks(2024, 7, 1, 14, 0, 0)},                      // summer, +2
      {Ticks(2024, 3, 31, 0, 59, 59), Ticks(2024, 3, 31, 1, 59, 59)},                  // just before the change
      {Ticks(2024, 3, 31, 1, 0, 0), Ticks(2024, 3, 31, 3, 0, 0)},                      // just after it
  };
  for (const Case& c : cases) {
    FILETIME utc = Int64ToFileTime(c.utc), local, back;
    ASSERT_TRUE(FileTimeToLocalFileTime(&utc, &local));
    EXPECT_EQ(FileTimeToInt64(local), c.local);
    ASSERT_TRUE(LocalFileTimeToFileTime(&local, &back));
    EXPECT_EQ(FileTimeToInt64(back), c.utc);
  }
  // Seconds since 1970 are negative here, so the 5 ms survive only if the split rounds down.
  FILETIME early = Int64ToFileTime(Ticks(1960, 6, 1, 0, 0, 0, 5)), early_local, early_back;
  ASSERT_TRUE(FileTimeToLocalFileTime(&early, &early_local));
  ASSERT_TRUE(LocalFileTimeToFileTime(&early_local, &early_back));
  EXPECT_EQ(FileTimeToInt64(early_back), FileTimeToInt64(early));
  // 02:30 on the last Sunday of October happens twice; the earlier is taken.
  FILETIME twice = Int64ToFileTime(Ticks(2024, 10, 27, 2, 30, 0)), utc;
  ASSERT_TRUE(LocalFileTimeToFileTime(&twice, &utc));
  // Read as summer time, two hours ahead, 02:30 is 00:30 UTC; as standard time it would be 01:30
  // UTC.
  EXPECT_EQ(FileTimeToInt64(utc), Ticks(2024, 10, 27, 0, 30, 0));
}

TEST(TimesTest, TimeZoneInformationDescribesTheZone) {
  struct Case {
    const char* tz;
    LONG bias, daylight_bias;
    WORD daylight_month, daylight_week, daylight_hour;
    WORD standard_month, standard_week, standard_hour;
    const char16_t* standard_name;
  };
  // The week and hour columns follow the M rules in the TZ text, with 5 for the last week and 2 as
  // the hour when none is given. The AEST zone is in summer time on 1 January, so its changes come
  // in the opposite order within the year.
  const Case cases[] = {
      {"CET-1CEST,M3.5.0,M10.5.0/3", -60, -60, 3, 5, 2, 10, 5, 3, u"CET"},
      {"EST5EDT,M3.2.0,M11.1.0", 300, -60, 3, 2, 2, 11, 1, 2, u"EST"},
      {"AEST-10AEDT,M10.1.0,M4.1.0/3", -600, -60, 10, 1, 2, 4, 1, 3, u"AEST"},
      {"JST-9", -540, 0, 0, 0, 0, 0, 0, 0, u"JST"},
      {"UTC0", 0, 0, 0, 0, 0, 0, 0, 0, u"UTC"},
  };
  for (const Case& c : cases) {
    ScopedTimeZone zone(c.tz);
    TIME_ZONE_INFORMATION info;
    DWORD id = GetTimeZoneInformation(&info);
    EXPECT_EQ(info.Bias, c.bias) << c.tz;
    EXPECT_EQ(info.StandardBias, 0) << c.tz;
    EXPECT_EQ(info.DaylightBias, c.daylight_bias) << c.tz;
    EXPECT_EQ(info.DaylightDate.wMonth, c.daylight_month) << c.tz;
    EXPECT_EQ(info.StandardDate.wMonth, c.standard_month) << c.tz;
    EXPECT_EQ(std::u16string(info.StandardName), c.standard_name) << c.tz;
    if (c.daylight_month != 0) {
      // Which of the two is returned depends on the day the test runs; the other facts do not.
      EXPECT_TRUE(id == TIME_ZONE_ID_STANDARD || id == TIME_ZONE_ID_DAYLIGHT) << c.tz;
      EXPECT_EQ(info.DaylightDate.wDay, c.daylight_week) << c.tz;
      EXPECT_EQ(info.DaylightDate.wDayOfWeek, 0) << c.tz;
      EXPECT_EQ(info.DaylightDate.wHour, c.daylight_hour) << c.tz;
      EXPECT_EQ(info.StandardDate.wDay, c.standard_week) << c.tz;
      EXPECT_EQ(info.StandardDate.wHour, c.standard_hour) << c.tz;
    } else {
      EXPECT_EQ(id, TIME_ZONE_ID_UNKNOWN) << c.tz;
    }
  }
}

TEST(TimesTest, TimespecConversionsAreExactTo100Nanoseconds) {
  // Includes half a second before 1970 and the 1601 epoch itself, which is tick 0. The nanoseconds
  // are multiples of 100, so nothing is lost on the way back.
  const struct timespec cases[] = {{0, 0}, {1, 999999900}, {-1, 500000000}, {-11644473600LL, 0}, {4102444800LL, 100}};
  for (const struct timespec& ts : cases) {
    FILETIME ft = FileTimeFromTimespec(ts);
    EXPECT_EQ(FileTimeToInt64(ft), (static_cast<int64_t>(ts.tv_sec) * 10000000 + kTicks1970) + ts.tv_nsec / 100);
    struct timespec back = TimespecFromFileTime(ft);
    EXPECT_EQ(back.tv_sec, ts.tv_sec);
    EXPECT_EQ(back.tv_nsec, ts.tv_nsec);
  }
  struct timespec fine = {1, 123456789};
  // 123456789 ns holds 1234567 whole ticks; the remaining 89 ns are cut.
  EXPECT_EQ(TimespecFromFileTime(FileTimeFromTimespec(fine)).tv_nsec, 123456700);
}

TEST(TimesTest, LocalClockAgreesWithTheUtcClockInUtc) {
  ScopedTimeZone zone("UTC0");
  SYSTEMTIME local, utc;
  // Taken twice around the other read so that a second boundary between
  // them shows up and the pair can be retried.
  for (int attempt = 0; attempt < 5; ++attempt) {
    GetSystemTime(&utc);
    GetLocalTime(&local);
    if (local.wSecond == utc.wSecond) break;
  }
  EXPECT_EQ(local.wYear, utc.wYear);
  EXPECT_EQ(local.wDay, utc.wDay);
  EXPECT_EQ(local.wHour, utc.wHour);
  EXPECT_EQ(local.wMinute, utc.wMinute);
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  // Ticks counted from 1970 instead of 1601 would fall far below this bound.
  EXPECT_GT(FileTimeToInt64(now), Ticks(2020, 1, 1, 0, 0, 0));
}

}  // namespace
