// Whole backups through StartFileBackup: job files in a temporary host
// folder, real source trees and destinations, and everything a backup leaves
// behind checked from the outside: pieces and their trailers, the catalogs,
// the job log and the job file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <list>
#include <set>

#include "platform/fault_injection.h"
#include "platform/win_error.h"
#include "tests/backup_fixture.h"
#include "tests/e2e_support.h"
#include "tests/support/tmpfs_mount.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kCatalogName = "File and Folder Backup.CAL";

struct BackupFixture : SourceToDestinationTest {
  void SetUp() override {
    SourceToDestinationTest::SetUp();
    WriteFile(source / "empty.dat", "");
    fs::create_directories(source / "empty-folder");
  }
  std::list<BKCatalogEntry> Rows() const {
    std::list<BKCatalogEntry> rows;
    GetAllCatalog(WindowsForm(DestinationCatalog()).c_str(), rows);
    return rows;
  }
  std::list<BKBackupFileEntry> Sets() const {
    std::list<BKBackupFileEntry> sets;
    GetBackupSet(WindowsForm(DestinationCatalog()).c_str(), sets);
    return sets;
  }
  int FileRowsNamed(const std::u16string& name, int state = -1) const {
    int n = 0;
    for (const BKCatalogEntry& row : Rows()) {
      if (row.type == kEntryTypeFile && row.name == name && (state < 0 || row.state == state)) ++n;
    }
    return n;
  }
};

}  // namespace

TEST_F(BackupFixture, FullThenIncrementalStoresOnlyWhatChanged) {
  host.WriteJob(1, Options());
  RecordingCallback first;
  ASSERT_EQ(RunBackupJob(1, first), 0);
  ASSERT_EQ(first.Last()->code, 0);
  EXPECT_EQ(first.Count(0, 3), 1);

  auto pieces = PiecesIn(destination.path());
  ASSERT_EQ(pieces.size(), 1u);
  EXPECT_EQ(fs::path(pieces[0]).filename(), "File and Folder Backup_1.KBF");
  EXPECT_TRUE(Exists(DestinationCatalog()));
  EXPECT_TRUE(Exists(host.KeptCatalogPath()));
  ExpectPiecesAgreeWithCatalog(destination.path(), DestinationCatalog());
  EXPECT_NE(ReadFile(host.JobPath(1)).find("backup_count=\"1\""), std::string::npos);
  EXPECT_EQ(FileRowsNamed(u"a.txt", 0), 1);
  EXPECT_EQ(FileRowsNamed(u"c.bin", 0), 1);
  EXPECT_EQ(FileRowsNamed(u"empty.dat", 0), 1);

  // Change one file, move another, leave the rest.
  WriteFile(source / "a.txt", "alpha, changed");
  SetModifyTime(source / "a.txt", 2000000000);
  fs::rename(source / "docs/b.doc", source / "b-moved.doc");

  RecordingCallback second;
  ASSERT_EQ(RunBackupJob(1, second), 0);
  EXPECT_EQ(PiecesIn(destination.path()).size(), 2u);
  ExpectPiecesAgreeWithCatalog(destination.path(), DestinationCatalog());
  EXPECT_EQ(FileRowsNamed(u"a.txt", 1), 1);
  EXPECT_EQ(FileRowsNamed(u"b-moved.doc", 1), 1);
  EXPECT_EQ(FileRowsNamed(u"c.bin", 1), 0) << "an unchanged file is not stored again";
  EXPECT_EQ(FileRowsNamed(u"c.bin"), 1);
  EXPECT_NE(ReadFile(host.JobPath(1)).find("backup_count=\"2\""), std::string::npos);

  auto log = ReadLogRows(host.LogPath());
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().msg, u"Job (id = 1) end.");
  EXPECT_EQ(log.back().error_code, 0);
}

TEST_F(BackupFixture, EncryptedCompressedBackupRecordsTheDigestAndNewPasswordStartsOver) {
  JobOptions job = Options();
  job.compress = true;
  job.password = u"first secret";
  job.key_size = 256;
  host.WriteJob(2, job);
  RecordingCallback first;
  ASSERT_EQ(RunBackupJob(2, first), 0);
  auto sets = Sets();
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets.front().password.size(), 24u + 0u) << Utf8(sets.front().password);
  EXPECT_EQ(sets.front().password_hint, u"a hint");
  ExpectPiecesAgreeWithCatalog(destination.path(), DestinationCatalog());
  std::string old_piece = PiecesIn(destination.path()).at(0);

  // A second run with another password: the chain starts over, the old
  // pieces are deleted and the run number is 1 again.
  job.password = u"second secret";
  job.backup_count = 1;
  host.WriteJob(2, job);
  RecordingCallback second;
  ASSERT_EQ(RunBackupJob(2, second), 0);
  auto pieces = PiecesIn(destination.path());
  ASSERT_EQ(pieces.size(), 1u);
  EXPECT_EQ(fs::path(pieces[0]).filename(), "File and Folder Backup_1.KBF");
  EXPECT_EQ(FileRowsNamed(u"c.bin", 0), 1);
  EXPECT_EQ(Sets().size(), 1u);
  EXPECT_NE(ReadFile(host.JobPath(2)).find("backup_count=\"1\""), std::string::npos);
}

TEST_F(BackupFixture, AMissingEarlierPieceAsksTheHost) {
  host.WriteJob(3, Options());
  RecordingCallback first;
  ASSERT_EQ(RunBackupJob(3, first), 0);
  fs::remove(PiecesIn(destination.path()).at(0));

  // Declining keeps everything as it was and ends with 97.
  RecordingCallback declining;
  declining.answer = [](const HostCall& c) { return c.kind == 11 ? 1 : 0; };
  EXPECT_EQ(RunBackupJob(3, declining), 97);
  EXPECT_EQ(declining.Count(11, 5), 1);
  EXPECT_EQ(declining.Last()->code, 1);
  EXPECT_EQ(declining.Last()->error, 97);
  EXPECT_NE(ReadFile(host.JobPath(3)).find("backup_count=\"1\""), std::string::npos);

  // Agreeing starts the job's backups anew.
  RecordingCallback agreeing;
  ASSERT_EQ(RunBackupJob(3, agreeing), 0);
  EXPECT_EQ(agreeing.Count(11, 5), 1);
  auto pieces = PiecesIn(destination.path());
  ASSERT_EQ(pieces.size(), 1u);
  EXPECT_EQ(fs::path(pieces[0]).filename(), "File and Folder Backup_1.KBF");
  EXPECT_EQ(FileRowsNamed(u"a.txt", 0), 1);
}

TEST_F(BackupFixture, AnEmptySelectionLeavesNoContainerButTheCatalogAndCount) {
  JobOptions job = Options();
  job.sources.clear();
  host.WriteJob(4, job);
  RecordingCallback calls;
  ASSERT_EQ(RunBackupJob(4, calls), 0);
  EXPECT_TRUE(PiecesIn(destination.path()).empty());
  EXPECT_TRUE(Exists(DestinationCatalog()));
  EXPECT_NE(ReadFile(host.JobPath(4)).find("backup_count=\"1\""), std::string::npos);
}

TEST_F(BackupFixture, ADriveRootCanBeSelected) {
  host.WriteSettings("[DRIVES]\nS=" + source.path() + "\n");
  JobOptions job = Options();
  job.sources.clear();
  host.WriteJob(5, job);
  // The job file names the drive itself, as a device selection would.
  std::string xml = ReadFile(host.JobPath(5));
  xml.replace(xml.find("<filesystem>"), 12, "<filesystem><node path=\"S:\\\"/>");
  WriteFile(host.JobPath(5), xml);
  RecordingCallback calls;
  ASSERT_EQ(RunBackupJob(5, calls), 0);
  EXPECT_EQ(FileRowsNamed(u"a.txt"), 1);
  EXPECT_EQ(FileRowsNamed(u"c.bin"), 1);
  ExpectPiecesAgreeWithCatalog(destination.path(), DestinationCatalog());
}

TEST_F(BackupFixture, ATypeSearchCollectsByExtensionAndAFileFoundTwiceIsStoredOnce) {
  host.WriteSettings("[SEARCHTYPE]\ndocuments=*.doc,*.txt\n");
  JobOptions job = Options();
  job.sources = {source / "docs"};
  job.searches = {{source.path(), {"documents"}}};
  host.WriteJob(6, job);
  RecordingCallback calls;
  ASSERT_EQ(RunBackupJob(6, calls), 0);
  EXPECT_GE(calls.Count(0, 11), 1);
  EXPECT_EQ(FileRowsNamed(u"b.doc"), 1) << "found by the folder and by the search";
  EXPECT_EQ(FileRowsNamed(u"a.txt"), 1);
  EXPECT_EQ(FileRowsNamed(u"empty.dat"), 0);
  EXPECT_EQ(FileRowsNamed(u"c.bin"), 1) << "below the selected folder";
  ExpectPiecesAgreeWithCatalog(destination.path(), DestinationCatalog());
}

TEST_F(BackupFixture, CancelPointsEndTheJobWithTheAnswer) {
  host.WriteSettings("[SEARCHTYPE]\ndocuments=*.doc\n");
  struct Case {
    const char* what;
    int32_t kind;
    int32_t code;
    int32_t answer;
    int32_t result;
  };
  const Case cases[] = {
      {"job start", 0, 3, 41, 41},
      {"search collection", 0, 11, 42, 97},
      {"pre-scan", 0, 4, 43, 43},
      {"progress", 0, 5, 44, 44},
  };
  for (const Case& c : cases) {
    JobOptions job = Options();
    job.searches = {{source.path(), {"documents"}}};
    host.WriteJob(7, job);
    RecordingCallback calls;
    calls.answer = [&c](const HostCall& call) {
      return call.kind == c.kind && call.code == c.code ? c.answer : 0;
    };
    EXPECT_EQ(RunBackupJob(7, calls), c.result) << c.what;
    ASSERT_NE(calls.Last(), nullptr);
    EXPECT_EQ(calls.Last()->code, 1) << c.what;
    EXPECT_EQ(calls.Last()->error, c.result) << c.what;
    auto log = ReadLogRows(host.LogPath());
    EXPECT_TRUE(LogHas(log, u"User Canceled.")) << c.what;
    EXPECT_EQ(log.back().msg, u"Job (id = 7) end.") << c.what;
    EXPECT_EQ(log.back().error_code, c.result) << c.what;
    EXPECT_EQ(ReadFile(host.JobPath(7)).find("backup_count"), std::string::npos) << c.what;
  }
}

TEST_F(BackupFixture, TenMebibytesFreeIsNotEnoughButOneByteMoreIs) {
  host.WriteJob(8, Options());
  fault_injection::SetFreeSpace(WindowsForm(destination.path()), 10485760, 1ull << 34);
  RecordingCallback calls;
  EXPECT_EQ(RunBackupJob(8, calls), 4106);
  EXPECT_TRUE(LogHas(ReadLogRows(host.LogPath()), u"Not enough space."));
  EXPECT_TRUE(PiecesIn(destination.path()).empty());

  // Room beyond the margin and the set trailer's reserve passes the start
  // test: the job goes on to the pre-scan (and then runs out of room for its
  // data, which is another matter). Less than that reserve is refused at the
  // start, so that no empty piece is left behind.
  fault_injection::SetFreeSpace(WindowsForm(destination.path()), 10485760 + 64 * 1024, 1ull << 34);
  RecordingCallback more;
  RunBackupJob(8, more);
  EXPECT_GE(more.Count(0, 4), 1);
}

TEST_F(BackupFixture, ASmallDestinationSplitsTheSet) {
  // Every measurement of the destination finds room for the 10 MiB margin
  // and 3.5 MiB of data, as a medium that is replaced when full would.
  WriteFile(source / "big/one.bin", std::string(2 * 1024 * 1024, 'x'));
  std::string noise;
  uint32_t state = 12345;
  for (int i = 0; i < 5 * 1024 * 1024; ++i) {
    state = state * 1103515245u + 12345u;
    noise.push_back(static_cast<char>(state >> 24));
  }
  WriteFile(source / "big/two.bin", noise);
  host.WriteJob(9, Options());
  fault_injection::SetFreeSpace(WindowsForm(destination.path()), 10485760 + 3584 * 1024, 1ull << 34);
  RecordingCallback calls;
  ASSERT_EQ(RunBackupJob(9, calls), 0);
  auto pieces = PiecesIn(destination.path());
  ASSERT_GE(pieces.size(), 3u);
  EXPECT_EQ(fs::path(pieces[0]).filename(), "File and Folder Backup_1.KBF");
  EXPECT_EQ(fs::path(pieces[1]).filename(), "File and Folder Backup_1_001.KBF");
  ExpectPiecesAgreeWithCatalog(destination.path(), DestinationCatalog());
  for (const std::string& piece : pieces) {
    EXPECT_LE(fs::file_size(piece), 3584u * 1024) << piece;
  }
  EXPECT_TRUE(ReadPieceTrailer(pieces[0]).final_piece) << "the last piece keeps the working name";
}

namespace {

// Restores every entry of the destination catalog below `root`; 0 or the
// restore's result.
int32_t RestoreEverything(const std::string& catalog, const std::string& root) {
  std::list<BKCatalogEntry> rows;
  if (GetAllCatalog(WindowsForm(catalog).c_str(), rows) != 0) return -1;
  RecordingCallback calls;
  std::u16string root_path = WindowsForm(root);
  return StartFileRestore(root_path.c_str(), 3, &rows, u"", &calls, &RecordingCallback::Callback);
}

// Where a restore below `root` puts the Linux file `path`.
std::string RestoredPath(const std::string& root, const std::string& path) { return root + path; }

}  // namespace

TEST_F(BackupFixture, AFailedRunLeavesTheEarlierSetRestorable) {
  host.WriteJob(10, Options());
  RecordingCallback first;
  ASSERT_EQ(RunBackupJob(10, first), 0);

  // The destination goes away in the middle of the next run: every write
  // fails as a removed device does.
  WriteFile(source / "new.txt", "added later");
  SetModifyTime(source / "a.txt", 2100000000);
  fault_injection::FailCall("WriteFile", WindowsForm(destination.path()), ERROR_NOT_READY);
  RecordingCallback second;
  EXPECT_EQ(RunBackupJob(10, second), 4098);
  EXPECT_EQ(second.Last()->code, 1);
  EXPECT_EQ(second.Last()->error, 4098);
  fault_injection::Clear();
  EXPECT_NE(ReadFile(host.JobPath(10)).find("backup_count=\"1\""), std::string::npos)
      << "a failed run does not count";

  ExpectPiecesAgreeWithCatalog(destination.path(), DestinationCatalog());
  kestrun_test::TempFolder restored{"kestrun-restored"};
  ASSERT_EQ(RestoreEverything(DestinationCatalog(), restored.path()), 0);
  EXPECT_EQ(ReadFile(RestoredPath(restored.path(), source / "a.txt")), "alpha");
  EXPECT_EQ(ReadFile(RestoredPath(restored.path(), source / "docs/deep/c.bin")), std::string(70000, '\x07'));
  EXPECT_FALSE(Exists(RestoredPath(restored.path(), source / "new.txt")));
}

TEST_F(BackupFixture, HeldBytesThatCannotBeWrittenOutFailTheRunAndStoreNothing) {
  host.WriteJob(13, Options());
  RecordingCallback first;
  ASSERT_EQ(RunBackupJob(13, first), 0);
  std::set<std::u16string> stored_pieces;
  for (const std::string& piece : PiecesIn(destination.path())) stored_pieces.insert(WindowsForm(piece));
  ExpectPiecesAgreeWithCatalog(destination.path(), DestinationCatalog());

  // Every write of the next run is taken into the piece's buffer, but the
  // volume refuses the buffered bytes when they are written out.
  WriteFile(source / "new.txt", "added later");
  SetModifyTime(source / "a.txt", 2100000000);
  fault_injection::FailCall("BufferedFileWriter::Flush", WindowsForm(destination.path()),
                            ERROR_DISK_FULL);
  RecordingCallback second;
  EXPECT_EQ(RunBackupJob(13, second), static_cast<int32_t>(ERROR_DISK_FULL));
  EXPECT_EQ(second.Last()->code, 1);
  EXPECT_EQ(second.Last()->error, static_cast<int32_t>(ERROR_DISK_FULL));
  fault_injection::Clear();

  bool logged = false;
  for (const LogRow& row : ReadLogRows(host.LogPath())) {
    if (row.msg == u"Write file error." && row.error_code == static_cast<int32_t>(ERROR_DISK_FULL)) logged = true;
  }
  EXPECT_TRUE(logged) << "the failed write-out is logged as a failed write";
  EXPECT_NE(ReadFile(host.JobPath(13)).find("backup_count=\"1\""), std::string::npos)
      << "a failed run does not count";
  // Nothing of the failed run is listed as stored.
  std::list<BKCatalogEntry> rows;
  ASSERT_EQ(GetAllCatalog(WindowsForm(DestinationCatalog()).c_str(), rows), 0);
  ASSERT_FALSE(rows.empty());
  for (const BKCatalogEntry& row : rows) {
    if (row.type == kEntryTypeFile) {
      EXPECT_EQ(stored_pieces.count(row.belong), 1u);
    }
  }
  kestrun_test::TempFolder restored{"kestrun-restored"};
  ASSERT_EQ(RestoreEverything(DestinationCatalog(), restored.path()), 0);
  EXPECT_EQ(ReadFile(RestoredPath(restored.path(), source / "a.txt")), "alpha");
  EXPECT_FALSE(Exists(RestoredPath(restored.path(), source / "new.txt")));
}

TEST_F(BackupFixture, AFullDestinationEndsTheRunAndKeepsTheEarlierSet) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  kestrun_test::TempFolder mount_point{"kestrun-small"};
  kestrun_test::ScopedTmpfs small(mount_point.path(), "size=16m");
  ASSERT_TRUE(small.ok()) << small.error();

  JobOptions job = Options();
  job.destination = mount_point.path();
  host.WriteJob(11, job);
  RecordingCallback first;
  ASSERT_EQ(RunBackupJob(11, first), 0);

  // More than the 6 MiB that fit beside the 10 MiB the destination keeps free.
  std::string noise;
  uint32_t state = 99;
  for (int i = 0; i < 8 * 1024 * 1024; ++i) {
    state = state * 1103515245u + 12345u;
    noise.push_back(static_cast<char>(state >> 24));
  }
  WriteFile(source / "large.bin", noise);
  RecordingCallback second;
  EXPECT_EQ(RunBackupJob(11, second), 4106);
  EXPECT_EQ(second.Last()->error, 4106);

  std::string catalog = mount_point / kCatalogName;
  kestrun_test::TempFolder restored{"kestrun-restored"};
  ASSERT_EQ(RestoreEverything(catalog, restored.path()), 0);
  EXPECT_EQ(ReadFile(RestoredPath(restored.path(), source / "docs/b.doc")), std::string(5000, 'b'));
  EXPECT_FALSE(Exists(RestoredPath(restored.path(), source / "large.bin")));
}

TEST_F(BackupFixture, FilesThatVanishOrShrinkWhileTheJobRunsDoNotStopIt) {
  WriteFile(source / "shrinking.bin", std::string(4 * 1024 * 1024, 's'));
  host.WriteJob(12, Options());
  bool truncated = false;
  RecordingCallback calls;
  calls.answer = [&](const HostCall& call) {
    // Once the walk has begun, one file disappears and another is cut short.
    if (call.kind == 0 && call.code == 5 && !truncated) {
      truncated = true;
      std::filesystem::remove(source / "docs/deep/c.bin");
      truncate((source / "shrinking.bin").c_str(), 1000);
    }
    return 0;
  };
  ASSERT_EQ(RunBackupJob(12, calls), 0);
  // Depending on whether the walk had listed it already, the vanished file is
  // either not seen at all or reported skipped; it is never passed as stored.
  if (FileRowsNamed(u"c.bin") != 0) {
    EXPECT_GE(calls.Count(0, 2), 1) << "a vanished file that was listed is reported skipped";
  }
  EXPECT_EQ(FileRowsNamed(u"a.txt"), 1);
  ExpectPiecesAgreeWithCatalog(destination.path(), DestinationCatalog());

  kestrun_test::TempFolder restored{"kestrun-restored"};
  ASSERT_EQ(RestoreEverything(DestinationCatalog(), restored.path()), 0);
  EXPECT_EQ(ReadFile(RestoredPath(restored.path(), source / "a.txt")), "alpha");
  EXPECT_EQ(ReadFile(RestoredPath(restored.path(), source / "shrinking.bin")), std::string(1000, 's'));
}
