#include "restore/conflicts.h"

#include <sys/stat.h>

#include "gtest/gtest.h"
#include "platform/times.h"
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
  EXPECT_EQ(stat(linux_path.c_str(), &st), 0);
  FILETIME ft = FileTimeFromTimespec(st.st_mtim);
  return static_cast<int64_t>((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
}

TEST(FirstFreeName, NumbersBeforeTheExtension) {
  kestrun_test::TempFolder folder;
  folder.WriteFile("y.txt", "");
  EXPECT_EQ(FirstFreeName(folder.Windows("y.txt")), folder.Windows("y(1).txt"));
  folder.WriteFile("y(1).txt", "");
  EXPECT_EQ(FirstFreeName(folder.Windows("y.txt")), folder.Windows("y(2).txt"));
  // The extension is the part from the last dot of the name; a dot in a
  // folder name is not an extension.
  folder.MakeFolder("a.b");
  folder.WriteFile("a.b/noext", "");
  EXPECT_EQ(FirstFreeName(folder.Windows("a.b/noext")), folder.Windows("a.b/noext(1)"));
  folder.WriteFile("a.b/t.tar.gz", "");
  EXPECT_EQ(FirstFreeName(folder.Windows("a.b/t.tar.gz")), folder.Windows("a.b/t.tar(1).gz"));
}

TEST(ConflictRule, TableOfModes) {
  kestrun_test::TempFolder folder;
  folder.WriteFile("file.txt", "old");
  folder.MakeFolder("dir");
  const int64_t dir_time = ModifyTimeOf(folder.Linux("dir"));
  struct Case {
    uint8_t mode;
    int32_t type;
    const char* name;
    int64_t row_time;
    ConflictOutcome outcome;
    const char* target;  // relative; the target after the rule
  };
  const Case cases[] = {
      // Files: mode 3 overwrites, every other mode takes the first free name.
      {3, 100, "file.txt", 0, ConflictOutcome::kRestore, "file.txt"},
      {1, 100, "file.txt", 0, ConflictOutcome::kRestore, "file(1).txt"},
      {2, 100, "file.txt", 0, ConflictOutcome::kRestore, "file(1).txt"},
      {0, 100, "file.txt", 0, ConflictOutcome::kRestore, "file(1).txt"},
      {7, 100, "file.txt", 0, ConflictOutcome::kRestore, "file(1).txt"},
      // Folders: 3 and others open it, 1 skips, 2 skips only on an equal time.
      {3, 101, "dir", 0, ConflictOutcome::kRestore, "dir"},
      {0, 101, "dir", 0, ConflictOutcome::kRestore, "dir"},
      {1, 101, "dir", 0, ConflictOutcome::kSkip, "dir"},
      {2, 101, "dir", dir_time, ConflictOutcome::kSkip, "dir"},
      {2, 101, "dir", dir_time + 1, ConflictOutcome::kRestore, "dir"},
      // Nothing there: every mode restores under the name itself.
      {1, 100, "new.txt", 0, ConflictOutcome::kRestore, "new.txt"},
      {1, 101, "newdir", 0, ConflictOutcome::kRestore, "newdir"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " mode " + std::to_string(c.mode));
    std::u16string target = folder.Windows(c.name);
    EXPECT_EQ(ApplyConflictRule(c.mode, Row(c.type, c.row_time), &target), c.outcome);
    EXPECT_EQ(target, folder.Windows(c.target));
  }
}

}  // namespace
