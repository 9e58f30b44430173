/*
 * Checks the editing of ini files by comparing whole byte strings before and after AddEntry, then
 * parsing the result to see that lookups find what was added. The cases cover where a line lands,
 * which line end it takes, how names match, and that UTF-16 files are refused unchanged.
 */
#include "base/settings_file.h"

#include <gtest/gtest.h>

namespace {

// Every case adds the same entry, E with the value "/e d", so the rows differ only in the file and
// the section asked for.
TEST(SettingsFileEditTest, AddedEntriesLandInTheirSectionAndKeepEveryOtherByte) {
  struct Case {
    const char* what;
    std::string before;
    std::u16string section;
    std::string after;
  } cases[] = {
      {"after the last entry, before the blank lines, in the file's line ends",
       "; settings\r\n[SEARCHTYPE]\r\nDocs=*.doc,*.txt\r\n\r\n[DRIVES]\r\nD=/mnt/d\r\n\r\n[LAST]\r\nk=v\r\n", u"drives",
       "; settings\r\n[SEARCHTYPE]\r\nDocs=*.doc,*.txt\r\n\r\n[DRIVES]\r\nD=/mnt/d\r\nE=\"/e d\"\r\n\r\n[LAST]\r\nk=v\r\n"},
      {"a missing file gets the section", "", u"DRIVES", "[DRIVES]\nE=\"/e d\"\n"},
      {"a new section is set off by a blank line", "[SEARCHTYPE]\nDocs=*.doc\n", u"DRIVES",
       "[SEARCHTYPE]\nDocs=*.doc\n\n[DRIVES]\nE=\"/e d\"\n"},
      {"no second blank line before a new section", "[A]\nx=1\n\n", u"B", "[A]\nx=1\n\n[B]\nE=\"/e d\"\n"},
      {"an unended last line is ended first", "[A]\nx=1", u"A", "[A]\nx=1\nE=\"/e d\"\n"},
      {"an unended last line before a new section", "[A]\nx=1", u"B", "[A]\nx=1\n\n[B]\nE=\"/e d\"\n"},
      {"comments count as lines of the section", "[A]\n;note\n\n[B]\n", u"a", "[A]\n;note\nE=\"/e d\"\n\n[B]\n"},
      {"only the first section of a name", "[A]\n[B]\n[a]\ny=2\n", u"A", "[A]\nE=\"/e d\"\n[B]\n[a]\ny=2\n"},
      {"names compare in wide case", "[\xC3\x84RGER]\n", u"\u00E4rger", "[\xC3\x84RGER]\nE=\"/e d\"\n"},
      {"the UTF-8 mark stays", "\xEF\xBB\xBF[DRIVES]\rD=/d\r", u"DRIVES", "\xEF\xBB\xBF[DRIVES]\rD=/d\rE=\"/e d\"\n"},
  };
  for (const Case& c : cases) {
    // AddEntry edits in place, so each case works on a copy.
    std::string bytes = c.before;
    ASSERT_TRUE(SettingsFile::AddEntry(&bytes, c.section, u"E", u"/e d")) << c.what;
    EXPECT_EQ(bytes, c.after) << c.what;
    // Looks the key up in lower case although it was added in upper case.
    EXPECT_EQ(SettingsFile::Parse(bytes).Get(c.section, u"e"), u"/e d") << c.what;  // the quotes come off
  }
}

// AddEntry does not look for an existing key: adding "d" after "D" gives a second line, and
// lookups go on returning the first.
TEST(SettingsFileEditTest, TheFirstKeyOfANameStillCounts) {
  std::string bytes;
  ASSERT_TRUE(SettingsFile::AddEntry(&bytes, u"DRIVES", u"D", u"/a"));
  ASSERT_TRUE(SettingsFile::AddEntry(&bytes, u"DRIVES", u"d", u"/b"));
  EXPECT_EQ(bytes, "[DRIVES]\nD=\"/a\"\nd=\"/b\"\n");
  EXPECT_EQ(SettingsFile::Parse(bytes).Get(u"drives", u"D"), u"/a");
}

TEST(SettingsFileEditTest, Utf16FilesAreReadButNotRewritten) {
  for (bool big_endian : {false, true}) {
    std::string bytes = big_endian ? "\xFE\xFF" : "\xFF\xFE";
    // Widens ASCII text by hand: the zero byte comes before each character in big-endian order and
    // after it in little-endian order.
    for (char c : std::string("[DRIVES]\nD=/u16\n")) {
      bytes.push_back(big_endian ? '\0' : c);
      bytes.push_back(big_endian ? c : '\0');
    }
    EXPECT_EQ(SettingsFile::Parse(bytes).Get(u"DRIVES", u"D"), u"/u16");
    // The edit is tried on a copy, so that the refused file can be compared with the bytes it
    // started from.
    std::string edited = bytes;
    EXPECT_FALSE(SettingsFile::AddEntry(&edited, u"DRIVES", u"E", u"/e"));
    EXPECT_EQ(edited, bytes);
  }
}

}  // namespace
