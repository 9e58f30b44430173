// Edition 2's backups end to end: job files in the all-users folder, the
// schedule deciding between incremental and period sets on days and hours
// set through the clock of the platform's testing variant, the pruning of
// retired sets, and what a restore brings back afterwards. Built against
// edition 2's copy of the edition unit.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "platform/times.h"
#include "tests/e2e_support.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kJobName = "nightly";

// Seconds since 1970 of a UTC date and time (the tests run with TZ=UTC, so
// it is also the local time the job sees).
int64_t Utc(int year, int month, int day, int hour, int minute = 0) {
  struct tm fields {};
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  return static_cast<int64_t>(timegm(&fields));
}

struct Edition2Backup : ::testing::Test {
  HostFolder host;
  kestrun_test::TempFolder all_users{"kestrun-allusers"};
  kestrun_test::TempFolder source{"kestrun-src"};
  kestrun_test::TempFolder destination{"kestrun-dst"};
  kestrun_test::TempFolder restored{"kestrun-out"};

  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    setenv("KESTRUN_ALLUSERS_FOLDER", all_users.path().c_str(), 1);
    fs::create_directories(all_users / "Vaultline/jobs");
    WriteFile(source / "a.txt", "alpha 1");
    WriteFile(source / "docs/b.doc", std::string(5000, 'b'));
    WriteFile(source / "c.bin", "gamma 1");
  }
  void TearDown() override {
    ClearClockForTesting();
    unsetenv("KESTRUN_ALLUSERS_FOLDER");
  }

  std::string JobPath() const { return all_users / "Vaultline/jobs/1.xml"; }

  // Writes job 1 where edition 2 looks for it.
  void WriteJob(const std::string& category, const std::u16string& password = u"",
                int backup_count = -1) {
    JobOptions job;
    job.sources = {source.path()};
    job.destination = destination.path();
    job.password = password;
    job.key_size = 256;
    job.backup_count = backup_count;
    job.extra_elements = "<schedule category=\"" + category +
                         "\" year=\"2025\" month=\"1\" day=\"1\" hour=\"3\" minute=\"0\"/>";
    host.WriteJob(1, job);
    std::string xml = ReadFile(host.JobPath(1));
    const std::string name = "name=\"test job\"";
    xml.replace(xml.find(name), name.size(), std::string("name=\"") + kJobName + "\"");
    WriteFile(JobPath(), xml);
  }

  // Runs job 1 with the clock at `seconds`.
  int32_t RunAt(int64_t seconds) {
    SetClockForTesting(seconds);
    RecordingCallback callback;
    const int32_t result = RunBackupJob(1, callback);
    chain_questions += callback.Count(11, 5);
    return result;
  }

  std::string Catalog() const { return destination / (std::string(kJobName) + ".CAL"); }
  std::string Piece(int run) const {
    return destination / (std::string(kJobName) + "_" + std::to_string(run) + ".KBF");
  }
  std::vector<std::string> PieceNames() const {
    std::vector<std::string> names;
    for (const std::string& piece : PiecesIn(destination.path())) {
      names.push_back(fs::path(piece).filename());
    }
    return names;
  }
  // Piece file name -> state, from the destination catalog.
  std::map<std::string, int32_t> SetStates() const {
    std::list<BKBackupFileEntry> sets;
    EXPECT_EQ(GetBackupSet(WindowsForm(Catalog()).c_str(), sets), 0);
    std::map<std::string, int32_t> states;
    for (const BKBackupFileEntry& set : sets) {
      const std::string path = Utf8(set.path);
      states[path.substr(path.rfind('\\') + 1)] = set.state;
    }
    return states;
  }
  // Names of the files stored in the set of `run`.
  std::vector<std::string> FilesOfRun(int run) const {
    std::list<BKCatalogEntry> rows;
    GetAllCatalog(WindowsForm(Catalog()).c_str(), rows);
    std::vector<std::string> names;
    const std::string piece = fs::path(Piece(run)).filename();
    for (const BKCatalogEntry& row : rows) {
      const std::string belong = Utf8(row.belong);
      if (row.type == kEntryTypeFile && belong.substr(belong.rfind('\\') + 1) == piece) {
        names.push_back(Utf8(row.name));
      }
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  // Restores the newest portion of every file the catalog lists below
  // `restored` (through `restore`, this edition's export unless given) and
  // returns their contents by source-relative name.
  std::map<std::string, std::string> RestoreNewest(const std::string& catalog = "",
                                                   decltype(&StartFileRestore) restore = nullptr) {
    std::list<BKCatalogEntry> rows;
    GetAllCatalog(WindowsForm(catalog.empty() ? Catalog() : catalog).c_str(), rows);
    std::map<std::u16string, BKCatalogEntry> newest;
    for (const BKCatalogEntry& row : rows) {
      if (row.type != kEntryTypeFile) continue;
      auto found = newest.find(row.path);
      if (found == newest.end() || found->second.backup_time < row.backup_time) {
        newest[row.path] = row;
      }
    }
    std::list<BKCatalogEntry> chosen;
    for (auto& [path, row] : newest) chosen.push_back(row);
    RecordingCallback callback;
    const std::u16string root = WindowsForm(restored.path()) + u"\\";
    if (restore == nullptr) restore = &StartFileRestore;
    EXPECT_EQ(restore(root.c_str(), 0, &chosen, u"", &callback, &RecordingCallback::Callback), 0);
    std::map<std::string, std::string> contents;
    const std::string below = restored.path() + source.path();
    for (const auto& entry : fs::recursive_directory_iterator(below)) {
      if (entry.is_regular_file()) {
        contents[fs::relative(entry.path(), below).string()] = ReadFile(entry.path().string());
      }
    }
    return contents;
  }
  std::map<std::string, std::string> SourceContents() const {
    std::map<std::string, std::string> contents;
    for (const auto& entry : fs::recursive_directory_iterator(source.path())) {
      if (entry.is_regular_file()) {
        contents[fs::relative(entry.path(), source.path()).string()] =
            ReadFile(entry.path().string());
      }
    }
    return contents;
  }
  // Changes a file's bytes and gives it a later modification time.
  void Change(const std::string& relative, const std::string& bytes, int64_t mtime) {
    WriteFile(source / relative, bytes);
    SetModifyTime(source / relative, mtime);
  }

  int chain_questions = 0;
};

using Names = std::vector<std::string>;

}  // namespace

TEST_F(Edition2Backup, DailyScheduleStartsAPeriodAfterEachMonthlyAnniversaryAndPrunes) {
  WriteJob("daily");
  ASSERT_EQ(RunAt(Utc(2025, 1, 10, 8, 15)), 0);
  EXPECT_EQ(PieceNames(), (Names{"nightly_1.KBF"}));
  EXPECT_EQ(SetStates()["nightly_1.KBF"], 0);
  EXPECT_NE(ReadFile(JobPath()).find("backup_count=\"1\""), std::string::npos);

  // Within the first month: incremental, only what changed.
  Change("a.txt", "alpha 2", 1'700'000'100);
  ASSERT_EQ(RunAt(Utc(2025, 1, 20, 9)), 0);
  EXPECT_EQ(SetStates()["nightly_2.KBF"], 1);
  EXPECT_EQ(FilesOfRun(2), (Names{"a.txt"}));

  // After the anniversary (Feb 10, 08:00) with no set since: a period set
  // holding everything changed since the full set; the incremental set is
  // retired but its piece is kept until the next period.
  Change("c.bin", "gamma 2", 1'700'000'200);
  ASSERT_EQ(RunAt(Utc(2025, 2, 11, 7)), 0);
  auto states = SetStates();
  EXPECT_EQ(states["nightly_3.KBF"], 2);
  EXPECT_EQ(states["nightly_2.KBF"], 3);
  EXPECT_EQ(FilesOfRun(3), (Names{"a.txt", "c.bin"}));
  EXPECT_TRUE(Exists(Piece(2)));

  // A set since the anniversary: incremental again, against every set.
  Change("docs/b.doc", "beta 2", 1'700'000'300);
  ASSERT_EQ(RunAt(Utc(2025, 2, 12, 7)), 0);
  EXPECT_EQ(SetStates()["nightly_4.KBF"], 1);
  EXPECT_EQ(FilesOfRun(4), (Names{"b.doc"}));

  // The next anniversary (Mar 10): a period set with what changed since the
  // last period set; the retired piece and its rows go, the incremental set
  // of the period before is retired.
  ASSERT_EQ(RunAt(Utc(2025, 3, 10, 8, 30)), 0);
  states = SetStates();
  EXPECT_EQ(states.count("nightly_2.KBF"), 0u);
  EXPECT_EQ(states["nightly_4.KBF"], 3);
  EXPECT_EQ(states["nightly_5.KBF"], 2);
  EXPECT_EQ(FilesOfRun(5), (Names{"b.doc"}));
  EXPECT_EQ(PieceNames(), (Names{"nightly_1.KBF", "nightly_3.KBF", "nightly_4.KBF",
                                 "nightly_5.KBF"}));
  EXPECT_EQ(chain_questions, 0);
  EXPECT_EQ(RestoreNewest(), SourceContents());
}

TEST_F(Edition2Backup, HourlyScheduleStartsAPeriodAfterEachWholeDay) {
  WriteJob("hourly");
  ASSERT_EQ(RunAt(Utc(2025, 5, 1, 8, 40)), 0);
  Change("a.txt", "alpha 2", 1'700'000'100);
  ASSERT_EQ(RunAt(Utc(2025, 5, 1, 20)), 0);
  ASSERT_EQ(RunAt(Utc(2025, 5, 2, 8, 59)), 0);  // one day after the first set's hour
  auto states = SetStates();
  EXPECT_EQ(states["nightly_2.KBF"], 1);
  EXPECT_EQ(states["nightly_3.KBF"], 1);

  // The day boundary is 08:00, no set since May 3 08:00: a period set.
  Change("c.bin", "gamma 2", 1'700'000'200);
  ASSERT_EQ(RunAt(Utc(2025, 5, 3, 10)), 0);
  states = SetStates();
  EXPECT_EQ(states["nightly_4.KBF"], 2);
  EXPECT_EQ(states["nightly_2.KBF"], 3);
  EXPECT_EQ(states["nightly_3.KBF"], 3);
  EXPECT_EQ(FilesOfRun(4), (Names{"a.txt", "c.bin"}));

  // Later the same day: incremental.
  ASSERT_EQ(RunAt(Utc(2025, 5, 3, 23)), 0);
  EXPECT_EQ(SetStates()["nightly_5.KBF"], 1);
  EXPECT_EQ(RestoreNewest(), SourceContents());
}

TEST_F(Edition2Backup, OtherSchedulesStartAPeriodEachNewHour) {
  for (const std::string category : {"monthly", "ondemand", "now", "once", "weekday"}) {
    SCOPED_TRACE(category);
    fs::remove_all(destination.path());
    fs::create_directories(destination.path());
    WriteJob(category);
    ASSERT_EQ(RunAt(Utc(2025, 7, 1, 10, 15)), 0);
    ASSERT_EQ(RunAt(Utc(2025, 7, 1, 10, 45)), 0);  // a set since 10:00
    ASSERT_EQ(RunAt(Utc(2025, 7, 1, 11, 5)), 0);   // none since 11:00
    auto states = SetStates();
    EXPECT_EQ(states["nightly_1.KBF"], 0);
    EXPECT_EQ(states["nightly_2.KBF"], 3);
    EXPECT_EQ(states["nightly_3.KBF"], 2);
  }
}

TEST_F(Edition2Backup, ADeletedPieceSilentlyStartsAFullBackupNumberedOne) {
  WriteJob("daily");
  ASSERT_EQ(RunAt(Utc(2025, 1, 10, 8)), 0);
  Change("a.txt", "alpha 2", 1'700'000'100);
  ASSERT_EQ(RunAt(Utc(2025, 1, 11, 8)), 0);
  ASSERT_TRUE(fs::remove(Piece(2)));
  const std::string earlier_full = ReadFile(Piece(1));

  ASSERT_EQ(RunAt(Utc(2025, 1, 12, 8)), 0);
  EXPECT_EQ(chain_questions, 0);
  // The earlier chain's remaining piece and its catalog are set aside under
  // their own names, never written over.
  const std::string aside = destination / "nightly set aside 1";
  EXPECT_EQ(ReadFile(aside + "/nightly_1.KBF"), earlier_full);
  EXPECT_TRUE(Exists(aside + "/nightly.CAL"));
  EXPECT_EQ(PieceNames(), (Names{"nightly_1.KBF"}));
  EXPECT_NE(ReadFile(JobPath()).find("backup_count=\"1\""), std::string::npos);
  auto states = SetStates();
  EXPECT_EQ(states.size(), 1u);
  EXPECT_EQ(states["nightly_1.KBF"], 0);
  EXPECT_EQ(FilesOfRun(1), (Names{"a.txt", "b.doc", "c.bin"}));
  EXPECT_EQ(RestoreNewest(), SourceContents());
}

TEST_F(Edition2Backup, AChangedPasswordKeepsTheChain) {
  WriteJob("daily", u"first secret");
  ASSERT_EQ(RunAt(Utc(2025, 1, 10, 8)), 0);
  WriteJob("daily", u"second secret", 1);
  Change("a.txt", "alpha 2", 1'700'000'100);
  ASSERT_EQ(RunAt(Utc(2025, 1, 11, 8)), 0);
  EXPECT_EQ(PieceNames(), (Names{"nightly_1.KBF", "nightly_2.KBF"}));
  auto states = SetStates();
  EXPECT_EQ(states["nightly_1.KBF"], 0);
  EXPECT_EQ(states["nightly_2.KBF"], 1);
  EXPECT_EQ(FilesOfRun(2), (Names{"a.txt"}));
}

TEST_F(Edition2Backup, EditionValuesInTheFilesItWrites) {
  WriteJob("daily");
  ASSERT_EQ(RunAt(Utc(2025, 1, 10, 8, 30)), 0);
  // The catalog's version row.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(Catalog().c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* statement = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT major_version, beta_minor_version FROM version", -1,
                               &statement, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(statement, 0), 2);
  EXPECT_EQ(sqlite3_column_int(statement, 1), 39);
  sqlite3_finalize(statement);
  sqlite3_close(db);
  // The set block opens with its tag; its bytes 118 and 119 are the
  // edition's.
  const std::string piece = ReadFile(Piece(1));
  const size_t set_block = piece.rfind("SSET");
  ASSERT_NE(set_block, std::string::npos);
  EXPECT_EQ(static_cast<uint8_t>(piece[set_block + 118]), 8);
  EXPECT_EQ(static_cast<uint8_t>(piece[set_block + 119]), 9);
  // The kept catalog carries the job's name too.
  EXPECT_TRUE(Exists(host.path() + "/catalog/nightly.CAL"));
}

TEST_F(Edition2Backup, AJobFolderThatCannotBeHadEndsWith8201) {
  WriteJob("daily");
  const std::string file = all_users / "not-a-folder";
  WriteFile(file, "");
  setenv("KESTRUN_ALLUSERS_FOLDER", file.c_str(), 1);
  EXPECT_EQ(RunAt(Utc(2025, 1, 10, 8)), 8201);
  const std::vector<LogRow> rows = ReadLogRows(host.LogPath());
  const auto row = std::find_if(rows.begin(), rows.end(),
                                [&](const LogRow& r) { return r.msg == WindowsForm(file); });
  ASSERT_NE(row, rows.end());
  EXPECT_EQ(row->is_sys, 1);
  EXPECT_EQ(row->level, 3);
}

// The other edition: the edition 3 library, loaded beside this test's own
// edition 2 code (the library exports only its interface, so the two never
// mix).
class Edition3Library {
 public:
  Edition3Library() : handle_(dlopen(KESTRUN_EDITION3_LIBRARY, RTLD_NOW | RTLD_LOCAL)) {}
  ~Edition3Library() {
    if (handle_ != nullptr) dlclose(handle_);
  }
  bool ok() const { return handle_ != nullptr; }
  template <typename F>
  F* Get(const char* name) const {
    return reinterpret_cast<F*>(dlsym(handle_, name));
  }

 private:
  void* handle_;
};

TEST_F(Edition2Backup, EachEditionRestoresTheOthersBackupsByteForByte) {
  Edition3Library edition3;
  ASSERT_TRUE(edition3.ok()) << dlerror();
  auto* restore3 = edition3.Get<decltype(StartFileRestore)>("StartFileRestore");
  auto* backup3 = edition3.Get<decltype(StartFileBackup)>("StartFileBackup");
  ASSERT_NE(restore3, nullptr);
  ASSERT_NE(backup3, nullptr);
  WriteFile(source / "docs/large.bin", std::string(300000, 'x') + "end");

  // Edition 2 backs up (a full and an incremental set), edition 3 restores.
  WriteJob("daily", u"a secret");
  ASSERT_EQ(RunAt(Utc(2025, 1, 10, 8)), 0);
  Change("a.txt", "alpha 2", 1'700'000'100);
  ASSERT_EQ(RunAt(Utc(2025, 1, 11, 8)), 0);
  EXPECT_EQ(RestoreNewest(Catalog(), restore3), SourceContents());

  // Edition 3 backs up into a folder of its own, edition 2 restores.
  kestrun_test::TempFolder destination3{"kestrun-dst3"};
  JobOptions job;
  job.sources = {source.path()};
  job.destination = destination3.path();
  job.compress = true;
  host.WriteJob(7, job);
  RecordingCallback callback;
  ASSERT_EQ(backup3(7, &callback, &RecordingCallback::Callback), 0);
  fs::remove_all(restored.path());
  fs::create_directories(restored.path());
  EXPECT_EQ(RestoreNewest(destination3 / "File and Folder Backup.CAL"), SourceContents());
}

TEST_F(Edition2Backup, ARestoreWaitsForAMissingPieceToBePutBack) {
  WriteJob("daily");
  ASSERT_EQ(RunAt(Utc(2025, 1, 10, 8)), 0);
  std::list<BKCatalogEntry> rows;
  GetAllCatalog(WindowsForm(Catalog()).c_str(), rows);
  const std::string aside = restored / "aside.KBF";
  const std::u16string root = WindowsForm(restored.path()) + u"\\";

  // Declined: the restore ends with the host's answer.
  fs::rename(Piece(1), aside);
  RecordingCallback declining;
  declining.answer = [](const HostCall& call) { return call.kind == 2 ? 7 : 0; };
  std::list<BKCatalogEntry> selection = rows;
  EXPECT_EQ(StartFileRestore(root.c_str(), 0, &selection, u"", &declining, &RecordingCallback::Callback),
            7);
  EXPECT_EQ(declining.Count(2, 5), 1);
  const std::vector<LogRow> log = ReadLogRows(host.LogPath());
  EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const LogRow& row) {
    return row.msg == u"User Canceled." && row.error_code == 7 && row.type == 1 && row.level == 3;
  }));

  // Put back while the host is asked: the same path is opened again.
  RecordingCallback putting_back;
  putting_back.answer = [&](const HostCall& call) {
    if (call.kind == 2) {
      EXPECT_EQ(call.text1, WindowsForm(Piece(1)));
      fs::rename(aside, Piece(1));
    }
    return 0;
  };
  selection = rows;
  EXPECT_EQ(StartFileRestore(root.c_str(), 0, &selection, u"", &putting_back,
                             &RecordingCallback::Callback),
            0);
  EXPECT_EQ(putting_back.Count(2, 5), 1);
  EXPECT_EQ(ReadFile(restored.path() + source.path() + "/a.txt"), "alpha 1");
}

TEST_F(Edition2Backup, AWrittenRewritableDiscIsErasedOnlyWithTheHostsConsent) {
  kestrun_test::TempFolder discs{"kestrun-discs"};
  const std::string image = discs / "rw.iso";
  host.WriteSettings("[RECORDERS]\nE=stdio:" + image + ";size=64M;rewritable\n");
  JobOptions job;
  job.sources = {source.path()};
  job.media_type = "optical_disk";
  job.drive_destination = u"E:\\";
  host.WriteJob(1, job);
  WriteFile(JobPath(), ReadFile(host.JobPath(1)));

  RecordingCallback first;
  ASSERT_EQ(RunBackupJob(1, first), 0);
  ASSERT_TRUE(Exists(image));
  EXPECT_EQ(first.Count(7, 5), 0) << "a blank disc needs no erase";
  const std::vector<LogRow> log = ReadLogRows(host.LogPath());
  const auto row = std::find_if(log.begin(), log.end(), [](const LogRow& r) {
    return r.msg.rfind(u"Disc free space: ", 0) == 0;
  });
  ASSERT_NE(row, log.end());
  EXPECT_EQ(row->level, 0);
  EXPECT_EQ(row->error_code, 0);
  EXPECT_GT(std::stoll(Utf8(row->msg.substr(17))), 10'485'760);
  const std::string first_disc = ReadFile(image);

  // The disc is written now. Declined: the job ends with the answer and the
  // disc keeps the first backup.
  RecordingCallback declining;
  declining.answer = [](const HostCall& call) { return call.kind == 7 ? 9 : 0; };
  EXPECT_EQ(RunBackupJob(1, declining), 9);
  EXPECT_EQ(declining.Count(7, 5), 1);
  EXPECT_EQ(declining.Count(0, 15), 0);
  EXPECT_TRUE(ReadFile(image) == first_disc);

  // Agreed: erased, then burnt again with the second run's set.
  RecordingCallback agreeing;
  EXPECT_EQ(RunBackupJob(1, agreeing), 0);
  EXPECT_EQ(agreeing.Count(7, 5), 1);
  EXPECT_EQ(agreeing.Count(0, 15), 1);
  EXPECT_FALSE(ReadFile(image) == first_disc);
}

TEST_F(Edition2Backup, NoAutomaticMailCollection) {
  const std::string spool = source / "spool";
  WriteFile(spool, "From sender@example.org Mon Jan  6 10:00:00 2025\nSubject: spooled\n\nbody\n");
  const char* old_mail = getenv("MAIL");
  const std::string saved = old_mail != nullptr ? old_mail : "";
  setenv("MAIL", spool.c_str(), 1);
  JobOptions job;
  job.sources = {source.path()};
  job.destination = destination.path();
  job.host_xml = "      <email><email_type type=\"0\"/></email>\n";
  host.WriteJob(1, job);
  WriteFile(JobPath(), ReadFile(host.JobPath(1)));
  const int32_t result = RunAt(Utc(2025, 1, 10, 8));
  if (old_mail != nullptr) setenv("MAIL", saved.c_str(), 1); else unsetenv("MAIL");
  ASSERT_EQ(result, 0);
  EXPECT_FALSE(fs::exists(destination / "Collected Mail"));
}
