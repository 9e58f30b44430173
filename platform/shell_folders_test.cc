/*
 * Checks the fixed folder answers and the refusals, using the old contents of the buffer to show
 * that a failed call wrote nothing.
 */
#include "platform/shell_folders.h"

#include <string>

#include "gtest/gtest.h"

namespace {

TEST(ShellFoldersTest, KnownFoldersAnswerInDriveLetterForm) {
  char16_t buffer[MAX_PATH];
  EXPECT_EQ(GetWindowsDirectoryW(buffer, MAX_PATH), 6u);
  EXPECT_EQ(std::u16string(buffer), u"C:\\usr");
  ASSERT_TRUE(SHGetSpecialFolderPathW(nullptr, buffer, CSIDL_PROGRAM_FILES, FALSE));
  EXPECT_EQ(std::u16string(buffer), u"C:\\opt");
  ASSERT_TRUE(SHGetSpecialFolderPathW(nullptr, buffer, CSIDL_PROGRAM_FILESX86, FALSE));
  EXPECT_EQ(std::u16string(buffer), u"C:\\usr\\local");

  // An unknown folder fails and leaves the buffer as it was.
  EXPECT_FALSE(SHGetSpecialFolderPathW(nullptr, buffer, 5, FALSE));
  EXPECT_EQ(std::u16string(buffer), u"C:\\usr\\local");
}

TEST(ShellFoldersTest, SmallBufferGetsTheSizeNeeded) {
  // Six units hold the folder's text but not its terminator, so the call must ask for 7 and leave
  // the x's.
  char16_t buffer[6] = u"xxxxx";
  EXPECT_EQ(GetWindowsDirectoryW(buffer, 6), 7u);
  EXPECT_EQ(std::u16string(buffer), u"xxxxx");
}

}  // namespace
