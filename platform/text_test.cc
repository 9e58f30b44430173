/*
 * Checks that UTF-8 survives the trip through UTF-16 even when malformed, and that field copying
 * and case mapping hold at their edges.
 */
#include "platform/text.h"

#include <gtest/gtest.h>

TEST(TextTest, RoundTripsUtf8IncludingSupplementaryPlanes) {
  const std::string samples[] = {"", "plain", "caf\xc3\xa9", "\xe2\x82\xac 5", "\xf0\x9f\x93\x81 folder"};
  for (const std::string& s : samples) {
    EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(s)), s) << s;
  }
  EXPECT_EQ(Utf8ToUtf16("\xf0\x9f\x93\x81"), std::u16string(u"\U0001F4C1"));
}

TEST(TextTest, BytesThatAreNotUtf8SurviveTheRoundTrip) {
  const std::string samples[] = {"\xff", "a\x80z", "\xc3", "\xe2\x82", "\xc0\xaf", "\xed\xa0\x80"};
  for (const std::string& s : samples) {
    std::u16string wide = Utf8ToUtf16(s);
    // Malformed bytes must show up as units 0xDC80 to 0xDCFF; valid text has no unpaired units
    // there, so the way back can tell them apart.
    for (char16_t c : wide) EXPECT_TRUE(c < 0x80 || (c >= 0xDC80 && c <= 0xDCFF)) << s;
    EXPECT_EQ(Utf16ToUtf8(wide), s);
  }
}

TEST(TextTest, LoneSurrogateBecomesReplacementCharacter) {
  // 0xD800 lies outside that byte range, so it stands for no byte and turns into U+FFFD (EF BF
  // BD).
  std::u16string lone = {u'a', static_cast<char16_t>(0xD800), u'b'};
  EXPECT_EQ(Utf16ToUtf8(lone), "a\xef\xbf\xbd" "b");
}

TEST(TextTest, CopyToFieldCutsAndTerminates) {
  char16_t field[4];
  CopyToField(field, 4, u"abcdef");
  EXPECT_EQ(std::u16string(field), u"abc");
  CopyToField(field, 4, u"");
  EXPECT_EQ(field[0], 0);
}

TEST(TextTest, CaseMapping) {
  EXPECT_EQ(AsciiUpper(u'q'), u'Q');
  EXPECT_EQ(AsciiUpper(u'\u00e9'), u'\u00e9');
  EXPECT_EQ(WideLowerText(u".DOC"), u".doc");
  EXPECT_EQ(WideLower(u'\u00c9'), u'\u00e9');
}
