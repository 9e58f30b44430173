/*
 * Checks the volume and file queries against a temporary host folder in which drive letters, mount
 * types and free-space figures are staged. The fixture points KESTRUN_HOST_FOLDER at that folder;
 * a test then adds what it needs, such as a drive line, a mount-table row, an injected figure or a
 * real mount, before it asks its questions. The two tests that mount real file systems are skipped
 * without root. Tear-down withdraws the settings that outlive the fixture object, so one test's
 * volumes do not show up in the next.
 */
#include "system/volume_queries.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "gtest/gtest.h"
#include "platform/fault_injection.h"
#include "platform/mounts.h"
#include "platform/volumes.h"
#include "system/test_mount.h"
#include "tests/support/temp_folder.h"

namespace {

constexpr uint64_t kGiB = 1024ull * 1024 * 1024;

// A host folder whose settings map drive letters to folders.
class VolumeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.ok());
    // The last argument replaces a value already in the environment, so a folder set by the caller
    // is not used.
    setenv("KESTRUN_HOST_FOLDER", folder_.Linux().c_str(), 1);
  }
  void TearDown() override {
    SetMountInfoPathForTesting("");
    fault_injection::Clear();
    unsetenv("KESTRUN_HOST_FOLDER");
  }
  void MapDrive(char letter, const std::string& linux_folder) {
    // Each call rewrites the settings file whole, so the lines gathered in drives_ are what keeps
    // letters mapped earlier in the same test.
    drives_ += std::string(1, letter) + "=" + linux_folder + "\n";
    std::ofstream(folder_.Linux("IOrvane.ini")) << "[DRIVES]\n" << drives_;
  }
  // Makes the mount table say that `linux_folder` is a mount of `fs_type`.
  void PretendMounted(const std::string& linux_folder, const std::string& fs_type) {
    std::string table = folder_.Linux("mountinfo");
    // Appending keeps the rows of earlier calls. The temporary stream closes at the end of the
    // statement, so the row is written before the table's path is handed over.
    std::ofstream(table, std::ios::app) << "900 1 0:99 / " << linux_folder << " rw - " << fs_type
                                        << " kestrun-test rw\n";
    SetMountInfoPathForTesting(table);
  }

  kestrun_test::TempFolder folder_;
  std::string drives_;
};

TEST_F(VolumeTest, FileSystemNamesGiveTheirTypeNumbers) {
  struct Case {
    const char* fs_type;
    int32_t type;
  } cases[] = {{"vfat", kFileSystemFat32}, {"msdos", kFileSystemUnknown},  // "FAT" is not FAT16
               {"ntfs3", kFileSystemNtfs}, {"ext4", kFileSystemUnknown},
               {"btrfs", kFileSystemUnknown}};
  for (const Case& c : cases) {
    std::string volume = folder_.Linux(c.fs_type);
    mkdir(volume.c_str(), 0755);
    PretendMounted(volume, c.fs_type);
    EXPECT_EQ(GetVolumeFileSystem(folder_.Windows(c.fs_type) + u"\\"), c.type) << c.fs_type;
  }
  EXPECT_EQ(GetVolumeFileSystem(u"Q:\\"), kFileSystemUnknown);  // no such drive
}

TEST_F(VolumeTest, Fat32TargetsPlanWithAtMostFourGiB) {
  std::string volume = folder_.Linux("usb");
  mkdir(volume.c_str(), 0755);
  PretendMounted(volume, "vfat");
  MapDrive('F', volume);
  fault_injection::SetFreeSpace(u"F:\\", 100 * kGiB, 200 * kGiB);
  EXPECT_EQ(GetTargetFreeBytes(u"F:\\backup\\job_1.KBF"), 4294967295ull);
  EXPECT_EQ(GetVolumeFreeBytes(u"F:\\backup\\job_1.KBF"), 100 * kGiB);  // the warning check sees the truth
  EXPECT_EQ(GetVolumeCapacity(u"F:\\backup\\job_1.KBF"), 200 * kGiB);
  // One byte under 4 GiB is 4,294,967,295, the same number as the cap, so the answer does not jump
  // at the threshold.
  fault_injection::SetFreeSpace(u"F:\\", 4 * kGiB - 1, 200 * kGiB);
  EXPECT_EQ(GetTargetFreeBytes(u"F:\\backup\\job_1.KBF"), 4 * kGiB - 1);
}

TEST_F(VolumeTest, UnreadableVolumesGiveZeroOrNoLimit) {
  EXPECT_EQ(GetVolumeCapacity(u"Q:\\x\\y"), 0u);
  EXPECT_EQ(GetVolumeFreeBytes(u"Q:\\x\\y"), 0u);
  // Zero would look like a full volume when planning a target, so an unknown figure becomes the
  // largest one instead.
  EXPECT_EQ(GetTargetFreeBytes(u"Q:\\x\\y"), ~0ull);
  EXPECT_EQ(GetDriveTypeW(u"Q:\\"), DRIVE_NO_ROOT_DIR);
}

TEST_F(VolumeTest, TmpfsVolumeReportsItsRealFigures) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mount";
  std::string point = folder_.Linux("ram");
  TestMount mount = TestMount::Tmpfs(point, "64m");
  ASSERT_TRUE(mount.mounted());
  MapDrive('R', point);
  EXPECT_EQ(GetVolumeCapacity(u"R:\\any.KBF"), 64ull * 1024 * 1024);
  uint64_t before = GetVolumeFreeBytes(u"R:\\");
  {
    // The stream closes within this statement, so all 1,048,576 bytes are written before the next
    // query. That is a whole number of 4 KiB pages, so the free figure falls by exactly the file's
    // size.
    std::ofstream(point + "/filler", std::ios::binary) << std::string(1 << 20, 'x');
  }
  EXPECT_EQ(GetVolumeFreeBytes(u"R:\\"), before - (1 << 20));
  EXPECT_EQ(GetTargetFreeBytes(u"R:\\"), before - (1 << 20));
  EXPECT_EQ(GetVolumeFileSystem(u"R:\\"), kFileSystemUnknown);
  char16_t name[32];
  ASSERT_TRUE(GetVolumeInformationW(u"R:\\", nullptr, 0, nullptr, nullptr, nullptr, name, 32));
  EXPECT_EQ(std::u16string(name), u"tmpfs");
  EXPECT_EQ(GetDriveTypeW(u"R:\\"), DRIVE_FIXED);
}

TEST_F(VolumeTest, RealFat32ImageWithFourGiBFree) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mount";
  std::string point = folder_.Linux("fat");
  TestMount mount = TestMount::Image(point, folder_.Linux("fat.img"), 6 * 1024, "mkfs.vfat -F 32");
  if (!mount.mounted()) GTEST_SKIP() << "this kernel cannot mount vfat";
  MapDrive('G', point);
  EXPECT_EQ(GetVolumeFileSystem(u"G:\\"), kFileSystemFat32);
  ASSERT_GE(GetVolumeFreeBytes(u"G:\\x.KBF"), 4 * kGiB);
  EXPECT_EQ(GetTargetFreeBytes(u"G:\\x.KBF"), 4294967295ull);
}

TEST_F(VolumeTest, LastWriteTimeMustMatchExactly) {
  std::string file = folder_.Linux("a.txt");
  std::ofstream(file) << "x";
  // The nanoseconds are a multiple of 100, so the conversion loses nothing: 123,456,700 ns is
  // 1,234,567 units, and the full count is 133,444,736,001,234,567.
  struct timespec times[2] = {{1700000000, 123456700}, {1700000000, 123456700}};
  ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  // Creating a.txt changed the folder's own write time, so the folder is stamped after the file
  // exists.
  ASSERT_EQ(utimensat(AT_FDCWD, folder_.Linux().c_str(), times, 0), 0);
  // 100 ns units since 1601: 11644473600 s before the Unix epoch.
  int64_t filetime = (1700000000ll + 11644473600ll) * 10000000ll + 1234567;
  EXPECT_TRUE(HasLastWriteTime(folder_.Windows("a.txt"), filetime, 0));
  EXPECT_FALSE(HasLastWriteTime(folder_.Windows("a.txt"), filetime + 1, 0));
  EXPECT_FALSE(HasLastWriteTime(folder_.Windows("missing.txt"), filetime, 0));
  EXPECT_TRUE(HasLastWriteTime(folder_.Windows(), filetime, 101));
  EXPECT_FALSE(HasLastWriteTime(folder_.Windows(), filetime, 0));  // a folder opens only as a folder
}

}  // namespace
