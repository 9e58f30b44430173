/*
 * Exercises the search functions on real entries in a temporary folder, and the wildcard matcher
 * on plain strings. The fixture lays out a small folder "d", and its helper drains a search into a
 * list of names while checking that it ends and closes properly. Other tests walk the records
 * themselves and compare them with lookups by path, or change an entry between its listing and its
 * opening. Tests of the ENCRYPTED attribute set an extended attribute and are skipped where the
 * file system refuses it.
 */
#include "platform/find.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "base/name_escape.h"
#include "platform/attributes.h"
#include "platform/fault_injection.h"
#include "platform/files.h"
#include "platform/text.h"
#include "tests/support/temp_folder.h"

namespace {

// Each test gets its own fixture object and thus a newly filled folder, so tests may add, change
// or retime entries freely.
class FindTest : public testing::Test {
 protected:
  void SetUp() override {
    // The names are chosen to tell patterns apart: "noext" has no dot for "*.*", ".profile" begins
    // with one, "Upper.TXT" differs from "*.txt" only in case, and one name holds a real
    // backslash.
    dir_.MakeFolder("d");
    // Later tests rely on these two bytes, both as a size of 2 and as the content "12".
    dir_.WriteFile("d/a.txt", "12");
    dir_.WriteFile("d/b.doc", "");
    dir_.WriteFile("d/noext", "");
    dir_.WriteFile("d/.profile", "");
    dir_.WriteFile("d/back\\slash.txt", "");
    dir_.WriteFile("d/Upper.TXT", "");
    dir_.MakeFolder("d/sub");
  }

  // Every name the search returns, in order; empty and the error when it
  // cannot start.
  std::vector<std::u16string> Names(const std::u16string& pattern, DWORD* error = nullptr) {
    std::vector<std::u16string> names;
    WIN32_FIND_DATAW data;
    HANDLE h = FindFirstFileW(pattern.c_str(), &data);
    if (h == INVALID_HANDLE_VALUE) {
      if (error != nullptr) *error = GetLastError();
      return names;
    }
    // The loop tests at its end because FindFirstFileW has already filled in the first entry.
    do {
      names.push_back(data.cFileName);
    } while (FindNextFileW(h, &data));
    // The error is checked before FindClose, which could replace it.
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    EXPECT_TRUE(FindClose(h));
    if (error != nullptr) *error = ERROR_SUCCESS;
    return names;
  }

  kestrun_test::TempFolder dir_;
};

TEST_F(FindTest, PatternsSelectNames) {
  const std::u16string d = dir_.Windows("d") + u"\\";
  // A backslash inside a Linux name would read as a separator in a Windows path, so the search
  // returns kEscapedBackslash in its place.
  const std::u16string escaped = std::u16string(u"back") + std::u16string(1, kEscapedBackslash) + u"slash.txt";
  struct Case {
    std::u16string pattern;
    std::set<std::u16string> names;
  };
  const std::set<std::u16string> everything = {u".", u"..", u"a.txt", u"b.doc", u"noext", u".profile", escaped,
                                               u"Upper.TXT", u"sub"};
  // The last two patterns hold no wildcard and so take the single-lookup branch; the others list
  // the folder. ".*" also selects "." because a star may match nothing.
  const Case cases[] = {
      {u"*", everything},
      {u"*.*", everything},
      {u"*.txt", {u"a.txt", escaped}},
      {u"?.doc", {u"b.doc"}},
      {u"a*", {u"a.txt"}},
      {u"*.TXT", {u"Upper.TXT"}},
      {u".*", {u".", u"..", u".profile"}},
      {u"*ext", {u"noext"}},
      {u"a.txt", {u"a.txt"}},
      {escaped, {escaped}},
  };
  for (const Case& c : cases) {
    std::vector<std::u16string> names = Names(d + c.pattern);
    EXPECT_EQ(std::set<std::u16string>(names.begin(), names.end()), c.names) << Utf16ToUtf8(c.pattern);
    // The set hides duplicates, so the count is checked as well: a second "." would leave the set
    // equal but make ten names instead of nine.
    EXPECT_EQ(names.size(), c.names.size()) << Utf16ToUtf8(c.pattern);
  }
}

TEST_F(FindTest, FolderSearchStartsWithTheFolderItself) {
  // The first element is the access time and the second the modification time. They are set after
  // the folder was filled, since creating entries updates its modification time.
  struct timespec times[2] = {{1500000000, 100}, {1500000000, 123456700}};
  ASSERT_EQ(utimensat(AT_FDCWD, dir_.Linux("d").c_str(), times, 0), 0);
  std::vector<std::u16string> names = Names(dir_.Windows("d") + u"\\*");
  // This has to stop the test on failure, because the next lines index the first two names.
  ASSERT_GE(names.size(), 2u);
  EXPECT_EQ(names[0], u".");
  EXPECT_EQ(names[1], u"..");

  WIN32_FIND_DATAW data;
  HANDLE h = FindFirstFileW((dir_.Windows("d") + u"\\*").c_str(), &data);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY);
  // FILETIME counts units of 100 ns from 1601, so the seconds are shifted to that epoch and
  // multiplied by 10000000, and the 123456700 ns become 1234567 units.
  EXPECT_EQ(FileTimeToInt64(data.ftLastWriteTime), (1500000000LL + 11644473600LL) * 10000000 + 1234567);
  EXPECT_EQ(data.cAlternateFileName[0], 0);
  // The checks below run only for names that turn up; this flag keeps a listing without "a.txt"
  // from passing unnoticed.
  bool saw_file = false;
  while (FindNextFileW(h, &data)) {
    std::u16string name = data.cFileName;
    if (name == u"a.txt") {
      saw_file = true;
      EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_ARCHIVE);
      EXPECT_EQ(data.nFileSizeLow, 2u);
    } else if (name == u".profile") {
      EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN);
    } else if (name == u"sub") {
      EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY);
    }
  }
  EXPECT_TRUE(saw_file);
  // Asking again after the end must give the same answer, not restart the listing.
  EXPECT_FALSE(FindNextFileW(h, &data));
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
  EXPECT_TRUE(FindClose(h));
  // The first close ended the handle, so the second must find no search behind it.
  EXPECT_FALSE(FindClose(h));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// A search looks its entries up from the open folder; what it reports for
// each must be what a lookup by the whole path reports.
TEST_F(FindTest, EntriesCarryTheFactsOfAPathLookup) {
  const std::string secret = dir_.WriteFile("d/secret.bin", "hidden data");
  if (setxattr(secret.c_str(), kEncryptedFileMarker, "1", 1, 0) != 0) {
    GTEST_SKIP() << "no user extended attributes here";
  }
  dir_.MakeFolder("d/sealed-folder");
  ASSERT_EQ(setxattr(dir_.Linux("d/sealed-folder").c_str(), kEncryptedFileMarker, "1", 1, 0), 0);
  // With no write permission left for anyone, the file is expected to be READONLY.
  ASSERT_EQ(chmod(dir_.Linux("d/a.txt").c_str(), 0444), 0);
  // Link targets are relative to the folder that holds the link, so "sub" here means "d/sub". The
  // third link has no target at all.
  ASSERT_EQ(symlink("sub", dir_.Linux("d/link-to-sub").c_str()), 0);
  ASSERT_EQ(symlink("secret.bin", dir_.Linux("d/link-to-secret").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", dir_.Linux("d/dangling").c_str()), 0);

  const std::u16string folder = dir_.Windows("d");
  WIN32_FIND_DATAW data;
  HANDLE h = FindFirstFileW((folder + u"\\*").c_str(), &data);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  std::set<std::u16string> seen;
  do {
    const std::u16string name = data.cFileName;
    if (name == u"." || name == u"..") continue;
    seen.insert(name);
    // The same entry is looked up again by its whole path, while the search works from its open
    // folder; both must agree on attributes, size and write time.
    WIN32_FILE_ATTRIBUTE_DATA by_path{};
    ASSERT_TRUE(GetFileAttributesExW((folder + u"\\" + name).c_str(), GetFileExInfoStandard, &by_path))
        << Utf16ToUtf8(name);
    EXPECT_EQ(data.dwFileAttributes, by_path.dwFileAttributes) << Utf16ToUtf8(name);
    EXPECT_EQ(data.nFileSizeLow, by_path.nFileSizeLow) << Utf16ToUtf8(name);
    EXPECT_EQ(FileTimeToInt64(data.ftLastWriteTime), FileTimeToInt64(by_path.ftLastWriteTime))
        << Utf16ToUtf8(name);
  } while (FindNextFileW(h, &data));
  // The path lookups inside the loop do not disturb this, as the failing FindNextFileW is the last
  // call to set the error.
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
  EXPECT_TRUE(FindClose(h));

  struct Case {
    std::u16string name;
    DWORD attributes;
  };
  const Case cases[] = {
      {u"secret.bin", FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_ENCRYPTED},
      {u"sealed-folder", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_ENCRYPTED},
      {u"a.txt", FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY},
      // Links are entries of their own, whatever they point to.
      {u"link-to-sub", FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_REPARSE_POINT},
      {u"link-to-secret", FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_REPARSE_POINT},
      {u"dangling", FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_REPARSE_POINT},
  };
  for (const Case& c : cases) {
    // Presence in the listing matters because the loop above has already compared each seen entry
    // with its path lookup. The fixed attributes checked next therefore hold for the search's
    // record too.
    EXPECT_TRUE(seen.count(c.name)) << Utf16ToUtf8(c.name);
    EXPECT_EQ(GetFileAttributesW((folder + u"\\" + c.name).c_str()), c.attributes) << Utf16ToUtf8(c.name);
  }
}

TEST_F(FindTest, OneNamedEntryAndTheErrors) {
  WIN32_FIND_DATAW data;
  HANDLE h = FindFirstFileW((dir_.Windows("d") + u"\\a.txt").c_str(), &data);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(std::u16string(data.cFileName), u"a.txt");
  EXPECT_EQ(data.nFileSizeLow, 2u);
  // A search without wildcards has delivered its one entry at the start, so the first step already
  // reports the end.
  EXPECT_FALSE(FindNextFileW(h, &data));
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
  FindClose(h);

  // The cases separate a missing entry from a missing folder: "missing.txt" in "d" is a file not
  // found, while "x" under "missing" is a path not found. A file used as a folder counts as a
  // missing path, and an empty name after the separator as a missing file.
  const std::pair<std::u16string, DWORD> failures[] = {
      {dir_.Windows("d") + u"\\*.none", ERROR_FILE_NOT_FOUND},
      {dir_.Windows("d") + u"\\missing.txt", ERROR_FILE_NOT_FOUND},
      {dir_.Windows("missing") + u"\\*", ERROR_PATH_NOT_FOUND},
      {dir_.Windows("missing") + u"\\x", ERROR_PATH_NOT_FOUND},
      {dir_.Windows("d") + u"\\a.txt\\*", ERROR_PATH_NOT_FOUND},
      {dir_.Windows("d") + u"\\", ERROR_FILE_NOT_FOUND},
      {u"Q:\\*", ERROR_PATH_NOT_FOUND},
  };
  for (const auto& [pattern, error] : failures) {
    DWORD got = 0;
    EXPECT_TRUE(Names(pattern, &got).empty()) << Utf16ToUtf8(pattern);
    EXPECT_EQ(got, error) << Utf16ToUtf8(pattern);
  }
  // This handle is valid but belongs to a file, so the search functions must refuse it by kind.
  // FindClose leaves it open, which is why CloseHandle follows.
  HANDLE file = CreateFileW((dir_.Windows("d") + u"\\a.txt").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0,
                            nullptr);
  EXPECT_FALSE(FindNextFileW(file, &data));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(FindClose(file));
  CloseHandle(file);
}

TEST_F(FindTest, TheRootOfCIsSearchable) {
  std::vector<std::u16string> names = Names(u"C:\\*");
  std::set<std::u16string> set(names.begin(), names.end());
  // Either name will do, since the root's content depends on the machine.
  EXPECT_TRUE(set.count(u"tmp") == 1 || set.count(u"usr") == 1);
  // A lone leading separator must mean the same root; the vectors are compared, so the order has
  // to agree as well.
  EXPECT_EQ(Names(u"\\*"), names);
}

// The search for the entry `name` of the folder `folder` (engine path),
// positioned on it; INVALID_HANDLE_VALUE when it is not listed.
HANDLE SearchAt(const std::u16string& folder, std::u16string_view name, WIN32_FIND_DATAW* data,
                DWORD flags = 0) {
  HANDLE h = FindFirstFileExW((folder + u"\\*").c_str(), FindExInfoBasic, data, FindExSearchNameMatch, nullptr,
                              flags);
  if (h == INVALID_HANDLE_VALUE) return h;
  do {
    // The handle is returned open with its data on the wanted entry, and the caller has to close
    // it.
    if (name == data->cFileName) return h;
  } while (FindNextFileW(h, data));
  // The search is closed here because the caller gets no handle to close.
  FindClose(h);
  return INVALID_HANDLE_VALUE;
}

TEST_F(FindTest, AFoundEntryOpensAsWhatItIsWhenOpened) {
  // Each entry is listed as a regular file, then changed before the open.
  struct Case {
    const char* name;
    // A plain function pointer takes only lambdas without captures, so the path is passed in. An
    // ASSERT inside one leaves just the lambda, though the test is still marked as failed.
    void (*change)(const std::string& path);
    DWORD error;       // of the open, or ERROR_SUCCESS
    DWORD attributes;  // of the opened handle
    bool has_data;     // ReadFile delivers the content
  };
  // "kept" must come first: the link in the next case points to it, so following the link would
  // deliver "content" instead of the expected nothing. An ordinary blocking open of a FIFO for
  // reading would wait for a writer, so that case also shows that the open returns.
  const Case cases[] = {
      {"kept", [](const std::string&) {}, ERROR_SUCCESS, FILE_ATTRIBUTE_ARCHIVE, true},
      {"now-link", [](const std::string& p) {
         ASSERT_EQ(unlink(p.c_str()), 0);
         ASSERT_EQ(symlink("kept", p.c_str()), 0);
       }, ERROR_SUCCESS,
       FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_ARCHIVE, false},
      {"now-fifo", [](const std::string& p) {
         ASSERT_EQ(unlink(p.c_str()), 0);
         ASSERT_EQ(mkfifo(p.c_str(), 0600), 0);
       }, ERROR_SUCCESS,
       FILE_ATTRIBUTE_NORMAL, false},
      {"now-folder", [](const std::string& p) {
         ASSERT_EQ(unlink(p.c_str()), 0);
         ASSERT_EQ(mkdir(p.c_str(), 0700), 0);
       }, ERROR_SUCCESS,
       FILE_ATTRIBUTE_DIRECTORY, false},
      {"gone", [](const std::string& p) { ASSERT_EQ(unlink(p.c_str()), 0); }, ERROR_FILE_NOT_FOUND, 0, false},
  };
  dir_.MakeFolder("e");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dir_.WriteFile(std::string("e/") + c.name, "content");
    WIN32_FIND_DATAW data;
    HANDLE search = SearchAt(dir_.Windows("e"), Utf8ToUtf16(c.name), &data);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    // With ARCHIVE alone in the record, the open is told that it was listed as a regular file,
    // which most of the changes then make untrue.
    EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_ARCHIVE);
    // The change falls between listing and opening, so the record in data is out of date from here
    // on.
    c.change(dir_.Linux(std::string("e/") + c.name));
    // In Win32, the first flag permits opening a folder and the second opens a link itself instead
    // of its target.
    HANDLE file = OpenFoundEntryW(FoundEntry{search, &data}, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
    if (c.error != ERROR_SUCCESS) {
      EXPECT_EQ(file, INVALID_HANDLE_VALUE);
      EXPECT_EQ(GetLastError(), c.error);
    } else {
      ASSERT_NE(file, INVALID_HANDLE_VALUE);
      BY_HANDLE_FILE_INFORMATION now{}, opened{};
      ASSERT_TRUE(GetFileInformationByHandle(file, &now));
      ASSERT_TRUE(GetFileInformationAtOpen(file, &opened));
      EXPECT_EQ(now.dwFileAttributes, c.attributes);
      EXPECT_EQ(opened.dwFileAttributes, c.attributes);
      // Equal indexes show that both sets of information describe the same file.
      EXPECT_EQ(opened.nFileIndexLow, now.nFileIndexLow);
      char buffer[16] = {};
      DWORD read = 0;
      // A folder has no byte content to read, so that case ends with its attributes.
      if (c.attributes != FILE_ATTRIBUTE_DIRECTORY) {
        ASSERT_TRUE(ReadFile(file, buffer, sizeof buffer, &read, nullptr));
        EXPECT_EQ(std::string(buffer, read), c.has_data ? "content" : "");
      }
      CloseHandle(file);
    }
    FindClose(search);
  }
}

TEST_F(FindTest, AFoundEntryOpensThroughTheSeamAndByNameWhenNotTheLast) {
  fault_injection::ScopedFaults faults;
  WIN32_FIND_DATAW data;
  HANDLE search = SearchAt(dir_.Windows("d"), u"a.txt", &data);
  ASSERT_NE(search, INVALID_HANDLE_VALUE);
  // A copy is needed, since the next step of the search overwrites data.
  const WIN32_FIND_DATAW a_txt = data;
  fault_injection::FailCall("CreateFileW", dir_.Windows("d/a.txt"), ERROR_SHARING_VIOLATION, 0, 1);
  // "a.txt" is still the entry returned last, so this open uses the stored Linux name and path,
  // and the injected error must come through unchanged.
  EXPECT_EQ(OpenFoundEntryW(FoundEntry{search, &a_txt}, 0), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  // Further on in the listing, the earlier entry is still found by its name.
  ASSERT_TRUE(FindNextFileW(search, &data));
  // The search now remembers another name, so the Linux name is rebuilt from the copied record.
  // The open succeeds, so the injected failure no longer applies.
  HANDLE file = OpenFoundEntryW(FoundEntry{search, &a_txt}, 0);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  char buffer[8] = {};
  DWORD read = 0;
  ASSERT_TRUE(ReadFile(file, buffer, sizeof buffer, &read, nullptr));
  EXPECT_EQ(std::string(buffer, read), "12");
  CloseHandle(file);
  FindClose(search);
  // Only a folder search opens entries.
  EXPECT_EQ(OpenFoundEntryW(FoundEntry{search, &a_txt}, 0), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(FindTest, ASearchWithoutEncryptionLeavesOnlyThatAttributeOut) {
  if (setxattr(dir_.Linux("d/a.txt").c_str(), kEncryptedFileMarker, "1", 1, 0) != 0) {
    GTEST_SKIP() << "no user extended attributes here";
  }
  // Both runs see the same marked file, so the flag alone decides whether ENCRYPTED appears; the
  // size must be right in either case.
  for (DWORD flags : {DWORD{0}, FIND_FIRST_EX_WITHOUT_ENCRYPTION}) {
    WIN32_FIND_DATAW data;
    HANDLE search = SearchAt(dir_.Windows("d"), u"a.txt", &data, flags);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    const DWORD expected = flags == 0 ? FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_ENCRYPTED : FILE_ATTRIBUTE_ARCHIVE;
    EXPECT_EQ(data.dwFileAttributes, expected);
    EXPECT_EQ(data.nFileSizeLow, 2u);
    FindClose(search);
  }
  WIN32_FIND_DATAW data;
  // The information level is one that the function accepts, so the refusal can only come from the
  // unknown flag bit 0x1.
  EXPECT_EQ(FindFirstFileExW((dir_.Windows("d") + u"\\*").c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                             0x1),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(NamePatternTest, WildcardsMatchAsFindFirstFileDoes) {
  struct Case {
    std::u16string name, pattern;
    bool matches;
  };
  // "abcabd" against "*abd" needs the star to take more after a partial match at the start,
  // whereas "abcab" runs out before the "d". An empty name matches "*" because trailing stars may
  // stand for nothing. Each accented letter is a single UTF-16 unit, so one "?" covers it.
  const Case cases[] = {
      {u"a.txt", u"*", true},       {u"a", u"*.*", true},           {u"a.txt", u"*.txt", true},
      {u"a.txt", u"*.TXT", false},  {u"ab", u"a?", true},           {u"a", u"a?", false},
      {u"abcabd", u"*abd", true},   {u"abcab", u"*abd", false},     {u"x.tar.gz", u"*.gz", true},
      {u"", u"*", true},            {u"abc", u"a*c*", true},        {u"abc", u"", false},
      {u"a*b", u"a*b", true},       {u"\u00e9t\u00e9", u"?t?", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NameMatchesPattern(c.name, c.pattern), c.matches)
        << Utf16ToUtf8(c.name) << " ~ " << Utf16ToUtf8(c.pattern);
  }
}

}  // namespace
