// The history of a job survives every run: a run that fails, is cancelled or
// starts a new chain never costs an earlier set, and every set a catalog
// lists restores byte for byte. Whole jobs through the exports, real files.
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "platform/fault_injection.h"
#include "platform/paths.h"
#include "tests/backup_fixture.h"
#include "tests/e2e_support.h"
#include "tests/support/tmpfs_mount.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kCatalogName = "File and Folder Backup.CAL";

using Tree = std::map<std::string, std::string>;

// Every regular file below `root`, by Linux path.
Tree TreeOf(const std::string& root) {
  Tree tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) tree[entry.path().string()] = ReadFile(entry.path().string());
  }
  return tree;
}

// Every file in `folder` by name, with its size and a hash of its bytes.
Tree FilesIn(const std::string& folder) {
  Tree files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    const std::string bytes = ReadFile(entry.path().string());
    files[entry.path().filename().string()] =
        std::to_string(bytes.size()) + " bytes, hash " + std::to_string(std::hash<std::string>()(bytes));
  }
  return files;
}

struct HistoryFixture : SourceToDestinationTest {
  // The source tree as each stored set saw it, by the set's backup time.
  std::map<int64_t, Tree> history;

  std::list<BKBackupFileEntry> Pieces() const {
    std::list<BKBackupFileEntry> pieces;
    GetBackupSet(WindowsForm(DestinationCatalog()).c_str(), pieces);
    return pieces;
  }

  // Runs job `id`, which must succeed, and keeps what its set saw.
  void RunStoring(int32_t id) {
    RecordingCallback calls;
    ASSERT_EQ(RunBackupJob(id, calls), 0);
    int64_t newest = 0;
    for (const BKBackupFileEntry& piece : Pieces()) newest = std::max(newest, piece.backup_time);
    ASSERT_EQ(history.count(newest), 0u) << "a run made a set of its own";
    history[newest] = TreeOf(source.path());
  }

  // Restores each set the destination catalog lists on its own and compares
  // every restored file with the source as that set saw it.
  void ExpectEverySetRestores() {
    std::map<int64_t, std::u16string> sets;
    for (const BKBackupFileEntry& piece : Pieces()) sets.emplace(piece.backup_time, piece.path);
    std::set<int64_t> listed;
    for (const auto& [time, piece] : sets) listed.insert(time);
    std::set<int64_t> expected;
    for (const auto& [time, tree] : history) expected.insert(time);
    EXPECT_EQ(listed, expected) << "the catalog lists exactly the stored sets";
    for (const auto& [time, piece] : sets) {
      if (history.count(time) == 0) continue;
      const Tree& seen = history.at(time);
      std::list<BKCatalogEntry> rows;
      ASSERT_EQ(GetCatalogByBackupSet(WindowsForm(DestinationCatalog()).c_str(), piece.c_str(), rows), 0);
      kestrun_test::TempFolder restored{"kestrun-restored"};
      RecordingCallback calls;
      const std::u16string root = WindowsForm(restored.path());
      ASSERT_EQ(StartFileRestore(root.c_str(), 3, &rows, u"", &calls, &RecordingCallback::Callback), 0)
          << Utf8(piece);
      // Items the set could not read whole are reported, never restored.
      std::set<std::u16string> incomplete;
      for (const BKCatalogEntry& row : rows) {
        if ((row.last_fragment & 0x10) != 0) incomplete.insert(row.path);
      }
      for (const std::u16string& item : incomplete) {
        std::string path;
        ASSERT_EQ(WindowsPathToLinux(item, &path), 0u);
        EXPECT_FALSE(Exists(restored.path() + path)) << path << " of " << Utf8(piece);
        EXPECT_TRUE(std::any_of(calls.calls.begin(), calls.calls.end(), [&item](const HostCall& c) {
          return c.text1 == item && c.error != 0;
        })) << "the restore reports " << path;
      }
      int files = 0;
      for (const BKCatalogEntry& row : rows) {
        if (row.type != kEntryTypeFile || incomplete.count(row.path) != 0) continue;
        std::string path;
        ASSERT_EQ(WindowsPathToLinux(row.path, &path), 0u);
        ASSERT_EQ(seen.count(path), 1u) << path;
        EXPECT_TRUE(ReadFile(restored.path() + path) == seen.at(path)) << path << " of " << Utf8(piece);
        ++files;
      }
      EXPECT_GT(files, 0) << Utf8(piece);
    }
  }

  void ExpectNothingSetAside() const {
    for (const auto& entry : fs::directory_iterator(destination.path())) {
      EXPECT_NE(entry.path().extension(), ".previous") << entry.path();
    }
  }
};

}  // namespace

TEST_F(HistoryFixture, ANewChainThatFailsKeepsTheEarlierOne) {
  struct Case {
    const char* what;
    std::function<void(HistoryFixture&, JobOptions&, RecordingCallback&)> arrange;
    int32_t result;
  };
  const Case cases[] = {
      {"forced full, no room at the start",
       [](HistoryFixture& f, JobOptions& job, RecordingCallback&) {
         job.backup_count = 0;
         fault_injection::SetFreeSpace(WindowsForm(f.destination.path()), 10485760, 1ull << 34);
       },
       4106},
      {"forced full, cancelled in the pre-scan",
       [](HistoryFixture&, JobOptions& job, RecordingCallback& calls) {
         job.backup_count = 0;
         calls.answer = [](const HostCall& c) { return c.kind == 0 && c.code == 4 ? 43 : 0; };
       },
       43},
      {"new password, cancelled in the pre-scan",
       [](HistoryFixture&, JobOptions& job, RecordingCallback& calls) {
         job.password = u"another secret";
         job.key_size = 128;
         calls.answer = [](const HostCall& c) { return c.kind == 0 && c.code == 4 ? 43 : 0; };
       },
       43},
      {"kept catalog lost, no room at the start",
       [](HistoryFixture& f, JobOptions&, RecordingCallback&) {
         fs::remove(f.host.KeptCatalogPath());
         fault_injection::SetFreeSpace(WindowsForm(f.destination.path()), 10485760, 1ull << 34);
       },
       4106},
  };
  int32_t id = 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(destination.path());
    fs::create_directories(destination.path());
    fs::remove_all(host.path() + "/catalog");
    history.clear();
    ++id;
    host.WriteJob(id, Options());
    RunStoring(id);
    WriteFile(source / "a.txt", std::string("alpha, run two of ") + c.what);
    SetModifyTime(source / "a.txt", 2000000000 + id);
    JobOptions second = Options();
    second.backup_count = 1;
    host.WriteJob(id, second);
    RunStoring(id);
    const Tree before = FilesIn(destination.path());
    ASSERT_EQ(before.count("File and Folder Backup_2.KBF"), 1u);

    JobOptions job = Options();
    job.backup_count = 2;
    RecordingCallback calls;
    c.arrange(*this, job, calls);
    host.WriteJob(id, job);
    EXPECT_EQ(RunBackupJob(id, calls), c.result);
    fault_injection::Clear();
    EXPECT_EQ(FilesIn(destination.path()), before) << "every piece and the catalog as they were";
    EXPECT_TRUE(Exists(host.KeptCatalogPath()) || std::string(c.what).find("lost") != std::string::npos);
    ExpectEverySetRestores();
  }

  // A new chain that succeeds replaces the earlier one and leaves nothing
  // set aside.
  JobOptions fresh = Options();
  fresh.backup_count = 0;
  host.WriteJob(id, fresh);
  history.clear();
  RunStoring(id);
  ExpectNothingSetAside();
  auto pieces = PiecesIn(destination.path());
  ASSERT_EQ(pieces.size(), 1u);
  EXPECT_EQ(fs::path(pieces[0]).filename(), "File and Folder Backup_1.KBF");
  ExpectEverySetRestores();
}

TEST_F(HistoryFixture, AnInterruptedNewChainGetsTheEarlierOneBack) {
  host.WriteJob(30, Options());
  RunStoring(30);
  const Tree before = FilesIn(destination.path());
  // What a run that died after setting the earlier chain aside leaves: the
  // set-aside files and a piece of its own under the old name.
  for (const auto& [name, bytes] : before) {
    fs::rename(destination / name, destination / (name + ".previous"));
  }
  WriteFile(destination / "File and Folder Backup_1.KBF", "a piece cut short");
  JobOptions job = Options();
  job.backup_count = 1;
  host.WriteJob(30, job);
  RecordingCallback calls;
  calls.answer = [](const HostCall& c) { return c.kind == 0 && c.code == 4 ? 43 : 0; };
  EXPECT_EQ(RunBackupJob(30, calls), 43);
  EXPECT_EQ(FilesIn(destination.path()), before);
  ExpectEverySetRestores();
}

TEST_F(HistoryFixture, APieceACatalogListsIsNeverOverwritten) {
  host.WriteJob(40, Options());
  RunStoring(40);
  WriteFile(source / "a.txt", "second");
  SetModifyTime(source / "a.txt", 2000000040);
  JobOptions job = Options();
  job.backup_count = 1;
  host.WriteJob(40, job);
  RunStoring(40);
  const Tree before = FilesIn(destination.path());

  // A job file that lost its count's update names the next run 2 again.
  WriteFile(source / "a.txt", "third");
  SetModifyTime(source / "a.txt", 2000000041);
  host.WriteJob(40, job);
  RecordingCallback calls;
  EXPECT_EQ(RunBackupJob(40, calls), 8201);
  EXPECT_EQ(calls.Last()->error, 8201);
  EXPECT_TRUE(LogHas(ReadLogRows(host.LogPath()),
                     u"A catalog lists the piece " + WindowsForm(destination / "File and Folder Backup_2.KBF") +
                         u"; it is not overwritten."));
  EXPECT_EQ(FilesIn(destination.path()), before);
  ExpectEverySetRestores();
}

TEST_F(HistoryFixture, AJobFileThatCannotBeUpdatedFailsTheJobAndKeepsTheSet) {
  if (geteuid() != 0) GTEST_SKIP() << "a read-only Jobs folder needs a mount, which needs root";
  const std::string jobs = host.path() + "/Jobs";
  kestrun_test::ScopedTmpfs jobs_mount(jobs, "size=1m");
  ASSERT_TRUE(jobs_mount.ok()) << jobs_mount.error();
  host.WriteJob(41, Options());
  RunStoring(41);
  ASSERT_EQ(mount(nullptr, jobs.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0) << errno;

  WriteFile(source / "a.txt", "second");
  SetModifyTime(source / "a.txt", 2000000050);
  RecordingCallback second;
  EXPECT_EQ(RunBackupJob(41, second), 8203) << "the job file keeps the old count";
  EXPECT_EQ(second.Last()->error, 8203);
  EXPECT_TRUE(LogHas(ReadLogRows(host.LogPath()), WindowsForm(host.JobPath(41))));
  // The set is stored and listed all the same.
  int64_t newest = 0;
  for (const BKBackupFileEntry& piece : Pieces()) newest = std::max(newest, piece.backup_time);
  history[newest] = TreeOf(source.path());
  const Tree stored = FilesIn(destination.path());
  ASSERT_EQ(stored.count("File and Folder Backup_2.KBF"), 1u);

  // The next run gets the same number from the job file and is refused.
  WriteFile(source / "a.txt", "third");
  SetModifyTime(source / "a.txt", 2000000051);
  RecordingCallback third;
  EXPECT_EQ(RunBackupJob(41, third), 8201);
  EXPECT_EQ(FilesIn(destination.path()), stored);
  ExpectEverySetRestores();
}

TEST_F(HistoryFixture, TwoRunsInOneSecondAreTwoSets) {
  host.WriteJob(50, Options());
  // Start right after a second begins, so both runs would share it.
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  timespec rest{0, 1000000000L - now.tv_nsec};
  nanosleep(&rest, nullptr);
  const timespec past_the_tick{0, 30000000L};
  nanosleep(&past_the_tick, nullptr);
  RunStoring(50);
  WriteFile(source / "a.txt", "changed at once");
  SetModifyTime(source / "a.txt", 2000000060);
  JobOptions job = Options();
  job.backup_count = 1;
  host.WriteJob(50, job);
  RunStoring(50);
  EXPECT_EQ(history.size(), 2u);
  ExpectEverySetRestores();
}

TEST_F(HistoryFixture, AnItemThatCouldNotBeReadWholeIsStoredByTheNextRun) {
  const std::string locked = source / "locked.bin";
  const std::string broken = source / "broken.bin";
  const std::string shrinking = source / "shrinking.bin";
  WriteFile(locked, std::string(9000, 'l'));
  std::string big;
  for (int i = 0; i < 8000000; ++i) big.push_back(static_cast<char>(i * 7 + i / 4096));
  WriteFile(broken, big);
  WriteFile(shrinking, std::string(4 * 1024 * 1024, 's'));
  SetModifyTime(shrinking, 1900000000);
  host.WriteJob(60, Options());

  // One file cannot be opened, one fails after its first 3 MiB, one is cut
  // short while the job runs (keeping its time).
  fault_injection::FailCall("CreateFileW", WindowsForm(locked), ERROR_ACCESS_DENIED);
  fault_injection::FailCall("BackupRead", WindowsForm(broken), ERROR_READ_FAULT, 1);
  // The walk reports the file before opening it, the pump after each
  // fragment: the second report comes while it is being read.
  int reports = 0;
  RecordingCallback first;
  first.answer = [&](const HostCall& call) {
    if (call.kind == 0 && call.code == 5 && call.text1 == WindowsForm(shrinking) && ++reports == 2) {
      truncate(shrinking.c_str(), 1000);
      SetModifyTime(shrinking, 1900000000);
    }
    return 0;
  };
  ASSERT_EQ(RunBackupJob(60, first), 0);
  fault_injection::Clear();
  for (const std::string& path : {locked, broken, shrinking}) {
    EXPECT_TRUE(std::any_of(first.calls.begin(), first.calls.end(), [&](const HostCall& c) {
      return c.kind == 0 && c.code == 2 && c.text1 == WindowsForm(path);
    })) << "reported skipped: " << path;
  }
  int64_t newest = 0;
  for (const BKBackupFileEntry& piece : Pieces()) newest = std::max(newest, piece.backup_time);
  history[newest] = TreeOf(source.path());

  // Nothing changed on the source's side; the next run stores all three.
  JobOptions job = Options();
  job.backup_count = 1;
  host.WriteJob(60, job);
  RunStoring(60);
  std::list<BKCatalogEntry> rows;
  GetAllCatalog(WindowsForm(DestinationCatalog()).c_str(), rows);
  for (const std::string& path : {locked, broken, shrinking}) {
    EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [&](const BKCatalogEntry& row) {
                return row.path == WindowsForm(path) && row.state == 1 && row.last_fragment == 1;
              }),
              1)
        << "stored again: " << path;
  }
  ExpectEverySetRestores();
}

TEST_F(HistoryFixture, TooLittleRoomAtTheStartLeavesNoPiece) {
  host.WriteJob(70, Options());
  RunStoring(70);
  const Tree before = FilesIn(destination.path());
  WriteFile(source / "a.txt", "changed");
  SetModifyTime(source / "a.txt", 2000000070);
  JobOptions job = Options();
  job.backup_count = 1;
  host.WriteJob(70, job);
  // More than the 10 MiB margin, less than the margin and the set's trailer.
  fault_injection::SetFreeSpace(WindowsForm(destination.path()), 10485760 + 100, 1ull << 34);
  RecordingCallback calls;
  EXPECT_EQ(RunBackupJob(70, calls), 4106);
  fault_injection::Clear();
  EXPECT_TRUE(LogHas(ReadLogRows(host.LogPath()), u"Not enough space."));
  EXPECT_EQ(FilesIn(destination.path()), before) << "no piece of the failed run is left";
  ExpectEverySetRestores();
}

TEST_F(HistoryFixture, ASetCountsAsStoredOnlyWhenItIsOnTheDestinationAndOnlyItsOwnerReadsIt) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a file system needs root";
  kestrun_test::TempFolder mount_point{"kestrun-detach"};
  kestrun_test::ScopedTmpfs destination_mount(mount_point.path(), "size=64m");
  ASSERT_TRUE(destination_mount.ok()) << destination_mount.error();
  JobOptions job = Options();
  job.destination = mount_point.path();
  host.WriteJob(80, job);
  RecordingCallback first;
  ASSERT_EQ(RunBackupJob(80, first), 0);
  // Every piece keeps the set's password field; the catalogs its digest.
  std::vector<std::string> owner_only = PiecesIn(mount_point.path());
  ASSERT_EQ(owner_only.size(), 1u);
  owner_only.push_back(mount_point / kCatalogName);
  owner_only.push_back(host.KeptCatalogPath());
  for (const std::string& path : owner_only) {
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write)
        << path;
  }

  // The destination is detached while the next run writes to it: its open
  // piece still takes the bytes, but nothing is at its path any more.
  WriteFile(source / "later.txt", "written after the first run");
  JobOptions next = job;
  next.backup_count = 1;
  host.WriteJob(80, next);
  bool detached = false;
  RecordingCallback second;
  second.answer = [&](const HostCall& call) {
    if (call.kind == 0 && call.code == 5 && !detached) {
      detached = true;
      umount2(mount_point.path().c_str(), MNT_DETACH);
    }
    return 0;
  };
  EXPECT_EQ(RunBackupJob(80, second), static_cast<int32_t>(ERROR_FILE_NOT_FOUND));
  EXPECT_TRUE(detached);
  ASSERT_NE(second.Last(), nullptr);
  EXPECT_EQ(second.Last()->code, 1) << "the end report says the job failed";
  EXPECT_TRUE(LogHas(ReadLogRows(host.LogPath()), u"A piece is not on the destination as it was written."));
  EXPECT_NE(ReadFile(host.JobPath(80)).find("backup_count=\"1\""), std::string::npos);
  EXPECT_FALSE(Exists(mount_point / kCatalogName)) << "no catalog lists the missing piece";
}

TEST_F(HistoryFixture, APasswordNoPieceCouldBeReadWithIsRefusedAtTheStart) {
  // The longest password a piece can carry backs up and restores.
  JobOptions longest = Options();
  longest.password = std::u16string(kMaxJobPasswordLength, u'p');
  longest.key_size = 256;
  host.WriteJob(90, longest);
  RunStoring(90);
  ExpectEverySetRestores();

  // One unit more is refused before the destination is touched.
  kestrun_test::TempFolder untouched{"kestrun-untouched"};
  const std::string folder = untouched / "never-made";
  JobOptions longer = Options();
  longer.destination = folder;
  longer.password = std::u16string(kMaxJobPasswordLength + 1, u'p');
  longer.key_size = 256;
  host.WriteJob(91, longer);
  RecordingCallback calls;
  EXPECT_EQ(RunBackupJob(91, calls), 8201);
  EXPECT_EQ(calls.Last()->error, 8201);
  EXPECT_TRUE(LogHas(ReadLogRows(host.LogPath()),
                     u"The job password is longer than 511 characters; no piece could be read back."));
  EXPECT_FALSE(Exists(folder));
}

TEST_F(HistoryFixture, NamesThatDifferOnlyInCaseAreItemsOfTheirOwn) {
  WriteFile(source / "Data/x.txt", "in Data");
  WriteFile(source / "data/x.txt", "in data, another folder");
  SetModifyTime(source / "a.txt", 1800000000);
  host.WriteJob(100, Options());
  RunStoring(100);

  // A new file whose name differs from a stored one only in case, with the
  // same time, is another file.
  WriteFile(source / "A.txt", "capital A");
  SetModifyTime(source / "A.txt", 1800000000);
  JobOptions job = Options();
  job.backup_count = 1;
  host.WriteJob(100, job);
  RunStoring(100);
  std::list<BKCatalogEntry> rows;
  ASSERT_EQ(GetAllCatalog(WindowsForm(DestinationCatalog()).c_str(), rows), 0);
  EXPECT_EQ(std::count_if(rows.begin(), rows.end(),
                          [&](const BKCatalogEntry& row) { return row.path == WindowsForm(source / "A.txt"); }),
            1);
  ExpectEverySetRestores();

  // The host's folder queries still match in either case.
  std::list<BKCatalogEntry> in_folder;
  const std::u16string pattern = WindowsForm(source.path()) + u"\\DATA";
  ASSERT_EQ(GetCatalogInFolder(WindowsForm(DestinationCatalog()).c_str(), pattern.c_str(), in_folder), 0);
  EXPECT_EQ(std::count_if(in_folder.begin(), in_folder.end(),
                          [](const BKCatalogEntry& row) { return row.name == u"x.txt"; }),
            2);
}

TEST_F(HistoryFixture, FilesThatVanishWhileTheJobRunsAreReported) {
  const std::vector<std::string> names = {"v1.txt", "v2.txt", "v3.txt", "v4.txt", "v5.txt"};
  for (const std::string& name : names) WriteFile(source / ("vanishing/" + name), name);
  host.WriteJob(110, Options());
  // The folder has been listed when the walk reports its first file; then
  // every other file of it goes away.
  std::string kept;
  RecordingCallback calls;
  calls.answer = [&](const HostCall& call) {
    const std::string text = Utf8(call.text1);
    if (call.kind == 0 && call.code == 5 && kept.empty() && text.find("vanishing\\v") != std::string::npos) {
      kept = text.substr(text.rfind('\\') + 1);
      for (const std::string& name : names) {
        if (name != kept) fs::remove(source / ("vanishing/" + name));
      }
    }
    return 0;
  };
  ASSERT_EQ(RunBackupJob(110, calls), 0);
  ASSERT_FALSE(kept.empty());
  for (const std::string& name : names) {
    if (name == kept) continue;
    const std::u16string path = WindowsForm(source / ("vanishing/" + name));
    EXPECT_TRUE(std::any_of(calls.calls.begin(), calls.calls.end(), [&](const HostCall& c) {
      return c.kind == 0 && c.code == 2 && c.text1 == path && c.error == static_cast<int32_t>(ERROR_FILE_NOT_FOUND);
    })) << "reported skipped: " << name;
  }
}

namespace {

// Restores `rows` below `root` in a child process running as `uid`/`gid`,
// with a host folder of its own. The restore's result, or -1.
int32_t RestoreAs(uid_t uid, gid_t gid, std::list<BKCatalogEntry>& rows, const std::string& root) {
  const pid_t child = fork();
  if (child == 0) {
    if (setgroups(0, nullptr) != 0 || setresgid(gid, gid, gid) != 0 || setresuid(uid, uid, uid) != 0) _exit(101);
    int32_t result = 0;
    {
      HostFolder own;
      RecordingCallback calls;
      const std::u16string target = WindowsForm(root);
      result = StartFileRestore(target.c_str(), 3, &rows, u"", &calls, &RecordingCallback::Callback);
    }
    _exit(result == 0 ? 0 : 102);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace

TEST_F(HistoryFixture, SetIdBitsAreRestoredOnlyWithTheirOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "recording and applying owners needs root";
  const std::string tool = source / "tool";
  WriteFile(tool, "#!/bin/sh\necho tool\n");
  ASSERT_EQ(chown(tool.c_str(), 1234, 1234), 0);
  ASSERT_EQ(chmod(tool.c_str(), 06755), 0);
  host.WriteJob(120, Options());
  RunStoring(120);
  std::list<BKCatalogEntry> rows;
  ASSERT_EQ(GetAllCatalog(WindowsForm(DestinationCatalog()).c_str(), rows), 0);

  // As root the recorded owner, group and mode are applied, set-id bits too.
  {
    kestrun_test::TempFolder restored{"kestrun-restored"};
    RecordingCallback calls;
    const std::u16string root = WindowsForm(restored.path());
    ASSERT_EQ(StartFileRestore(root.c_str(), 3, &rows, u"", &calls, &RecordingCallback::Callback), 0);
    struct stat st {};
    ASSERT_EQ(stat((restored.path() + tool).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 1234u);
    EXPECT_EQ(st.st_mode & 07777, 06755u);
  }

  // Restored by another user, the file is that user's: no set-id bits.
  kestrun_test::TempFolder restored{"kestrun-restored"};
  ASSERT_EQ(chmod(restored.path().c_str(), 0777), 0);
  ASSERT_EQ(chmod(destination.path().c_str(), 0755), 0);
  for (const std::string& piece : PiecesIn(destination.path())) ASSERT_EQ(chmod(piece.c_str(), 0644), 0);
  ASSERT_EQ(RestoreAs(65534, 65534, rows, restored.path()), 0);
  struct stat st {};
  ASSERT_EQ(stat((restored.path() + tool).c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_mode & 07000, 0u) << std::oct << (st.st_mode & 07777);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_EQ(ReadFile(restored.path() + tool), "#!/bin/sh\necho tool\n");
}

TEST_F(HistoryFixture, ATypeSearchStaysOnFixedFileSystemsMountedBelowIt) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting file systems needs root";
  // Two file systems mounted below the searched folder: a fixed one, and one
  // whose drive does not answer as a fixed disk (as an optical drive without
  // a disc answers "not ready"; this kernel mounts no disc images).
  const std::string fixed = source / "mnt/fixed";
  const std::string disc = source / "mnt/disc";
  fs::create_directories(fixed);
  fs::create_directories(disc);
  kestrun_test::ScopedTmpfs fixed_mount(fixed, "size=1m");
  kestrun_test::ScopedTmpfs disc_mount(disc, "size=1m");
  ASSERT_TRUE(fixed_mount.ok()) << fixed_mount.error();
  ASSERT_TRUE(disc_mount.ok()) << disc_mount.error();
  WriteFile(fixed + "/on-fixed.doc", "a document on a fixed file system");
  WriteFile(disc + "/on-disc.doc", "a document on a disc");
  fault_injection::FailCall("GetDriveTypeW", WindowsForm(disc), ERROR_NOT_READY);

  host.WriteSettings("[SEARCHTYPE]\ndocuments=*.doc\n");
  JobOptions job = Options();
  job.sources.clear();
  job.searches = {{source.path(), {"documents"}}};
  host.WriteJob(130, job);
  RecordingCallback calls;
  ASSERT_EQ(RunBackupJob(130, calls), 0);
  std::list<BKCatalogEntry> rows;
  ASSERT_EQ(GetAllCatalog(WindowsForm(DestinationCatalog()).c_str(), rows), 0);
  auto stored = [&rows](const std::string& path) {
    return std::count_if(rows.begin(), rows.end(),
                         [&](const BKCatalogEntry& row) { return row.path == WindowsForm(path); });
  };
  EXPECT_EQ(stored(source / "docs/b.doc"), 1);
  EXPECT_EQ(stored(fixed + "/on-fixed.doc"), 1) << "a fixed file system below is searched";
  EXPECT_EQ(stored(disc + "/on-disc.doc"), 0) << "a drive that is not a fixed disk collects nothing";
}
