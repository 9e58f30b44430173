/*
 * Runs the Win32-style file calls on real files in a temporary folder and checks outcomes from two
 * sides: the return value and last error of the call, and what POSIX calls or an ifstream then
 * find on disk. The fixture gives each test its own folder and turns relative names into engine
 * paths, so files are set up and inspected by Linux path and acted on by Windows path. The last
 * error has to be read before another file call can overwrite it. Steps within a test often build
 * on the files and positions that earlier steps left.
 */
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "platform/attributes.h"
#include "platform/paths.h"
#include "tests/support/temp_folder.h"

namespace {

// Binary mode and stream iterators keep every byte, zeros and line ends included. A file that
// cannot be opened gives an empty string, so presence is a question for Exists.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// lstat looks at the entry itself, so a dangling link exists here.
bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Follows links, unlike Exists. The mask drops the file type and keeps the permission, set-id and
// sticky bits; a failed stat gives 0, the same as a file with no bits set.
mode_t ModeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// GoogleTest builds a new fixture object for each test, so names such as "f" can be used again
// without clashing.
class FilesTest : public testing::Test {
 protected:
  HANDLE Open(const std::string& relative, DWORD access, DWORD disposition, DWORD flags = 0) {
    // The temporary u16string lives until the call returns, which keeps the c_str() pointer valid.
    return CreateFileW(dir_.Windows(relative).c_str(), access, FILE_SHARE_READ, nullptr, disposition, flags, nullptr);
  }
  kestrun_test::TempFolder dir_;
};

TEST_F(FilesTest, CreateDispositionsAndTheirErrors) {
  struct Case {
    bool exists;
    DWORD disposition;
    DWORD access;
    bool opens;
    DWORD last_error;
    const char* content_after;  // nullptr: no file
  };
  // Each row starts from either no file or one holding "old". In the fourth row CREATE_ALWAYS
  // empties the existing file, so the call succeeds, the last error is still ERROR_ALREADY_EXISTS
  // and the content becomes "". The last two rows use 0 and 6, just outside the valid dispositions
  // 1 to 5.
  const Case cases[] = {
      {false, CREATE_NEW, GENERIC_WRITE, true, 0, ""},
      {true, CREATE_NEW, GENERIC_WRITE, false, ERROR_FILE_EXISTS, "old"},
      {false, CREATE_ALWAYS, GENERIC_WRITE, true, 0, ""},
      {true, CREATE_ALWAYS, GENERIC_READ | GENERIC_WRITE, true, ERROR_ALREADY_EXISTS, ""},
      {false, OPEN_EXISTING, GENERIC_READ, false, ERROR_FILE_NOT_FOUND, nullptr},
      {true, OPEN_EXISTING, GENERIC_READ, true, 0, "old"},
      {false, OPEN_ALWAYS, GENERIC_READ | GENERIC_WRITE, true, 0, ""},
      {true, OPEN_ALWAYS, GENERIC_READ | GENERIC_WRITE, true, ERROR_ALREADY_EXISTS, "old"},
      {false, TRUNCATE_EXISTING, GENERIC_WRITE, false, ERROR_FILE_NOT_FOUND, nullptr},
      {true, TRUNCATE_EXISTING, GENERIC_WRITE, true, 0, ""},
      {true, TRUNCATE_EXISTING, GENERIC_READ, false, ERROR_INVALID_PARAMETER, "old"},
      {true, 0, GENERIC_READ, false, ERROR_INVALID_PARAMETER, "old"},
      {true, 6, GENERIC_READ, false, ERROR_INVALID_PARAMETER, "old"},
  };
  int n = 0;
  for (const Case& c : cases) {
    // A fresh name per row, f0 to f12, keeps one row's file from being another row's starting
    // state.
    std::string name = "f" + std::to_string(n++);
    if (c.exists) dir_.WriteFile(name, "old");
    // A leftover value that no row expects: a success row with last error 0 passes only if the
    // call itself clears it.
    SetLastError(12345);
    HANDLE h = Open(name, c.access, c.disposition);
    EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opens) << name;
    EXPECT_EQ(GetLastError(), c.last_error) << name;
    if (h != INVALID_HANDLE_VALUE) {
      EXPECT_TRUE(CloseHandle(h));
    }
    if (c.content_after == nullptr) {
      EXPECT_FALSE(Exists(dir_.Linux(name))) << name;
    } else {
      EXPECT_EQ(ReadAll(dir_.Linux(name)), c.content_after) << name;
    }
  }
}

// The counterpart of the ERROR_FILE_NOT_FOUND rows above: there only the last component is
// missing, here something before it is.
TEST_F(FilesTest, MissingFoldersAndUnmappedDrivesArePathErrors) {
  const std::u16string missing = dir_.Windows("missing/x");
  for (DWORD disposition : {OPEN_EXISTING, CREATE_ALWAYS, CREATE_NEW}) {
    EXPECT_EQ(CreateFileW(missing.c_str(), GENERIC_WRITE, 0, nullptr, disposition, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  }
  dir_.WriteFile("file", "x");
  // The parent exists but is a regular file, which must be reported like a missing folder.
  EXPECT_EQ(Open("file/below", GENERIC_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  // The drive letter must have no mapping in the test environment, or this would test something
  // else.
  EXPECT_EQ(CreateFileW(u"Q:\\x", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(CreateFileW(nullptr, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(FilesTest, ReadWriteSeekAndSize) {
  HANDLE h = Open("data", GENERIC_READ | GENERIC_WRITE, CREATE_NEW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD count = 0;
  ASSERT_TRUE(WriteFile(h, "hello world", 11, &count, nullptr));
  EXPECT_EQ(count, 11u);
  LARGE_INTEGER size;
  ASSERT_TRUE(GetFileSizeEx(h, &size));
  EXPECT_EQ(size.QuadPart, 11);

  LARGE_INTEGER to, position;
  to.QuadPart = 6;
  // The write left the position at 11, so the test has to seek back before it can read anything.
  ASSERT_TRUE(SetFilePointerEx(h, to, &position, FILE_BEGIN));
  EXPECT_EQ(position.QuadPart, 6);
  char buffer[32] = {};
  // Asks for 32 bytes but only offsets 6 to 10 are left. A short read at the end is a success, and
  // the next one gives TRUE with a count of 0.
  ASSERT_TRUE(ReadFile(h, buffer, sizeof buffer, &count, nullptr));
  EXPECT_EQ(std::string(buffer, count), "world");
  ASSERT_TRUE(ReadFile(h, buffer, sizeof buffer, &count, nullptr));
  EXPECT_EQ(count, 0u);  // the end

  to.QuadPart = -5;
  // 11 - 5 = 6, counted from the end.
  ASSERT_TRUE(SetFilePointerEx(h, to, &position, FILE_END));
  EXPECT_EQ(position.QuadPart, 6);
  to.QuadPart = -7;
  // The position is 6, so 6 - 7 = -1 lies before the start. The same distance from FILE_BEGIN
  // fails as well, and 7 is not a move method at all.
  EXPECT_FALSE(SetFilePointerEx(h, to, nullptr, FILE_CURRENT));
  EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
  EXPECT_FALSE(SetFilePointerEx(h, to, nullptr, FILE_BEGIN));
  EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
  EXPECT_FALSE(SetFilePointerEx(h, to, nullptr, 7));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  to.QuadPart = 5;
  ASSERT_TRUE(SetFilePointerEx(h, to, nullptr, FILE_BEGIN));
  // SetEndOfFile takes its length from the current position, so the seek to 5 decides that "hello"
  // stays.
  ASSERT_TRUE(SetEndOfFile(h));
  ASSERT_TRUE(FlushFileBuffers(h));
  ASSERT_TRUE(GetFileSizeEx(h, &size));
  EXPECT_EQ(size.QuadPart, 5);
  // Past the end: the gap reads as zeros.
  to.QuadPart = 8;
  ASSERT_TRUE(SetFilePointerEx(h, to, nullptr, FILE_BEGIN));
  // One byte at offset 8 of a 5-byte file makes it 9 bytes long, with offsets 5 to 7 as the gap.
  ASSERT_TRUE(WriteFile(h, "!", 1, &count, nullptr));
  ASSERT_TRUE(CloseHandle(h));
  // The length 9 is given because a string built from the bare literal would stop at the first
  // zero byte.
  EXPECT_EQ(ReadAll(dir_.Linux("data")), std::string("hello\0\0\0!", 9));

  // No handle was opened since the first close, so h cannot have been given out again and must be
  // refused as stale.
  EXPECT_FALSE(CloseHandle(h));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(CloseHandle(INVALID_HANDLE_VALUE));
  EXPECT_FALSE(ReadFile(h, buffer, 1, &count, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(FilesTest, AccessRightsOfAHandleAreEnforced) {
  dir_.WriteFile("f", "abc");
  HANDLE reader = Open("f", GENERIC_READ, OPEN_EXISTING);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  // Starts at 7 so that the 0 expected below proves a refused write still sets the count.
  DWORD count = 7;
  EXPECT_FALSE(WriteFile(reader, "x", 1, &count, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(count, 0u);
  EXPECT_FALSE(SetEndOfFile(reader));
  FILETIME t = Int64ToFileTime(132000000000000000LL);
  // Linux lets the owner set times even through a read-only descriptor, so this refusal has to
  // come from the rights kept with the handle.
  EXPECT_FALSE(SetFileTime(reader, nullptr, nullptr, &t));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  CloseHandle(reader);

  HANDLE writer = Open("f", GENERIC_WRITE, OPEN_EXISTING);
  char c;
  // Write access does not imply read access.
  EXPECT_FALSE(ReadFile(writer, &c, 1, &count, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  CloseHandle(writer);

  // Append-only access writes at the end whatever the position.
  HANDLE appender = Open("f", FILE_APPEND_DATA, OPEN_EXISTING);
  ASSERT_NE(appender, INVALID_HANDLE_VALUE);
  // The new handle has not been moved from the start of the file, so an ordinary write would give
  // "dbc" instead of "abcd".
  ASSERT_TRUE(WriteFile(appender, "d", 1, &count, nullptr));
  CloseHandle(appender);
  EXPECT_EQ(ReadAll(dir_.Linux("f")), "abcd");
}

TEST_F(FilesTest, ReadOnlyFilesRefuseWritesWhoeverAsks) {
  // The attribute becomes the mode of the new file, and a mode restricts later opens, not the
  // descriptor that created the file.
  HANDLE h = Open("ro", GENERIC_WRITE, CREATE_NEW, FILE_ATTRIBUTE_READONLY);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD count;
  EXPECT_TRUE(WriteFile(h, "kept", 4, &count, nullptr));  // the creating handle may write
  CloseHandle(h);
  EXPECT_EQ(ModeOf(dir_.Linux("ro")) & S_IWUSR, 0u);
  // CREATE_ALWAYS and TRUNCATE_EXISTING would empty the file, so they must be refused before
  // anything is cut; the final check for "kept" proves it. CREATE_NEW is absent because an
  // existing name gives it ERROR_FILE_EXISTS.
  for (DWORD disposition : {OPEN_EXISTING, CREATE_ALWAYS, TRUNCATE_EXISTING, OPEN_ALWAYS}) {
    EXPECT_EQ(Open("ro", GENERIC_WRITE, disposition), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  }
  h = Open("ro", GENERIC_READ, OPEN_EXISTING);
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  EXPECT_FALSE(DeleteFileW(dir_.Windows("ro").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(ReadAll(dir_.Linux("ro")), "kept");
}

TEST_F(FilesTest, FoldersOpenOnlyWithBackupSemantics) {
  dir_.MakeFolder("sub");
  EXPECT_EQ(Open("sub", GENERIC_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // Backup semantics allow opening a folder, not creating a file over it.
  EXPECT_EQ(Open("sub", GENERIC_WRITE, CREATE_ALWAYS, FILE_FLAG_BACKUP_SEMANTICS), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

  // OPEN_ALWAYS works because the folder exists, and it reports that through the last error
  // although the call succeeds. Write access is asked for so that SetFileTime below is allowed.
  HANDLE h = Open("sub", GENERIC_WRITE, OPEN_ALWAYS, FILE_FLAG_BACKUP_SEMANTICS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  char c;
  DWORD count;
  EXPECT_FALSE(ReadFile(h, &c, 1, &count, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
  // The odd last digits would be lost if the time were rounded to microseconds anywhere on the way
  // to disk and back.
  FILETIME written = Int64ToFileTime(130000000001234567LL);
  ASSERT_TRUE(SetFileTime(h, nullptr, nullptr, &written));
  FILETIME back;
  ASSERT_TRUE(GetFileTime(h, nullptr, nullptr, &back));
  EXPECT_EQ(FileTimeToInt64(back), 130000000001234567LL);
  // The object belongs to the handle, so the pointer may be used only until CloseHandle.
  FileHandle* file = FileHandleFromHandle(h);
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(file->is_directory());
  EXPECT_EQ(file->linux_path(), dir_.Linux("sub"));
  CloseHandle(h);
}

TEST_F(FilesTest, FileTimesKeep100Nanoseconds) {
  HANDLE h = Open("t", GENERIC_READ | GENERIC_WRITE, CREATE_NEW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  FILETIME before_access, before_write;
  // The write time of a new file is not known in advance, so it is recorded here to show later
  // that a zero FILETIME left it alone.
  ASSERT_TRUE(GetFileTime(h, nullptr, &before_access, &before_write));
  const int64_t access = 125911584001234567LL;  // 2000-01-01 plus a fraction
  const int64_t write = 133500000009999999LL;
  FILETIME a = Int64ToFileTime(access), w = Int64ToFileTime(write), zero = Int64ToFileTime(0);
  // Only the access time is a real value here. A zero creation time is accepted too, since
  // creation times cannot be set on Linux.
  ASSERT_TRUE(SetFileTime(h, &zero, &a, &zero));  // zero leaves the write time
  FILETIME got_creation, got_access, got_write;
  ASSERT_TRUE(GetFileTime(h, &got_creation, &got_access, &got_write));
  EXPECT_EQ(FileTimeToInt64(got_access), access);
  EXPECT_EQ(FileTimeToInt64(got_write), FileTimeToInt64(before_write));
  // The reverse case: null pointers leave the access time as set above while the write time
  // changes.
  ASSERT_TRUE(SetFileTime(h, nullptr, nullptr, &w));
  ASSERT_TRUE(GetFileTime(h, nullptr, &got_access, &got_write));
  EXPECT_EQ(FileTimeToInt64(got_access), access);
  EXPECT_EQ(FileTimeToInt64(got_write), write);
  CloseHandle(h);
  struct stat st;
  ASSERT_EQ(stat(dir_.Linux("t").c_str(), &st), 0);
  // The last seven digits of the write time, 9999999, are units of 100 ns within the second:
  // 9999999 * 100 = 999999900 ns. The two epochs differ by whole seconds, so the fraction carries
  // over unchanged.
  EXPECT_EQ(st.st_mtim.tv_nsec, 999999900);
}

TEST_F(FilesTest, SymbolicLinksAreFollowed) {
  dir_.WriteFile("target", "through the link");
  // A relative link target is resolved from the link's own folder, so "target" needs no path.
  ASSERT_EQ(symlink("target", dir_.Linux("link").c_str()), 0);
  HANDLE h = Open("link", GENERIC_READ, OPEN_EXISTING);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  char buffer[64];
  DWORD count;
  ASSERT_TRUE(ReadFile(h, buffer, sizeof buffer, &count, nullptr));
  EXPECT_EQ(std::string(buffer, count), "through the link");
  CloseHandle(h);

  ASSERT_EQ(symlink("made", dir_.Linux("dangling").c_str()), 0);
  // Creating through a dangling link makes the file it names, so "made" appears and the link
  // stays.
  h = Open("dangling", GENERIC_WRITE, CREATE_ALWAYS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  EXPECT_TRUE(Exists(dir_.Linux("made")));
  // The name is taken by now, and CREATE_NEW does not look past that.
  EXPECT_EQ(Open("dangling", GENERIC_WRITE, CREATE_NEW), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
}

TEST_F(FilesTest, OpenReparsePointNeverFollowsTheLastLink) {
  dir_.WriteFile("target", "keep me");
  ASSERT_EQ(symlink("target", dir_.Linux("link").c_str()), 0);
  ASSERT_EQ(symlink("made", dir_.Linux("dangling").c_str()), 0);
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;
  // Opened, the handle is on the link itself and carries no data.
  HANDLE h = Open("link", GENERIC_READ, OPEN_EXISTING, flags);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(FileHandleFromHandle(h)->is_link());
  EXPECT_FALSE(FileHandleFromHandle(h)->has_data());
  CloseHandle(h);
  // Created over, the link is replaced and what it points to is untouched.
  for (const char* name : {"link", "dangling"}) {
    h = Open(name, GENERIC_WRITE, CREATE_ALWAYS, flags);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << name;
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(h, "new", 3, &written, nullptr));
    CloseHandle(h);
    struct stat st;
    // lstat is essential: stat would follow a link that was still there and report a regular file
    // for "link" in either case.
    ASSERT_EQ(lstat(dir_.Linux(name).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << name;
  }
  // These two checks show that nothing was written through the links: the old target keeps its
  // text and the dangling one never came into being.
  EXPECT_EQ(ReadAll(dir_.Linux("target")), "keep me");
  EXPECT_FALSE(Exists(dir_.Linux("made")));
}

TEST_F(FilesTest, SecondNamesShareOneFileIndex) {
  dir_.WriteFile("first", "shared");
  dir_.WriteFile("other", "not shared");
  // The new name comes first and the existing file second, the reverse of MoveFileExW and
  // CopyFileW.
  ASSERT_TRUE(CreateHardLinkW(dir_.Windows("second").c_str(), dir_.Windows("first").c_str(), nullptr));
  EXPECT_FALSE(CreateHardLinkW(dir_.Windows("other").c_str(), dir_.Windows("first").c_str(), nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(ReadAll(dir_.Linux("second")), "shared");

  // Uses EXPECT because a fatal ASSERT returns no value and would not compile in a lambda that
  // returns one. info starts zeroed, so a failed call yields zeros instead of garbage.
  auto info_of = [&](const char* name) {
    BY_HANDLE_FILE_INFORMATION info{};
    HANDLE h = Open(name, GENERIC_READ, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
    EXPECT_NE(h, INVALID_HANDLE_VALUE) << name;
    EXPECT_TRUE(GetFileInformationByHandle(h, &info)) << name;
    CloseHandle(h);
    return info;
  };
  const BY_HANDLE_FILE_INFORMATION first = info_of("first"), second = info_of("second"), other = info_of("other");
  // "first" and "second" are two entries for one inode, hence 2. The refused link onto "other"
  // must leave that file with its single name.
  EXPECT_EQ(first.nNumberOfLinks, 2u);
  EXPECT_EQ(other.nNumberOfLinks, 1u);
  // A file index identifies a file only within one volume, so both numbers have to match.
  EXPECT_EQ(first.dwVolumeSerialNumber, second.dwVolumeSerialNumber);
  EXPECT_EQ(first.nFileIndexLow, second.nFileIndexLow);
  EXPECT_EQ(first.nFileIndexHigh, second.nFileIndexHigh);
  EXPECT_NE(first.nFileIndexLow, other.nFileIndexLow);
  EXPECT_EQ(first.dwFileAttributes, FILE_ATTRIBUTE_ARCHIVE);
  EXPECT_EQ(first.nFileSizeLow, 6u);
}

TEST_F(FilesTest, SpecialFilesOpenWithoutBlockingAndCarryNoData) {
  // An ordinary blocking open of a FIFO waits for a process at the other end. There is none here,
  // so a wrong kind of open would hang the test instead of failing it.
  ASSERT_EQ(mkfifo(dir_.Linux("fifo").c_str(), 0644), 0);
  for (DWORD access : {GENERIC_READ, GENERIC_WRITE}) {
    HANDLE h = Open("fifo", access, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    char c;
    // 9 is a marker: the read must set the count to 0 itself.
    DWORD count = 9;
    if (access == GENERIC_READ) {
      EXPECT_TRUE(ReadFile(h, &c, 1, &count, nullptr));
      EXPECT_EQ(count, 0u);
    } else {
      // With length 0 the buffer is not looked at, so c may be uninitialized. A single byte is
      // already refused.
      EXPECT_TRUE(WriteFile(h, &c, 0, &count, nullptr));
      EXPECT_FALSE(WriteFile(h, "x", 1, &count, nullptr));
      EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    }
    EXPECT_FALSE(FileHandleFromHandle(h)->has_data());
    CloseHandle(h);
  }
}

TEST_F(FilesTest, DeleteOnCloseAndWriteThrough) {
  HANDLE h = Open("temp", GENERIC_WRITE, CREATE_NEW, FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_WRITE_THROUGH);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD count;
  EXPECT_TRUE(WriteFile(h, "abc", 3, &count, nullptr));
  // The name must stay visible while the handle is open; deletion belongs to CloseHandle, not to
  // the open.
  EXPECT_TRUE(Exists(dir_.Linux("temp")));
  CloseHandle(h);
  EXPECT_FALSE(Exists(dir_.Linux("temp")));
}

TEST_F(FilesTest, DeleteFile) {
  dir_.WriteFile("f", "x");
  dir_.MakeFolder("sub");
  EXPECT_TRUE(DeleteFileW(dir_.Windows("f").c_str()));
  EXPECT_FALSE(Exists(dir_.Linux("f")));
  // "f" was deleted just above, so only its last component is missing, while "missing/f" lacks its
  // folder.
  const std::pair<std::string, DWORD> failures[] = {
      {"f", ERROR_FILE_NOT_FOUND}, {"missing/f", ERROR_PATH_NOT_FOUND}, {"sub", ERROR_ACCESS_DENIED}};
  for (const auto& [name, error] : failures) {
    EXPECT_FALSE(DeleteFileW(dir_.Windows(name).c_str())) << name;
    EXPECT_EQ(GetLastError(), error) << name;
  }
  ASSERT_EQ(symlink("sub", dir_.Linux("link").c_str()), 0);
  ASSERT_EQ(symlink("gone", dir_.Linux("dangling").c_str()), 0);
  EXPECT_FALSE(DeleteFileW(dir_.Windows("link").c_str()));  // a folder link is removed as a folder
  // A dangling link leads to no folder, so it is deleted as a file.
  EXPECT_TRUE(DeleteFileW(dir_.Windows("dangling").c_str()));
}

TEST_F(FilesTest, MoveFile) {
  dir_.WriteFile("a", "A");
  dir_.WriteFile("b", "B");
  // A refused move must leave both files as they were, which is why the two contents are read
  // afterwards.
  EXPECT_FALSE(MoveFileExW(dir_.Windows("a").c_str(), dir_.Windows("b").c_str(), 0));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(ReadAll(dir_.Linux("a")), "A");
  EXPECT_EQ(ReadAll(dir_.Linux("b")), "B");
  EXPECT_TRUE(MoveFileExW(dir_.Windows("a").c_str(), dir_.Windows("b").c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_FALSE(Exists(dir_.Linux("a")));
  EXPECT_EQ(ReadAll(dir_.Linux("b")), "A");
  EXPECT_TRUE(MoveFileExW(dir_.Windows("b").c_str(), dir_.Windows("c").c_str(), MOVEFILE_WRITE_THROUGH));
  EXPECT_EQ(ReadAll(dir_.Linux("c")), "A");

  dir_.WriteFile("ro", "R");
  chmod(dir_.Linux("ro").c_str(), 0444);
  dir_.MakeFolder("folder");
  for (const char* target : {"ro", "folder"}) {
    // The replace flag does not override either refusal. rename alone would replace the 0444 file,
    // since Linux checks only the folder's permissions. "c" survives the first round and serves
    // again in the second.
    EXPECT_FALSE(MoveFileExW(dir_.Windows("c").c_str(), dir_.Windows(target).c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED) << target;
  }
  // A read-only file itself may move; folders move with their content.
  EXPECT_TRUE(MoveFileExW(dir_.Windows("ro").c_str(), dir_.Windows("folder/ro").c_str(), 0));
  // Runs after "ro" went into the folder, so finding "moved/ro" proves that the content travelled
  // along.
  EXPECT_TRUE(MoveFileExW(dir_.Windows("folder").c_str(), dir_.Windows("moved").c_str(), 0));
  EXPECT_EQ(ReadAll(dir_.Linux("moved/ro")), "R");
  EXPECT_FALSE(MoveFileExW(dir_.Windows("none").c_str(), dir_.Windows("x").c_str(), 0));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(FilesTest, MoveAcrossFileSystemsCopiesOnlyWhenAllowed) {
  kestrun_test::TempFolder here;
  struct stat a, b;
  const char* other_root = "/dev/shm";
  // Different device numbers are what make rename fail with EXDEV. On a machine with one file
  // system the copy path could not be reached, so the test is skipped.
  if (stat(other_root, &b) != 0 || stat(here.Linux().c_str(), &a) != 0 || a.st_dev == b.st_dev ||
      access(other_root, W_OK) != 0) {
    GTEST_SKIP() << "no second writable file system";
  }
  // mkdtemp overwrites the six X characters in place, so this has to be a writable array.
  char pattern[] = "/dev/shm/kestrun-test-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  std::string other = pattern;
  here.WriteFile("f", "payload");
  // A mode unlike the usual 0644 shows that the copy takes its bits from the source and not from
  // the umask.
  chmod(here.Linux("f").c_str(), 0640);
  const std::u16string from = here.Windows("f");
  const std::u16string to = LinuxPathToWindows(other + "/f");
  EXPECT_FALSE(MoveFileExW(from.c_str(), to.c_str(), 0));
  EXPECT_EQ(GetLastError(), ERROR_NOT_SAME_DEVICE);
  EXPECT_TRUE(Exists(here.Linux("f")));
  // Here the rename fails with EXDEV, the file is copied and the source is unlinked, so both sides
  // are checked.
  EXPECT_TRUE(MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_COPY_ALLOWED));
  EXPECT_FALSE(Exists(here.Linux("f")));
  EXPECT_EQ(ReadAll(other + "/f"), "payload");
  EXPECT_EQ(ModeOf(other + "/f"), 0640u);
  // This folder is not a TempFolder, so it is removed by hand. The checks before it are EXPECTs,
  // which let the cleanup run even after a failure.
  unlink((other + "/f").c_str());
  rmdir(other.c_str());
}

TEST_F(FilesTest, CopyFileKeepsContentModeAndTimes) {
  dir_.WriteFile("src", "content");
  chmod(dir_.Linux("src").c_str(), 0600);
  // Access time first, then modification time. Both are in the past, so a copy that got the
  // current time would be noticed.
  struct timespec times[2] = {{1000000000, 123456700}, {1100000000, 987654300}};
  utimensat(AT_FDCWD, dir_.Linux("src").c_str(), times, 0);
  ASSERT_TRUE(CopyFileW(dir_.Windows("src").c_str(), dir_.Windows("dst").c_str(), TRUE));
  EXPECT_EQ(ReadAll(dir_.Linux("dst")), "content");
  EXPECT_EQ(ModeOf(dir_.Linux("dst")), 0600u);
  struct stat st;
  ASSERT_EQ(stat(dir_.Linux("dst").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1100000000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 987654300);

  dir_.WriteFile("src", "newer");
  // Rewriting "src" first makes the two contents differ, so a copy that ignored fail_if_exists
  // would show up in "dst".
  EXPECT_FALSE(CopyFileW(dir_.Windows("src").c_str(), dir_.Windows("dst").c_str(), TRUE));
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
  EXPECT_EQ(ReadAll(dir_.Linux("dst")), "content");
  EXPECT_TRUE(CopyFileW(dir_.Windows("src").c_str(), dir_.Windows("dst").c_str(), FALSE));
  EXPECT_EQ(ReadAll(dir_.Linux("dst")), "newer");

  dir_.WriteFile("ro", "keep");
  chmod(dir_.Linux("ro").c_str(), 0444);
  dir_.MakeFolder("sub");
  struct Failure {
    const char* from;
    const char* to;
    DWORD error;
  };
  // The error tells which side failed: a missing source is ERROR_FILE_NOT_FOUND, a missing
  // destination folder ERROR_PATH_NOT_FOUND. A folder gives ERROR_ACCESS_DENIED on either side.
  const Failure failures[] = {
      {"src", "ro", ERROR_ACCESS_DENIED},         {"src", "sub", ERROR_ACCESS_DENIED},
      {"sub", "x", ERROR_ACCESS_DENIED},          {"none", "x", ERROR_FILE_NOT_FOUND},
      {"src", "missing/x", ERROR_PATH_NOT_FOUND}, {"src", "src", ERROR_SHARING_VIOLATION},
  };
  for (const Failure& f : failures) {
    EXPECT_FALSE(CopyFileW(dir_.Windows(f.from).c_str(), dir_.Windows(f.to).c_str(), FALSE)) << f.to;
    EXPECT_EQ(GetLastError(), f.error) << f.from << " -> " << f.to;
  }
  EXPECT_EQ(ReadAll(dir_.Linux("ro")), "keep");
  EXPECT_EQ(ReadAll(dir_.Linux("src")), "newer");

  // A copy onto a link writes the file it points to; no temporary is left.
  ASSERT_EQ(symlink("dst", dir_.Linux("link").c_str()), 0);
  // Kept for last because permission bits are copied too: "dst" takes the mode 0444 of "ro" and
  // would refuse further copies.
  EXPECT_TRUE(CopyFileW(dir_.Windows("ro").c_str(), dir_.Windows("link").c_str(), FALSE));
  EXPECT_EQ(ReadAll(dir_.Linux("dst")), "keep");
  struct stat link_st;
  ASSERT_EQ(lstat(dir_.Linux("link").c_str(), &link_st), 0);
  // The link itself must survive, which shows that the copy was renamed over "dst" and not over
  // "link".
  EXPECT_TRUE(S_ISLNK(link_st.st_mode));
  int entries = 0;
  for (const char* name : {"src", "dst", "ro", "sub", "link"}) entries += Exists(dir_.Linux(name));
  EXPECT_EQ(entries, 5);
  std::string listing;
  if (DIR* d = opendir(dir_.Linux().c_str())) {
    while (struct dirent* e = readdir(d)) listing += std::string(e->d_name) + " ";
    closedir(d);
  }
  // Looks for the marker in the temporary file names, so leftovers of the failed copies above
  // would be found as well.
  EXPECT_EQ(listing.find("kestrun-copy"), std::string::npos) << listing;
}

TEST_F(FilesTest, CreateAndRemoveDirectories) {
  EXPECT_TRUE(CreateDirectoryW(dir_.Windows("a").c_str(), nullptr));
  EXPECT_FALSE(CreateDirectoryW(dir_.Windows("a").c_str(), nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_FALSE(CreateDirectoryW(dir_.Windows("x/y").c_str(), nullptr));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  dir_.WriteFile("a/f", "");
  // The file put into "a" keeps the folder in place for the checks that follow.
  EXPECT_FALSE(RemoveDirectoryW(dir_.Windows("a").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_DIR_NOT_EMPTY);
  EXPECT_FALSE(RemoveDirectoryW(dir_.Windows("a/f").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);
  EXPECT_FALSE(RemoveDirectoryW(dir_.Windows("none").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  ASSERT_EQ(symlink("a", dir_.Linux("link").c_str()), 0);
  // rmdir does not accept a link, so the link has to be removed as an entry of its own. The target
  // is not empty and stays untouched.
  EXPECT_TRUE(RemoveDirectoryW(dir_.Windows("link").c_str()));
  EXPECT_TRUE(Exists(dir_.Linux("a/f")));
  // The folder must be emptied first, or the last removal would fail with ERROR_DIR_NOT_EMPTY
  // again.
  unlink(dir_.Linux("a/f").c_str());
  EXPECT_TRUE(RemoveDirectoryW(dir_.Windows("a").c_str()));
  EXPECT_FALSE(Exists(dir_.Linux("a")));
}

TEST_F(FilesTest, DiskFreeSpaceComesFromStatvfs) {
  ULARGE_INTEGER available, total, free;
  ASSERT_TRUE(GetDiskFreeSpaceExW((dir_.Windows() + u"\\").c_str(), &available, &total, &free));
  struct statvfs vfs;
  ASSERT_EQ(statvfs(dir_.Linux().c_str(), &vfs), 0);
  // f_blocks counts units of f_frsize, and the cast makes the product 64 bits wide. Only the total
  // is compared exactly, because free space can change between the two calls.
  EXPECT_EQ(total.QuadPart, static_cast<ULONGLONG>(vfs.f_blocks) * vfs.f_frsize);
  // Available space leaves out blocks reserved for the superuser, so it may be smaller than free
  // space but not larger.
  EXPECT_LE(available.QuadPart, free.QuadPart);
  EXPECT_LE(free.QuadPart, total.QuadPart);
  EXPECT_TRUE(GetDiskFreeSpaceExW(dir_.Windows().c_str(), nullptr, nullptr, nullptr));
  // An existing drive is not enough: the folder itself must be there, though any folder on the
  // volume would give the same figures.
  EXPECT_FALSE(GetDiskFreeSpaceExW((dir_.Windows("missing") + u"\\").c_str(), &available, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_FALSE(GetDiskFreeSpaceExW(u"Q:\\", &available, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

}  // namespace
