/*
 * Checks the snapshot keeper against real file systems: a tmpfs, where a start must be refused,
 * and a btrfs image, where the copy must stay frozen while the live file changes. Mounting needs
 * root, so without it the first test makes only its last two checks and the second is skipped.
 */
#include "components/snapkeep/snapkeep.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "gtest/gtest.h"
#include "platform/paths.h"
#include "platform/win_error.h"
#include "system/test_mount.h"
#include "tests/support/temp_folder.h"

namespace {

// A file that cannot be opened gives an empty string, so a missing snapshot file fails the
// comparisons below.
std::string Content(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(SnapKeep, OffBtrfsNoSnapshotCanBeHad) {
  kestrun_test::TempFolder folder;
  ASSERT_TRUE(folder.ok());
  CSnapKeeper keeper;
  std::u16string path = folder.Windows() + u"\\";
  char16_t snapshot[kSnapshotFolderUnits];
  uint32_t length = static_cast<uint32_t>(path.size());
  if (geteuid() == 0) {
    // Make sure the folder is not on btrfs: a tmpfs of its own.
    TestMount mount = TestMount::Tmpfs(folder.Linux("ram"), "1m");
    ASSERT_TRUE(mount.mounted());
    std::u16string ram = folder.Windows("ram") + u"\\";
    length = static_cast<uint32_t>(ram.size());
    EXPECT_EQ(keeper.VssStartBackup(ram.c_str(), snapshot, &length), static_cast<int32_t>(ERROR_NOT_SUPPORTED));
  }
  EXPECT_EQ(keeper.VssBackupComplete(), 0);  // nothing held
  // The null folder is refused before the length or any path is looked at.
  EXPECT_EQ(keeper.VssStartBackup(nullptr, snapshot, &length), static_cast<int32_t>(ERROR_INVALID_PARAMETER));
}

TEST(SnapKeep, BtrfsFolderIsReadFromAFrozenReadOnlyCopy) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mount";
  kestrun_test::TempFolder folder;
  ASSERT_TRUE(folder.ok());
  std::string point = folder.Linux("vol");
  TestMount mount = TestMount::Image(point, folder.Linux("vol.img"), 256, "mkfs.btrfs -q");
  if (!mount.mounted()) GTEST_SKIP() << "this kernel cannot mount btrfs";
  mkdir((point + "/data").c_str(), 0755);
  // The temporary stream closes at the end of the statement, so the text is in the file before the
  // snapshot is taken.
  std::ofstream(point + "/data/report.txt") << "before";

  // Declared after the mount, so it is destroyed first and can still release a held snapshot when
  // an assertion ends the test early.
  CSnapKeeper keeper;
  std::u16string source = folder.Windows("vol/data") + u"\\";
  char16_t snapshot[kSnapshotFolderUnits];
  uint32_t length = static_cast<uint32_t>(source.size());
  ASSERT_EQ(keeper.VssStartBackup(source.c_str(), snapshot, &length), 0);
  std::u16string snapshot_folder(snapshot, length);
  EXPECT_EQ(snapshot_folder.back(), u'\\');
  std::string linux_snapshot;
  ASSERT_EQ(WindowsPathToLinux(snapshot_folder + u"report.txt", &linux_snapshot), ERROR_SUCCESS);

  std::ofstream(point + "/data/report.txt") << "after";
  EXPECT_EQ(Content(linux_snapshot), "before");
  // Root passes over permission bits, so the refused open comes from the snapshot being read-only
  // and not from the file's mode.
  EXPECT_EQ(std::ofstream(linux_snapshot).is_open(), false);  // read-only
  // A second start releases the first snapshot.
  length = static_cast<uint32_t>(source.size());
  // The length was set back to the source's because the first start had replaced it with that of
  // the snapshot path.
  ASSERT_EQ(keeper.VssBackupComplete(), 0);
  EXPECT_NE(access(linux_snapshot.c_str(), F_OK), 0);
  ASSERT_EQ(keeper.VssStartBackup(source.c_str(), snapshot, &length), 0);
  ASSERT_EQ(WindowsPathToLinux(std::u16string(snapshot, length) + u"report.txt", &linux_snapshot), ERROR_SUCCESS);
  EXPECT_EQ(Content(linux_snapshot), "after");
  ASSERT_EQ(keeper.VssBackupComplete(), 0);
  EXPECT_NE(access(linux_snapshot.c_str(), F_OK), 0);
}

}  // namespace
