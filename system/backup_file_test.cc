/*
 * Runs CBackupFile against real files in a temporary folder: the class is given Windows paths,
 * while the checks look at the same files through their Linux paths. Streams and raw exports are
 * carried in memory from a reader object to a writer object, and the restored file is compared
 * with the source. Locks and read errors are produced by fault injection, UNC shares by a
 * substitute mount table. These settings outlast a test body, so TearDown resets them for the next
 * test.
 */
#include "system/backup_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/fault_injection.h"
#include "platform/mounts.h"
#include "platform/win_error.h"
#include "system/test_mount.h"
#include "tests/support/temp_folder.h"

namespace {

// A file that cannot be opened gives an empty string, just as an empty file does.
std::string Content(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string Attribute(const std::string& path, const char* name) {
  char value[256];
  ssize_t n = getxattr(path.c_str(), name, value, sizeof(value));
  return n < 0 ? "<none>" : std::string(value, static_cast<size_t>(n));
}

// Reads the whole stream of an open source, `chunk` bytes per call.
std::string ReadAll(CBackupFile* file, uint32_t chunk) {
  std::string stream;
  std::vector<char> buffer(chunk);
  for (;;) {
    int32_t n = file->ReadStream(buffer.data(), chunk);
    EXPECT_GE(n, 0);
    if (n <= 0) break;
    stream.append(buffer.data(), static_cast<size_t>(n));
  }
  return stream;
}

class BackupFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.ok());
    source_ = folder_.Linux("tool.sh");
    // 24 bytes of script and 70000 of filler make 70024, more than one 65536-byte piece, so
    // reading and writing the stream both take several calls and the context has to carry over
    // between them.
    content_ = "#!/bin/sh\necho restored\n" + std::string(70000, '#');
    std::ofstream(source_, std::ios::binary) << content_;
    chmod(source_.c_str(), 0751);
    // Not every file system takes user attributes, so the result decides whether a test may expect
    // this one on the restored file.
    has_attributes_ = setxattr(source_.c_str(), "user.origin", "unit", 4, 0) == 0;
  }
  void TearDown() override {
    fault_injection::Clear();
    SetMountInfoPathForTesting("");
    unsetenv("KESTRUN_HOST_FOLDER");
  }

  kestrun_test::TempFolder folder_;
  std::string source_;
  std::string content_;
  bool has_attributes_ = false;
};

TEST_F(BackupFileTest, ReadAndWrittenBackIntoANewPlaceItIsTheSameFile) {
  if (geteuid() == 0) {
    ASSERT_EQ(chown(source_.c_str(), 65534, 65533), 0);
    chmod(source_.c_str(), 0751);
  }
  CBackupFile reader;
  ASSERT_EQ(reader.OpenForBackup(folder_.Windows("tool.sh")), 0);
  EXPECT_FALSE(reader.IsRaw());
  EXPECT_TRUE(reader.IsOpen());
  // Read in pieces of 4000 but written below in pieces of 65536, so the cuts fall in different
  // places on the two sides.
  std::string stream = ReadAll(&reader, 4000);
  EXPECT_EQ(reader.Close(), 0);
  EXPECT_FALSE(reader.IsOpen());

  // The target folder does not exist: the whole tree is made.
  std::string target = folder_.Linux("restored/deep/er/tool.sh");
  CBackupFile writer;
  ASSERT_EQ(writer.CreateForRestore(folder_.Windows("restored/deep/er/tool.sh")), 0);
  for (size_t at = 0; at < stream.size(); at += 65536) {
    size_t n = std::min<size_t>(65536, stream.size() - at);
    ASSERT_EQ(writer.WriteStream(stream.data() + at, static_cast<uint32_t>(n)), 0);
  }
  // FILETIME counts units of 100 ns, so the offsets below add 0.1234567 s and 0.7654321 s. They
  // differ so that swapped access and write times would show. The creation time is not checked, as
  // stat does not report it.
  FILETIME created = Int64ToFileTime(130000000000000000ll);
  FILETIME accessed = Int64ToFileTime(130000000000000000ll + 1234567);
  FILETIME written = Int64ToFileTime(130000000000000000ll + 7654321);
  ASSERT_EQ(writer.SetTimes(&created, &accessed, &written), 0);
  writer.Close();

  // Times first: reading the file may move its access time.
  struct stat st;
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(Content(target), content_);
  EXPECT_EQ(st.st_mode & 07777, 0751u);
  EXPECT_EQ(access(target.c_str(), X_OK), 0);  // an executable stays executable
  // Back from Unix time to FILETIME: 11644473600 s lie between 1601 and 1970. The base value is
  // 13000000000 s, which stat shows as 1355526400; adding the difference and multiplying by
  // 10000000 restores it, and nanoseconds divided by 100 give the remaining units.
  int64_t mtime = (static_cast<int64_t>(st.st_mtim.tv_sec) + 11644473600ll) * 10000000ll +
                  st.st_mtim.tv_nsec / 100;
  int64_t atime = (static_cast<int64_t>(st.st_atim.tv_sec) + 11644473600ll) * 10000000ll +
                  st.st_atim.tv_nsec / 100;
  EXPECT_EQ(mtime, 130000000000000000ll + 7654321);
  EXPECT_EQ(atime, 130000000000000000ll + 1234567);
  if (has_attributes_) {
    EXPECT_EQ(Attribute(target, "user.origin"), "unit");
  }
  if (geteuid() == 0) {
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65533u);
  }
}

// No stream is written here, so what remains in the file is the effect of the open alone. One
// object serves all three opens, which works because each is closed before the next.
TEST_F(BackupFileTest, OpenForRestoreKeepsWhatIsThere) {
  std::string existing = folder_.Linux("keep.txt");
  std::ofstream(existing) << "0123456789";
  CBackupFile writer;
  ASSERT_EQ(writer.OpenForRestore(folder_.Windows("keep.txt")), 0);
  writer.Close();
  EXPECT_EQ(Content(existing), "0123456789");
  ASSERT_EQ(writer.CreateForRestore(folder_.Windows("keep.txt")), 0);
  writer.Close();
  EXPECT_EQ(Content(existing), "");
  // Folders open for restore too, and are made when missing.
  ASSERT_EQ(writer.OpenForRestore(folder_.Windows("new/folder")), 0);
  writer.Close();
  struct stat st;
  EXPECT_EQ(stat(folder_.Linux("new/folder").c_str(), &st), 0);
}

TEST_F(BackupFileTest, NotSupportedEndsTheStreamOtherErrorsFailIt) {
  // The trailing 1 lets one BackupRead through before the fault strikes: the first read below
  // gives its 100 bytes, the second meets the error.
  fault_injection::FailCallLinux("BackupRead", source_, ERROR_NOT_SUPPORTED, 1);
  CBackupFile reader;
  ASSERT_EQ(reader.OpenForBackup(folder_.Windows("tool.sh")), 0);
  char buffer[100];
  EXPECT_EQ(reader.ReadStream(buffer, sizeof(buffer)), 100);
  EXPECT_EQ(reader.ReadStream(buffer, sizeof(buffer)), 0);
  reader.Close();

  fault_injection::Clear();
  fault_injection::FailCallLinux("BackupRead", source_, ERROR_ACCESS_DENIED, 1);
  ASSERT_EQ(reader.OpenForBackup(folder_.Windows("tool.sh")), 0);
  EXPECT_EQ(reader.ReadStream(buffer, sizeof(buffer)), 100);
  EXPECT_EQ(reader.ReadStream(buffer, sizeof(buffer)), -1);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST_F(BackupFileTest, ALockedSourceWithoutSnapshotFails) {
  fault_injection::FailCallLinux("CreateFileW", source_, ERROR_SHARING_VIOLATION);
  CBackupFile reader;
  if (geteuid() == 0) {
    // On a tmpfs no snapshot can be had: the item is reported as locked.
    TestMount mount = TestMount::Tmpfs(folder_.Linux("ram"), "1m");
    ASSERT_TRUE(mount.mounted());
    std::ofstream(folder_.Linux("ram/locked")) << "x";
    // The fault on source_ has to stay in force beside this one, because the UNC check below
    // depends on it.
    fault_injection::FailCallLinux("CreateFileW", folder_.Linux("ram/locked"),
                                   ERROR_SHARING_VIOLATION);
    EXPECT_EQ(reader.OpenForBackup(folder_.Windows("ram/locked")), -1);
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    reader.Close();
  }
  // A UNC source is never read from a snapshot.
  std::ofstream(folder_.Linux("mountinfo"))
      << "900 1 0:99 / " << folder_.Linux() << " rw - cifs //srv/share rw\n";
  // The table says that //srv/share is mounted at the test folder, so \\srv\share\tool.sh is
  // source_, whose open is made to fail. With no drive letter in the path, OpenForBackup passes
  // that error on without trying a snapshot.
  SetMountInfoPathForTesting(folder_.Linux("mountinfo"));
  EXPECT_EQ(reader.OpenForBackup(u"\\\\srv\\share\\tool.sh"), -1);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  fault_injection::Clear();
  // The same path opens once the fault is gone, so it was the lock and not the share mapping that
  // failed above.
  ASSERT_EQ(reader.OpenForBackup(u"\\\\srv\\share\\tool.sh"), 0);  // used as it is
  EXPECT_NE(ReadAll(&reader, 65536).find(content_), std::string::npos);
}

TEST_F(BackupFileTest, ALockedSourceOnBtrfsIsReadFromASnapshot) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mount";
  std::string point = folder_.Linux("vol");
  TestMount mount = TestMount::Image(point, folder_.Linux("vol.img"), 256, "mkfs.btrfs -q");
  if (!mount.mounted()) GTEST_SKIP() << "this kernel cannot mount btrfs";
  setenv("KESTRUN_HOST_FOLDER", folder_.Linux().c_str(), 1);
  std::ofstream(folder_.Linux("IOrvane.ini")) << "[DRIVES]\nB=" << point << "\n";
  mkdir((point + "/docs").c_str(), 0755);
  std::ofstream(point + "/docs/open.doc") << "held by another program";
  // The fault is tied to the live path. OpenForBackup fails there, takes a snapshot of "B:\docs\"
  // and opens the file again under the snapshot's path, which the fault does not match.
  fault_injection::FailCallLinux("CreateFileW", point + "/docs/open.doc", ERROR_SHARING_VIOLATION);

  CBackupFile reader;
  ASSERT_EQ(reader.OpenForBackup(u"B:\\docs\\open.doc"), 0);
  std::string stream = ReadAll(&reader, 65536);
  EXPECT_NE(stream.find("held by another program"), std::string::npos);
  // The snapshot lives until the object is closed.
  auto snapshots = [&point] {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(point)) {
      count += entry.path().filename().string().starts_with(".kestrun-snapshot-");
    }
    return count;
  };
  EXPECT_EQ(snapshots(), 1);
  reader.Close();
  EXPECT_EQ(snapshots(), 0);
}

// Filled by Collect and emptied by Feed. Collect leaves the read position at 0, so an object
// filled by an export can go straight into an import.
struct RawBytes {
  std::string bytes;
  size_t at = 0;
};
DWORD Collect(BYTE* data, void* context, ULONG length) {
  static_cast<RawBytes*>(context)->bytes.append(reinterpret_cast<char*>(data), length);
  return ERROR_SUCCESS;
}
// On entry *length is the room in data, on return the number of bytes supplied, and 0 ends the
// import. With 70000 bytes held and room for 65536, the calls give 65536, then 4464, then 0.
DWORD Feed(BYTE* data, void* context, ULONG* length) {
  auto* raw = static_cast<RawBytes*>(context);
  ULONG n = std::min<ULONG>(*length, static_cast<ULONG>(raw->bytes.size() - raw->at));
  memcpy(data, raw->bytes.data() + raw->at, n);
  raw->at += n;
  *length = n;
  return ERROR_SUCCESS;
}

TEST_F(BackupFileTest, EncryptedFilesTravelInRawMode) {
  kestrun_test::ScopedKeyHome key_home(folder_.Linux("keys"));
  // This attribute is what makes the source report FILE_ATTRIBUTE_ENCRYPTED and so open in raw
  // mode; the file's content is not touched.
  if (setxattr(source_.c_str(), "user.kestrun.efs", "1", 1, 0) != 0)
    GTEST_SKIP() << "no user attributes here";
  CBackupFile reader;
  ASSERT_EQ(reader.OpenForBackup(folder_.Windows("tool.sh")), 0);
  EXPECT_TRUE(reader.IsRaw());
  EXPECT_TRUE(reader.IsOpen());
  EXPECT_NE(reader.SourceAttributes() & FILE_ATTRIBUTE_ENCRYPTED, 0u);
  RawBytes raw;
  ASSERT_EQ(reader.ExportRaw(Collect, &raw), ERROR_SUCCESS);
  reader.Close();
  EXPECT_FALSE(reader.IsRaw());

  CBackupFile writer;
  // The folder secret/place is missing, so the first raw open fails and the second succeeds once
  // the tree is made.
  ASSERT_EQ(writer.OpenRawForRestore(folder_.Windows("secret/place/tool.sh"), false), 0);
  EXPECT_TRUE(writer.IsRaw());
  ASSERT_EQ(writer.ImportRaw(Feed, &raw), ERROR_SUCCESS);
  writer.Close();
  std::string target = folder_.Linux("secret/place/tool.sh");
  EXPECT_EQ(Content(target), content_);
  EXPECT_EQ(Attribute(target, "user.kestrun.efs"), "1");
  struct stat st;
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0751u);

  ASSERT_EQ(writer.OpenRawForRestore(folder_.Windows("secret/dir"), true), 0);
  // With no bytes held, Feed reports the end on its first call; the folder must exist all the
  // same.
  RawBytes nothing;
  EXPECT_EQ(writer.ImportRaw(Feed, &nothing), ERROR_SUCCESS);
  writer.Close();
  EXPECT_EQ(stat(folder_.Linux("secret/dir").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST_F(BackupFileTest, PathsBeyondTheLongPathLimitAreRefused) {
  CBackupFile file;
  // 3 + 1100 = 1103 units. FormLongPath refuses the path before anything is opened or created, for
  // backup and restore alike.
  std::u16string too_long = u"C:\\" + std::u16string(1100, u'a');
  EXPECT_EQ(file.OpenForBackup(too_long), -1);
  EXPECT_EQ(GetLastError(), ERROR_FILENAME_EXCED_RANGE);
  EXPECT_EQ(file.CreateForRestore(too_long), -1);
  EXPECT_EQ(GetLastError(), ERROR_FILENAME_EXCED_RANGE);
}

}  // namespace
