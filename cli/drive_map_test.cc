/*
 * Checks both path directions and the rules for reading the drive settings. A map is either the
 * default one or read by LoadIni from a settings file in a fresh temporary folder. Paths go to
 * drive form and back, so a change to one direction alone shows up as a broken round trip.
 */
#include "cli/drive_map.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "cli/text.h"
#include "gtest/gtest.h"

namespace cli {
namespace {

class DriveMapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "kestrun-cli-XXXXXX").string();
    // mkdtemp replaces the X characters in `pattern` itself, which then holds the real name.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  DriveMap LoadIni(const std::string& text) {
    // The temporary stream closes at the end of this statement, so the text is written out before
    // Load reads the file.
    std::ofstream(folder_ + "/IOrvane.ini") << text;
    DriveMap map;
    std::string error;
    EXPECT_TRUE(DriveMap::Load(folder_ + "/IOrvane.ini", &map, &error)) << error;
    return map;
  }

  std::string folder_;
};

TEST_F(DriveMapTest, LinuxPathsTakeTheLongestMappedPrefixAndComeBack) {
  // Both folders are prefixes of "/mnt/b/inner/z"; E's wins with 12 characters against 6, counted
  // without its trailing slash.
  DriveMap map = LoadIni("[DRIVES]\nD = \"/mnt/b\"\nE:=/mnt/b/inner/\n");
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
    EXPECT_EQ(ToLinuxBytes(map.ToLinuxPath(c.drive_path)), c.linux_path) << c.linux_path;
  }
}

TEST_F(DriveMapTest, NamesWindowsCannotCarryAreEscapedAsTheLibraryDoes) {
  DriveMap map;
  // One name for each case: a backslash, valid UTF-8, a byte that is not UTF-8, and a real U+F05C.
  std::string odd = std::string("/tmp/a\\b/caf\xC3\xA9/bad\xFF/") + "\xEF\x81\x9C";
  std::u16string drive = map.ToDrivePath(odd);
  std::u16string expected = u"C:\\tmp\\a";
  expected += char16_t(0xF05C);
  expected += u"b\\caf\u00E9\\bad";
  expected += char16_t(0xDCFF);
  expected += u"\\";
  expected += {char16_t(0xDCEF), char16_t(0xDC81), char16_t(0xDC9C)};
  EXPECT_EQ(drive, expected);
  EXPECT_EQ(ToLinuxBytes(map.ToLinuxPath(drive)), odd);
}

TEST_F(DriveMapTest, SettingsRulesAndOtherPathForms) {
  // C cannot be moved, Q is not absolute, RR is not one letter and G is in another section, so
  // only F is added, with its first value.
  DriveMap map = LoadIni("; drives\n[drives]\nc=/srv\nQ=relative\nRR=/x\nF=/first\nf=/second\n[OTHER]\nG=/g\n");
  EXPECT_EQ(*map.FolderOf(u'C'), "/");  // C: stays the root
  EXPECT_FALSE(map.FolderOf(u'Q'));
  EXPECT_FALSE(map.FolderOf(u'G'));
  EXPECT_EQ(*map.FolderOf(u'f'), "/first");
  EXPECT_EQ(map.FreeLetter(), u'D');
  EXPECT_EQ(ToLinuxBytes(map.ToLinuxPath(u"Z:\\x")), "Z:\\x");  // unmapped: shown as it is
  EXPECT_EQ(ToLinuxBytes(map.ToLinuxPath(u"\\\\server\\share\\d")), "//server/share/d");
  EXPECT_EQ(ToLinuxBytes(map.ToLinuxPath(u"\\\\?\\C:\\long\\p")), "/long/p");
  EXPECT_EQ(ToLinuxBytes(map.ToLinuxPath(u"\\\\?\\UNC\\s\\h\\r")), "//s/h/r");
}

}  // namespace
}  // namespace cli
