// A job's catalog over several backups: working and kept copies in a
// temporary host folder, pieces as real files on a destination folder.
#include "targets/catalog_lifecycle.h"

#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "catalog/catalog_test_util.h"
#include "catalog/file_node.h"
#include "container/cipher_state.h"
#include "engine/engine_test_support.h"
#include "engine/job_engine.h"
#include "engine/job_views.h"
#include "gtest/gtest.h"
#include "platform/paths.h"
#include "platform/times.h"
#include "platform/win_error.h"

namespace {

namespace fs = std::filesystem;

// Each test gets its own temporary host folder and plays the backups as a series of engines, one
// per run, that share nothing in memory and meet only through the files and the log in that
// folder. host_ records what the engines report and supplies the answers a test has queued.
class CatalogLifecycleTest : public ::testing::Test {
 protected:
  // std::ofstream creates no folders, so the destination has to exist before StartPiece writes a
  // piece into it.
  void SetUp() override { fs::create_directory(Destination()); }

  std::string Destination() const { return host_folder_.path() + "/dest"; }
  std::string KeptCatalog() const { return host_folder_.path() + "/catalog/Daily.CAL"; }
  std::string WorkingCatalog() const { return host_folder_.path() + "/temp/Daily.CAL"; }
  std::string PieceFile(int run) const {
    return Destination() + "/Daily_" + std::to_string(run) + ".KBF";
  }

  // A new engine for one job, as every export call makes, with its working
  // folders made.
  std::unique_ptr<CJobEngine> NewJob(int32_t run, std::u16string password = u"", int32_t kind = 1) {
    auto engine = std::make_unique<CJobEngine>();
    EXPECT_EQ(engine->OpenJobLog(), 0);
    // The callback and its user data are set before anything opens the catalog, because
    // OpenJobCatalog can ask the host a question and its answer decides the result.
    engine->m_pCallback = RecordingHost::Callback;
    engine->m_pUserData = &host_;
    engine->m_Job.m_strBaseName = u"Daily";
    engine->m_Job.m_nRunNumber = run;
    engine->m_Job.m_nTargetKind = kind;
    engine->m_Job.m_strPassword = std::move(password);
    engine->m_Job.m_strPasswordHint = u"the usual";
    // The trailing backslash is required: the catalog path on the destination is made by joining
    // this folder and the file name with nothing in between.
    engine->m_Job.m_strDestinationFolder = LinuxPathToWindows(Destination()) + u"\\";
    // The run number fills the seconds field, so runs get distinct start times: run 2 starts at
    // 10:30:02.
    engine->m_Job.m_JobStartTime = SYSTEMTIME{2026, 12, 5, 18, 10, 30, static_cast<WORD>(run), 0};
    engine->m_Catalog.m_strComputerName = u"WORKSTATION";
    // 2 to the power 40 bytes is far more than these tests charge for catalog growth, so space
    // never decides an outcome.
    engine->m_Target.m_dwlSpaceLeft = 1ull << 40;
    // An ASSERT macro cannot be used here, because it returns without a value and this function
    // returns the engine. A failure is recorded and the engine is still handed out.
    EXPECT_EQ(MakeWorkingFolders(CatalogJobOf(*engine)), 0);
    return engine;
  }

  // The piece of this run, written as a file on the destination.
  void StartPiece(CJobEngine& engine, int run) {
    // The stream is a temporary that closes at the end of the statement, so the piece is on disk
    // before the engine is given its path. The file is made under the Linux path, while the engine
    // holds the Windows form of the same path.
    std::ofstream(PieceFile(run)) << "piece";
    engine.m_Target.m_strContainerPath = LinuxPathToWindows(PieceFile(run));
  }

  static BKFileNode File(const std::u16string& path, int64_t modified) {
    BKFileNode node;
    node.SetPath(path);
    // The name is what follows the last backslash: in C:\data\a.txt that backslash is at index 7,
    // so the name starts at 8 and is a.txt. Without a backslash, npos + 1 wraps to 0 and the whole
    // path becomes the name.
    node.SetName(path.substr(path.rfind(u'\\') + 1));
    node.SetType(kEntryTypeFile);
    node.SetLastWriteTime(Int64ToFileTime(modified));
    node.SetStoredLength(10);
    node.SetLastPortion(1);
    return node;
  }

  // One whole successful backup of `files` (all with time 1000).
  void Backup(int32_t run, const std::vector<std::u16string>& files,
              std::u16string password = u"") {
    // The ASSERT macros below leave only this helper when they fail; the calling test carries on,
    // so the first reported failure is the one to read.
    auto engine = NewJob(run, password);
    ASSERT_EQ(OpenJobCatalog(CatalogJobOf(*engine)), 0);
    // The number is read back from the engine and not taken from `run`, because OpenJobCatalog can
    // reset it to 1, and the piece must carry the number the run really has.
    StartPiece(*engine, engine->m_Job.m_nRunNumber);
    for (const std::u16string& path : files) {
      BKFileNode node = File(path, 1000);
      ASSERT_EQ(AddToCatalog(CatalogJobOf(*engine), node), 0);
    }
    if (!password.empty()) {
      ASSERT_EQ(RecordPassword(CatalogJobOf(*engine)), 0);
    }
    ASSERT_EQ(CopyCatalogToDestination(CatalogJobOf(*engine)), 0);
  }

  // The log lies in the host folder and is read whole each time, so rows written by earlier
  // engines of the same test count too.
  std::vector<LogRow> Log() const { return ReadLogRows(host_folder_.LogPath()); }

  TempHostFolder host_folder_;
  RecordingHost host_;
};

TEST_F(CatalogLifecycleTest, WorkingFoldersLieInTheHostFolder) {
  auto engine = NewJob(1);
  EXPECT_TRUE(fs::is_directory(host_folder_.path() + "/temp"));
  EXPECT_TRUE(fs::is_directory(host_folder_.path() + "/catalog"));
  EXPECT_EQ(U8(engine->m_Catalog.m_strTempFolder),
            U8(LinuxPathToWindows(host_folder_.path()) + u"\\temp\\"));
  EXPECT_EQ(U8(WorkingCatalogPath(CatalogJobOf(*engine))),
            U8(LinuxPathToWindows(WorkingCatalog())));
  EXPECT_EQ(U8(KeptCatalogPath(CatalogJobOf(*engine))), U8(LinuxPathToWindows(KeptCatalog())));
}

// Follows the chain through three openings: run 1 stores a full set, run 2 continues from the kept
// catalog, and a job that again says run 1 starts empty although the kept catalog is still there.
TEST_F(CatalogLifecycleTest, FirstBackupIsFullAndTheNextIncremental) {
  Backup(1, {u"C:\\data\\a.txt"});
  EXPECT_TRUE(fs::exists(Destination() + "/Daily.CAL"));
  EXPECT_TRUE(fs::exists(KeptCatalog()));
  EXPECT_FALSE(fs::exists(WorkingCatalog()));

  auto engine = NewJob(2);
  ASSERT_EQ(OpenJobCatalog(CatalogJobOf(*engine)), 0);
  EXPECT_EQ(engine->m_Job.m_nRunNumber, 2);
  EXPECT_EQ(engine->m_Catalog.m_nBackupMode, 1);
  EXPECT_EQ(engine->m_Catalog.m_nSetState, 1);
  CatalogStore& store = engine->m_Catalog.m_Store;
  // IsRecorded answers 0 when the path is recorded with this time and 1 when it is not, the
  // reverse of a truth value.
  EXPECT_EQ(store.IsRecorded(u"C:\\data\\a.txt", 1000), 0) << "the kept catalog was copied in";
  StartPiece(*engine, 2);
  BKFileNode node = File(u"C:\\data\\b.txt", 1000);
  ASSERT_EQ(AddToCatalog(CatalogJobOf(*engine), node), 0);
  std::list<BKBackupFileEntry> pieces;
  ASSERT_EQ(store.ListBackupFiles(pieces), 0);
  ASSERT_EQ(pieces.size(), 2u);
  // The piece of the full run has state 0 and the piece added by the incremental run has state 1;
  // the list gives them in the order they were added.
  EXPECT_EQ(pieces.front().state, 0);
  EXPECT_EQ(pieces.back().state, 1);
  EXPECT_TRUE(host_.reports.empty());

  // A job file whose count says "first backup" starts from an empty catalog.
  auto again = NewJob(1);
  ASSERT_EQ(OpenJobCatalog(CatalogJobOf(*again)), 0);
  EXPECT_EQ(again->m_Catalog.m_nBackupMode, 0);
  EXPECT_TRUE(fs::exists(KeptCatalog())) << "the kept catalog stays until a new chain is stored";
  EXPECT_EQ(again->m_Catalog.m_Store.IsRecorded(u"C:\\data\\a.txt", 1000), 1);
}

// A run number above 1 counts for nothing without a catalog to continue: run 7 falls back to run 1
// with mode and set state 0.
TEST_F(CatalogLifecycleTest, EmptyCatalogMakesRunOne) {
  auto engine = NewJob(7);
  ASSERT_EQ(OpenJobCatalog(CatalogJobOf(*engine)), 0);
  EXPECT_EQ(engine->m_Job.m_nRunNumber, 1);
  EXPECT_EQ(engine->m_Catalog.m_nBackupMode, 0);
  EXPECT_EQ(engine->m_Catalog.m_nSetState, 0);
}

TEST_F(CatalogLifecycleTest, PasswordDecidesWhetherTheHistoryContinues) {
  Backup(1, {u"C:\\data\\a.txt"}, u"first secret");
  {
    // The inner scope ends this engine before the next one opens the same working catalog path.
    auto same = NewJob(2, u"first secret");
    ASSERT_EQ(OpenJobCatalog(CatalogJobOf(*same)), 0);
    EXPECT_EQ(same->m_Catalog.m_nBackupMode, 1);
  }
  // The run number is again 2, so the password is the only difference from the engine above, and
  // the reset to run 1 below can come only from it.
  auto changed = NewJob(2, u"second secret");
  ASSERT_EQ(OpenJobCatalog(CatalogJobOf(*changed)), 0);
  EXPECT_EQ(changed->m_Job.m_nRunNumber, 1);
  EXPECT_EQ(changed->m_Catalog.m_nBackupMode, 0);
  EXPECT_EQ(changed->m_Catalog.m_nSetState, 0);
  EXPECT_FALSE(fs::exists(PieceFile(1))) << "the pieces of the old password are set aside";
  EXPECT_TRUE(fs::exists(PieceFile(1) + ".previous")) << "until the new chain is stored";
  std::list<BKBackupFileEntry> pieces;
  ASSERT_EQ(changed->m_Catalog.m_Store.ListBackupFiles(pieces), 0);
  EXPECT_TRUE(pieces.empty());
}

// The stored digest is compared over its 24 characters: text after them is ignored, and 23
// characters are too few to match. An empty digest matches an empty password and fails against a
// set one, and letter case in the password matters.
TEST_F(CatalogLifecycleTest, DigestComparison) {
  std::u16string digest;
  ASSERT_EQ(PasswordDigest(u"pw", &digest), 0);
  ASSERT_EQ(digest.size(), 24u);
  EXPECT_TRUE(StoredDigestMatches(u"", u""));
  EXPECT_TRUE(StoredDigestMatches(digest, u"pw"));
  EXPECT_TRUE(StoredDigestMatches(digest + u"trailing", u"pw"));
  EXPECT_FALSE(StoredDigestMatches(digest.substr(0, 23), u"pw"));
  EXPECT_FALSE(StoredDigestMatches(u"", u"pw"));
  EXPECT_FALSE(StoredDigestMatches(digest, u""));
  EXPECT_FALSE(StoredDigestMatches(digest, u"PW"));
}

TEST_F(CatalogLifecycleTest, MissingPieceAsksTheHost) {
  Backup(1, {u"C:\\data\\a.txt"});
  Backup(2, {u"C:\\data\\b.txt"});
  // The catalog of run 2 still lists this piece, so run 3 finds a gap in the chain that it would
  // build on.
  fs::remove(PieceFile(1));

  // Answer 1 declines a restart: the opening fails with 97, the run number stays 3 and the
  // remaining piece is left alone. Answer 0, used further down, accepts a new chain.
  host_.answers = {1};
  {
    auto declined = NewJob(3);
    EXPECT_EQ(OpenJobCatalog(CatalogJobOf(*declined)), 97);
    EXPECT_EQ(declined->m_Job.m_nRunNumber, 3);
    EXPECT_TRUE(fs::exists(PieceFile(2)));
  }
  ASSERT_EQ(host_.reports.size(), 1u);
  EXPECT_EQ(host_.reports[0].kind, 11);
  EXPECT_EQ(host_.reports[0].code, 5);
  EXPECT_EQ(host_.reports[0].percentage, 0u);
  EXPECT_FALSE(host_.reports[0].has_text1);

  host_.answers = {0};
  // Reports pile up in the recorder, so they are cleared to make the count below cover the second
  // question alone.
  host_.reports.clear();
  auto restarted = NewJob(3);
  ASSERT_EQ(OpenJobCatalog(CatalogJobOf(*restarted)), 0);
  EXPECT_EQ(host_.reports.size(), 1u);
  EXPECT_EQ(restarted->m_Job.m_nRunNumber, 1);
  EXPECT_EQ(restarted->m_Catalog.m_nBackupMode, 0);
  EXPECT_FALSE(fs::exists(PieceFile(2))) << "the remaining listed pieces are deleted";
  EXPECT_EQ(restarted->m_Catalog.m_Store.IsRecorded(u"C:\\data\\b.txt", 1000), 1);
}

TEST_F(CatalogLifecycleTest, PiecesOffTheLocalFileSystemAreNotLookedForNorDeleted) {
  // An agent's piece whose recorded path happens to name a local file.
  std::ofstream(Destination() + "/Remote_1.KBF") << "not a piece of this job";
  {
    // The kept catalog is built by hand, and the scope ends the store before an engine works with
    // the file.
    CatalogStore kept;
    fs::create_directories(host_folder_.path() + "/catalog");
    ASSERT_EQ(kept.Open(LinuxPathToWindows(KeptCatalog())), 0);
    ASSERT_GT(kept.AddBackupFile(5, LinuxPathToWindows(Destination() + "/Remote_1.KBF"), 1, 0, 5, 0,
                                 u"agent"),
              0);
    // Nothing exists locally at this path. If the pieces of kind 5 were looked for on the local
    // file system, the engine would report a missing piece, and the check for empty reports would
    // fail.
    ASSERT_GT(kept.AddBackupFile(5, u"E:\\Daily_1.KBF", 2, 0, 3, 0, u""), 0);
  }
  {
    auto engine = NewJob(2, u"", 5);
    ASSERT_EQ(OpenJobCatalog(CatalogJobOf(*engine)), 0);
    EXPECT_TRUE(host_.reports.empty());
    EXPECT_EQ(engine->m_Catalog.m_nBackupMode, 1);
  }
  auto changed = NewJob(2, u"new password", 5);
  ASSERT_EQ(OpenJobCatalog(CatalogJobOf(*changed)), 0);
  EXPECT_EQ(changed->m_Catalog.m_nBackupMode, 0);
  EXPECT_TRUE(fs::exists(Destination() + "/Remote_1.KBF"));
}

TEST_F(CatalogLifecycleTest, CatalogThatCannotBeOpenedOrListed) {
  fs::create_directories(host_folder_.path() + "/catalog");
  // These 2048 bytes are no SQLite header, so the failure comes from opening the catalog: 8201,
  // with SQLITE_NOTADB in the log.
  std::ofstream(KeptCatalog()) << std::string(2048, 'z');
  {
    auto engine = NewJob(2);
    EXPECT_EQ(OpenJobCatalog(CatalogJobOf(*engine)), 8201);
  }
  auto rows = Log();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(U8(rows[0].msg), "Open catalog error.");
  EXPECT_EQ(rows[0].error_code, SQLITE_NOTADB);
  EXPECT_EQ(rows[0].level, 3);
  EXPECT_EQ(U8(rows[1].msg), U8(LinuxPathToWindows(WorkingCatalog())));

  fs::remove(KeptCatalog());
  {
    RawCatalog raw(KeptCatalog());
    // This is a valid database whose backup_file table has just an id column. Opening now succeeds
    // and the listing query fails, which gives the other result, 8202.
    raw.Exec("CREATE TABLE backup_file (id INTEGER PRIMARY KEY)");
  }
  auto engine = NewJob(2);
  EXPECT_EQ(OpenJobCatalog(CatalogJobOf(*engine)), 8202);
  rows = Log();
  // The two rows of the first failure are still in the log, so the new ones start at index 2.
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(U8(rows[2].msg), "Get backup set from database failed.");
  EXPECT_EQ(rows[2].error_code, SQLITE_ERROR);
}

TEST_F(CatalogLifecycleTest, AddToCatalogRecordsPortions) {
  auto engine = NewJob(1);
  ASSERT_EQ(OpenJobCatalog(CatalogJobOf(*engine)), 0);
  StartPiece(*engine, 1);
  // The entry's seq is taken from this piece number, which is why the file's row is expected to
  // carry 2 although the run number is 1.
  engine->m_Container.set.piece_number = 2;
  CatalogJobState& state = engine->m_Catalog;

  BKFileNode host;
  host.SetName(u"WORKSTATION");
  host.SetType(kEntryTypeHost);
  ASSERT_EQ(AddToCatalog(CatalogJobOf(*engine), host), 0);
  BKFileNode root;
  root.SetName(u"C:");
  root.SetPath(u"C:");
  root.SetType(kEntryTypeFolder);
  ASSERT_EQ(AddToCatalog(CatalogJobOf(*engine), root), 0);
  EXPECT_EQ(state.m_bCatalogTouched, 0) << "host entries and drive roots record no portion";
  EXPECT_GT(state.m_Store.FindDirectory(u"C:"), 0);

  BKFileNode folder;
  folder.SetName(u"C:\\data\\Sub");
  folder.SetPath(u"C:\\data\\Sub");
  folder.SetType(kEntryTypeFolder);
  ASSERT_EQ(AddToCatalog(CatalogJobOf(*engine), folder), 0);
  EXPECT_EQ(state.m_bCatalogTouched, 1);
  EXPECT_GT(state.m_Store.FindDirectory(u"C:\\data\\Sub"), 0) << "a folder has its own row";

  state.m_nSourceType = 1;
  // The reading is taken after the folder was added, since that row has already been charged
  // against the space.
  const uint64_t space_before = engine->m_Target.m_dwlSpaceLeft;
  EXPECT_GT(engine->m_Target.m_dwlCatalogSize, 0u) << "the folder's row was charged";
  // A known starting size makes the charge predictable. If the catalog file then measured 20480
  // bytes, 19480 would have been taken from the space left.
  engine->m_Target.m_dwlCatalogSize = 1000;
  BKFileNode file = File(u"C:\\data\\Sub\\mail.pst", 4242);
  file.SetSize(77);
  file.SetOffset(4096);
  ASSERT_EQ(AddToCatalog(CatalogJobOf(*engine), file), 0);

  std::list<BKCatalogEntry> entries;
  ASSERT_EQ(state.m_Store.ListEntries(entries), 0);
  // Four nodes have been added but just the folder and the file left entries; the host and the
  // drive root did not.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(U8(entries.front().name), "Sub");
  const BKCatalogEntry& e = entries.back();
  EXPECT_EQ(U8(e.path), "C:\\data\\Sub\\mail.pst");
  EXPECT_EQ(U8(e.belong), U8(engine->m_Target.m_strContainerPath));
  EXPECT_EQ(e.seq, 2);
  EXPECT_EQ(e.state, 0);
  EXPECT_EQ(e.backup_type, 1);
  EXPECT_EQ(U8(e.host_name), "WORKSTATION");
  EXPECT_EQ(e.source_type, 1);
  EXPECT_EQ(e.modify_time, 4242);
  EXPECT_EQ(e.size, 77);
  EXPECT_EQ(e.offset, 4096);
  EXPECT_EQ(e.comp_size, 10);
  EXPECT_EQ(e.last_fragment, 1);
  FILETIME start{};
  ASSERT_TRUE(SystemTimeToFileTime(&engine->m_Job.m_JobStartTime, &start));
  EXPECT_EQ(e.backup_time, FileTimeToInt64(start));

  // The catalog's growth is kept free in the piece.
  ASSERT_EQ(state.m_Store.Commit(), 0);
  const uint64_t size = fs::file_size(WorkingCatalog());
  EXPECT_EQ(engine->m_Target.m_dwlCatalogSize, size);
  EXPECT_EQ(engine->m_Target.m_dwlSpaceLeft, space_before - (size - 1000));
}

TEST_F(CatalogLifecycleTest, FailedAddIsLoggedAndStillTouches) {
  auto engine = NewJob(1);
  ASSERT_EQ(OpenJobCatalog(CatalogJobOf(*engine)), 0);
  StartPiece(*engine, 1);
  {
    RawCatalog raw(WorkingCatalog());
    // The table is swapped behind the engine's open store for one without the needed columns, so
    // the next insert fails with SQLITE_ERROR while the catalog itself stays readable.
    raw.Exec("DROP TABLE node; CREATE TABLE node (id INTEGER PRIMARY KEY)");
  }
  BKFileNode file = File(u"C:\\data\\a.txt", 1);
  EXPECT_EQ(AddToCatalog(CatalogJobOf(*engine), file), SQLITE_ERROR);
  // The flag is set even though no row was stored, so it tells that an add was tried and not that
  // it succeeded.
  EXPECT_EQ(engine->m_Catalog.m_bCatalogTouched, 1);
  auto rows = Log();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(U8(rows[0].msg), "Add catalog error.");
  EXPECT_EQ(rows[0].error_code, SQLITE_ERROR);
  EXPECT_EQ(rows[0].is_sys, 1);
}

TEST_F(CatalogLifecycleTest, PasswordDigestGoesOntoTheLastPieceOnly) {
  auto engine = NewJob(1, u"s3cret");
  ASSERT_EQ(OpenJobCatalog(CatalogJobOf(*engine)), 0);
  StartPiece(*engine, 1);
  const std::u16string first_piece = engine->m_Target.m_strContainerPath;
  BKFileNode a = File(u"C:\\data\\a.txt", 1);
  ASSERT_EQ(AddToCatalog(CatalogJobOf(*engine), a), 0);
  // Dropping the four characters of .KBF and adding _2.KBF turns Daily_1.KBF into Daily_1_2.KBF,
  // which makes a second piece of the same run.
  engine->m_Target.m_strContainerPath = first_piece.substr(0, first_piece.size() - 4) + u"_2.KBF";
  engine->m_Container.set.piece_number = 2;
  BKFileNode b = File(u"C:\\data\\b.txt", 1);
  ASSERT_EQ(AddToCatalog(CatalogJobOf(*engine), b), 0);
  ASSERT_EQ(RecordPassword(CatalogJobOf(*engine)), 0);

  std::u16string digest;
  ASSERT_EQ(PasswordDigest(u"s3cret", &digest), 0);
  std::list<BKBackupFileEntry> pieces;
  ASSERT_EQ(engine->m_Catalog.m_Store.ListBackupFiles(pieces), 0);
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_TRUE(pieces.front().password.empty());
  EXPECT_TRUE(pieces.front().password_hint.empty());
  EXPECT_EQ(U8(pieces.back().password), U8(digest));
  EXPECT_EQ(U8(pieces.back().password_hint), "the usual");
}

TEST_F(CatalogLifecycleTest, FailedCopyToAFolderIsLoggedAndLeavesTheKeptCatalog) {
  {
    auto engine = NewJob(1);
    ASSERT_EQ(OpenJobCatalog(CatalogJobOf(*engine)), 0);
    // The folder is changed after the catalog was opened, so the opening works and the copy is the
    // first step to meet the missing folder.
    engine->m_Job.m_strDestinationFolder = LinuxPathToWindows(Destination() + "/gone") + u"\\";
    EXPECT_EQ(CopyCatalogToDestination(CatalogJobOf(*engine)),
              static_cast<int32_t>(ERROR_PATH_NOT_FOUND));
    // The store is closed even when the copy fails, so nothing more can be added to this catalog
    // after the call.
    EXPECT_FALSE(engine->m_Catalog.m_Store.IsOpen());
    EXPECT_EQ(engine->SystemError(), 1);
  }
  EXPECT_FALSE(fs::exists(KeptCatalog())) << "a failed job leaves the kept catalog as it was";
  auto rows = Log();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(U8(rows[0].msg), "Copy file error.");
  EXPECT_EQ(rows[0].error_code, static_cast<int32_t>(ERROR_PATH_NOT_FOUND));
  EXPECT_EQ(rows[0].is_sys, 1);
  EXPECT_EQ(rows[0].type, 0);
  EXPECT_EQ(rows[0].level, 3);
}

// Without a disc session or an agent session the copy cannot be made: the
// step fails with the component's answer and the kept catalog stays as it was.
TEST_F(CatalogLifecycleTest, CopyWithoutAComponentSessionFails) {
  struct Case {
    int32_t kind;
    const char* message;
  };
  const Case cases[] = {{3, "Create file to cd/dvd error."}, {5, "Create file to agent error."}};
  // All cases write to one log. Carrying the count forward proves that each failed copy adds
  // exactly one row.
  size_t logged = 0;
  for (const Case& c : cases) {
    auto engine = NewJob(1, u"", c.kind);
    ASSERT_EQ(OpenJobCatalog(CatalogJobOf(*engine)), 0);
    EXPECT_NE(CopyCatalogToDestination(CatalogJobOf(*engine)), 0) << c.kind;
    EXPECT_FALSE(fs::exists(KeptCatalog())) << c.kind;
    auto rows = Log();
    ASSERT_EQ(rows.size(), logged + 1) << c.kind;
    EXPECT_EQ(U8(rows.back().msg), c.message);
    EXPECT_NE(rows.back().error_code, 0);
    logged = rows.size();
  }
}

TEST_F(CatalogLifecycleTest, PruningRemovesRetiredPiecesAndRetiresIncrementalOnes) {
  auto engine = NewJob(1);
  ASSERT_EQ(OpenJobCatalog(CatalogJobOf(*engine)), 0);
  CatalogStore& store = engine->m_Catalog.m_Store;
  // One piece for each case of the prune: state 0 is kept unchanged, state 1 stays on disk but
  // moves to state 3, and state 3 loses its file and its catalog rows.
  const int32_t states[] = {0, 1, 3};
  for (int run = 1; run <= 3; ++run) {
    std::ofstream(PieceFile(run)) << "piece";
    BKCatalogEntry entry =
        MakeEntry(u"C:\\data\\f" + Utf8ToUtf16(std::to_string(run)),
                  LinuxPathToWindows(PieceFile(run)), run, 1, states[run - 1], 1);
    ASSERT_EQ(store.AddNode(entry), 0);
  }
  EXPECT_EQ(PruneRetiredSets(CatalogJobOf(*engine)), 0);
  EXPECT_TRUE(fs::exists(PieceFile(1)));
  EXPECT_TRUE(fs::exists(PieceFile(2)));
  EXPECT_FALSE(fs::exists(PieceFile(3)));
  std::list<BKBackupFileEntry> pieces;
  ASSERT_EQ(store.ListBackupFiles(pieces), 0);
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces.front().state, 0);
  EXPECT_EQ(pieces.back().state, 3);
  EXPECT_EQ(store.IsRecorded(u"C:\\data\\f3", 1), 1);
}

}  // namespace
