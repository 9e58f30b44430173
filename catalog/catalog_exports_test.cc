// The query exports over a catalog written through CatalogStore::AddNode.
#include <sqlite3.h>

#include <fstream>
#include <string>
#include <vector>

#include "catalog/catalog_store.h"
#include "catalog/catalog_test_util.h"
#include "gtest/gtest.h"
#include "include/kestrun.h"
#include "platform/text.h"

namespace {

// Backup times in FILETIME units of 100 ns, so neighbouring sets lie one second apart. Both pieces
// of set 1 are added with the same time.
constexpr int64_t kFirstSet = 133000000000000000;
constexpr int64_t kSecondSet = 133000000010000000;
constexpr int64_t kHiddenSet = 133000000020000000;
constexpr int64_t kOrphanSet = 133000000030000000;

// A catalog of two visible sets, a hidden one and a portion whose piece row
// was deleted:
//   set 1 (full, pieces Job_1.KBF and Job_1_2.KBF): the folder C:\Data,
//     C:\Data\a.txt, the folder C:\Data\Sub, and C:\Data\Sub\b.txt split over
//     both pieces;
//   set 2 (incremental, piece Job_2.KBF): a newer C:\Data\a.txt;
//   hidden set (state 5): C:\Data\hidden.txt;
//   C:\Data\orphan.txt whose piece row is gone.
class CatalogExportsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CatalogStore store;
    ASSERT_EQ(store.Open(catalog_), 0);
    Add(store, u"C:\\Data", u"D:\\bk\\Job_1.KBF", kFirstSet, 1, 0, kEntryTypeFolder);
    Add(store, u"C:\\Data\\a.txt", u"D:\\bk\\Job_1.KBF", kFirstSet, 1, 0, kEntryTypeFile);
    Add(store, u"C:\\Data\\Sub", u"D:\\bk\\Job_1.KBF", kFirstSet, 1, 0, kEntryTypeFolder);
    Add(store, u"C:\\Data\\Sub\\b.txt", u"D:\\bk\\Job_1.KBF", kFirstSet, 1, 0, kEntryTypeFile);
    Add(store, u"C:\\Data\\Sub\\b.txt", u"D:\\bk\\Job_1_2.KBF", kFirstSet, 2, 0, kEntryTypeFile);
    Add(store, u"C:\\Data\\a.txt", u"D:\\bk\\Job_2.KBF", kSecondSet, 1, 1, kEntryTypeFile);
    Add(store, u"C:\\Data\\hidden.txt", u"D:\\bk\\Job_3.KBF", kHiddenSet, 1, 5, kEntryTypeFile);
    Add(store, u"C:\\Data\\orphan.txt", u"D:\\bk\\Job_4.KBF", kOrphanSet, 1, 0, kEntryTypeFile);
    store.Close();
    RawCatalog raw(folder_.Linux("job.CAL"));
    // Only the piece row goes; the node row of orphan.txt stays behind, and the listings have to
    // leave it out.
    raw.Exec("DELETE FROM backup_file WHERE path = 'D:\\bk\\Job_4.KBF'");
  }

  // An ASSERT in a helper returns from the helper alone, so after a failed add SetUp still goes on
  // to the next one. The fixed 1000 comes back as modify_time in the first test.
  void Add(CatalogStore& store, std::u16string path, std::u16string piece, int64_t time, int32_t seq,
           int32_t state, int32_t type) {
    BKCatalogEntry entry = MakeEntry(std::move(path), std::move(piece), time, seq, state, 1000, type);
    ASSERT_EQ(store.AddNode(entry), 0);
  }

  // "path@piece" of each entry.
  static std::vector<std::string> Listed(const std::list<BKCatalogEntry>& list) {
    std::vector<std::string> listed;
    for (const BKCatalogEntry& e : list) listed.push_back(U8(e.path) + "@" + U8(e.belong));
    return listed;
  }

  // Declared before catalog_, whose initializer calls it: members are initialized in the order of
  // their declaration.
  TempFolder folder_;
  const std::u16string catalog_ = folder_.Windows("job.CAL");
};

// Eight portions were added and six come back, without the hidden and the orphaned one. Paths
// compare by character code, so "S" (0x53) sorts ahead of "a" (0x61) and the whole Sub branch
// precedes a.txt; an order that ignores case would break the expected list.
TEST_F(CatalogExportsTest, AllCatalogListsVisiblePortionsByPathThenRow) {
  std::list<BKCatalogEntry> list;
  ASSERT_EQ(GetAllCatalog(catalog_.c_str(), list), 0);
  EXPECT_EQ(Listed(list), (std::vector<std::string>{
                              "C:\\Data@D:\\bk\\Job_1.KBF",
                              "C:\\Data\\Sub@D:\\bk\\Job_1.KBF",
                              "C:\\Data\\Sub\\b.txt@D:\\bk\\Job_1.KBF",
                              "C:\\Data\\Sub\\b.txt@D:\\bk\\Job_1_2.KBF",
                              "C:\\Data\\a.txt@D:\\bk\\Job_1.KBF",
                              "C:\\Data\\a.txt@D:\\bk\\Job_2.KBF",
                          }));
  // Every field of a listed entry comes from its rows; catalog is the path
  // the listing was made from.
  const BKCatalogEntry& b2 = *std::next(list.begin(), 3);
  EXPECT_EQ(U8(b2.name), "b.txt");
  EXPECT_EQ(U8(b2.host_name), "WORKSTATION");
  EXPECT_EQ(U8(b2.catalog), U8(catalog_));
  EXPECT_EQ(b2.backup_time, kFirstSet);
  EXPECT_EQ(b2.seq, 2);
  EXPECT_EQ(b2.state, 0);
  EXPECT_EQ(b2.backup_type, 1);
  EXPECT_EQ(b2.type, kEntryTypeFile);
  EXPECT_EQ(b2.modify_time, 1000);
  EXPECT_GT(b2.pid, 0);
  EXPECT_GT(b2.destination_id, 0);
  const BKCatalogEntry& a2 = list.back();
  EXPECT_EQ(a2.state, 1);
  // Both last entries are C:\Data\a.txt, so only the row id can order them: the portion added
  // later must come second.
  EXPECT_GT(a2.id, std::prev(list.end(), 2)->id);
}

TEST_F(CatalogExportsTest, SetOfAnyPieceListsTheWholeSplitSet) {
  // The second spelling names the other piece, and the third differs from it only in case, which
  // LIKE ignores for ASCII letters. Each must give the same five rows; the a.txt portion in
  // Job_2.KBF belongs to set 2 and stays out.
  for (const char16_t* piece : {u"D:\\bk\\Job_1.KBF", u"D:\\bk\\Job_1_2.KBF", u"d:\\BK\\job_1_2.kbf"}) {
    std::list<BKCatalogEntry> list;
    ASSERT_EQ(GetCatalogByBackupSet(catalog_.c_str(), piece, list), 0);
    EXPECT_EQ(Listed(list), (std::vector<std::string>{
                                "C:\\Data@D:\\bk\\Job_1.KBF",
                                "C:\\Data\\Sub@D:\\bk\\Job_1.KBF",
                                "C:\\Data\\Sub\\b.txt@D:\\bk\\Job_1.KBF",
                                "C:\\Data\\Sub\\b.txt@D:\\bk\\Job_1_2.KBF",
                                "C:\\Data\\a.txt@D:\\bk\\Job_1.KBF",
                            }))
        << U8(piece);
  }
  std::list<BKCatalogEntry> hidden;
  ASSERT_EQ(GetCatalogByBackupSet(catalog_.c_str(), u"D:\\bk\\Job_3.KBF", hidden), 0);
  EXPECT_TRUE(hidden.empty());
}

TEST_F(CatalogExportsTest, FolderListingReachesDirectChildrenOnly) {
  struct Case {
    const char16_t* pattern;
    std::vector<std::string> listed;
  };
  // The pattern is matched against the folder an entry lies in, not against its own path. So
  // "C:\Data" gives Sub and a.txt but not Data itself, which lies in "C:". With "%" the folder
  // C:\Data\Sub matches as well and the two portions of b.txt join, five rows in place of three.
  const Case cases[] = {
      {u"C:\\Data",
       {"C:\\Data\\Sub@D:\\bk\\Job_1.KBF", "C:\\Data\\a.txt@D:\\bk\\Job_1.KBF",
        "C:\\Data\\a.txt@D:\\bk\\Job_2.KBF"}},
      {u"c:\\data\\sub", {"C:\\Data\\Sub\\b.txt@D:\\bk\\Job_1.KBF", "C:\\Data\\Sub\\b.txt@D:\\bk\\Job_1_2.KBF"}},
      // The host's pattern keeps its wildcards and may reach further.
      {u"C:\\Data%",
       {"C:\\Data\\Sub@D:\\bk\\Job_1.KBF", "C:\\Data\\Sub\\b.txt@D:\\bk\\Job_1.KBF",
        "C:\\Data\\Sub\\b.txt@D:\\bk\\Job_1_2.KBF", "C:\\Data\\a.txt@D:\\bk\\Job_1.KBF",
        "C:\\Data\\a.txt@D:\\bk\\Job_2.KBF"}},
      {u"C:", {"C:\\Data@D:\\bk\\Job_1.KBF"}},
      {u"C:\\Nowhere", {}},
  };
  for (const Case& c : cases) {
    std::list<BKCatalogEntry> list;
    ASSERT_EQ(GetCatalogInFolder(catalog_.c_str(), c.pattern, list), 0);
    EXPECT_EQ(Listed(list), c.listed) << U8(c.pattern);
  }
}

TEST_F(CatalogExportsTest, BackupSetListsVisiblePiecesByPath) {
  std::list<BKBackupFileEntry> list;
  list.push_back(BKBackupFileEntry{});
  list.front().path = u"already there";
  ASSERT_EQ(GetBackupSet(catalog_.c_str(), list), 0);
  std::vector<std::string> paths;
  for (const BKBackupFileEntry& e : list) paths.push_back(U8(e.path));
  EXPECT_EQ(paths, (std::vector<std::string>{"already there", "D:\\bk\\Job_1.KBF", "D:\\bk\\Job_1_2.KBF",
                                             "D:\\bk\\Job_2.KBF"}));
  const BKBackupFileEntry& second = *std::next(list.begin(), 2);
  EXPECT_EQ(second.backup_time, kFirstSet);
  EXPECT_EQ(second.seq, 2);
  EXPECT_EQ(second.type, 1);
  EXPECT_EQ(second.drive, u'\0');
  EXPECT_TRUE(second.password.empty());

  // A catalog whose pieces are all hidden lists nothing and succeeds.
  {
    // The inner scope ends the raw connection's life before the export opens the catalog again.
    RawCatalog raw(folder_.Linux("job.CAL"));
    raw.Exec("UPDATE backup_file SET state = 5");
  }
  std::list<BKBackupFileEntry> none;
  EXPECT_EQ(GetBackupSet(catalog_.c_str(), none), 0);
  EXPECT_TRUE(none.empty());
}

TEST_F(CatalogExportsTest, FindBackupFileEntryMatchesTheNameInAnyFolder) {
  CatalogStore store;
  ASSERT_EQ(store.Open(catalog_), 0);
  BKBackupFileEntry entry;
  // No stored piece lies in F:\moved and the stored name is spelled "Job", so the match rests on
  // the file name alone, with case ignored. The path handed back is the stored one, not the one
  // asked for.
  ASSERT_EQ(store.FindBackupFileEntry(u"F:\\moved\\JOB_1_2.KBF", entry), 0);
  EXPECT_EQ(U8(entry.path), "D:\\bk\\Job_1_2.KBF");
  EXPECT_EQ(entry.seq, 2);
  EXPECT_EQ(store.FindBackupFileEntry(u"F:\\moved\\Job_3.KBF", entry), -1) << "hidden";
  // As a pattern "Job%" would match three visible pieces; taken literally it names none.
  EXPECT_EQ(store.FindBackupFileEntry(u"F:\\moved\\Job%", entry), -1) << "literal name";
}

TEST_F(CatalogExportsTest, RecordsAlreadyInTheListStayFirst) {
  std::list<BKCatalogEntry> list(1);
  list.front().path = u"earlier";
  ASSERT_EQ(GetCatalogInFolder(catalog_.c_str(), u"C:\\Data\\Sub", list), 0);
  // One record and the two portions of b.txt make 3. The full listing then adds its six rows to
  // give 9, so portions listed twice are not merged.
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(U8(list.front().path), "earlier");
  ASSERT_EQ(GetAllCatalog(catalog_.c_str(), list), 0);
  EXPECT_EQ(list.size(), 9u);
  EXPECT_EQ(U8(list.front().path), "earlier");
}

// The extension filter goes over the caller's earlier records too: old.doc is dropped, while "old
// folder" stays because folders are kept whatever their name. The six listed rows all pass, two as
// folders and four as .txt files, with case ignored.
TEST_F(CatalogExportsTest, ExtensionExportFiltersTheWholeList) {
  std::list<BKCatalogEntry> list(2);
  list.front().type = kEntryTypeFile;
  list.front().name = u"old.doc";  // a file record that was in the list
  list.back().type = kEntryTypeFolder;
  list.back().name = u"old folder";
  ASSERT_EQ(GetAllCatalogByExten(catalog_.c_str(), list, u".TXT"), 0);
  std::vector<std::string> names;
  for (const BKCatalogEntry& e : list) names.push_back(U8(e.name));
  EXPECT_EQ(names, (std::vector<std::string>{"old folder", "Data", "Sub", "b.txt", "b.txt", "a.txt", "a.txt"}));
}

class BadCatalogTest : public ::testing::Test {
 protected:
  // A list that already holds one record of each kind; a failing export must
  // leave them exactly so.
  void ExpectExportsFailWith(const std::u16string& catalog, int32_t code) {
    // "keep.bin" does not end in .txt, so this record would vanish if GetAllCatalogByExten still
    // filtered the list after a failure.
    std::list<BKCatalogEntry> entries(1);
    entries.front().name = u"keep.bin";
    entries.front().type = kEntryTypeFile;
    std::list<BKBackupFileEntry> pieces(1);
    pieces.front().path = u"keep";
    const char16_t* path = catalog.c_str();
    EXPECT_EQ(GetBackupSet(path, pieces), code);
    EXPECT_EQ(GetCatalogByBackupSet(path, u"%", entries), code);
    EXPECT_EQ(GetCatalogInFolder(path, u"%", entries), code);
    EXPECT_EQ(GetAllCatalog(path, entries), code);
    EXPECT_EQ(GetAllCatalogByExten(path, entries, u".txt"), code);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(U8(entries.front().name), "keep.bin");
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_EQ(U8(pieces.front().path), "keep");
  }

  TempFolder folder_;
};

TEST_F(BadCatalogTest, NotADatabase) {
  // The temporary stream is destroyed at the end of the statement, which writes the file out
  // before the exports open it. The bytes lack SQLite's header, hence SQLITE_NOTADB.
  std::ofstream(folder_.Linux("junk.CAL")) << std::string(3000, 'j');
  ExpectExportsFailWith(folder_.Windows("junk.CAL"), SQLITE_NOTADB);
}

// SQLite can create a missing file but not a missing folder, so both paths fail to open: one whose
// folder was never made, and one whose folder is removed again before use.
TEST_F(BadCatalogTest, MissingOrVanishedFolder) {
  ExpectExportsFailWith(folder_.Windows("never/job.CAL"), SQLITE_CANTOPEN);
  std::filesystem::create_directory(folder_.Linux("gone"));
  const std::u16string vanished = folder_.Windows("gone/job.CAL");
  std::filesystem::remove(folder_.Linux("gone"));
  ExpectExportsFailWith(vanished, SQLITE_CANTOPEN);
}

TEST_F(BadCatalogTest, MissingFileBecomesAnEmptyCatalog) {
  std::list<BKCatalogEntry> entries(1);
  EXPECT_EQ(GetAllCatalog(folder_.Windows("new.CAL").c_str(), entries), 0);
  EXPECT_EQ(entries.size(), 1u);
  EXPECT_TRUE(std::filesystem::exists(folder_.Linux("new.CAL")));
}

// A listing whose rows cannot all be read ends early and still succeeds:
// what was appended stays, and so do the records the list held before.
TEST_F(BadCatalogTest, DamagedRowsEndAListingEarly) {
  const std::string file = folder_.Linux("damaged.CAL");
  const std::u16string catalog = folder_.Windows("damaged.CAL");
  {
    CatalogStore store;
    ASSERT_EQ(store.Open(catalog), 0);
    for (int i = 0; i < 3000; ++i) {
      BKCatalogEntry entry = MakeEntry(u"C:\\Data\\file" + Utf8ToUtf16(std::to_string(i)) + u".txt",
                                       u"D:\\bk\\Job_1.KBF", 1, 1, 0, i);
      ASSERT_EQ(store.AddNode(entry), 0);
    }
  }
  // Every page past the schema and the first pages of each table is damaged.
  const auto size = std::filesystem::file_size(file);
  // Guards the subtraction below: the size is unsigned, and for a file shorter than 32 pages the
  // length would wrap to a huge number. Above 40 pages of 4,096 bytes, more than eight are
  // overwritten.
  ASSERT_GT(size, 40u * 4096u);
  {
    // Opened for reading as well as writing, the stream keeps the file's bytes; opened for writing
    // alone it would truncate them.
    std::fstream damage(file, std::ios::in | std::ios::out | std::ios::binary);
    damage.seekp(32 * 4096);
    damage << std::string(size - 32 * 4096, '\xA5');
  }
  std::list<BKCatalogEntry> entries(1);
  entries.front().name = u"keep.bin";
  EXPECT_EQ(GetAllCatalog(catalog.c_str(), entries), 0);
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(U8(entries.front().name), "keep.bin");
  // A full listing would hold 3001, the kept record and 3000 rows; fewer shows that it ended
  // early.
  EXPECT_LT(entries.size(), 3001u);

  CatalogStore store;
  ASSERT_EQ(store.Open(catalog), 0);
  std::vector<std::u16string> traced;
  store.SetTraceHook([&](std::u16string_view what, std::u16string_view) { traced.emplace_back(what); });
  std::list<BKCatalogEntry> more;
  EXPECT_EQ(store.ListEntries(more), 0);
  // The listing returns 0 although LastResult keeps SQLITE_CORRUPT. The exports look at the return
  // value first, and so the one above succeeds.
  EXPECT_EQ(store.LastResult(), SQLITE_CORRUPT);
  ASSERT_EQ(traced.size(), 1u);
  EXPECT_EQ(U8(traced[0]).rfind("SELECT id,pid,name,", 0), 0u) << "listings trace their statement";
}

TEST_F(BadCatalogTest, ListingThatCannotBePrepared) {
  {
    // A database whose tables lack the columns the listings read.
    RawCatalog raw(folder_.Linux("odd.CAL"));
    raw.Exec("CREATE TABLE node (id INTEGER PRIMARY KEY); CREATE TABLE backup_file (id INTEGER PRIMARY KEY);"
             "CREATE TABLE directory (id INTEGER PRIMARY KEY);");
  }
  // The file is a valid database, so the failure comes from SQL that names missing columns. SQLite
  // reports that as SQLITE_ERROR, not as one of the file codes tested above.
  ExpectExportsFailWith(folder_.Windows("odd.CAL"), SQLITE_ERROR);
}

}  // namespace
