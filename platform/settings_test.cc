/*
 * Runs the profile-reading calls on files written to a temporary folder, and the parser once
 * directly on bytes. The fixture's Write stores a file and returns its Windows path, and its Get
 * makes the call and returns as many units as the call reports. The cases cover encodings,
 * defaults, missing files, cut values and lists.
 */
#include "platform/settings.h"

#include <gtest/gtest.h>

#include <string>

#include "base/settings_file.h"
#include "platform/text.h"
#include "platform/win_error.h"
#include "tests/support/temp_folder.h"

namespace {

// Puts the byte-order mark in front, then each unit in the chosen order: "A" becomes FE FF 00 41
// in big-endian form.
std::string Utf16Bytes(const std::u16string& text, bool big_endian) {
  std::string bytes = big_endian ? "\xFE\xFF" : "\xFF\xFE";
  for (char16_t c : text) {
    char hi = static_cast<char>(c >> 8), lo = static_cast<char>(c & 0xFF);
    bytes.push_back(big_endian ? hi : lo);
    bytes.push_back(big_endian ? lo : hi);
  }
  return bytes;
}

// The lines cover an entry before any section, blanks inside quotes, an empty value, a line
// without an equals sign, repeated names in another case, and the three line endings CR LF, LF and
// a lone CR.
const char16_t kSample[] =
    u"; settings of the host\r\n"
    u"orphan=before any section\r\n"
    u"[SearchType]\r\n"
    u"Documents = *.doc,*.docx ; not a comment\r\n"
    u"Pictures=\"  *.jpg,*.png  \"\r\n"
    u"Music='*.mp3'\r\n"
    u"Empty=\r\n"
    u"no equals sign here\r\n"
    u"documents=second key of the same name\r\n"
    u"Caf\u00e9=cr\u00e8me\r\n"
    u"[ Drives ]\n"
    u"D=/mnt/backup\r"
    u"[searchtype]\r\n"
    u"Later=second section of the same name\r\n";

class SettingsTest : public testing::Test {
 protected:
  std::u16string Write(const std::string& name, const std::string& bytes) {
    dir_.WriteFile(name, bytes);
    return dir_.Windows(name);
  }
  // `size` must not exceed 256, the true length of the buffer. Building the result from the
  // returned count, not from the terminator, makes a wrong count show up as a wrong text.
  std::u16string Get(const std::u16string& file, const char16_t* section, const char16_t* key,
                     const char16_t* def = u"(default)", DWORD size = 256, DWORD* result = nullptr) {
    char16_t buffer[256];
    DWORD n = GetPrivateProfileStringW(section, key, def, buffer, size, file.c_str());
    if (result != nullptr) *result = n;
    return std::u16string(buffer, n);
  }
  kestrun_test::TempFolder dir_;
};

TEST_F(SettingsTest, ReadsEveryEncodingAlike) {
  const std::u16string files[] = {
      Write("plain.ini", Utf16ToUtf8(kSample)),
      Write("bom8.ini", "\xEF\xBB\xBF" + Utf16ToUtf8(kSample)),
      Write("le.ini", Utf16Bytes(kSample, false)),
      Write("be.ini", Utf16Bytes(kSample, true)),
  };
  struct Case {
    const char16_t* section;
    const char16_t* key;
    std::u16string value;
  };
  // "Documents" must give its first value and not that of the later "documents". The accented key
  // is asked for in upper case, so case folding has to reach beyond ASCII.
  const Case cases[] = {
      {u"SearchType", u"Documents", u"*.doc,*.docx ; not a comment"},
      {u"SEARCHTYPE", u"documents", u"*.doc,*.docx ; not a comment"},
      {u"searchtype", u"Pictures", u"  *.jpg,*.png  "},
      {u"SearchType", u"Music", u"*.mp3"},
      {u"SearchType", u"Empty", u""},
      {u"SearchType", u"CAF\u00c9", u"cr\u00e8me"},
      {u"drives", u"d", u"/mnt/backup"},
      {u"SearchType", u"Later", u"(default)"},  // only the first section counts
      {u"SearchType", u"Missing", u"(default)"},
      {u"NoSection", u"Documents", u"(default)"},
      {u"SearchType", u"orphan", u"(default)"},
      {u"SearchType", u"no equals sign here", u"(default)"},
  };
  for (const std::u16string& file : files) {
    for (const Case& c : cases) {
      EXPECT_EQ(Get(file, c.section, c.key), c.value) << Utf16ToUtf8(file) << " " << Utf16ToUtf8(c.key);
    }
  }
}

TEST_F(SettingsTest, DefaultsAndMissingFiles) {
  std::u16string file = Write("s.ini", "[A]\nk=v\n");
  EXPECT_EQ(Get(file, u"A", u"none", u"fallback   "), u"fallback");
  EXPECT_EQ(Get(file, u"A", u"none", nullptr), u"");
  // Cleared so that the error checked below has to come from the next call.
  SetLastError(0);
  EXPECT_EQ(Get(dir_.Windows("missing.ini"), u"A", u"k", u"def"), u"def");
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(Get(u"Q:\\x.ini", u"A", u"k", u"def"), u"def");

  // A bare file name is looked up in the host folder.
  kestrun_test::ScopedHostFolder host(dir_.Linux());
  EXPECT_EQ(Get(u"s.ini", u"A", u"k"), u"v");
}

TEST_F(SettingsTest, ValuesAreCutToTheBuffer) {
  std::u16string file = Write("s.ini", "[A]\nk=abcdef\n");
  DWORD n = 0;
  EXPECT_EQ(Get(file, u"A", u"k", u"", 4, &n), u"abc");
  EXPECT_EQ(n, 3u);
  // Six units need a buffer of seven for the terminator, so size 7 gives the whole value and size
  // 6 only five units.
  EXPECT_EQ(Get(file, u"A", u"k", u"", 7, &n), u"abcdef");
  EXPECT_EQ(n, 6u);
  EXPECT_EQ(Get(file, u"A", u"k", u"", 6, &n), u"abcde");
  EXPECT_EQ(Get(file, u"A", u"none", u"defaultvalue", 5, &n), u"defa");
  // Size 1 has room for the terminator alone, which must replace the x.
  char16_t one[1] = {u'x'};
  EXPECT_EQ(GetPrivateProfileStringW(u"A", u"k", u"", one, 1, file.c_str()), 0u);
  EXPECT_EQ(one[0], 0);
  EXPECT_EQ(GetPrivateProfileStringW(u"A", u"k", u"", one, 0, file.c_str()), 0u);
}

TEST_F(SettingsTest, ListsOfSectionsKeysAndEntries) {
  std::u16string file = Write("s.ini", "[One]\na=1\nB = 2\nA=dup\n[Two]\n[one]\nc=3\n");
  char16_t buffer[64];
  DWORD n = GetPrivateProfileStringW(nullptr, nullptr, nullptr, buffer, 64, file.c_str());
  // Taking n + 1 units brings the closing terminator into the comparison: 8 units of names plus 1
  // make 9. The explicit length is needed because the literal holds nulls. The later "[one]" adds
  // no name, as it equals "One".
  EXPECT_EQ(std::u16string(buffer, n + 1), std::u16string(u"One\0Two\0\0", 9));
  n = GetPrivateProfileStringW(u"ONE", nullptr, nullptr, buffer, 64, file.c_str());
  // "A" repeats "a" and is left out, which leaves 4 units plus the closing terminator.
  EXPECT_EQ(std::u16string(buffer, n + 1), std::u16string(u"a\0B\0\0", 5));
  n = GetPrivateProfileSectionW(u"one", buffer, 64, file.c_str());
  // Here "A=dup" stays, giving 4 + 4 + 6 + 1 = 15 units, while "c=3" belongs to the second section
  // of that name and is not read.
  EXPECT_EQ(std::u16string(buffer, n + 1), std::u16string(u"a=1\0B=2\0A=dup\0\0", 15));

  // Cut lists end in two terminators and report size - 2.
  n = GetPrivateProfileSectionW(u"one", buffer, 6, file.c_str());
  // Of the 14 units of the full list, size 6 keeps 4: "a=1" and its terminator.
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(std::u16string(buffer, 6), std::u16string(u"a=1\0\0\0", 6));
  n = GetPrivateProfileStringW(u"Two", nullptr, nullptr, buffer, 64, file.c_str());
  EXPECT_EQ(n, 0u);
  // The buffer still holds text from the calls before, so these checks show that both terminators
  // are written for a section without keys.
  EXPECT_EQ(buffer[0], 0);
  EXPECT_EQ(buffer[1], 0);
}

TEST(SettingsFileTest, ParsesWithoutAFile) {
  // The blank after the closing quote is trimmed first, so the pair is recognised. The second
  // value opens and closes with different quotes and stays whole.
  SettingsFile file = SettingsFile::Parse("[s]\r\nk = \"quoted\" \r\nx='unbalanced\"\r\n");
  EXPECT_EQ(file.Get(u"S", u"K"), u"quoted");
  EXPECT_EQ(file.Get(u"s", u"x"), u"'unbalanced\"");
  EXPECT_FALSE(file.Get(u"s", u"y").has_value());
  EXPECT_EQ(file.SectionNames(), std::vector<std::u16string>{u"s"});
  EXPECT_TRUE(SettingsFile::Parse("").SectionNames().empty());
}

}  // namespace
