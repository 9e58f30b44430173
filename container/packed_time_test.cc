/*
 * Pins down the packed time format from several sides: known byte strings, the position of each
 * field, the round trip, and the conversion from FILETIME. The FILETIME tests depend on the
 * process-wide TZ setting, so they run in a fixture that changes it and puts it back.
 */
#include "container/packed_time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace {

// Arguments follow the member order of SYSTEMTIME, where the day of the week (0 is Sunday) comes
// before the day of the month.
SYSTEMTIME Time(WORD year, WORD month, WORD dow, WORD day, WORD hour, WORD minute, WORD second,
                WORD ms = 0) {
  return SYSTEMTIME{year, month, dow, day, hour, minute, second, ms};
}

struct PackCase {
  SYSTEMTIME time;
  std::array<uint8_t, 6> bytes;
};

TEST(PackedTimeTest, GoldenBytes) {
  // In the first case hour 9, minute 54 and second 48 give 9<<12 | 54<<6 | 48 = 0x9DB0, the last
  // two bytes.
  const PackCase cases[] = {
      // Friday 2026-12-18 09:54:48.
      {Time(2026, 12, 5, 18, 9, 54, 48), {0x00, 0xFD, 0x59, 0x64, 0x9D, 0xB0}},
      // Sunday 1999-01-03 23:05:07; milliseconds are dropped.
      {Time(1999, 1, 0, 3, 23, 5, 7, 999), {0x00, 0xF9, 0xE2, 0x07, 0x71, 0x47}},
      // Every field at its largest: the top three bits stay zero.
      {Time(0xFFFF, 15, 7, 31, 31, 63, 63), {0x1F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {Time(0, 0, 0, 0, 0, 0, 0), {0, 0, 0, 0, 0, 0}},
  };
  for (const PackCase& c : cases) {
    EXPECT_EQ(PackSystemTime(c.time).bytes, c.bytes) << c.time.wYear;
  }
}

TEST(PackedTimeTest, EachFieldLandsInItsBits) {
  // One field set to 1 at a time shows where it goes in the big-endian value.
  struct One {
    SYSTEMTIME time;
    uint64_t value;
  };
  const One cases[] = {
      {Time(1, 0, 0, 0, 0, 0, 0), 1ull << 29}, {Time(0, 1, 0, 0, 0, 0, 0), 1ull << 25},
      {Time(0, 0, 1, 0, 0, 0, 0), 1ull << 22}, {Time(0, 0, 0, 1, 0, 0, 0), 1ull << 17},
      {Time(0, 0, 0, 0, 1, 0, 0), 1ull << 12}, {Time(0, 0, 0, 0, 0, 1, 0), 1ull << 6},
      {Time(0, 0, 0, 0, 0, 0, 1), 1ull},
  };
  for (const One& c : cases) {
    PackedTime packed = PackSystemTime(c.time);
    uint64_t value = 0;
    // Rebuilds the number from the bytes without UnpackTime, so an error shared by both directions
    // cannot hide.
    for (uint8_t b : packed.bytes) value = (value << 8) | b;
    EXPECT_EQ(value, c.value);
  }
}

TEST(PackedTimeTest, UnpackReversesPack) {
  // All seven values differ, so two swapped fields would show.
  SYSTEMTIME in = Time(2031, 7, 3, 30, 17, 41, 59);
  SYSTEMTIME out = UnpackTime(PackSystemTime(in));
  EXPECT_EQ(out.wYear, 2031);
  EXPECT_EQ(out.wMonth, 7);
  EXPECT_EQ(out.wDayOfWeek, 3);
  EXPECT_EQ(out.wDay, 30);
  EXPECT_EQ(out.wHour, 17);
  EXPECT_EQ(out.wMinute, 41);
  EXPECT_EQ(out.wSecond, 59);
}

class PackFileTimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = getenv("TZ");
    saved_ = tz ? tz : "";
    // Kept apart from the text because an unset TZ and an empty one are different settings.
    had_ = tz != nullptr;
  }
  void TearDown() override {
    if (had_) {
      setenv("TZ", saved_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    // Makes the C library take up the restored zone at once.
    tzset();
  }
  static void UseZone(const char* zone) {
    setenv("TZ", zone, 1);
    tzset();
  }
  std::string saved_;
  bool had_ = false;
};

// 2026-12-18 09:54:48 UTC as a FILETIME.
constexpr int64_t kFileTime = 134420612880000000;

TEST_F(PackFileTimeTest, ConvertsToLocalTimeFirst) {
  // The added 1234567 units are about 0.12 s, so the expected second stays 48.
  UseZone("UTC0");
  EXPECT_EQ(PackFileTime(kFileTime + 1234567).bytes,
            PackSystemTime(Time(2026, 12, 5, 18, 9, 54, 48)).bytes);
  // Three hours east of Greenwich the same instant is 12:54:48 local.
  UseZone("XYZ-3");
  // In a POSIX TZ string the offset is what must be added to local time to get UTC, so -3 means
  // three hours ahead.
  EXPECT_EQ(PackFileTime(kFileTime).bytes, PackSystemTime(Time(2026, 12, 5, 18, 12, 54, 48)).bytes);
}

TEST_F(PackFileTimeTest, ZeroAndNegativeTimesPackAsZero) {
  UseZone("UTC0");
  EXPECT_EQ(PackFileTime(0), PackedTime{});
  EXPECT_EQ(PackFileTime(-5), PackedTime{});
}

}  // namespace
