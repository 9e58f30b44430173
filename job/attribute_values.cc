/*
 * Turns the text of job file attributes into numbers. The two parsers share SkipToDigits, stop at
 * the first character that is not a digit and give 0 when there are no digits. Named values go
 * through KeywordValue, which searches one of the tables below.
 */
#include "job/attribute_values.h"

#include <algorithm>
#include <limits>

#include "platform/text.h"

namespace {

// Covers the space and the range from tab to carriage return; other Unicode spaces end the number.
bool IsSpace(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }
bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// Skips white space and a sign; returns true for '-'.
bool SkipToDigits(std::u16string_view text, size_t* at) {
  size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  bool negative = false;
  // Takes one sign at most, so "+-5" stops at the minus and parses as 0.
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
    negative = text[i] == u'-';
    ++i;
  }
  *at = i;
  return negative;
}

}  // namespace

// The null keyword ends the search, and its value is the result for unknown text, so it must stay
// last.
const KeywordEntry kMediaTypeTable[] = {
    {u"hard_disk", 1},     {u"network_disk", 2},   {u"external_disk", 3},
    {u"usb_flash_disk", 4}, {u"optical_disk", 5},  {u"online_storage", 6},
    {u"agent", 7},         {u"network_neighbor", 8}, {u"pen_drive", 9},
    {nullptr, 0},
};

const KeywordEntry kDeviceTypeTable[] = {
    {u"ipod", 1}, {u"digital_camera", 2}, {u"psp_player", 3}, {u"pen_drive", 4}, {u"mp3_player", 5},
    {nullptr, 0},
};

const KeywordEntry kScheduleKindTable[] = {
    {u"ondemand", 1}, {u"daily", 2}, {u"weekly", 3}, {u"monthly", 4},
    {u"now", 5},      {u"hourly", 6}, {u"once", 7},  {nullptr, 0},
};

int32_t ParseInteger(std::u16string_view text) {
  size_t i = 0;
  bool negative = SkipToDigits(text, &i);
  // Accumulated as a magnitude that may reach 2^31 (INT32_MIN's).
  const int64_t limit = negative ? -static_cast<int64_t>(std::numeric_limits<int32_t>::min())
                                 : std::numeric_limits<int32_t>::max();
  int64_t magnitude = 0;
  for (; i < text.size() && IsDigit(text[i]); ++i) {
    // Clamping at each digit keeps the product far inside 64 bits and holds the limit once
    // reached: "3000000000" gives 2147483647.
    magnitude = std::min<int64_t>(magnitude * 10 + (text[i] - u'0'), limit);
  }
  return static_cast<int32_t>(negative ? -magnitude : magnitude);
}

uint64_t ParseUnsigned64(std::u16string_view text) {
  size_t i = 0;
  bool negative = SkipToDigits(text, &i);
  uint64_t value = 0;
  bool overflow = false;
  for (; i < text.size() && IsDigit(text[i]); ++i) {
    uint64_t digit = static_cast<uint64_t>(text[i] - u'0');
    // Tests before multiplying, as the product itself could wrap. After 1844674407370955161 a
    // final 5 still fits, while a 6 overflows.
    if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) overflow = true;
    if (!overflow) value = value * 10 + digit;
  }
  if (overflow) return std::numeric_limits<uint64_t>::max();
  // A minus sign wraps modulo 2^64, so "-1" gives the largest value; an overflowing number gives
  // that value with either sign.
  return negative ? 0 - value : value;
}

// Compares without regard to ASCII case, so "EXTERNAL_DISK" finds external_disk and gives 3.
// Lengths must match, so surrounding spaces prevent a match.
int32_t KeywordValue(const KeywordEntry* table, std::u16string_view text) {
  const KeywordEntry* entry = table;
  for (; entry->keyword != nullptr; ++entry) {
    std::u16string_view keyword(entry->keyword);
    if (keyword.size() != text.size()) continue;
    bool same = true;
    for (size_t i = 0; i < text.size() && same; ++i) same = AsciiLower(text[i]) == AsciiLower(keyword[i]);
    if (same) return entry->value;
  }
  return entry->value;
}
