/*
 * Exercises IniFile on real files, with a fresh temporary folder for each test. The tests compare
 * the bytes on disk after Save, and two of them load the file again through a second IniFile, so
 * that the result comes from the file and not from memory.
 */
#include "cli/ini_file.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "gtest/gtest.h"

namespace cli {
namespace {

class IniFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "kestrun-cli-XXXXXX").string();
    // mkdtemp replaces the X's in place, so pattern holds the real folder name afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    path_ = pattern + "/IOrvane.ini";
  }
  void TearDown() override { std::filesystem::remove_all(std::filesystem::path(path_).parent_path()); }

  std::string Contents() {
    // Binary mode, so that the comparison sees the line ends exactly as stored.
    std::ifstream in(path_, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::string path_;
};

TEST_F(IniFileTest, AddingKeepsEveryOtherLine) {
  std::ofstream(path_, std::ios::binary) << "; settings\r\n[SEARCHTYPE]\r\nDocs=*.doc,*.txt\r\n\r\n"
                                           "[DRIVES]\r\nD=/mnt/d\r\n\r\n[LAST]\r\nk=v\r\n";
  IniFile ini;
  std::string error;
  ASSERT_TRUE(ini.Load(path_, &error));
  // The lower-case name must find [DRIVES], and the entry must land above the blank line that
  // follows D.
  ini.Add("drives", "E", "/media/usb stick");
  ASSERT_TRUE(ini.Save(&error)) << error;
  EXPECT_EQ(Contents(),
            "; settings\r\n[SEARCHTYPE]\r\nDocs=*.doc,*.txt\r\n\r\n[DRIVES]\r\nD=/mnt/d\r\nE=\"/media/usb stick\"\r\n"
            "\r\n[LAST]\r\nk=v\r\n");
  IniFile again;
  ASSERT_TRUE(again.Load(path_, &error));
  auto drives = again.Entries("DRIVES");
  ASSERT_EQ(drives.size(), 2u);
  EXPECT_EQ(drives[1].second, "/media/usb stick");  // the quotes come off
}

TEST_F(IniFileTest, MissingFileGetsTheSectionAndFirstKeyCounts) {
  IniFile ini;
  std::string error;
  ASSERT_TRUE(ini.Load(path_, &error));
  EXPECT_TRUE(ini.Entries("DRIVES").empty());
  ini.Add("DRIVES", "D", "/a");
  // Add does not look for an existing key, so both lines reach the file; Entries then drops the
  // second, since "d" equals "D" without case.
  ini.Add("DRIVES", "d", "/b");
  ASSERT_TRUE(ini.Save(&error));
  EXPECT_EQ(Contents(), "[DRIVES]\nD=\"/a\"\nd=\"/b\"\n");
  IniFile again;
  ASSERT_TRUE(again.Load(path_, &error));
  ASSERT_EQ(again.Entries("DRIVES").size(), 1u);
  EXPECT_EQ(again.Entries("DRIVES")[0].second, "/a");
}

TEST_F(IniFileTest, Utf16FilesAreReadButNotRewritten) {
  std::string bytes = "\xFF\xFE";
  // The text is ASCII, so each character followed by a zero byte is its UTF-16 little-endian form.
  for (char c : std::string("[DRIVES]\nD=/u16\n")) {
    bytes.push_back(c);
    bytes.push_back('\0');
  }
  std::ofstream(path_, std::ios::binary) << bytes;
  IniFile ini;
  std::string error;
  ASSERT_TRUE(ini.Load(path_, &error));
  ASSERT_EQ(ini.Entries("DRIVES").size(), 1u);
  EXPECT_EQ(ini.Entries("DRIVES")[0].second, "/u16");
  ini.Add("DRIVES", "E", "/e");
  // Add changed only the lines in memory; Save refuses before it opens the file.
  EXPECT_FALSE(ini.Save(&error));
  EXPECT_EQ(Contents(), bytes);
}

}  // namespace
}  // namespace cli
