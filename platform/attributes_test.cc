/*
 * Checks the Win32 view of Linux files against real entries made in a temporary folder. The tests
 * set up modes, links, times and extended attributes with POSIX calls, then read them back through
 * the Win32 functions, or through QueryPathFacts where the reparse tag matters. The read-only test
 * also goes the other way, setting attributes and inspecting the resulting mode. Encryption
 * markers and pseudo file systems depend on the machine, so those tests skip themselves where it
 * offers none.
 */
#include "platform/attributes.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/mounts.h"
#include "platform/paths.h"
#include "platform/times.h"
#include "tests/support/temp_folder.h"

namespace {

class AttributesTest : public testing::Test {
 protected:
  kestrun_test::TempFolder dir_;
};

TEST_F(AttributesTest, AttributesOfEachKindOfEntry) {
  dir_.MakeFolder("folder");
  dir_.WriteFile("file", "12345");
  dir_.WriteFile("readonly", "");
  // READONLY comes from the owner's write bit in the mode, not from an attempt to write, so the
  // result is the same when the tests run as root.
  chmod(dir_.Linux("readonly").c_str(), 0444);
  dir_.WriteFile(".hidden", "");
  dir_.MakeFolder(".hidden_folder");
  dir_.MakeFolder("locked_folder");
  chmod(dir_.Linux("locked_folder").c_str(), 0555);
  // The FIFO is neither a folder nor a regular file, so no attribute applies and NORMAL stands in
  // for zero.
  ASSERT_EQ(mkfifo(dir_.Linux("fifo").c_str(), 0644), 0);
  ASSERT_EQ(symlink("file", dir_.Linux("file_link").c_str()), 0);
  ASSERT_EQ(symlink("folder", dir_.Linux("folder_link").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", dir_.Linux("dangling").c_str()), 0);
  ASSERT_EQ(symlink("file", dir_.Linux(".hidden_link").c_str()), 0);
  // The target need not exist: its text has 9 characters, and that is the size expected below.
  ASSERT_EQ(symlink("../../x/y", dir_.Linux("climbing").c_str()), 0);

  struct Case {
    const char* name;
    DWORD attributes;
    ULONGLONG size;
  };
  const Case cases[] = {
      {"folder", FILE_ATTRIBUTE_DIRECTORY, 0},
      {"file", FILE_ATTRIBUTE_ARCHIVE, 5},
      {"readonly", FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY, 0},
      {".hidden", FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN, 0},
      {".hidden_folder", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN, 0},
      {"locked_folder", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY, 0},
      {"fifo", FILE_ATTRIBUTE_NORMAL, 0},
      // A link is never followed: whatever it points to, it is a file-like
      // reparse point whose size is the length of its target text.
      {"file_link", FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_REPARSE_POINT, 4},
      {"folder_link", FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_REPARSE_POINT, 6},
      {"dangling", FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_REPARSE_POINT, 7},
      {".hidden_link", FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_HIDDEN, 4},
      {"climbing", FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_REPARSE_POINT, 9},
  };
  for (const Case& c : cases) {
    std::u16string path = dir_.Windows(c.name);
    EXPECT_EQ(GetFileAttributesW(path.c_str()), c.attributes) << c.name;
    WIN32_FILE_ATTRIBUTE_DATA data;
    ASSERT_TRUE(GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) << c.name;
    EXPECT_EQ(data.dwFileAttributes, c.attributes) << c.name;
    // The size arrives as two 32-bit halves. The high one must be widened before the shift, or its
    // bits would be lost.
    EXPECT_EQ((static_cast<ULONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow, c.size) << c.name;
  }
  FileFacts facts;
  // WIN32_FILE_ATTRIBUTE_DATA has no field for the tag, so it is read through FileFacts.
  ASSERT_EQ(QueryPathFacts(dir_.Linux("file_link"), &facts), ERROR_SUCCESS);
  EXPECT_EQ(facts.reparse_tag, IO_REPARSE_TAG_SYMLINK);

  // A socket is told by its tag alone: nothing takes it for a link.
  int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = dir_.Linux("socket");
  // Strictly less, to leave room for the terminating null. The copy below writes none, but the
  // zeroed address supplies it.
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  socket_path.copy(address.sun_path, socket_path.size());
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Closing the descriptor leaves the socket's entry in the folder, and that entry is what the
  // query examines.
  close(sock);
  ASSERT_EQ(QueryPathFacts(socket_path, &facts), ERROR_SUCCESS);
  EXPECT_EQ(facts.attributes, FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(facts.reparse_tag, IO_REPARSE_TAG_AF_UNIX);
}

TEST_F(AttributesTest, TimesAndLargeSizesAreExact) {
  std::string path = dir_.WriteFile("big", "");
  // The size splits into a high half of 5 and a low half of 7, so swapped or dropped halves would
  // show.
  ASSERT_EQ(truncate(path.c_str(), (5LL << 32) + 7), 0);  // sparse, past 4 GiB
  // Access time first, then modification time. Both nanosecond parts are multiples of 100, the
  // FILETIME unit, so nothing is rounded away.
  struct timespec times[2] = {{1600000000, 111111100}, {1700000000, 222222200}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  WIN32_FILE_ATTRIBUTE_DATA data;
  ASSERT_TRUE(GetFileAttributesExW(dir_.Windows("big").c_str(), GetFileExInfoStandard, &data));
  EXPECT_EQ(data.nFileSizeHigh, 5u);
  EXPECT_EQ(data.nFileSizeLow, 7u);
  EXPECT_EQ(FileTimeToInt64(data.ftLastAccessTime), FileTimeToInt64(FileTimeFromTimespec(times[0])));
  // FILETIME counts 100 ns steps from 1601, and 11,644,473,600 is the number of seconds from then
  // to 1970. The 222,222,200 ns add 2,222,222 steps.
  EXPECT_EQ(FileTimeToInt64(data.ftLastWriteTime), (1700000000LL + 11644473600LL) * 10000000 + 2222222);
  // utimensat cannot set a birth time, so no exact value can be expected here.
  EXPECT_NE(FileTimeToInt64(data.ftCreationTime), 0);
}

TEST_F(AttributesTest, MissingEntriesTellFileFromPath) {
  // In the first case only the last component is missing. In the second its parent folder is
  // missing too, which changes the error.
  const std::pair<std::u16string, DWORD> cases[] = {
      {dir_.Windows("none"), ERROR_FILE_NOT_FOUND},
      {dir_.Windows("none/deeper"), ERROR_PATH_NOT_FOUND},
      {u"Q:\\x", ERROR_PATH_NOT_FOUND},
  };
  for (const auto& [path, error] : cases) {
    EXPECT_EQ(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), error);
    WIN32_FILE_ATTRIBUTE_DATA data;
    EXPECT_FALSE(GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data));
    EXPECT_EQ(GetLastError(), error);
  }
}

TEST_F(AttributesTest, ReadOnlyTogglesTheOwnerWriteBit) {
  std::string path = dir_.WriteFile("f", "");
  chmod(path.c_str(), 0664);
  std::u16string name = dir_.Windows("f");
  ASSERT_TRUE(SetFileAttributesW(name.c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE));
  struct stat st;
  stat(path.c_str(), &st);
  // Setting READONLY takes 0664 to 0444, removing the write bits of owner and group.
  EXPECT_EQ(st.st_mode & 0777, 0444u);
  EXPECT_EQ(GetFileAttributesW(name.c_str()), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE);
  ASSERT_TRUE(SetFileAttributesW(name.c_str(), FILE_ATTRIBUTE_NORMAL));
  stat(path.c_str(), &st);
  // Clearing it gives back the owner's bit alone: 0444 becomes 0644, not the 0664 the file began
  // with.
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  std::string folder = dir_.MakeFolder("sub");
  // The owner can write here, so a change made by the READONLY call below would be visible in the
  // mode.
  chmod(folder.c_str(), 0750);
  ASSERT_TRUE(SetFileAttributesW(dir_.Windows("sub").c_str(), FILE_ATTRIBUTE_READONLY));
  stat(folder.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0750u);
  EXPECT_FALSE(SetFileAttributesW(dir_.Windows("none").c_str(), 0));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(AttributesTest, EncryptedMarkerShowsAsEncrypted) {
  std::string path = dir_.WriteFile("secret", "x");
  // The marker counts by being present; its value "1" is not read. Some file systems refuse user
  // attributes, and then there is nothing to test.
  if (setxattr(path.c_str(), kEncryptedFileMarker, "1", 1, 0) != 0) {
    GTEST_SKIP() << "no user extended attributes here";
  }
  EXPECT_EQ(GetFileAttributesW(dir_.Windows("secret").c_str()), FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_ENCRYPTED);
}

TEST_F(AttributesTest, PseudoFileSystemMountsAreReparsePoints) {
  bool checked = false;
  for (const MountEntry& mount : ReadMountTable()) {
    if (mount.mount_point != "/proc" && mount.mount_point != "/sys" && mount.mount_point != "/dev") continue;
    std::u16string path = LinuxPathToWindows(mount.mount_point);
    DWORD attributes = GetFileAttributesW(path.c_str());
    // Masked to two bits because other attributes can be present as well: a mount root without the
    // owner's write bit is also READONLY.
    EXPECT_EQ(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT),
              IsPseudoFileSystem(mount.fs_type) ? FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT
                                                : FILE_ATTRIBUTE_DIRECTORY)
        << mount.mount_point << " " << mount.fs_type;
    // Stays false when the mounts found are all of ordinary types, so the test reports a skip
    // instead of passing without having seen a pseudo file system.
    checked = checked || IsPseudoFileSystem(mount.fs_type);
  }
  if (!checked) GTEST_SKIP() << "no pseudo file system mounted at /proc, /sys or /dev";
  // An ordinary folder, and the root, are not.
  EXPECT_EQ(GetFileAttributesW(dir_.Windows().c_str()), FILE_ATTRIBUTE_DIRECTORY);
  // Tests the one bit, since the root's other attributes depend on the machine.
  EXPECT_EQ(GetFileAttributesW(u"C:\\") & FILE_ATTRIBUTE_REPARSE_POINT, 0u);
}

}  // namespace
