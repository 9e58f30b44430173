#include "restore/conflicts.h"

#include <sys/stat.h>
#include <unistd.h>

#include "gtest/gtest.h"
#include "platform/times.h"
#include "platform/win_error.h"
#include "tests/support/temp_folder.h"

namespace {

BKCatalogEntry Row(int32_t type, int64_t modify_time = 0) {
  BKCatalogEntry row;
  row.type = type;
  row.modify_time = modify_time;
  return row;
}

int64_t ModifyTimeOf(const std::string& linux_path) {
  struct stat st;
  EXPECT_EQ(lstat(linux_path.c_str(), &st), 0);
  FILETIME ft = FileTimeFromTimespec(st.st_mtim);
  return static_cast<int64_t>((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
}

// The place of `relative` (a name in `folder`'s "sub" or below it).
ConfinedPlace PlaceOf(const kestrun_test::TempFolder& folder, std::u16string_view relative) {
  ConfinedPlace place;
  EXPECT_EQ(OpenConfinedPlace(folder.Windows().c_str(), relative, false, true, &place), ERROR_SUCCESS);
  return place;
}

TEST(FirstFreeName, NumbersBeforeTheExtension) {
  kestrun_test::TempFolder folder;
  folder.WriteFile("y.txt", "");
  folder.MakeFolder("a.b");
  folder.WriteFile("a.b/noext", "");
  folder.WriteFile("a.b/t.tar.gz", "");
  // A dangling link takes its name as much as a file does.
  ASSERT_EQ(symlink("/nonexistent", folder.Linux("a.b/link(1).txt").c_str()), 0);
  struct Case {
    const char16_t* relative;
    const char* prepare;  // a file made before the rule runs, or null
    const char* leaf;
  } cases[] = {
      {u"y.txt", nullptr, "y(1).txt"},
      {u"y.txt", "y(1).txt", "y(2).txt"},
      // The extension is the part from the last dot of the name; a dot in a
      // folder name is not an extension.
      {u"a.b\\noext", nullptr, "noext(1)"},
      {u"a.b\\t.tar.gz", nullptr, "t.tar(1).gz"},
      {u"a.b\\link.txt", nullptr, "link(2).txt"},
  };
  for (const Case& c : cases) {
    if (c.prepare != nullptr) folder.WriteFile(c.prepare, "");
    ConfinedPlace place = PlaceOf(folder, c.relative);
    std::string leaf;
    std::u16string path = folder.Windows() + u"\\" + c.relative;
    ASSERT_TRUE(TakeFirstFreeName(place, &leaf, &path));
    EXPECT_EQ(leaf, c.leaf);
    EXPECT_EQ(path.substr(path.size() - leaf.size()), std::u16string(leaf.begin(), leaf.end()));
  }
}

TEST(ConflictRule, TableOfModes) {
  kestrun_test::TempFolder folder;
  folder.WriteFile("file.txt", "old");
  folder.MakeFolder("dir");
  ASSERT_EQ(symlink(folder.Linux("dir").c_str(), folder.Linux("dirlink").c_str()), 0);
  ASSERT_EQ(symlink(folder.Linux("file.txt").c_str(), folder.Linux("filelink").c_str()), 0);
  ASSERT_EQ(mkfifo(folder.Linux("fifo").c_str(), 0600), 0);
  const int64_t dir_time = ModifyTimeOf(folder.Linux("dir"));
  constexpr auto kRestore = ConflictOutcome::kRestore;
  constexpr auto kSkip = ConflictOutcome::kSkip;
  constexpr auto kRefuse = ConflictOutcome::kRefuse;
  struct Case {
    uint8_t mode;
    int32_t type;
    const char16_t* name;
    int64_t row_time;
    ConflictOutcome outcome;
    const char* leaf;  // the target after the rule
    bool replace;
  };
  const Case cases[] = {
      // Files: mode 3 replaces the entry, every other mode takes the first
      // free name.
      {3, 100, u"file.txt", 0, kRestore, "file.txt", true},
      {1, 100, u"file.txt", 0, kRestore, "file(1).txt", false},
      {2, 100, u"file.txt", 0, kRestore, "file(1).txt", false},
      {0, 100, u"file.txt", 0, kRestore, "file(1).txt", false},
      {7, 100, u"file.txt", 0, kRestore, "file(1).txt", false},
      // A link or a FIFO where a file goes is an existing item like any other.
      {3, 100, u"filelink", 0, kRestore, "filelink", true},
      {0, 100, u"filelink", 0, kRestore, "filelink(1)", false},
      {3, 100, u"fifo", 0, kRestore, "fifo", true},
      {1, 100, u"fifo", 0, kRestore, "fifo(1)", false},
      // Folders: 3 and others open it, 1 skips, 2 skips only on an equal time.
      {3, 101, u"dir", 0, kRestore, "dir", false},
      {0, 101, u"dir", 0, kRestore, "dir", false},
      {1, 101, u"dir", 0, kSkip, "dir", false},
      {2, 101, u"dir", dir_time, kSkip, "dir", false},
      {2, 101, u"dir", dir_time + 1, kRestore, "dir", false},
      // Kinds that clash: a file never replaces a folder; a folder replaces
      // a file or a link only in mode 3.
      {3, 100, u"dir", 0, kRefuse, "dir", false},
      {0, 100, u"dir", 0, kRefuse, "dir", false},
      {0, 101, u"file.txt", 0, kRefuse, "file.txt", false},
      {2, 101, u"file.txt", 0, kRefuse, "file.txt", false},
      {7, 101, u"fifo", 0, kRefuse, "fifo", false},
      {1, 101, u"dirlink", 0, kRefuse, "dirlink", false},
      {3, 101, u"dirlink", 0, kRestore, "dirlink", true},
      {3, 101, u"file.txt", 0, kRestore, "file.txt", true},
      // Nothing there: every mode restores under the name itself.
      {1, 100, u"new.txt", 0, kRestore, "new.txt", false},
      {1, 101, u"newdir", 0, kRestore, "newdir", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.leaf) + " mode " + std::to_string(c.mode) + " type " + std::to_string(c.type));
    ConfinedPlace place = PlaceOf(folder, c.name);
    ConflictTarget target{place.leaf(), folder.Windows() + u"\\" + c.name};
    EXPECT_EQ(ApplyConflictRule(c.mode, Row(c.type, c.row_time), place, &target), c.outcome);
    EXPECT_EQ(target.leaf, c.leaf);
    EXPECT_EQ(target.replace, c.replace);
    EXPECT_EQ(target.error != 0u, c.outcome == kRefuse);
  }
}

}  // namespace
