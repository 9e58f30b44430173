/*
 * Builds small catalogs in memory and checks which rows the grouping and selection helpers keep,
 * and in what order. The rows of a test carry distinct ids, so comparing the ids that survive
 * shows both a wrong choice and a wrong order. Nothing is read from disk and the tests share no
 * state.
 */
#include "cli/catalog_items.h"

#include "gtest/gtest.h"

namespace cli {
namespace {

BKCatalogEntry Row(int64_t id, const std::u16string& path, int64_t backup_time, int64_t comp_size,
                   int32_t type = kEntryTypeFile) {
  BKCatalogEntry row;
  row.id = id;
  row.path = path;
  row.backup_time = backup_time;
  row.comp_size = comp_size;
  row.type = type;
  return row;
}

// Keeps list order and repeats, so a row that is moved or returned twice fails the comparison too.
std::vector<int64_t> Ids(const std::list<BKCatalogEntry>& rows) {
  std::vector<int64_t> ids;
  for (const BKCatalogEntry& row : rows) ids.push_back(row.id);
  return ids;
}

TEST(CatalogItemsTest, NewestVersionKeepsEveryPortionOfIt) {
  // a.txt: set 1, then set 2 cut across two pieces; b.txt only in set 1.
  std::list<BKCatalogEntry> rows = {Row(1, u"C:\\d\\a.txt", 100, 10), Row(5, u"C:\\d\\a.txt", 200, 7),
                                    Row(6, u"C:\\d\\a.txt", 200, 3), Row(2, u"C:\\d\\b.txt", 100, 4),
                                    Row(3, u"C:\\d", 100, 0, kEntryTypeFolder), Row(4, u"C:\\d", 200, 0, kEntryTypeFolder)};
  // a.txt keeps 5 and 6, both from its latest time 200, and loses 1; b.txt keeps 2 because 100 is
  // its newest time; the folder keeps 4 over 3.
  EXPECT_EQ(Ids(NewestVersions(rows)), (std::vector<int64_t>{5, 6, 2, 4}));
  std::vector<ItemVersion> versions = GroupVersions(rows);
  ASSERT_EQ(versions.size(), 5u);
  // Index 1 is a.txt at time 200, the second group to appear; its portions of 7 and 3 bytes add up
  // to 10.
  EXPECT_EQ(versions[1].portions.size(), 2u);
  EXPECT_EQ(versions[1].stored_bytes, 10);
}

TEST(CatalogItemsTest, FolderSelectionStopsAtTheNameBoundary) {
  std::list<BKCatalogEntry> rows = {Row(1, u"C:\\Data", 1, 0, kEntryTypeFolder), Row(2, u"C:\\Data\\a", 1, 1),
                                    Row(3, u"C:\\Data\\Sub\\b", 1, 1), Row(4, u"C:\\Data2\\c", 1, 1),
                                    Row(5, u"C:\\Dat", 1, 1)};
  // Row 4 starts with the same letters, but "2" follows them instead of a backslash, so it is
  // outside.
  EXPECT_EQ(Ids(RowsBelow(rows, u"C:\\Data")), (std::vector<int64_t>{1, 2, 3}));
  EXPECT_EQ(Ids(RowsBelow(rows, u"C:\\Data\\")), (std::vector<int64_t>{1, 2, 3}));
  EXPECT_EQ(Ids(RowsBelow(rows, u"C:\\")), (std::vector<int64_t>{1, 2, 3, 4, 5}));
}

TEST(CatalogItemsTest, GlobsMatchNamesOrWholePaths) {
  std::list<BKCatalogEntry> rows = {Row(1, u"/home/a/x.txt", 1, 1), Row(2, u"/home/a/sub/y.txt", 1, 1),
                                    Row(3, u"/home/b/z.doc", 1, 1)};
  auto shown = [](const std::u16string& path) { return std::string(path.begin(), path.end()); };
  EXPECT_EQ(Ids(RowsMatching(rows, "*.txt", shown)), (std::vector<int64_t>{1, 2}));
  // Row 2 is kept because '*' also matches "sub/y.txt", slash included.
  EXPECT_EQ(Ids(RowsMatching(rows, "/home/a/*", shown)), (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(Ids(RowsMatching(rows, "/home/*/z.doc", shown)), (std::vector<int64_t>{3}));
  // Without a '/' the pattern must match the last name whole, so the folder "a" inside a path does
  // not count.
  EXPECT_TRUE(RowsMatching(rows, "a", shown).empty());
}

}  // namespace
}  // namespace cli
