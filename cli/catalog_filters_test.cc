// The selections decided while the catalog is read give exactly the rows the
// whole-list helpers give, on a catalog with the paths that trip matching up.
#include "cli/catalog_filters.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <fstream>
#include <list>
#include <sstream>
#include <string>
#include <vector>

#include "base/text.h"
#include "catalog/catalog_entry_reader.h"
#include "cli/catalog_items.h"
#include "gtest/gtest.h"
#include "include/kestrun.h"
#include "tests/support/temp_folder.h"

namespace cli {
namespace {

void Exec(sqlite3* db, const std::string& sql) {
  char* message = nullptr;
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK)
      << sql << ": " << (message ? message : "");
  sqlite3_free(message);
}

std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// A catalog whose folders sit on a mapped and an unmapped drive, a network
// share, behind the long-path prefix and at a drive's root, whose names hold
// pattern characters, an escaped backslash and non-ASCII letters, with two
// sets (and a hidden one), a portion in a folder row that is gone and one
// whose piece row is gone.
class CatalogFiltersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    drives_.Map(u'E', "/media/e");
    std::list<BKBackupFileEntry> none;
    ASSERT_EQ(GetBackupSet(catalog_.c_str(), none), 0);  // the library makes the schema
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(linux_path_.c_str(), &db), SQLITE_OK);
    Exec(db,
         "INSERT INTO directory (id, path) VALUES (1, 'C:\\data'), (2, 'C:\\data\\sub'), (3, 'C:\\dat'),"
         " (4, 'C:\\data2'), (5, 'C:\\Data'), (6, 'E:\\docs'), (7, 'Q:\\other'), (8, '\\\\server\\share'),"
         " (9, '\\\\?\\C:\\long'), (10, 'C:'), (11, 'C:\\we%ird_[x]'), (12, 'C:\\weXirdY[x]'), (13, 'C:\\');"
         "INSERT INTO backup_file (id, path, backup_time, seq, state) VALUES"
         " (1, 'D:\\b\\Job_1.KBF', 100, 1, 0), (2, 'D:\\b\\Job_2.KBF', 200, 1, 1),"
         " (3, 'D:\\b\\Job_3.KBF', 300, 1, 5);");
    const char* names[] = {"a.txt", "A.TXT", "b_c.txt", "b%c.txt", "bXc.txt", "x[1].txt", "star*.txt", "q?.txt",
                           "\xc3\xa9.txt", "e.txt", "sub", "data", "top.txt", ""};
    std::string rows;
    int id = 1;
    for (int folder = 1; folder <= 13; ++folder) {
      for (const char* name : names) {
        // Every row in set 100; every third again in set 200, cut in two
        // portions; every fifth in the hidden set too.
        const int type = std::string(name) == "sub" || std::string(name) == "data" ? 101 : 100;
        auto add = [&](int piece) {
          rows += (rows.empty() ? "" : ",") + std::string("(") + std::to_string(id++) + "," +
                  std::to_string(folder) + ",'" + name + "'," + std::to_string(type) + "," + std::to_string(piece) +
                  ")";
        };
        add(1);
        if (id % 3 == 0) {
          add(2);
          add(2);
        }
        if (id % 5 == 0) add(3);
      }
    }
    Exec(db, "INSERT INTO node (id, pid, name, type, destination_id) VALUES " + rows + ";");
    // An escaped backslash in a name, a folder row that is gone, a piece row
    // that is gone.
    Exec(db, "INSERT INTO node (pid, name, type, destination_id) VALUES"
             " (1, 'back' || char(61532) || 'slash.txt', 100, 1), (99, 'lost.txt', 100, 1),"
             " (1, 'orphan.txt', 100, 42);");
    sqlite3_close(db);
  }

  std::list<BKCatalogEntry> AllRows() {
    std::list<BKCatalogEntry> rows;
    EXPECT_EQ(GetAllCatalog(catalog_.c_str(), rows), 0);
    return rows;
  }

  // The rows the reader hands over, groups concatenated; checks that each
  // group is one path.
  std::list<BKCatalogEntry> ReadRows(const CatalogEntryReader::Selection& selection) {
    CatalogEntryReader reader;
    EXPECT_EQ(reader.Open(linux_path_, catalog_), 0);
    std::list<BKCatalogEntry> rows;
    std::vector<std::u16string> paths;
    EXPECT_EQ(reader.ForEachPath(selection, [&](std::list<BKCatalogEntry>& group) {
      for (const BKCatalogEntry& row : group) EXPECT_EQ(row.path, group.front().path);
      paths.push_back(group.front().path);
      rows.splice(rows.end(), group);
      return true;
    }), 0);
    for (size_t i = 1; i < paths.size(); ++i) EXPECT_NE(paths[i], paths[i - 1]) << "a path split in two groups";
    return rows;
  }

  static std::vector<std::string> Keys(const std::list<BKCatalogEntry>& rows) {
    std::vector<std::string> keys;
    for (const BKCatalogEntry& row : rows) {
      keys.push_back(std::to_string(row.id) + " " + Utf16ToUtf8(row.path) + " " + Utf16ToUtf8(row.belong) + " " +
                     std::to_string(row.backup_time) + " " + Utf16ToUtf8(row.catalog));
    }
    return keys;
  }

  kestrun_test::TempFolder folder_;
  std::string linux_path_ = folder_.Linux("job.CAL");
  std::u16string catalog_ = folder_.Windows("job.CAL");
  DriveMap drives_;
};

TEST_F(CatalogFiltersTest, EveryRowComesInTheListingsOrderOnePathAtATime) {
  EXPECT_EQ(Keys(ReadRows({})), Keys(AllRows()));
  CatalogEntryReader::Selection of_set;
  of_set.set_pattern = u"%\\Job_2.KBF";
  std::list<BKCatalogEntry> listed;
  ASSERT_EQ(GetCatalogByBackupSet(catalog_.c_str(), u"%\\Job_2.KBF", listed), 0);
  EXPECT_FALSE(listed.empty());
  EXPECT_EQ(Keys(ReadRows(of_set)), Keys(listed));
}

TEST_F(CatalogFiltersTest, PatternsChooseWhatTheyChoseFromTheWholeList) {
  const std::list<BKCatalogEntry> all = AllRows();
  auto shown = [&](const std::u16string& path) { return Utf16ToUtf8(drives_.ToLinuxPath(path)); };
  const char* patterns[] = {
      "*.txt", "a.txt", "A.TXT", "*.TXT", "b_c.txt", "b%c.txt", "b?c.txt", "x[1].txt", "x\\[1\\].txt", "x[[]1].txt",
      "star\\*.txt", "star*", "q\\?.txt", "back\\\\slash.txt", "back\\slash.txt", "*\\\\*", "\xc3\xa9.txt", "?.txt",
      "??.txt", "[ab]*", "[!a]*", "[^a]*", "*", "", "[", "[a", "*[", "\\", "lost.txt", "orphan.txt", "/data/*",
      "/data/a.txt", "/dat*", "/data", "/data/", "/data2/*", "/Data/*", "/data/sub", "/data/sub/*", "*/sub/*",
      "/media/e/*", "/media/e/docs/*.txt", "/media/e/docs", "Q:*", "*other*", "Q:\\\\other\\\\a.txt", "//server/share/*",
      "//server/*", "/long/*", "/top.txt", "/a.txt", "/we%ird_[[]x]/*", "/we%ird_*", "/we?ird?[[]x]/a.txt", "/",
      "//", "/*", "*/", "/data/back\\\\slash.txt"};
  for (const char* pattern : patterns) {
    SCOPED_TRACE(pattern);
    const std::list<BKCatalogEntry> expected = RowsMatching(all, pattern, shown);
    ShownGlobFilter filter(pattern, drives_);
    CatalogEntryReader::Selection selection;
    selection.filter = &filter;
    EXPECT_EQ(Keys(ReadRows(selection)), Keys(expected));
  }
  ShownGlobFilter some("*.txt", drives_);
  CatalogEntryReader::Selection selection;
  selection.filter = &some;
  EXPECT_GT(ReadRows(selection).size(), 100u);  // the table is no table of empty answers
}

TEST_F(CatalogFiltersTest, FoldersChooseWhatTheyChoseFromTheWholeList) {
  const std::list<BKCatalogEntry> all = AllRows();
  const char16_t* folders[] = {u"C:\\data",  u"C:\\data\\", u"C:\\data\\\\", u"C:\\dat",      u"C:\\",
                               u"C:",        u"C:\\Data",   u"E:\\docs",     u"C:\\data\\sub", u"C:\\data\\a.txt",
                               u"C:\\we%ird_[x]", u"",      u"\\\\server\\share", u"\\\\server", u"Q:\\other",
                               u"\\\\?\\C:\\long", u"C:\\data\\b"};
  for (const char16_t* folder : folders) {
    SCOPED_TRACE(Utf16ToUtf8(folder));
    BelowFolderFilter filter(folder);
    CatalogEntryReader::Selection selection;
    selection.filter = &filter;
    EXPECT_EQ(Keys(ReadRows(selection)), Keys(RowsBelow(all, folder)));
  }
}

TEST_F(CatalogFiltersTest, AFolderListingTakesTheFolderLiterally) {
  // As the library's listing, but "_" and "%" are no wildcards.
  for (const char16_t* folder : {u"C:\\data", u"c:\\DATA", u"E:\\docs", u"C:\\data\\sub", u"C:\\nothing"}) {
    SCOPED_TRACE(Utf16ToUtf8(folder));
    std::list<BKCatalogEntry> listed;
    ASSERT_EQ(GetCatalogInFolder(catalog_.c_str(), folder, listed), 0);
    CatalogEntryReader::Selection selection;
    selection.folder_literal = folder;
    EXPECT_EQ(Keys(ReadRows(selection)), Keys(listed));
  }
  CatalogEntryReader::Selection odd;
  odd.folder_literal = u"C:\\we%ird_[x]";
  std::list<BKCatalogEntry> rows = ReadRows(odd);
  ASSERT_FALSE(rows.empty());
  for (const BKCatalogEntry& row : rows) EXPECT_EQ(row.pid, 11);
}

TEST_F(CatalogFiltersTest, ReadingLeavesTheFileAsItWasAndAFailureIsReported) {
  const std::string before = FileBytes(linux_path_);
  ShownGlobFilter filter("*.txt", drives_);
  CatalogEntryReader::Selection selection;
  selection.filter = &filter;
  ReadRows(selection);
  EXPECT_EQ(FileBytes(linux_path_), before);

  // A stop asked for by the visitor is no failure.
  CatalogEntryReader reader;
  ASSERT_EQ(reader.Open(linux_path_, catalog_), 0);
  int groups = 0;
  EXPECT_EQ(reader.ForEachPath({}, [&](std::list<BKCatalogEntry>&) { return ++groups < 2; }), 0);
  EXPECT_EQ(groups, 2);

  const std::string junk = folder_.Linux("junk.CAL");
  std::ofstream(junk) << std::string(4096, 'x');
  CatalogEntryReader broken;
  ASSERT_EQ(broken.Open(junk, u"C:\\junk.CAL"), 0);
  EXPECT_EQ(broken.ForEachPath({}, [](std::list<BKCatalogEntry>&) { return true; }), -1);
  EXPECT_EQ(broken.LastResult(), SQLITE_NOTADB);
}

}  // namespace
}  // namespace cli
