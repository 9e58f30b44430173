/*
 * Runs CreateDirectoryTree on real temporary folders, calling it with the Windows form of a path
 * and checking the result through the Linux form of the same path. Failing cases look at the
 * thread's last error as well as the -1. Each test that touches the disk has its own TempFolder,
 * so none depends on what another created.
 */
#include "platform/directory_tree.h"

#include <sys/stat.h>

#include <string>

#include "gtest/gtest.h"
#include "platform/win_error.h"
#include "tests/support/temp_folder.h"

namespace {

bool IsFolder(const std::string& linux_path) {
  struct stat st;
  return stat(linux_path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

TEST(CreateDirectoryTree, CreatesEveryMissingFolder) {
  kestrun_test::TempFolder folder;
  ASSERT_TRUE(folder.ok());
  EXPECT_EQ(CreateDirectoryTree(folder.Windows("a/b/c")), 0);
  EXPECT_TRUE(IsFolder(folder.Linux("a/b/c")));
  // A trailing backslash names the same folder; the missing part is made.
  EXPECT_EQ(CreateDirectoryTree(folder.Windows("a/b/d/e") + u"\\"), 0);
  // a and b exist from the first call, so the walk passes over them and creates only d and e.
  EXPECT_TRUE(IsFolder(folder.Linux("a/b/d/e")));
}

TEST(CreateDirectoryTree, AcceptsThePrefixedForm) {
  kestrun_test::TempFolder folder;
  ASSERT_TRUE(folder.ok());
  EXPECT_EQ(CreateDirectoryTree(u"\\\\?\\" + folder.Windows("x/y")), 0);
  EXPECT_TRUE(IsFolder(folder.Linux("x/y")));
}

TEST(CreateDirectoryTree, AnExistingFolderIsAFailureWithAlreadyExists) {
  kestrun_test::TempFolder folder;
  ASSERT_TRUE(folder.ok());
  // Cleared first, so that the code checked below must come from the call itself.
  SetLastError(0);
  EXPECT_EQ(CreateDirectoryTree(folder.Windows()), -1);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
}

TEST(CreateDirectoryTree, AFileInTheWayStopsTheWalk) {
  kestrun_test::TempFolder folder;
  ASSERT_TRUE(folder.ok());
  FILE* f = fopen(folder.Linux("plain").c_str(), "w");
  ASSERT_NE(f, nullptr);
  fclose(f);
  EXPECT_EQ(CreateDirectoryTree(folder.Windows("plain/sub/leaf")), -1);
  // Only a nonzero error is required here; the test does not fix which code a file in the path
  // gives.
  EXPECT_NE(GetLastError(), ERROR_SUCCESS);
  EXPECT_FALSE(IsFolder(folder.Linux("plain/sub")));
}

TEST(CreateDirectoryTree, AnUnmappedDriveFails) {
  // No settings file maps Q: in this process, so the drive does not exist.
  EXPECT_EQ(CreateDirectoryTree(u"Q:\\kestrun\\nowhere"), -1);
  EXPECT_NE(GetLastError(), ERROR_SUCCESS);
}

}  // namespace
