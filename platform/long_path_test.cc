/*
 * Checks the prefix rule, the length limit at its exact edge and the join of a snapshot folder
 * with a file name.
 */
#include "platform/long_path.h"

#include <string>

#include "gtest/gtest.h"
#include "platform/win_error.h"

namespace {

TEST(FormLongPath, PrefixesDrivePathsAndKeepsBackslashPaths) {
  struct Case {
    std::u16string in;
    std::u16string out;
  } cases[] = {
      {u"C:\\data\\a.txt", u"\\\\?\\C:\\data\\a.txt"},
      {u"\\\\server\\share\\a.txt", u"\\\\server\\share\\a.txt"},
      {u"\\\\?\\C:\\already", u"\\\\?\\C:\\already"},
      {u"\\rooted", u"\\rooted"},
  };
  for (const Case& c : cases) {
    std::u16string formed;
    ASSERT_TRUE(FormLongPath(c.in, &formed));
    EXPECT_EQ(formed, c.out);
  }
}

TEST(FormLongPath, RefusesPathsLongerThanTheBuffer) {
  // "C:\" is 3 units and the filler 1023 - 7 = 1016; the 4-unit prefix then brings 1019 to exactly
  // 1023.
  std::u16string longest = u"C:\\" + std::u16string(kMaxFormedPath - 7, u'a');  // 1019 units
  std::u16string formed;
  EXPECT_TRUE(FormLongPath(longest, &formed));
  EXPECT_EQ(formed.size(), kMaxFormedPath);
  // Cleared so that the code read below must come from the refused 1024-unit path.
  SetLastError(0);
  EXPECT_FALSE(FormLongPath(longest + u"b", &formed));
  EXPECT_EQ(GetLastError(), ERROR_FILENAME_EXCED_RANGE);
}

TEST(FormSnapshotPath, JoinsTheSnapshotFolderAndTheFileName) {
  std::u16string formed;
  ASSERT_TRUE(FormSnapshotPath(u"C:\\snap\\data\\", u"C:\\data\\report.doc", &formed));
  EXPECT_EQ(formed, u"C:\\snap\\data\\report.doc");
}

}  // namespace
