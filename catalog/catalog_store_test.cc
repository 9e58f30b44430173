/*
 * Runs a CatalogStore on real SQLite files in a temporary folder and checks its return values as
 * well as the rows that reach the disk. The usual course is to open the store at job.CAL through
 * the fixture, add portions or pieces, and read the same file back over a separate RawCatalog
 * connection, which sees committed content and knows nothing of the ids the store remembers. Raw
 * edits are mostly made while the store is closed, since an open store expects the catalog to
 * change through itself alone. Later tests cover what outlives a single call: remembered rows,
 * reused statements, batched transactions and a process killed before its commit.
 */
#include "catalog/catalog_store.h"

#include <sqlite3.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "catalog/catalog_test_util.h"
#include "gtest/gtest.h"
#include "platform/win_error.h"

namespace {

using Rows = std::vector<std::vector<std::string>>;

// gtest builds a new fixture object for each test, so a test starts with its own folder and a
// store that has not been opened. The store is addressed by the Windows-form path, raw connections
// and file calls by the Linux path of the same file.
class CatalogStoreTest : public ::testing::Test {
 protected:
  std::u16string CatalogPath() const { return folder_.Windows("job.CAL"); }
  std::string LinuxCatalog() const { return folder_.Linux("job.CAL"); }

  // ASSERT_EQ needs a function that returns void, and its failure ends this helper, not the test
  // that called it. Calling it on an open store is allowed, because Open closes first.
  void OpenStore() {
    ASSERT_EQ(store_.Open(CatalogPath()), 0) << "last result " << store_.LastResult();
  }

  // Declared before store_ and therefore destroyed after it: the store closes its connection while
  // the folder object still exists.
  TempFolder folder_;
  CatalogStore store_;
};

// The declared (name, type) pairs of a table.
Rows Columns(RawCatalog& raw, const std::string& table) {
  // table_info yields one row per column in declaration order, with the name at index 1 and the
  // declared type at index 2. Comparing the result thus pins the column order too.
  Rows columns;
  for (auto& row : raw.Rows("PRAGMA table_info(" + table + ")")) columns.push_back({row[1], row[2]});
  return columns;
}

// Pins the on-disk format through a raw connection once the store has closed. Names and types are
// compared letter for letter, spellings such as pruduct_id and INTEGRE included, so any edit of
// the schema text shows up here.
TEST_F(CatalogStoreTest, NewCatalogGetsTheFileFormatAndOneVersionRow) {
  OpenStore();
  EXPECT_EQ(store_.LastResult(), 0);
  EXPECT_EQ(U8(store_.CatalogPath()), U8(CatalogPath()));
  ASSERT_EQ(store_.Close(), 0);
  // Closing drops the kept path along with the connection, so CatalogPath() can't name a catalog
  // that is no longer open.
  EXPECT_TRUE(store_.CatalogPath().empty());

  RawCatalog raw(LinuxCatalog());
  // SQLite fixes a database's text encoding when the database is created. It has to be chosen
  // before the first table is made and can't be changed by a later open.
  EXPECT_EQ(raw.Value("PRAGMA encoding"), "UTF-16le");
  // The name filter leaves out SQLite's internal tables, and the sort makes the comparison
  // independent of creation order.
  EXPECT_EQ(raw.Rows("SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' "
                     "ORDER BY name"),
            (Rows{{"backup_file"}, {"directory"}, {"host"}, {"node"}, {"version"}}));
  EXPECT_EQ(Columns(raw, "version"),
            (Rows{{"pruduct_id", "INTEGER"}, {"major_version", "INTEGER"}, {"minor_version", "INTEGER"},
                  {"beta_major_version", "INTEGER"}, {"beta_minor_version", "INTEGER"}}));
  EXPECT_EQ(Columns(raw, "host"), (Rows{{"id", "INTEGER"}, {"name", "VARCHAR(80)"}}));
  EXPECT_EQ(Columns(raw, "directory"), (Rows{{"id", "INTEGER"}, {"path", "VARCHAR(32768)"}}));
  EXPECT_EQ(Columns(raw, "backup_file"),
            (Rows{{"id", "INTEGER"}, {"path", "VARCHAR(32768)"}, {"backup_time", "INTEGER"},
                  {"seq", "INTEGER"}, {"state", "INTEGER"}, {"type", "INTEGER"},
                  {"password", "VARCHAR(260)"}, {"password_hint", "VARCHAR(260)"},
                  {"UUID", "VARCHAR(32)"}, {"drive", "VARCHAR(1)"}, {"file_system", "INTEGER"},
                  {"need_space", "INTEGER"}, {"agent_name", "VARCHAR(260)"}, {"volume", "VARCHAR(32)"}}));
  // The type INTEGRE still behaves as an integer column: SQLite derives the affinity from the
  // letters INT inside the declared type, not from a list of known names.
  EXPECT_EQ(Columns(raw, "node"),
            (Rows{{"id", "INTEGER"}, {"pid", "INTEGER"}, {"name", "VARCHAR(32768)"},
                  {"attribute", "INTEGER"}, {"type", "INTEGER"}, {"size", "INTEGER"},
                  {"create_time", "INTEGER"}, {"modify_time", "INTEGER"}, {"access_time", "INTEGER"},
                  {"offset", "INTEGER"}, {"comp_size", "INTEGER"}, {"last_fragment", "INTEGRE"},
                  {"version_number", "INTEGER"}, {"destination_id", "INTEGER"}, {"host_id", "INTEGER"},
                  {"mft_number", "INTEGER"}, {"file_data_number", "INTEGER"}, {"source_type", "INTEGER"},
                  {"version_path", "VARCHAR(32768)"}}));
  EXPECT_EQ(raw.Rows("SELECT * FROM version"), (Rows{{"0", "3", "0", "0", "105"}}));
  // The two lookup indexes are the only additions to the format.
  EXPECT_EQ(raw.Rows("SELECT name, tbl_name FROM sqlite_master WHERE type='index' AND sql IS NOT NULL "
                     "ORDER BY name"),
            (Rows{{"directory_path_nocase_index", "directory"}, {"node_pid_index", "node"}}));
}

// Opening must create what is missing and leave the rest alone. The catalog is reopened once after
// a close and once while still open, and then has to show the same schema text, one version row
// and one node row.
TEST_F(CatalogStoreTest, ReopeningAddsNothing) {
  OpenStore();
  BKCatalogEntry entry = MakeEntry(u"C:\\Data\\a.txt", u"D:\\bk\\Job_1.KBF", 10, 1, 0, 5);
  ASSERT_EQ(store_.AddNode(entry), 0);
  store_.Close();
  std::string before;
  {
    RawCatalog raw(LinuxCatalog());
    // Joins the stored CREATE texts into one string, so an added, dropped or reworded table or
    // index changes it. Indexes that SQLite makes by itself have a null text, which group_concat
    // skips.
    before = raw.Value("SELECT group_concat(sql, ';') FROM sqlite_master");
  }
  OpenStore();
  OpenStore();  // an open store is closed and opened again
  store_.Close();

  RawCatalog raw(LinuxCatalog());
  EXPECT_EQ(raw.Value("SELECT group_concat(sql, ';') FROM sqlite_master"), before);
  EXPECT_EQ(raw.Value("SELECT count(*) FROM version"), "1");
  EXPECT_EQ(raw.Value("SELECT count(*) FROM node"), "1");
}

// The version row is added when the table has none; a row with other numbers is neither replaced
// nor joined by a second one. The raw connection creates just this one table, so the open also has
// to cope with a partly built schema.
TEST_F(CatalogStoreTest, CatalogWithAnyVersionRowOpensUnchanged) {
  {
    RawCatalog raw(LinuxCatalog());
    raw.Exec("CREATE TABLE version (pruduct_id INTEGER,major_version INTEGER,minor_version INTEGER,"
             "beta_major_version INTEGER,beta_minor_version INTEGER );"
             "INSERT INTO version VALUES (7,2,9,1,1);");
  }
  OpenStore();
  store_.Close();
  RawCatalog raw(LinuxCatalog());
  EXPECT_EQ(raw.Rows("SELECT * FROM version"), (Rows{{"7", "2", "9", "1", "1"}}));
}

// Shows how a store behaves when its connection exists but no statement can run: adding and
// listing give -1, the recorded test gives 1, and closing still succeeds.
TEST_F(CatalogStoreTest, FileThatIsNotADatabaseFailsWithItsCode) {
  {
    std::ofstream junk(LinuxCatalog());
    // A block of 'x' lacks the header SQLite expects at the start of a database file, and it isn't
    // empty, which SQLite would accept as a new database.
    junk << std::string(4096, 'x');
  }
  std::vector<std::u16string> traced;
  // The hook receives views that own no text, so the first one is copied into a string that can be
  // inspected after Open returns.
  store_.SetTraceHook([&](std::u16string_view what, std::u16string_view) { traced.emplace_back(what); });
  // SQLite reads the file when a statement first needs it, not when it opens the connection. That
  // is why the first trace below is about executing a statement.
  EXPECT_EQ(store_.Open(CatalogPath()), -1);
  EXPECT_EQ(store_.LastResult(), SQLITE_NOTADB);
  ASSERT_FALSE(traced.empty());
  EXPECT_EQ(U8(traced.front()), "Unable to execute sql: \n");
  // Operations on the failed store report failure without crashing.
  BKCatalogEntry entry = MakeEntry(u"C:\\a.txt", u"D:\\x.KBF", 1, 1, 0, 1);
  EXPECT_EQ(store_.AddNode(entry), -1);
  // A failed lookup answers 1, "not recorded", so an unreadable catalog leads to an item being
  // stored again rather than skipped.
  EXPECT_EQ(store_.IsRecorded(u"C:\\a.txt", 1), 1);
  std::list<BKCatalogEntry> list;
  EXPECT_EQ(store_.ListEntries(list), -1);
  EXPECT_EQ(store_.LastResult(), SQLITE_NOTADB);
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(store_.Close(), 0);
}

// Whatever keeps the file from being opened, the result is -1 with SQLITE_CANTOPEN kept. The store
// must then still answer listings and lookups with their failure values and close with 0.
TEST_F(CatalogStoreTest, MissingOrUnusableFolderFailsWithCantOpen) {
  struct Case {
    const char* what;
    std::u16string path;
    DWORD last_error;  // 0: not checked
  };
  std::filesystem::create_directory(folder_.Linux("locked"));
  chmod(folder_.Linux("locked").c_str(), 0555);
  std::vector<Case> cases = {
      {"missing folder", folder_.Windows("gone/job.CAL"), 0},
      {"unmapped drive", u"Q:\\backups\\job.CAL", ERROR_PATH_NOT_FOUND},
  };
  // Permission bits don't stop root, who could create the catalog in the 0555 folder, so this case
  // is added for other users alone.
  if (geteuid() != 0) cases.push_back({"read-only folder", folder_.Windows("locked/job.CAL"), 0});
  for (const Case& c : cases) {
    // Cleared before each open, so that an error left by an earlier case can't satisfy the check
    // of GetLastError below.
    SetLastError(0);
    EXPECT_EQ(store_.Open(c.path), -1) << c.what;
    EXPECT_EQ(store_.LastResult(), SQLITE_CANTOPEN) << c.what;
    if (c.last_error != 0) {
      EXPECT_EQ(GetLastError(), c.last_error) << c.what;
    }
    std::list<BKBackupFileEntry> pieces;
    EXPECT_EQ(store_.ListBackupFiles(pieces), -1) << c.what;
    EXPECT_EQ(store_.IsRecorded(u"C:\\a.txt", 1), 1) << c.what;
    EXPECT_EQ(store_.Close(), 0) << c.what;
  }
}

// A catalog that can be read but not written must open and list. Open succeeds because its result
// depends on the version row alone, and that row was written before the permissions changed.
TEST_F(CatalogStoreTest, ReadOnlyCatalogStillLists) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes read-only files";
  OpenStore();
  BKCatalogEntry entry = MakeEntry(u"C:\\Data\\a.txt", u"D:\\bk\\Job_1.KBF", 10, 1, 0, 5);
  ASSERT_EQ(store_.AddNode(entry), 0);
  store_.Close();
  chmod(LinuxCatalog().c_str(), 0444);
  // The folder is locked as well as the file, which keeps SQLite from creating a journal beside
  // the catalog.
  chmod(folder_.path().c_str(), 0555);

  OpenStore();
  std::list<BKCatalogEntry> list;
  EXPECT_EQ(store_.ListEntries(list), 0);
  EXPECT_EQ(list.size(), 1u);
  // Shares folder, piece and host with the row already stored, so those three are found and the
  // node insert is the first statement that has to write.
  BKCatalogEntry more = MakeEntry(u"C:\\Data\\b.txt", u"D:\\bk\\Job_1.KBF", 10, 1, 0, 5);
  EXPECT_EQ(store_.AddNode(more), -1);
  EXPECT_EQ(store_.LastResult(), SQLITE_READONLY);
}

// Cuts at the last backslash: "C:\Data\Sub\b.txt" gives "C:\Data\Sub" and "b.txt", and
// "C:\notes.txt" gives the folder "C:" without a trailing backslash. The result is checked in the
// entry handed back and in the joined rows on disk.
TEST_F(CatalogStoreTest, AddNodeSplitsPathsIntoFolderAndName) {
  OpenStore();
  struct Case {
    std::u16string path;
    std::string folder;
    std::string name;
  };
  const Case cases[] = {
      {u"C:\\notes.txt", "C:", "notes.txt"},
      {u"C:\\Data\\Sub\\b.txt", "C:\\Data\\Sub", "b.txt"},
      {u"notes.txt", "", ""},  // no backslash: empty folder and empty name
      {u"\\\\server\\share\\x", "\\\\server\\share", "x"},
  };
  for (const Case& c : cases) {
    BKCatalogEntry entry = MakeEntry(c.path, u"D:\\bk\\Job_1.KBF", 10, 1, 0, 5);
    // A marker value: the row stores the piece's id in its destination_id column, while the
    // caller's field has to come back unchanged.
    entry.destination_id = 777;
    ASSERT_EQ(store_.AddNode(entry), 0) << U8(c.path);
    EXPECT_EQ(U8(entry.name), c.name);
    EXPECT_EQ(entry.pid, store_.FindDirectory(Utf8ToUtf16(c.folder)));
    EXPECT_GT(entry.id, 0);
    EXPECT_EQ(entry.destination_id, 777) << "destination_id is not the store's to change";

    // Reading while the store is still open works because nothing is batched here, so the new row
    // is already committed when AddNode returns.
    RawCatalog raw(LinuxCatalog());
    EXPECT_EQ(raw.Rows("SELECT d.path, n.name FROM node n JOIN directory d ON d.id = n.pid WHERE n.id = " +
                       std::to_string(entry.id)),
              (Rows{{c.folder, c.name}}));
  }
}

// Gives the fields distinct or extreme values, so that a swapped column or a narrowed integer
// shows in the raw row. A second entry then checks that piece and host rows are shared.
TEST_F(CatalogStoreTest, AddNodeStoresEveryFieldAndSharesRows) {
  OpenStore();
  // The numbers after the two paths are backup time, seq, piece state and the item's modify time;
  // the raw rows below show them as 132000000000000000, 2, 1 and 77.
  BKCatalogEntry entry = MakeEntry(u"C:\\Data\\a.txt", u"D:\\bk\\Job_1.KBF", 132000000000000000, 2, 1, 77);
  // Has the top bit of 32 set. It must be widened as unsigned to be stored as 2147483680; taken as
  // signed it would become -2147483616.
  entry.attribute = 0x80000020u;
  // Larger than 32 bits can hold, so a narrowed bind or column read would alter it.
  entry.size = 5000000000;
  entry.create_time = -1;
  entry.access_time = 99;
  entry.offset = 4096;
  entry.comp_size = 1234;
  entry.last_fragment = 1;
  entry.source_type = 1;
  // Goes to the type column of the piece row, which reads 5 below, and not to node.type, which
  // stays 100.
  entry.backup_type = 5;
  entry.agent_name = u"agent-7";
  entry.file_system = 0;
  ASSERT_EQ(store_.AddNode(entry), 0);
  BKCatalogEntry second = MakeEntry(u"C:\\Data\\b.txt", u"E:\\other\\Job_1.KBF", 132000000000000000, 2, 1, 78);
  second.host_name = u"workstation";
  ASSERT_EQ(store_.AddNode(second), 0);
  store_.Close();

  RawCatalog raw(LinuxCatalog());
  EXPECT_EQ(raw.Rows("SELECT pid,name,attribute,type,size,create_time,modify_time,access_time,offset,"
                     "comp_size,last_fragment,version_number,destination_id,host_id,mft_number,"
                     "file_data_number,source_type,version_path FROM node ORDER BY id LIMIT 1"),
            (Rows{{"1", "a.txt", "2147483680", "100", "5000000000", "-1", "77", "99", "4096", "1234", "1",
                   "0", "1", "1", "0", "0", "1", ""}}));
  // The second piece of the same name, time and seq in another folder shares
  // the row; the host name differing only in case shares the host row.
  EXPECT_EQ(raw.Rows("SELECT destination_id, host_id, pid FROM node ORDER BY id"),
            (Rows{{"1", "1", "1"}, {"1", "1", "1"}}));
  // One row remains, with the D: path and the agent of the first entry. Finding an existing piece
  // doesn't update it, so the path and agent of a later portion are not recorded.
  EXPECT_EQ(raw.Rows("SELECT id,path,backup_time,seq,state,type,password,password_hint,UUID,drive,"
                     "file_system,need_space,agent_name,volume FROM backup_file"),
            (Rows{{"1", "D:\\bk\\Job_1.KBF", "132000000000000000", "2", "1", "5", "", "", "", "", "0", "0",
                   "agent-7", ""}}));
  EXPECT_EQ(raw.Rows("SELECT name FROM host"), (Rows{{"WORKSTATION"}}));
}

// Varies one part of a piece's identity at a time. Folder and ASCII case don't count, while
// another seq, another backup time or another name leads to a different row.
TEST_F(CatalogStoreTest, PiecesShareARowOnlyWithSameTimeSeqAndName) {
  OpenStore();
  const int64_t first = store_.AddBackupFile(10, u"D:\\bk\\Job_1.KBF", 1, 0, 1, 0, u"");
  ASSERT_GT(first, 0);
  EXPECT_EQ(store_.AddBackupFile(10, u"E:\\elsewhere\\job_1.kbf", 1, 0, 1, 0, u""), first);
  EXPECT_NE(store_.AddBackupFile(10, u"D:\\bk\\Job_1.KBF", 2, 0, 1, 0, u""), first);
  EXPECT_NE(store_.AddBackupFile(11, u"D:\\bk\\Job_1.KBF", 1, 0, 1, 0, u""), first);
  // Job_11.KBF begins like Job_1.KBF, so this catches a comparison by prefix. The whole text after
  // the last backslash has to match.
  EXPECT_NE(store_.AddBackupFile(10, u"D:\\bk\\Job_11.KBF", 1, 0, 1, 0, u""), first);
  EXPECT_EQ(store_.FindBackupFile(12, u"D:\\bk\\Job_1.KBF", 1), -1);
  EXPECT_EQ(store_.LastResult(), 0) << "a lookup without a row leaves 0";
}

// Names and paths given to lookups are literals: "_" and "%" match only
// themselves. Folder paths are case-sensitive, as Linux names are; host
// names still match in either ASCII case.
TEST_F(CatalogStoreTest, LookupsTakeWildcardCharactersLiterally) {
  OpenStore();
  const int64_t data = store_.AddDirectory(u"C:\\Data");
  ASSERT_GT(data, 0);
  struct Case {
    std::u16string folder;
    // True when adding the folder must return the row of "C:\Data" instead of creating one.
    bool same_row;
  };
  const Case cases[] = {
      {u"C:\\Data", true},   {u"c:\\data", false}, {u"C:\\DATA", false},
      {u"C:\\Dat_", false},  {u"C:\\D%", false},   {u"C:\\Data\\", false},
      {u"C:\\Dat", false},   {u"C:\\Data!", false},
  };
  // Rows added by earlier cases stay in the table, so each spelling is also told apart from those
  // before it. "C:\Dat_" and "C:\D%" would return the id of "C:\Data" if they were used as LIKE
  // patterns.
  for (const Case& c : cases) {
    const int64_t id = store_.AddDirectory(c.folder);
    ASSERT_GT(id, 0) << U8(c.folder);
    EXPECT_EQ(id == data, c.same_row) << U8(c.folder);
    // Finding must agree with adding: were the two to compare differently, a folder could be added
    // again although its row exists.
    EXPECT_EQ(store_.FindDirectory(c.folder), id) << U8(c.folder);
  }
  // Letters outside ASCII keep their case too.
  EXPECT_NE(store_.AddDirectory(u"C:\\\u00c4pfel"), store_.AddDirectory(u"C:\\\u00e4pfel"));

  const int64_t host = store_.AddHost(u"PC_1");
  EXPECT_EQ(store_.AddHost(u"pc_1"), host);
  // As a pattern, the underscore of PC_1 would match the X, and the two hosts would share a row.
  EXPECT_NE(store_.AddHost(u"PCX1"), host);
}

// The two changes compare paths differently: SetPassword folds ASCII case over the whole path,
// folder included, while RenameBackupFile wants the exact text. The names Job_1 and JobX1 differ
// just where an unescaped underscore would match both.
TEST_F(CatalogStoreTest, SetPasswordMatchesWithCaseFoldingRenameMatchesExactly) {
  OpenStore();
  const int64_t underscore = store_.AddBackupFile(10, u"D:\\bk\\Job_1.KBF", 1, 0, 1, 0, u"");
  const int64_t other = store_.AddBackupFile(10, u"D:\\bk\\JobX1.KBF", 1, 0, 1, 0, u"");
  ASSERT_GT(underscore, 0);
  ASSERT_GT(other, 0);
  ASSERT_EQ(store_.SetPassword(u"d:\\BK\\job_1.kbf", u"digest-24-characters-xx=", u"the hint"), 0);

  // Differs from the stored path in case, so no row changes. The result is still 0, because an
  // update that matches nothing isn't a failure.
  ASSERT_EQ(store_.RenameBackupFile(u"D:\\bk\\jobx1.kbf", u"D:\\bk\\wrong.KBF"), 0);
  // Renaming touches the path alone; the digest and hint set above stay with the row, as the raw
  // read shows.
  ASSERT_EQ(store_.RenameBackupFile(u"D:\\bk\\Job_1.KBF", u"D:\\bk\\Job_1_final.KBF"), 0);
  store_.Close();

  RawCatalog raw(LinuxCatalog());
  EXPECT_EQ(raw.Rows("SELECT path, password, password_hint FROM backup_file ORDER BY id"),
            (Rows{{"D:\\bk\\Job_1_final.KBF", "digest-24-characters-xx=", "the hint"},
                  {"D:\\bk\\JobX1.KBF", "", ""}}));
}

// One stored item is asked for under near-miss spellings and times. Folder, name and time must all
// agree, and a miss is an ordinary result that leaves 0 as the last result.
TEST_F(CatalogStoreTest, IsRecordedMatchesFolderNameAndTime) {
  OpenStore();
  BKCatalogEntry a = MakeEntry(u"C:\\Data\\file-1.txt", u"D:\\bk\\Job_1.KBF", 10, 1, 0, 500);
  ASSERT_EQ(store_.AddNode(a), 0);
  struct Case {
    std::u16string path;
    int64_t time;
    int32_t expected;
  };
  const Case cases[] = {
      {u"C:\\Data\\file-1.txt", 500, 0},
      {u"c:\\DATA\\FILE-1.TXT", 500, 1},  // another folder and name on Linux
      {u"C:\\Data\\FILE-1.txt", 500, 1},  // another name in the same folder
      {u"C:\\Data\\file-1.txt", 501, 1},
      {u"C:\\Data\\file_1.txt", 500, 1},  // another file, not a wildcard match
      {u"C:\\Data\\file%", 500, 1},
      {u"C:\\Dat_\\file-1.txt", 500, 1},
      {u"C:\\Other\\file-1.txt", 500, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(store_.IsRecorded(c.path, c.time), c.expected) << U8(c.path);
    EXPECT_EQ(store_.LastResult(), 0) << U8(c.path);
  }
  store_.Close();
  RawCatalog raw(LinuxCatalog());
  EXPECT_EQ(raw.Value("SELECT count(*) FROM directory"), "1") << "a test creates no folder row";
}

// A row counts when last_fragment is non-zero without the 0x10 bit and it has stored bytes or a
// size of 0. So 1 with 300 bytes counts; 0x11, which is 1 plus 0x10, does not; and 1 with no bytes
// counts for an empty file but not for one of 8000 bytes.
TEST_F(CatalogStoreTest, AnItemCountsAsRecordedOnlyWhenItWasStoredWhole) {
  OpenStore();
  struct Case {
    const char* what;
    int64_t size;
    int64_t comp_size;
    int64_t last_fragment;
    int32_t expected;
  };
  const Case cases[] = {
      {"stored whole", 8000, 300, 1, 0},
      {"empty file", 0, 0, 1, 0},
      {"source could not be opened", 8000, 0, 0x10, 1},
      {"read broke off", 8000, 300, 0x11, 1},
      {"no stored bytes for a non-empty file", 8000, 0, 1, 1},
      {"only a cut portion", 8000, 300, 0, 1},
  };
  int n = 0;
  for (const Case& c : cases) {
    // The counter gives each case a name of its own, case1.bin to case6.bin, so no case is
    // answered by another one's row. case3.bin is the source that could not be opened.
    const std::u16string path = u"C:\\Data\\case" + Utf8ToUtf16(std::to_string(++n)) + u".bin";
    BKCatalogEntry entry = MakeEntry(path, u"D:\\bk\\Job_1.KBF", 100, 1, 0, 42);
    entry.size = c.size;
    entry.comp_size = c.comp_size;
    entry.last_fragment = c.last_fragment;
    ASSERT_EQ(store_.AddNode(entry), 0);
    EXPECT_EQ(store_.IsRecorded(path, 42), c.expected) << c.what;
    // The piece has state 0, which both lookups accept, so they must agree in every case.
    EXPECT_EQ(store_.IsRecordedInSets(path, 42), c.expected) << c.what;
  }
  // A later stored-whole row of the same item counts.
  BKCatalogEntry whole = MakeEntry(u"C:\\Data\\case3.bin", u"D:\\bk\\Job_2.KBF", 200, 1, 1, 42);
  whole.size = 8000;
  whole.comp_size = 300;
  ASSERT_EQ(store_.AddNode(whole), 0);
  // The incomplete row is still there; one whole row is enough. The folder was looked up before
  // this row was added, so the answer can't come from what was read then.
  EXPECT_EQ(store_.IsRecorded(u"C:\\Data\\case3.bin", 42), 0);
}

// Separates the two lookups by piece state. IsRecorded ignores the state, so retired and hidden
// sets count too, while IsRecordedInSets accepts 0 and 2.
TEST_F(CatalogStoreTest, RecordedTestsAndSetStates) {
  OpenStore();
  // One item per piece state; the sets differ in backup time.
  const int32_t states[] = {0, 1, 2, 3, 5};
  for (int32_t state : states) {
    BKCatalogEntry entry = MakeEntry(u"C:\\Data\\s" + Utf8ToUtf16(std::to_string(state)) + u".txt",
                                     u"D:\\bk\\Job_" + Utf8ToUtf16(std::to_string(state)) + u".KBF",
                                     100 + state, 1, state, 42);
    ASSERT_EQ(store_.AddNode(entry), 0);
  }
  for (int32_t state : states) {
    std::u16string path = u"C:\\Data\\s" + Utf8ToUtf16(std::to_string(state)) + u".txt";
    EXPECT_EQ(store_.IsRecorded(path, 42), 0) << "every state counts, hidden ones too: " << state;
    EXPECT_EQ(store_.IsRecordedInSets(path, 42), state == 0 || state == 2 ? 0 : 1) << state;
  }
}

// The incremental lookups read a folder's rows once and answer from memory;
// every change that can alter the answer must be seen by the next lookup.
TEST_F(CatalogStoreTest, RecordedLookupsSeeEveryLaterChange) {
  OpenStore();
  BKCatalogEntry full = MakeEntry(u"C:\\Data\\a.txt", u"D:\\bk\\Job_1.KBF", 100, 1, 1, 42);
  ASSERT_EQ(store_.AddNode(full), 0);
  EXPECT_EQ(store_.IsRecorded(u"C:\\Data\\a.txt", 42), 0);
  EXPECT_EQ(store_.IsRecordedInSets(u"C:\\Data\\a.txt", 42), 1) << "state 1 does not count";
  // Asked before b.txt exists, so a "not recorded" answer has been given for it and must not
  // survive the insert that follows.
  EXPECT_EQ(store_.IsRecorded(u"C:\\Data\\b.txt", 42), 1);

  // A row added to the folder after its rows were read.
  BKCatalogEntry later = MakeEntry(u"C:\\Data\\b.txt", u"D:\\bk\\Job_1.KBF", 100, 1, 1, 42);
  ASSERT_EQ(store_.AddNode(later), 0);
  EXPECT_EQ(store_.IsRecorded(u"C:\\Data\\b.txt", 42), 0);

  // A state change of the piece (an update, not a node row).
  ASSERT_EQ(store_.RetireBackupFiles(), 0);
  EXPECT_EQ(store_.IsRecordedInSets(u"C:\\Data\\a.txt", 42), 1);
  // Deletes the rows of both items, since they share the one retired piece. Pairs read earlier for
  // this folder would still say "recorded" and have to be dropped.
  ASSERT_EQ(store_.RemoveRetired(), 0);
  EXPECT_EQ(store_.IsRecorded(u"C:\\Data\\a.txt", 42), 1) << "its rows were removed";
  EXPECT_EQ(store_.IsRecorded(u"C:\\Data\\b.txt", 42), 1);

  // A reopened catalog starts over, whatever the last connection had read.
  BKCatalogEntry kept = MakeEntry(u"C:\\Data\\c.txt", u"D:\\bk\\Job_2.KBF", 200, 1, 2, 42);
  ASSERT_EQ(store_.AddNode(kept), 0);
  EXPECT_EQ(store_.IsRecordedInSets(u"C:\\Data\\c.txt", 42), 0);
  store_.Close();
  {
    RawCatalog raw(LinuxCatalog());
    // Changed while the store is closed, when other writers are allowed. The reopened store must
    // deny time 42 and find 43, which it can't do from pairs read by the former connection.
    raw.Exec("UPDATE node SET modify_time = 43 WHERE name = 'c.txt';");
  }
  OpenStore();
  EXPECT_EQ(store_.IsRecordedInSets(u"C:\\Data\\c.txt", 42), 1);
  EXPECT_EQ(store_.IsRecordedInSets(u"C:\\Data\\c.txt", 43), 0);
}

// A folder with more rows than the lookup keeps in memory answers the same,
// one query per item; rows a writer stored with other types are looked up
// as SQL compares them or not counted at all, never counted wrongly.
TEST_F(CatalogStoreTest, RecordedLookupsOfLargeAndOddFolders) {
  OpenStore();
  // Commits once per 1000 rows instead of once per row, which keeps filling this folder quick.
  store_.BatchInserts();
  // Ten rows beyond RecordedNames::kMaxRows, enough to take the lookup past what it holds in
  // memory.
  const int rows = static_cast<int>(RecordedNames::kMaxRows) + 10;
  for (int i = 0; i < rows; ++i) {
    BKCatalogEntry entry = MakeEntry(u"C:\\Big\\f" + Utf8ToUtf16(std::to_string(i)),
                                     u"D:\\bk\\Job_1.KBF", 100, 1, 0, i);
    ASSERT_EQ(store_.AddNode(entry), 0);
  }
  ASSERT_EQ(store_.Commit(), 0);
  // Samples both ends and the middle. File number i has time i, so for most samples time i + 1
  // exists in the folder but belongs to the next file; name and time must match within one row.
  for (int i : {0, 1, rows / 2, rows - 1}) {
    const std::u16string path = u"C:\\Big\\f" + Utf8ToUtf16(std::to_string(i));
    EXPECT_EQ(store_.IsRecorded(path, i), 0) << i;
    EXPECT_EQ(store_.IsRecorded(path, i + 1), 1) << i;
  }
  EXPECT_EQ(store_.IsRecorded(u"C:\\Big\\f" + Utf8ToUtf16(std::to_string(rows)), rows), 1);

  BKCatalogEntry odd = MakeEntry(u"C:\\Odd\\x.txt", u"D:\\bk\\Job_1.KBF", 100, 1, 0, 7);
  ASSERT_EQ(store_.AddNode(odd), 0);
  BKCatalogEntry plain = MakeEntry(u"C:\\Odd\\y.txt", u"D:\\bk\\Job_1.KBF", 100, 1, 0, 7);
  ASSERT_EQ(store_.AddNode(plain), 0);
  store_.Close();
  {
    RawCatalog raw(LinuxCatalog());
    raw.Exec("UPDATE node SET modify_time = '7' WHERE name = 'x.txt';");
  }
  OpenStore();
  // Changing x.txt must not disturb the answer for its neighbour in the same folder.
  EXPECT_EQ(store_.IsRecorded(u"C:\\Odd\\y.txt", 7), 0);
  EXPECT_EQ(store_.IsRecorded(u"C:\\Odd\\x.txt", 0), 1) << "a text time is not time 0";
}

// Pieces Job_0 to Job_5 get the states listed, so Job_1 and Job_2 are incremental and Job_4 is
// already retired. The counter is raised while the name is built, which makes the backup times 101
// to 106.
TEST_F(CatalogStoreTest, RetireRemoveAndListRetired) {
  OpenStore();
  const int32_t states[] = {0, 1, 1, 2, 3, 5};
  int i = 0;
  for (int32_t state : states) {
    std::u16string n = Utf8ToUtf16(std::to_string(i++));
    BKCatalogEntry entry = MakeEntry(u"C:\\Data\\f" + n, u"D:\\bk\\Job_" + n + u".KBF", 100 + i, 1, state, 1);
    ASSERT_EQ(store_.AddNode(entry), 0);
  }
  // Starts with an entry of its own to show that the listing appends and doesn't clear the
  // caller's list.
  std::list<std::u16string> retired = {u"kept"};
  ASSERT_EQ(store_.ListRetiredPaths(retired), 0);
  EXPECT_EQ(retired, (std::list<std::u16string>{u"kept", u"D:\\bk\\Job_4.KBF"}));

  // Removing comes before retiring: it deletes Job_4 and its portion f4, and then Job_1 and Job_2
  // move to state 3 and stay listed. In the opposite order those two would be deleted as well.
  ASSERT_EQ(store_.RemoveRetired(), 0);
  ASSERT_EQ(store_.RetireBackupFiles(), 0);
  retired.clear();
  ASSERT_EQ(store_.ListRetiredPaths(retired), 0);
  EXPECT_EQ(retired, (std::list<std::u16string>{u"D:\\bk\\Job_1.KBF", u"D:\\bk\\Job_2.KBF"}));
  store_.Close();

  RawCatalog raw(LinuxCatalog());
  EXPECT_EQ(raw.Rows("SELECT path, state FROM backup_file ORDER BY id"),
            (Rows{{"D:\\bk\\Job_0.KBF", "0"}, {"D:\\bk\\Job_1.KBF", "3"}, {"D:\\bk\\Job_2.KBF", "3"},
                  {"D:\\bk\\Job_3.KBF", "2"}, {"D:\\bk\\Job_5.KBF", "5"}}));
  EXPECT_EQ(raw.Rows("SELECT name FROM node ORDER BY id"), (Rows{{"f0"}, {"f1"}, {"f2"}, {"f3"}, {"f5"}}));
}

// Breaks the node insert while the folder, piece and host tables stay intact, to show what a
// half-finished AddNode leaves behind: a traced message, an unset entry id and the three rows
// added before the failure.
TEST_F(CatalogStoreTest, FailedInsertIsTracedAndKeepsTheSqliteCode) {
  OpenStore();
  {
    RawCatalog raw(LinuxCatalog());
    // The new node table has just an id column, so the insert fails on the missing pid column,
    // which SQLite names in its message.
    raw.Exec("DROP TABLE node; CREATE TABLE node (id INTEGER PRIMARY KEY);");
  }
  std::vector<std::pair<std::u16string, std::u16string>> traced;
  store_.SetTraceHook([&](std::u16string_view what, std::u16string_view message) {
    traced.emplace_back(what, message);
  });
  BKCatalogEntry entry = MakeEntry(u"C:\\Data\\a.txt", u"D:\\bk\\Job_1.KBF", 10, 1, 0, 5);
  EXPECT_EQ(store_.AddNode(entry), -1);
  EXPECT_EQ(store_.LastResult(), SQLITE_ERROR);
  EXPECT_EQ(entry.id, 0);
  // One trace means that the lookups which found no row, and led to the added rows, did not count
  // as failures.
  ASSERT_EQ(traced.size(), 1u);
  EXPECT_EQ(U8(traced[0].first), "Unable to add node record: ");
  EXPECT_NE(U8(traced[0].second).find("pid"), std::string::npos) << U8(traced[0].second);
  // The folder, piece and host rows were added before the failing insert.
  EXPECT_GT(store_.FindDirectory(u"C:\\Data"), 0);
  // The last result belongs to the latest operation; a successful lookup replaces the earlier
  // error with 0.
  EXPECT_EQ(store_.LastResult(), 0);
}

// The lookups of every backup must not scan: a folder is found through the
// NOCASE index, both by the store's own lookup and by a host's folder pattern
// (LIKE with a literal prefix, bound as a parameter); items are found
// through the folder index of node.
TEST_F(CatalogStoreTest, LookupsUseTheIndexes) {
  OpenStore();
  for (int i = 0; i < 50; ++i) store_.AddDirectory(u"C:\\Data\\d" + Utf8ToUtf16(std::to_string(i)));
  store_.Close();

  RawCatalog raw(LinuxCatalog());
  struct Case {
    const char* sql;
    const char* bound;
    const char* index;
  };
  const Case cases[] = {
      {"SELECT id FROM directory WHERE path = ? COLLATE NOCASE", "c:\\data\\D1", "directory_path_nocase_index"},
      {"SELECT id FROM directory WHERE path LIKE ?", "C:\\Data\\d1", "directory_path_nocase_index"},
      {"SELECT id FROM directory WHERE path LIKE ?", "c:\\data\\d%", "directory_path_nocase_index"},
      {"SELECT id FROM node WHERE pid=? AND name = ? COLLATE NOCASE AND modify_time=?", nullptr,
       "node_pid_index"},
  };
  for (const Case& c : cases) {
    sqlite3_stmt* stmt = nullptr;
    // sqlite3_prepare_v2 matters here: SQLite can use an index for LIKE with a parameter by
    // preparing the statement again once the pattern is bound, which the older prepare call
    // doesn't support.
    ASSERT_EQ(sqlite3_prepare_v2(raw.db(), (std::string("EXPLAIN QUERY PLAN ") + c.sql).c_str(), -1, &stmt,
                                 nullptr),
              SQLITE_OK);
    // The pattern has to be bound before the first step, because the literal text in front of a
    // wildcard decides whether the index can serve. The node query passes null, as its plan
    // doesn't depend on the values.
    if (c.bound != nullptr) sqlite3_bind_text(stmt, 1, c.bound, -1, SQLITE_TRANSIENT);
    std::string plan;
    while (sqlite3_step(stmt) == SQLITE_ROW) plan += reinterpret_cast<const char*>(sqlite3_column_text(stmt, 3));
    sqlite3_finalize(stmt);
    EXPECT_NE(plan.find(c.index), std::string::npos) << c.sql << " with " << (c.bound ? c.bound : "") << ": "
                                                     << plan;
  }
}

}  // namespace

// The store keeps its per-item statements prepared and remembers the rows it
// found; neither may outlive what it stands for.
TEST_F(CatalogStoreTest, RememberedRowsFollowRemovalsRenamesAndReopens) {
  OpenStore();
  BKCatalogEntry first = MakeEntry(u"C:\\Data\\a.txt", u"D:\\bk\\Job_1.KBF", 10, 1, 1, 5);
  ASSERT_EQ(store_.AddNode(first), 0);
  const int64_t piece = store_.FindBackupFile(10, u"D:\\bk\\Job_1.KBF", 1);
  ASSERT_GT(piece, 0);

  // Removed pieces are not found again, and the next portion gets a new row.
  ASSERT_EQ(store_.RetireBackupFiles(), 0);
  // Retiring changes the state, which isn't part of a piece's identity, so the same row is still
  // found.
  EXPECT_EQ(store_.FindBackupFile(10, u"D:\\bk\\Job_1.KBF", 1), piece);
  ASSERT_EQ(store_.RemoveRetired(), 0);
  EXPECT_EQ(store_.FindBackupFile(10, u"D:\\bk\\Job_1.KBF", 1), -1);
  BKCatalogEntry second = MakeEntry(u"C:\\Data\\b.txt", u"D:\\bk\\Job_1.KBF", 10, 1, 1, 5);
  ASSERT_EQ(store_.AddNode(second), 0);
  const int64_t new_piece = store_.FindBackupFile(10, u"D:\\bk\\Job_1.KBF", 1);
  // The piece table was empty after the removal, so an ordinary row id would start at 1 again. The
  // strict comparison requires that the id of a removed piece is not reused.
  EXPECT_GT(new_piece, piece);

  // A renamed piece is found under its new name only.
  ASSERT_EQ(store_.RenameBackupFile(u"D:\\bk\\Job_1.KBF", u"D:\\bk\\Moved_1.KBF"), 0);
  EXPECT_EQ(store_.FindBackupFile(10, u"D:\\bk\\Job_1.KBF", 1), -1);
  EXPECT_EQ(store_.FindBackupFile(10, u"D:\\bk\\Moved_1.KBF", 1), new_piece);

  // Another catalog knows none of the first one's rows.
  const int64_t folder = store_.FindDirectory(u"C:\\Data");
  ASSERT_GT(folder, 0);
  // Opens the second catalog without an explicit close, so the lookups below also check that Open
  // itself forgets folder, host and piece ids.
  ASSERT_EQ(store_.Open(folder_.Windows("other.CAL")), 0);
  EXPECT_EQ(store_.FindDirectory(u"C:\\Data"), -1);
  EXPECT_EQ(store_.FindHost(u"WORKSTATION"), -1);
  EXPECT_EQ(store_.FindBackupFile(10, u"D:\\bk\\Moved_1.KBF", 1), -1);
  EXPECT_EQ(store_.IsRecorded(u"C:\\Data\\b.txt", 5), 1);
  BKCatalogEntry elsewhere = MakeEntry(u"C:\\Data\\c.txt", u"D:\\bk\\Job_1.KBF", 10, 1, 0, 5);
  ASSERT_EQ(store_.AddNode(elsewhere), 0);
  EXPECT_EQ(store_.IsRecorded(u"C:\\Data\\c.txt", 5), 0);
  EXPECT_EQ(store_.LastResult(), 0);
  ASSERT_EQ(store_.Close(), 0);

  RawCatalog raw(folder_.Linux("other.CAL"));
  // The inner joins drop a row whose ids have no partner. Had the store reused the piece id of the
  // first catalog, which is at least 2, nothing would be returned here.
  EXPECT_EQ(raw.Rows("SELECT n.name, d.path, b.path, h.name FROM node n JOIN directory d ON d.id = n.pid "
                     "JOIN backup_file b ON b.id = n.destination_id JOIN host h ON h.id = n.host_id"),
            (Rows{{"c.txt", "C:\\Data", "D:\\bk\\Job_1.KBF", "WORKSTATION"}}));
}

// A lookup or insert leaves no lock behind: another connection can write
// the file right after it, without waiting.
TEST_F(CatalogStoreTest, ReusedStatementsReleaseTheFileAfterEachUse) {
  OpenStore();
  BKCatalogEntry entry = MakeEntry(u"C:\\Data\\a.txt", u"D:\\bk\\Job_1.KBF", 10, 1, 0, 5);
  ASSERT_EQ(store_.AddNode(entry), 0);
  RawCatalog other(LinuxCatalog());
  // With no waiting time, a lock still held by the store makes the other connection's insert fail
  // at once instead of hiding behind a retry.
  sqlite3_busy_timeout(other.db(), 0);
  // The first round prepares the statements it needs, and the second uses them again after their
  // reset, so both the first and the repeated use are followed by a foreign write.
  for (int round = 0; round < 2; ++round) {
    // A new folder name per round forces a real query; a name found before could be answered from
    // the remembered ids.
    EXPECT_EQ(store_.FindDirectory(u"C:\\Data\\Elsewhere" + Utf8ToUtf16(std::to_string(round))), -1);
    EXPECT_GT(store_.FindHost(u"WORKSTATION"), 0);
    EXPECT_EQ(store_.IsRecorded(u"C:\\Data\\a.txt", 5), 0);
    EXPECT_EQ(store_.IsRecordedInSets(u"C:\\Data\\a.txt", 5), 0);
    EXPECT_GT(store_.AddDirectory(u"C:\\New" + Utf8ToUtf16(std::to_string(round))), 0);
    other.Exec("INSERT INTO host (name) VALUES ('writer " + std::to_string(round) + "')");
  }
}

namespace {

// A second connection counts the rows another reader of the file sees.
int64_t CommittedNodeRows(const std::string& linux_path) {
  RawCatalog raw(linux_path);
  return std::stoll(raw.Value("SELECT COUNT(*) FROM node"));
}

// Entries share folder, piece and host and differ in name and time: entry 4 is f4 with time 1004.
// A run of them adds one row each to those three tables and one node row per entry.
BKCatalogEntry NumberedEntry(int i) {
  return MakeEntry(u"C:\\data\\f" + Utf8ToUtf16(std::to_string(i)), u"D:\\set_1.KBF", 77, 1, 0,
                   1000 + i);
}

}  // namespace

// Counts rows from outside at each stage. With a batch of 1000, adding 1005 leaves 1000 in the
// file until Commit brings 1005; Close brings 1006; and an unbatched insert after reopening brings
// 1007.
TEST_F(CatalogStoreTest, BatchedInsertsReachTheFileAtEveryFullBatchAndAtCommit) {
  OpenStore();
  store_.BatchInserts();
  const int batch = CatalogStore::kRowsPerTransaction;
  for (int i = 0; i < batch + 5; ++i) {
    BKCatalogEntry entry = NumberedEntry(i);
    ASSERT_EQ(store_.AddNode(entry), 0) << i;
    // The catalog is new and its ids start at 1, so entry i gets i + 1, across the commit between
    // two transactions as well.
    EXPECT_EQ(entry.id, i + 1);
  }
  // The connection itself sees every row at once.
  EXPECT_EQ(store_.IsRecorded(u"C:\\data\\f1004", 2004), 0);
  EXPECT_TRUE(store_.InTransaction());
  // The first full batch (its folder, piece and host rows included) is in
  // the file, the rest is not yet.
  EXPECT_EQ(CommittedNodeRows(LinuxCatalog()), batch);
  ASSERT_EQ(store_.Commit(), 0);
  EXPECT_FALSE(store_.InTransaction());
  EXPECT_EQ(CommittedNodeRows(LinuxCatalog()), batch + 5);

  // Close commits what is open.
  BKCatalogEntry last = NumberedEntry(batch + 5);
  // Commit ends the transaction but not the batching, so this row opens another transaction, which
  // Close then has to commit.
  ASSERT_EQ(store_.AddNode(last), 0);
  ASSERT_EQ(store_.Close(), 0);
  EXPECT_EQ(CommittedNodeRows(LinuxCatalog()), batch + 6);

  // Without batching every row is in the file at once, as before.
  OpenStore();
  BKCatalogEntry single = NumberedEntry(batch + 6);
  ASSERT_EQ(store_.AddNode(single), 0);
  // Batching lasts until Close, so the reopened store commits this insert by itself, without a
  // call to Commit.
  EXPECT_FALSE(store_.InTransaction());
  EXPECT_EQ(CommittedNodeRows(LinuxCatalog()), batch + 7);
}

// Ends a process with 300 rows still uncommitted. The full batch of 1000 must survive, the rest
// must be gone, and the file must remain a sound database.
TEST_F(CatalogStoreTest, AProcessKilledMidBatchLeavesTheCommittedRowsReadable) {
  const int batch = CatalogStore::kRowsPerTransaction;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child builds its own store, because an SQLite connection must not be carried across a
    // fork; the fixture's store has not been opened in this test.
    CatalogStore store;
    // _exit skips destructors and gtest's own shutdown, which belong to the parent. The codes 2, 3
    // and 4 tell a failed open, a failed insert and a kill that had no effect apart.
    if (store.Open(CatalogPath()) != 0) _exit(2);
    store.BatchInserts();
    for (int i = 0; i < batch + 300; ++i) {
      BKCatalogEntry entry = NumberedEntry(i);
      if (store.AddNode(entry) != 0) _exit(3);
    }
    // SIGKILL can't be caught, so neither Close nor a destructor runs, and the open transaction is
    // left as it stands.
    kill(getpid(), SIGKILL);
    _exit(4);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // Checked before the rows are read: a child that exited by itself would show a setup failure,
  // not the behaviour under test.
  ASSERT_TRUE(WIFSIGNALED(status)) << "child ended with " << WEXITSTATUS(status);
  RawCatalog raw(LinuxCatalog());
  EXPECT_EQ(raw.Value("PRAGMA integrity_check"), "ok");
  // Exactly the first batch: 1000 of the 1300 rows added, with no part of the unfinished
  // transaction.
  EXPECT_EQ(raw.Value("SELECT COUNT(*) FROM node"), std::to_string(batch));
}
