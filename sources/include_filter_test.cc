/*
 * Checks the extension filter: first how an extension is cut from a name, then a table of name and
 * pattern pairs, then whole lists. Each pair of the table goes through ExtensionMatches and, as a
 * list of one pattern, through IsExcludedByExtension, which must give the opposite answer. A new
 * rule for patterns therefore needs just one more row.
 */
#include "sources/include_filter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/text.h"

namespace {

TEST(IncludeFilterTest, ExtensionIsTheTextFromTheLastDot) {
  EXPECT_EQ(ExtensionOf(u"report.final.DOC"), std::u16string_view(u".DOC"));
  EXPECT_EQ(ExtensionOf(u"archive."), std::u16string_view(u"."));
  // A leading dot counts like any other, so the whole name is the extension: "*.profile" would
  // select this file and "*." would not.
  EXPECT_EQ(ExtensionOf(u".profile"), std::u16string_view(u".profile"));
  EXPECT_FALSE(ExtensionOf(u"README").has_value());
  EXPECT_FALSE(ExtensionOf(u"").has_value());
}

TEST(IncludeFilterTest, PatternsSelectByTheirExtensionOnly) {
  struct Case {
    const char16_t* name;
    const char16_t* pattern;
    bool selected;
  };
  const Case cases[] = {
      {u"a.doc", u"*.doc", true},
      {u"a.DOC", u"*.doc", true},       // case is ignored
      {u"a.doc", u"*.DoC", true},
      {u"a.doc", u"report.doc", true},  // only the pattern's extension counts
      {u"a.doc", u"*.docx", false},
      {u"a.docx", u"*.doc", false},
      {u"a.tar.gz", u"*.gz", true},
      {u"a.tar.gz", u"*.tar", false},
      {u"README", u"*.", true},         // "*." selects names without extension
      {u"a.txt", u"*.", false},
      {u"README", u"*", true},          // neither has an extension
      {u"a.txt", u"*", false},
      {u"README", u"*.txt", false},
      {u"a.", u"*.", true},             // "." equals "."
      {u"a.txt", u"", false},           // an empty pattern has no extension
      {u"README", u"", true},
      {u"a.txt", u" *.txt", true},      // white space before the dot is not looked at
      {u"a.txt", u"*.txt ", false},     // after it, it is
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExtensionMatches(ExtensionOf(c.name), c.pattern), c.selected)
        << Utf16ToUtf8(c.name) << " / " << Utf16ToUtf8(c.pattern);
    EXPECT_EQ(IsExcludedByExtension(std::vector<std::u16string>{c.pattern}, c.name), !c.selected);
  }
}

TEST(IncludeFilterTest, AnEmptyListLetsEveryFileThroughAndAnyPatternSuffices) {
  const std::vector<std::u16string> none;
  EXPECT_FALSE(IsExcludedByExtension(none, u"a.exe"));
  EXPECT_FALSE(IsExcludedByExtension(none, u"README"));

  const std::vector<std::u16string> docs{u"*.doc", u"*.xls", u"*."};
  EXPECT_FALSE(IsExcludedByExtension(docs, u"b.XLS"));
  // Makefile fails against "*.doc" and "*.xls" and is let through by the third pattern, so a
  // mismatch must not end the loop.
  EXPECT_FALSE(IsExcludedByExtension(docs, u"Makefile"));
  EXPECT_TRUE(IsExcludedByExtension(docs, u"c.pdf"));
}

}  // namespace
