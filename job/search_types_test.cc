/*
 * Checks how search types become include patterns and how known folders enter the skipped-folder
 * set. The AddSearchType tests share a fixture that writes a settings file into a temporary
 * folder, collects patterns in one job and records the log rows. The KnownLocations tests need no
 * settings file: they run PrepareKnownLocations repeatedly on one job and compare
 * SkippedFolderForm with a table of expected forms.
 */
#include "job/search_types.h"

#include <set>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "job/job_test_support.h"

namespace {

using Patterns = std::vector<std::u16string>;

class AddSearchTypeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.ok());
    // The "doc" key under [DRIVES] is a decoy: a lookup that ignored the section could return
    // "*.never". The remaining keys put commas and spaces where a splitter could go wrong.
    WriteBytes(folder_.Linux("IOrvane.ini"),
               "[DRIVES]\r\ndoc=*.never\r\n"
               "[SEARCHTYPE]\r\n"
               "doc=*.doc,*.docx\r\n"
               "gap=*.a,,*.b\r\n"
               "trailing=*.a,\r\n"
               "spaced= *.a , *.b\r\n"
               "comma=,\r\n"
               "empty=\r\n"
               "music=*.mp3\r\n");
  }
  // Returns the job's whole list so far, not just what this type added, so a test that wants one
  // type alone must clear the list first.
  Patterns Add(const std::u16string& type) {
    AddSearchType(&job_, log_.Sink(), folder_.Windows(), type);
    return job_.m_IncludeExtensions;
  }
  TempFolder folder_;
  JobDefinition job_;
  LogRecorder log_;
};

TEST_F(AddSearchTypeTest, ValuesSplitAtEveryComma) {
  const struct {
    std::u16string type;
    Patterns patterns;
  } cases[] = {
      {u"doc", {u"*.doc", u"*.docx"}},
      {u"DOC", {u"*.doc", u"*.docx"}},  // key names ignore case
      {u"gap", {u"*.a", u"", u"*.b"}},
      {u"trailing", {u"*.a"}},
      {u"spaced", {u"*.a ", u" *.b"}},  // the reader trims the value's ends only
      {u"comma", {u""}},
      {u"empty", {}},
      {u"unlisted", {}},
  };
  for (const auto& c : cases) {
    job_.m_IncludeExtensions.clear();
    EXPECT_EQ(Add(c.type), c.patterns) << std::string(c.type.begin(), c.type.end());
  }
}

TEST_F(AddSearchTypeTest, EveryTypeAddedWritesItsRowFoundOrNot) {
  Add(u"doc");
  Add(u"music");
  Add(u"unlisted");
  // The patterns of both known types stand in call order, and the unlisted type adds none although
  // it still gets a log row below.
  EXPECT_EQ(job_.m_IncludeExtensions, (Patterns{u"*.doc", u"*.docx", u"*.mp3"}));
  ASSERT_EQ(log_.rows.size(), 3u);
  EXPECT_EQ(log_.rows[0], (LoggedRow{0, 1, 0, 3, u"doc:(*.doc,*.docx)\r\n"}));
  EXPECT_EQ(log_.rows[1], (LoggedRow{0, 1, 0, 3, u"music:(*.mp3)\r\n"}));
  EXPECT_EQ(log_.rows[2], (LoggedRow{0, 1, 0, 3, u"unlisted:()\r\n"}));
}

TEST_F(AddSearchTypeTest, MissingSettingsFileGivesEmptyValues) {
  TempFolder elsewhere;
  AddSearchType(&job_, log_.Sink(), elsewhere.Windows(), u"doc");
  EXPECT_TRUE(job_.m_IncludeExtensions.empty());
  ASSERT_EQ(log_.rows.size(), 1u);
  EXPECT_EQ(log_.rows[0].message, u"doc:()\r\n");
}

TEST_F(AddSearchTypeTest, LongValuesAreCutAt1023Units) {
  // Grows by 6 units from 3, so it stops at 1,101. The cut falls on a piece boundary, since 3 +
  // 170 * 6 = 1,023: the last piece kept is a whole "*.xyz".
  std::string value = "*.a";
  while (value.size() < 1100) value += ",*.xyz";
  WriteBytes(folder_.Linux("IOrvane.ini"), "[SEARCHTYPE]\nlong=" + value + "\n");
  Add(u"long");
  std::u16string joined;
  for (size_t i = 0; i < job_.m_IncludeExtensions.size(); ++i) {
    // Putting the commas back undoes the split, so a lost or altered piece would show in the
    // comparison with the first 1,023 units.
    joined += (i ? u"," : u"") + job_.m_IncludeExtensions[i];
  }
  EXPECT_EQ(joined.size(), 1023u);
  EXPECT_EQ(joined, std::u16string(value.begin(), value.begin() + 1023));
}

TEST(KnownLocationsTest, SystemFoldersAreSkippedOnceEach) {
  JobDefinition job;
  PrepareKnownLocations(&job);
  const std::set<std::u16string> expected = {u"C:\\USR\\", u"C:\\OPT\\", u"C:\\USR\\LOCAL\\"};
  EXPECT_EQ(job.m_SkippedFolders, expected);
  // A second run inserts equal strings, which the set ignores.
  PrepareKnownLocations(&job);
  EXPECT_EQ(job.m_SkippedFolders, expected);

  // The set only grows.
  job.m_SkippedFolders.insert(u"D:\\KEEP\\");
  PrepareKnownLocations(&job);
  EXPECT_EQ(job.m_SkippedFolders.size(), 4u);
}

TEST(KnownLocationsTest, FoldersTakeTheSetsForm) {
  const struct {
    std::u16string folder;
    bool fold_x86;
    std::u16string form;
  } cases[] = {
      {u"C:\\Windows", false, u"C:\\WINDOWS\\"},
      {u"C:\\Program Files\\", false, u"C:\\PROGRAM FILES\\"},
      {u"C:\\Program Files (x86)", true, u"C:\\PROGRAM FILES\\"},
      {u"C:\\Program Files (x86)", false, u"C:\\PROGRAM FILES (X86)\\"},
      {u"D:\\a (x86)\\b (x86)", true, u"D:\\A\\B\\"},
      {u"C:\\Program Files (X86)", true, u"C:\\PROGRAM FILES (X86)\\"},  // the text is matched exactly
      {u"", true, u""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SkippedFolderForm(c.folder, c.fold_x86), c.form) << std::string(c.folder.begin(), c.folder.end());
  }
  // Both program-files folders the same: the set holds it once.
  JobDefinition job;
  // Both inputs end as "C:\PROGRAM FILES\": the first gains a backslash, the second also loses its
  // " (x86)".
  job.m_SkippedFolders.insert(SkippedFolderForm(u"C:\\Program Files", false));
  job.m_SkippedFolders.insert(SkippedFolderForm(u"C:\\Program Files (x86)", true));
  EXPECT_EQ(job.m_SkippedFolders.size(), 1u);
}

}  // namespace
