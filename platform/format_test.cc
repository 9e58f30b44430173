/*
 * Checks FormatText by comparing whole rendered strings, so literal text, padding and signs are
 * tested together.
 */
#include "platform/format.h"

#include <gtest/gtest.h>

TEST(FormatTest, RendersTheSystemsPatterns) {
  struct Case {
    std::u16string got;
    std::u16string want;
  };
  const std::u16string base = u"File and Folder Backup";
  // The row with two %s and one argument pins down that missing text renders empty while the text
  // around it stays.
  const Case cases[] = {
      {FormatText(u"%s_%d.KBF", base, 3), u"File and Folder Backup_3.KBF"},
      {FormatText(u"Job (id = %d) started.", 12), u"Job (id = 12) started."},
      {FormatText(u"%s\\Jobs\\%d.xml", u"C:\\opt\\k", 7), u"C:\\opt\\k\\Jobs\\7.xml"},
      {FormatText(u"%03d", 7), u"007"},
      {FormatText(u"%03d", 1234), u"1234"},
      {FormatText(u"%d", -5), u"-5"},
      {FormatText(u"%u", 4294967295u), u"4294967295"},
      {FormatText(u"%x", 255), u"ff"},
      {FormatText(u"%c:", u'D'), u"D:"},
      {FormatText(u"%I64d", int64_t{-9000000000}), u"-9000000000"},
      {FormatText(u"100%%"), u"100%"},
      {FormatText(u"%s at %d-%d-%d on %d:%d:%d", u"D:\\B\\x.KBF", 5, 7, 2012, 9, 4, 3),
       u"D:\\B\\x.KBF at 5-7-2012 on 9:4:3"},
      {FormatText(u"%s and %s", u"one"), u"one and "},
      {FormatText(u"%.3s|%-4d|", u"abcdef", 7), u"abc|7   |"},
  };
  // EXPECT_EQ does not stop the loop, so one run reports every row that differs.
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

// Argument text goes straight to the output and is not scanned again, so the %d inside it takes no
// argument.
TEST(FormatTest, PercentSignsInArgumentsAreNotReinterpreted) {
  EXPECT_EQ(FormatText(u"%s", u"50% done, it's %d"), u"50% done, it's %d");
}
