/*
 * Checks CountSetTotals against fixed numbers and against the same totals added up from the
 * library's listing. The first test lets the library create the catalog, fills it with plain SQL
 * and closes it before any counting, then runs several piece patterns. The second test covers
 * files that cannot be counted.
 */
#include "cli/set_totals.h"

#include <sqlite3.h>

#include <list>
#include <string>

#include "cli/catalog_items.h"
#include "gtest/gtest.h"
#include "include/kestrun.h"
#include "tests/support/temp_folder.h"

namespace cli {
namespace {

// A failed ASSERT leaves just this helper, not the test that called it; the test is marked as
// failed but runs on.
void Exec(sqlite3* db, const std::string& sql) {
  char* message = nullptr;
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK)
      << sql << ": " << (message ? message : "");
}

// The totals as the listing gives them: every row of the set, grouped into
// item versions on this side.
SetTotals TotalsFromListing(const std::u16string& catalog, const std::u16string& piece) {
  std::list<BKCatalogEntry> rows;
  // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that returns
  // a value.
  EXPECT_EQ(GetCatalogByBackupSet(catalog.c_str(), piece.c_str(), rows), 0);
  SetTotals totals;
  for (const ItemVersion& version : GroupVersions(rows)) {
    if (version.first->type == kEntryTypeFolder) ++totals.folders;
    if (version.first->type == kEntryTypeFile) {
      ++totals.files;
      totals.bytes += static_cast<uint64_t>(version.first->size);
    }
    // Added for folders as well as files, as the query's SUM(stored) does.
    totals.stored_bytes += static_cast<uint64_t>(version.stored_bytes);
  }
  return totals;
}

TEST(SetTotalsTest, CountsItemVersionsAsTheListingGroupsThem) {
  kestrun_test::TempFolder folder;
  const std::string linux_path = folder.Linux("job.CAL");
  const std::u16string catalog = folder.Windows("job.CAL");
  // The library makes the catalog with its schema on first use.
  std::list<BKBackupFileEntry> none;
  ASSERT_EQ(GetBackupSet(catalog.c_str(), none), 0);

  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(linux_path.c_str(), &db), SQLITE_OK);
  // Set 100 in pieces 1 and 2 (a.txt cut across them), set 200 in piece 3,
  // a hidden set 300 in piece 4, and a portion whose piece row is gone.
  Exec(db,
       "INSERT INTO directory (id, path) VALUES (1, 'C:\\d'), (2, 'C:\\d\\sub');"
       "INSERT INTO backup_file (id, path, backup_time, seq, state) VALUES"
       " (1, 'D:\\b\\Job_1.KBF', 100, 1, 0), (2, 'D:\\b\\Job_2.KBF', 100, 2, 0),"
       " (3, 'D:\\b\\Job_3.KBF', 200, 1, 1), (4, 'D:\\b\\Job_4.KBF', 300, 1, 5);"
       "INSERT INTO node (id, pid, name, type, size, comp_size, destination_id) VALUES"
       " (1, 1, 'sub', 101, 0, 0, 1),"
       " (2, 1, 'a.txt', 100, 50, 7, 1), (3, 1, 'a.txt', 100, 50, 3, 2),"
       " (4, 2, 'b.txt', 100, 20, 5, 2), (5, 2, 'empty', 100, 0, 2, 1),"
       " (6, 1, 'a.txt', 100, 60, 9, 3), (7, 1, 'c.txt', 100, 80, 8, 4),"
       " (8, 1, 'gone.txt', 100, 90, 9, 99);");
  sqlite3_close(db);

  struct Case {
    const char16_t* piece;
    SetTotals expected;
  };
  // The braces follow the field order of SetTotals: files, folders, bytes, stored_bytes. Set 100
  // has the files a.txt, b.txt and empty and the folder sub, so bytes are 50 + 20 + 0 = 70 (a.txt
  // counts once) and stored bytes 0 + (7 + 3) + 5 + 2 = 17. Set 200 holds a.txt again, but another
  // backup time makes it a version of its own. The row gone.txt points to piece 99, which has no
  // backup_file row, so the join drops it.
  const Case cases[] = {
      {u"D:\\b\\Job_1.KBF", {3, 1, 70, 17}},
      {u"D:\\b\\Job_2.KBF", {3, 1, 70, 17}},  // any piece of a set names it
      {u"D:\\b\\Job_3.KBF", {1, 0, 60, 9}},
      {u"D:\\b\\Job_4.KBF", {0, 0, 0, 0}},    // hidden
      {u"D:\\b\\Job_9.KBF", {0, 0, 0, 0}},    // no such piece
  };
  // In LIKE the underscore matches any one character, but the digits after it differ, so each
  // pattern still fits at most one piece. Backslashes are literal, as SQLite's LIKE has no escape
  // character unless one is declared.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.piece, c.piece + std::char_traits<char16_t>::length(c.piece)));
    SetTotals totals;
    std::string error;
    // The hidden and unknown pieces must also return true: an empty result is not an error.
    ASSERT_TRUE(CountSetTotals(linux_path, c.piece, &totals, &error)) << error;
    EXPECT_EQ(totals.files, c.expected.files);
    EXPECT_EQ(totals.folders, c.expected.folders);
    EXPECT_EQ(totals.bytes, c.expected.bytes);
    EXPECT_EQ(totals.stored_bytes, c.expected.stored_bytes);
    const SetTotals listed = TotalsFromListing(catalog, c.piece);
    EXPECT_EQ(totals.files, listed.files);
    EXPECT_EQ(totals.folders, listed.folders);
    EXPECT_EQ(totals.bytes, listed.bytes);
    EXPECT_EQ(totals.stored_bytes, listed.stored_bytes);
  }
}

TEST(SetTotalsTest, AFileThatIsNoCatalogFailsWithAReason) {
  kestrun_test::TempFolder folder;
  const std::string path = folder.Linux("not-a-catalog");
  FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs("plain text, not a database, long enough to have a header of sorts\n", f);
  // Closing flushes the text to disk before SQLite opens the file.
  std::fclose(f);
  SetTotals totals;
  std::string error;
  // SQLite reads the header late, so opening succeeds here and the failure comes when the query is
  // prepared.
  EXPECT_FALSE(CountSetTotals(path, u"x", &totals, &error));
  EXPECT_FALSE(error.empty());
  // A missing file fails earlier, in the open itself, because read-only mode does not create it.
  EXPECT_FALSE(CountSetTotals(folder.Linux("missing.CAL"), u"x", &totals, &error));
}

}  // namespace
}  // namespace cli
