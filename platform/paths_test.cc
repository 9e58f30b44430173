/*
 * Checks path translation in both directions, together with the drive map and mount table it
 * depends on. Each test runs on a temporary folder that serves as the host folder and holds a
 * settings file and an imitation mount table, so the drives and shares of the machine play no
 * part. Tables of cases pair an input with its expected result; later tests rewrite or remove
 * these files to see the change take effect.
 */
#include "platform/paths.h"

#include <gtest/gtest.h>

#include "base/name_escape.h"
#include "platform/drive_map.h"
#include "platform/mounts.h"
#include "platform/text.h"
#include "platform/win_error.h"
#include "tests/support/temp_folder.h"

namespace {

// The path is compared only when the expected error is ERROR_SUCCESS; failing cases leave it
// empty.
struct Case {
  std::u16string windows;
  DWORD error;
  std::string linux_path;  // "@" stands for the test folder
};

// Replaces the first "@" only, as an expected path holds at most one.
std::string Expand(const std::string& pattern, const std::string& folder) {
  std::string out = pattern;
  size_t at = out.find('@');
  if (at != std::string::npos) out.replace(at, 1, folder);
  return out;
}

class PathsTest : public testing::Test {
 protected:
  void SetUp() override {
    // D, E and F are the usable lines, with a lower-case key, a colon and trailing slashes among
    // them, and F lies inside D. The others must have no effect: a relative folder, another root
    // for C, a two-letter key and a second D.
    dir_.WriteFile("IOrvane.ini",
                   "[SEARCHTYPE]\r\nDocs=*.doc\r\n"
                   "[Drives]\r\n"
                   "D=" + dir_.Linux("d") + "\r\n"
                   "e:=" + dir_.Linux("e") + "//\r\n"
                   "F=" + dir_.Linux("d/inner") + "\r\n"
                   "X=relative/ignored\r\n"
                   "C=/not/the/root\r\n"
                   "DD=/ignored\r\n"
                   "D=/second/key/ignored\r\n");
    // The share //nas/Backup is mounted twice, once written with a trailing slash, to show which
    // mount is chosen. "\\040" reaches the file as \040, the mount table's escape for a space. The
    // last line must be skipped.
    dir_.WriteFile("mountinfo",
                   "22 1 0:21 / /proc rw,nosuid shared:12 - proc proc rw\n"
                   "36 1 98:0 / /mnt/nas rw,noatime master:1 - cifs //nas/Backup rw,vers=3.0\n"
                   "37 1 0:40 / /mnt/nfs\\040share rw - nfs4 fileserver:/exports rw\n"
                   "38 1 0:41 / /mnt/nfs2 rw - nfs fileserver:/exports/deep rw\n"
                   "39 1 0:42 / /mnt/nas2 rw shared:3 master:4 - smb3 //nas/Backup/ rw\n"
                   "40 1 8:17 / /mnt/ext rw - ext4 /dev/sdb1 rw\n"
                   "this line is not a mount entry\n");
    SetMountInfoPathForTesting(dir_.Linux("mountinfo"));
  }
  void TearDown() override { SetMountInfoPathForTesting(""); }

  // Declared before host_, whose initializer uses it; members are built in this order and
  // destroyed in reverse, so the folder outlives its use as host folder.
  kestrun_test::TempFolder dir_;
  kestrun_test::ScopedHostFolder host_{dir_.Linux()};
};

TEST_F(PathsTest, WindowsPathsMapToLinuxPaths) {
  // In "D:\a\.\b\..\c\\d" the "." and the empty part vanish and ".." removes "b", leaving a/c/d.
  // "\\fileserver\deep" fails although /exports/deep is mounted from that server, and "\\sdb1\x"
  // fails because a local device is not a share.
  const Case cases[] = {
      {u"C:\\home\\ann\\notes.txt", ERROR_SUCCESS, "/home/ann/notes.txt"},
      {u"c:\\x", ERROR_SUCCESS, "/x"},
      {u"C:", ERROR_SUCCESS, "/"},
      {u"C:\\", ERROR_SUCCESS, "/"},
      {u"C:\\tmp\\", ERROR_SUCCESS, "/tmp"},
      {u"D:\\a\\b", ERROR_SUCCESS, "@/d/a/b"},
      {u"d:/a/b/", ERROR_SUCCESS, "@/d/a/b"},
      {u"D:", ERROR_SUCCESS, "@/d"},
      {u"E:\\f", ERROR_SUCCESS, "@/e/f"},
      {u"F:\\g", ERROR_SUCCESS, "@/d/inner/g"},
      {u"D:\\..\\..\\etc\\passwd", ERROR_SUCCESS, "@/d/etc/passwd"},
      {u"D:\\a\\.\\b\\..\\c\\\\d", ERROR_SUCCESS, "@/d/a/c/d"},
      {u"\\\\?\\D:\\a", ERROR_SUCCESS, "@/d/a"},
      {u"\\\\?\\C:\\tmp\\x", ERROR_SUCCESS, "/tmp/x"},
      {u"\\tmp\\x", ERROR_SUCCESS, "/tmp/x"},
      {u"dir\\file", ERROR_SUCCESS, "dir/file"},
      {u"..\\x", ERROR_SUCCESS, "../x"},
      {u"Case\\Kept", ERROR_SUCCESS, "Case/Kept"},
      {u"Q:\\x", ERROR_PATH_NOT_FOUND, ""},
      {u"X:\\x", ERROR_PATH_NOT_FOUND, ""},  // a relative folder is no mapping
      {u"\\\\?\\Q:\\x", ERROR_PATH_NOT_FOUND, ""},
      {u"\\\\.\\PhysicalDrive0", ERROR_FILE_NOT_FOUND, ""},
      {u"", ERROR_PATH_NOT_FOUND, ""},
      {u"\\\\nas\\Backup\\x\\y", ERROR_SUCCESS, "/mnt/nas2/x/y"},  // the later mount wins
      {u"\\\\NAS\\backup", ERROR_SUCCESS, "/mnt/nas2"},
      {u"\\\\?\\UNC\\nas\\Backup\\x", ERROR_SUCCESS, "/mnt/nas2/x"},
      {u"//nas/Backup/x", ERROR_SUCCESS, "/mnt/nas2/x"},
      {u"\\\\fileserver\\exports\\a", ERROR_SUCCESS, "/mnt/nfs share/a"},
      {u"\\\\nas\\Backup\\..\\..\\etc", ERROR_SUCCESS, "/mnt/nas2/etc"},
      {u"\\\\fileserver\\deep", ERROR_BAD_NETPATH, ""},
      {u"\\\\other\\share\\x", ERROR_BAD_NETPATH, ""},
      {u"\\\\sdb1\\x", ERROR_BAD_NETPATH, ""},
      {u"\\\\nas", ERROR_BAD_NETPATH, ""},
      {u"\\\\?\\UNC\\", ERROR_BAD_NETPATH, ""},
  };
  for (const Case& c : cases) {
    std::string linux_path;
    DWORD error = WindowsPathToLinux(c.windows, &linux_path);
    // Converted to UTF-8 so that a failure message can show which case it was.
    std::string shown = Utf16ToUtf8(c.windows);
    EXPECT_EQ(error, c.error) << shown;
    if (c.error == ERROR_SUCCESS) {
      EXPECT_EQ(linux_path, Expand(c.linux_path, dir_.Linux())) << shown;
    }
  }
}

TEST_F(PathsTest, LinuxPathsTakeTheLongestMappedDrive) {
  struct Back {
    std::string linux_path;
    std::u16string windows;
  };
  const std::u16string d = u"D:\\";
  // A drive's folder must match whole components: "d/innerx" is on D:, not on F:, and "dx" is not
  // on D: at all. In names, a backslash becomes U+F05C, and the invalid byte 0xFF becomes 0xDC00 +
  // 0xFF = 0xDCFF.
  const Back cases[] = {
      {"/", u"C:\\"},
      {"/home/ann", u"C:\\home\\ann"},
      {"/a//b/./c/../d/", u"C:\\a\\b\\d"},
      {dir_.Linux("d"), u"D:\\"},
      {dir_.Linux("d/a/b"), u"D:\\a\\b"},
      {dir_.Linux("d/inner"), u"F:\\"},
      {dir_.Linux("d/inner/z"), u"F:\\z"},
      {dir_.Linux("d/innerx"), u"D:\\innerx"},
      {dir_.Linux("e/f"), u"E:\\f"},
      {dir_.Linux("dx"), LinuxPathToWindows(dir_.Linux()) + u"\\dx"},
      {"/tmp/a\\b", u"C:\\tmp\\a\uF05Cb"},
      {"/tmp/\xff", u"C:\\tmp\\\xDCFF"},
  };
  for (const Back& c : cases) EXPECT_EQ(LinuxPathToWindows(c.linux_path), c.windows) << c.linux_path;
  // rfind with position 0 tests for a prefix. The temporary folder itself lies under none of the
  // mapped folders, so it must fall back to C:.
  EXPECT_TRUE(LinuxPathToWindows(dir_.Linux()).rfind(u"C:\\", 0) == 0);

  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(LinuxPathToWindows("rel/x"), LinuxPathToWindows(std::string(cwd) + "/rel/x"));
}

TEST_F(PathsTest, BothDirectionsRoundTripAwkwardNames) {
  // Besides plain names, these cover backslashes, bytes that are not UTF-8, a sequence cut short
  // ("x\xc3"), an encoded surrogate and a character that needs two UTF-16 units. "\xef\x81\x9c" is
  // U+F05C itself, which must not come back as a backslash. "..." is an ordinary name, not a dot
  // component.
  const std::string names[] = {"plain", "with space", "a\\b", "\\", "\xff\xfe", "caf\xc3\xa9", "x\xc3",
                               "\xed\xa0\x80", "\xef\x81\x9c", "\xef\x81\x9c\\", "\xf0\x9f\x93\x81", "..."};
  for (const std::string& name : names) {
    std::u16string wide = WindowsNameFromLinux(name);
    // A backslash left in the converted name would later split it into two components.
    EXPECT_EQ(wide.find(u'\\'), std::u16string::npos) << name;
    EXPECT_EQ(LinuxNameFromWindows(wide), name);
    std::string back;
    // One folder lies on a mapped drive and one on C:, so both kinds of root are tried.
    for (const std::string& folder : {dir_.Linux("d"), std::string("/tmp")}) {
      std::string full = folder + "/" + name;
      ASSERT_EQ(WindowsPathToLinux(LinuxPathToWindows(full), &back), ERROR_SUCCESS) << name;
      EXPECT_EQ(back, full);
    }
  }
}

TEST_F(PathsTest, DriveMapFollowsTheSettingsFile) {
  std::vector<std::pair<char16_t, std::string>> drives = MappedDrives();
  // C: is listed though its line in the settings is ignored, which makes four with D, E and F.
  ASSERT_EQ(drives.size(), 4u);
  EXPECT_EQ(drives[0], (std::pair<char16_t, std::string>(u'C', "/")));
  EXPECT_EQ(drives[1].first, u'D');
  EXPECT_EQ(drives[2].first, u'E');
  EXPECT_EQ(drives[3].first, u'F');
  EXPECT_EQ(DriveFolder(u'e'), dir_.Linux("e"));
  EXPECT_FALSE(DriveFolder(u'Q').has_value());
  EXPECT_FALSE(DriveFolder(u'1').has_value());

  // A changed file is read again; a host folder without one maps only C:.
  dir_.WriteFile("IOrvane.ini", "[DRIVES]\nQ = \"" + dir_.Linux("q") + "\"\n");
  // The new file also varies the spelling: an upper-case section name, spaces around "=", a quoted
  // value and bare line feeds. D must be gone, so nothing of the old file may linger.
  EXPECT_FALSE(DriveFolder(u'D').has_value());
  EXPECT_EQ(DriveFolder(u'Q'), dir_.Linux("q"));
  kestrun_test::TempFolder empty;
  // Covers the fixture's host folder until the test ends. It is declared after the folder it
  // points to and is therefore released first.
  kestrun_test::ScopedHostFolder other(empty.Linux());
  EXPECT_EQ(MappedDrives().size(), 1u);
  std::string linux_path;
  EXPECT_EQ(WindowsPathToLinux(u"Q:\\x", &linux_path), ERROR_PATH_NOT_FOUND);
}

TEST_F(PathsTest, MountTableDecodesEscapesAndFindsByPath) {
  std::vector<MountEntry> table = ReadMountTable();
  // Seven lines were written, and the one that is not a mount entry is left out. The indexes below
  // follow the order of the file.
  ASSERT_EQ(table.size(), 6u);
  EXPECT_EQ(table[2].mount_point, "/mnt/nfs share");
  EXPECT_EQ(table[2].fs_type, "nfs4");
  EXPECT_EQ(table[1].source, "//nas/Backup");
  EXPECT_EQ(table[5].dev_major, 8u);
  EXPECT_EQ(table[5].dev_minor, 17u);
  std::optional<MountEntry> ext = FindMountOfPath("/mnt/ext/deep/file");
  ASSERT_TRUE(ext.has_value());
  EXPECT_EQ(ext->source, "/dev/sdb1");
  // "/mnt/ext" is a prefix of this text but not a parent folder of it, and the table has no entry
  // for "/" that could match instead.
  EXPECT_FALSE(FindMountOfPath("/mnt/extra").has_value());
  EXPECT_TRUE(IsPseudoFileSystem("proc"));
  EXPECT_FALSE(IsPseudoFileSystem("tmpfs"));

  // A mount table that cannot be read counts as empty, so the share that resolved before now gives
  // ERROR_BAD_NETPATH.
  SetMountInfoPathForTesting(dir_.Linux("missing"));
  EXPECT_TRUE(ReadMountTable().empty());
  std::string linux_path;
  EXPECT_EQ(WindowsPathToLinux(u"\\\\nas\\Backup", &linux_path), ERROR_BAD_NETPATH);
}

}  // namespace
