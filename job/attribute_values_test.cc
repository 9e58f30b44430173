/*
 * Runs tables of literal texts through the three conversion functions and compares each result
 * with a written-out number. The tests share no state and may run in any order. Their loops use
 * EXPECT rather than ASSERT, so one wrong row does not hide the rows after it.
 */
#include "job/attribute_values.h"

#include <cstdint>
#include <limits>
#include <string>

#include "gtest/gtest.h"

namespace {

// A sign counts only when a digit follows it at once, so "- 5" gives 0, and "0x10" stops at the
// 'x' after reading 0. The twenty-digit row overflows 64 bits as well, so an implementation has to
// clamp while it accumulates rather than narrow a wider result at the end.
TEST(AttributeValuesTest, IntegerTextParsesUpToTheFirstOtherCharacter) {
  const struct {
    std::u16string text;
    int32_t value;
  } cases[] = {
      {u"42", 42},
      {u"  \t\r\n 7", 7},
      {u"+8", 8},
      {u"-3", -3},
      {u"12abc", 12},
      {u"3.9", 3},
      {u"abc", 0},
      {u"", 0},
      {u"-", 0},
      {u"- 5", 0},
      {u"0x10", 0},
      {u"2147483647", std::numeric_limits<int32_t>::max()},
      {u"2147483648", std::numeric_limits<int32_t>::max()},
      {u"99999999999999999999", std::numeric_limits<int32_t>::max()},
      {u"-2147483648", std::numeric_limits<int32_t>::min()},
      {u"-99999999999", std::numeric_limits<int32_t>::min()},
      {u"\u00A012", 0},  // only ASCII white space is skipped
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseInteger(c.text), c.value) << std::string(c.text.begin(), c.text.end());
  }
}

// The largest value ends in 615; 616 is one too many and clamps. "-2" is 2^64 - 2, hence max - 1.
TEST(AttributeValuesTest, Unsigned64TextParsesLikeStrtoull) {
  const uint64_t max = std::numeric_limits<uint64_t>::max();
  const struct {
    std::u16string text;
    uint64_t value;
  } cases[] = {
      {u"0", 0},
      {u" 15 tenths", 15},
      {u"4294967296", 4294967296ull},
      {u"18446744073709551615", max},
      {u"18446744073709551616", max},
      {u"184467440737095516150", max},
      {u"-1", max},
      {u"-2", max - 1},
      {u"x1", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseUnsigned64(c.text), c.value) << std::string(c.text.begin(), c.text.end());
  }
}

// The same keyword depends on its table: "pen_drive" is 9 for media and 4 for devices. "agent "
// gives 0 because white space is not trimmed here, unlike in the number parsers.
TEST(AttributeValuesTest, KeywordsIgnoreCaseAndUnknownOnesGiveZero) {
  const struct {
    const KeywordEntry* table;
    std::u16string text;
    int32_t value;
  } cases[] = {
      {kMediaTypeTable, u"hard_disk", 1},       {kMediaTypeTable, u"network_disk", 2},
      {kMediaTypeTable, u"EXTERNAL_DISK", 3},   {kMediaTypeTable, u"Usb_Flash_Disk", 4},
      {kMediaTypeTable, u"optical_disk", 5},    {kMediaTypeTable, u"online_storage", 6},
      {kMediaTypeTable, u"AGENT", 7},           {kMediaTypeTable, u"network_neighbor", 8},
      {kMediaTypeTable, u"pen_drive", 9},       {kMediaTypeTable, u"agent ", 0},
      {kMediaTypeTable, u"floppy", 0},          {kMediaTypeTable, u"", 0},
      {kMediaTypeTable, u"ipod", 0},            {kDeviceTypeTable, u"iPod", 1},
      {kDeviceTypeTable, u"digital_camera", 2}, {kDeviceTypeTable, u"PSP_PLAYER", 3},
      {kDeviceTypeTable, u"pen_drive", 4},      {kDeviceTypeTable, u"mp3_player", 5},
      {kDeviceTypeTable, u"hard_disk", 0},      {kDeviceTypeTable, u"mp3", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(KeywordValue(c.table, c.text), c.value) << std::string(c.text.begin(), c.text.end());
  }
}

}  // namespace
