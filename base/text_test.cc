/*
 * Runs the same UTF-16 texts through both conversions to UTF-8, which should differ only for
 * escaped bytes.
 */
#include "base/text.h"

#include <gtest/gtest.h>

namespace {

TEST(DisplayTextTest, EveryLoneSurrogateBecomesTheReplacementCharacter) {
  struct Case {
    std::u16string text;
    std::string linux_bytes;  // Utf16ToUtf8
    std::string display;      // Utf16ToDisplayUtf8
  } cases[] = {
      {u"plain", "plain", "plain"},
      {u"caf\u00E9 \U0001F4C1", "caf\xC3\xA9 \xF0\x9F\x93\x81", "caf\xC3\xA9 \xF0\x9F\x93\x81"},
      {{u'a', char16_t(0xDCFF), u'b'}, "a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {{char16_t(0xD800)}, "\xEF\xBF\xBD", "\xEF\xBF\xBD"},
      {{char16_t(0xDC7F)}, "\xEF\xBF\xBD", "\xEF\xBF\xBD"},
  };
  // 0xDCFF is in the escape range and gives FF or U+FFFD. 0xDC7F lies just below it, so both
  // conversions replace it.
  for (const Case& c : cases) {
    EXPECT_EQ(Utf16ToUtf8(c.text), c.linux_bytes) << c.linux_bytes;
    EXPECT_EQ(Utf16ToDisplayUtf8(c.text), c.display) << c.linux_bytes;
  }
}

}  // namespace
