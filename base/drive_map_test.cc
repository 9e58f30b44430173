/*
 * Tests the drive map from settings text through to translated paths. MapOf parses the text and
 * hands it to FromSettings, so the tests also depend on how SettingsFile reads sections, keys and
 * quotes. Paths are mostly checked in both directions, because a name that is escaped on the way
 * out has to come back as the same bytes.
 */
#include "base/drive_map.h"

#include <gtest/gtest.h>

#include "base/settings_file.h"
#include "base/text.h"

namespace {

DriveMap MapOf(const std::string& settings) { return DriveMap::FromSettings(SettingsFile::Parse(settings)); }

TEST(DriveMapTest, LinuxPathsTakeTheLongestMappedPrefixAndComeBack) {
  // Covers three spellings at once: a quoted value, a key with a colon, and a trailing slash that
  // must be dropped for "/mnt/b/inner/z" to match E.
  DriveMap map = MapOf("[DRIVES]\nD = \"/mnt/b\"\nE:=/mnt/b/inner/\n");
  struct Case {
    std::string linux_path;
    std::u16string drive_path;
  } cases[] = {
      {"/", u"C:\\"},
      {"/home/ann/notes.txt", u"C:\\home\\ann\\notes.txt"},
      {"/mnt/b", u"D:\\"},
      {"/mnt/b/x/y", u"D:\\x\\y"},
      {"/mnt/b/inner/z", u"E:\\z"},
      {"/mnt/bb/z", u"C:\\mnt\\bb\\z"},  // a prefix only at a name boundary
  };
  for (const Case& c : cases) {
    EXPECT_EQ(map.ToDrivePath(c.linux_path), c.drive_path) << c.linux_path;
    EXPECT_EQ(Utf16ToUtf8(map.ToLinuxPath(c.drive_path)), c.linux_path) << c.linux_path;
  }
}

TEST(DriveMapTest, NamesWindowsCannotCarryAreEscapedAndComeBack) {
  DriveMap map;
  // Holds a backslash, a valid two-byte character, a byte that is never valid UTF-8, and the UTF-8
  // form of U+F05C itself.
  std::string odd = std::string("/tmp/a\\b/caf\xC3\xA9/bad\xFF/") + "\xEF\x81\x9C";
  std::u16string drive = map.ToDrivePath(odd);
  std::u16string expected = u"C:\\tmp\\a";
  expected += char16_t(0xF05C);
  expected += u"b\\caf\u00E9\\bad";
  expected += char16_t(0xDCFF);
  expected += u"\\";
  // Each byte of the real U+F05C is added to 0xDC00, so 0xEF becomes 0xDCEF; a plain U+F05C would
  // come back as a backslash.
  expected += {char16_t(0xDCEF), char16_t(0xDC81), char16_t(0xDC9C)};
  EXPECT_EQ(drive, expected);
  EXPECT_EQ(Utf16ToUtf8(map.ToLinuxPath(drive)), odd);
}

TEST(DriveMapTest, SettingsRulesAndOtherPathForms) {
  // The section is found although its name is in lower case. C, the relative Q and the two-letter
  // RR are ignored, and G lies in another section.
  DriveMap map = MapOf("; drives\n[drives]\nc=/srv\nQ=relative\nRR=/x\nF=/first\nf=/second\n[OTHER]\nG=/g\n");
  EXPECT_EQ(*map.FolderOf(u'C'), "/");  // C: stays the root
  EXPECT_FALSE(map.FolderOf(u'Q'));
  EXPECT_FALSE(map.FolderOf(u'G'));
  EXPECT_FALSE(map.FolderOf(u'1'));
  EXPECT_EQ(*map.FolderOf(u'f'), "/first");
  EXPECT_EQ(map.Mapped(), (std::vector<std::pair<char16_t, std::string>>{{u'C', "/"}, {u'F', "/first"}}));
  EXPECT_EQ(Utf16ToUtf8(map.ToLinuxPath(u"Z:\\x")), "Z:\\x");  // unmapped: shown as it is
  EXPECT_EQ(Utf16ToUtf8(map.ToLinuxPath(u"\\\\server\\share\\d")), "//server/share/d");
  EXPECT_EQ(Utf16ToUtf8(map.ToLinuxPath(u"\\\\?\\C:\\long\\p")), "/long/p");
  EXPECT_EQ(Utf16ToUtf8(map.ToLinuxPath(u"\\\\?\\UNC\\s\\h\\r")), "//s/h/r");
  EXPECT_EQ(Utf16ToUtf8(map.ToLinuxPath(u"relative\\p")), "relative\\p");
}

TEST(DriveMapTest, FreeLettersAreHandedOutFromD) {
  DriveMap map = MapOf("[DRIVES]\nE=/e\n");
  EXPECT_EQ(map.FreeLetter(), u'D');
  map.Map(u'd', "/d");
  map.Map(u'C', "/not/the/root");  // C: cannot be mapped elsewhere
  EXPECT_EQ(*map.FolderOf(u'C'), "/");
  EXPECT_EQ(map.FreeLetter(), u'F');
  for (char16_t letter = u'F'; letter <= u'Z'; ++letter) map.Map(letter, "/x");
  // A and B are still unmapped here, but the search starts at D.
  EXPECT_EQ(map.FreeLetter(), 0);
}

}  // namespace
