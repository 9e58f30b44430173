// A backup run as root borrows the desktop user's identity for its walks: a
// source only that user can enter (a FUSE mount made without allow_other,
// as an sshfs or a user's network share is) is stored when someone is logged
// on at a graphical display, and is out of reach when no one is.
#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utmp.h>

#include <fstream>

#include "platform/sessions.h"
#include "platform/test_process.h"
#include "tests/e2e_support.h"
#include "tests/support/user_only_mirror.h"

namespace {

constexpr uid_t kDesktopUid = 65534;
constexpr int kJobId = 3;

class DesktopUserBackup : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    for (const kestrun_test::TempFolder* folder : {&source_, &mount_point_}) {
      ASSERT_EQ(chmod(folder->path().c_str(), 0700), 0);
      ASSERT_EQ(chown(folder->path().c_str(), kDesktopUid, kDesktopUid), 0);
    }
    WriteFile(source_ / "notes.txt", "only the desktop user can read this");
    WriteFile(source_ / "photos/one.jpg", std::string(40000, '\x11'));
    for (const char* name : {"notes.txt", "photos", "photos/one.jpg"}) {
      ASSERT_EQ(chown((source_ / name).c_str(), kDesktopUid, kDesktopUid), 0);
    }
    mirror_ = std::make_unique<kestrun_test::UserOnlyMirror>(source_.path(), mount_point_.path(), kDesktopUid);
    if (!mirror_->ok()) GTEST_SKIP() << mirror_->why();
    // The precondition that makes the test mean something: root itself
    // cannot enter the mount.
    struct stat st;
    ASSERT_NE(stat((mount_point_ / "notes.txt").c_str(), &st), 0);
    ASSERT_EQ(errno, EACCES);

    JobOptions job;
    job.sources = {mount_point_.path()};
    job.destination = destination_.path();
    host_.WriteJob(kJobId, job);
  }
  void TearDown() override {
    mirror_.reset();
    SetLoginRecordsPathForTesting("");
  }

  void LogOnAtTheDisplay(pid_t login_process) {
    std::string path = host_.path() + "/utmp";
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    struct utmp record;
    memset(&record, 0, sizeof(record));
    record.ut_type = USER_PROCESS;
    record.ut_pid = login_process;
    strncpy(record.ut_line, ":0", sizeof(record.ut_line) - 1);
    file.write(reinterpret_cast<const char*>(&record), sizeof(record));
    file.close();
    SetLoginRecordsPathForTesting(path);
  }

  int StoredFilesNamed(const std::u16string& name) const {
    std::list<BKCatalogEntry> rows;
    GetAllCatalog(WindowsForm(destination_ / "File and Folder Backup.CAL").c_str(), rows);
    int n = 0;
    for (const BKCatalogEntry& row : rows) n += row.type == kEntryTypeFile && row.name == name;
    return n;
  }

  HostFolder host_;
  kestrun_test::TempFolder source_{"kestrun-user-src"};
  kestrun_test::TempFolder mount_point_{"kestrun-user-mnt"};
  kestrun_test::TempFolder destination_{"kestrun-dst"};
  std::unique_ptr<kestrun_test::UserOnlyMirror> mirror_;
};

TEST_F(DesktopUserBackup, TheGraphicalLoginsUserReachesItsOwnMount) {
  TestProcess desktop("/bin/sleep", true, static_cast<int>(kDesktopUid));
  ASSERT_TRUE(desktop.started());
  LogOnAtTheDisplay(desktop.pid());
  RecordingCallback calls;
  ASSERT_EQ(RunBackupJob(kJobId, calls), 0);
  EXPECT_EQ(StoredFilesNamed(u"notes.txt"), 1);
  EXPECT_EQ(StoredFilesNamed(u"one.jpg"), 1);
  ExpectPiecesAgreeWithCatalog(destination_.path(), destination_ / "File and Folder Backup.CAL");
  EXPECT_EQ(geteuid(), 0u);  // the job returns to its own identity
}

TEST_F(DesktopUserBackup, WithNoOneAtTheDesktopTheJobRunsAsItself) {
  RecordingCallback calls;
  RunBackupJob(kJobId, calls);
  EXPECT_TRUE(LogHas(ReadLogRows(host_.LogPath()), u"Open file error."));
  EXPECT_EQ(StoredFilesNamed(u"notes.txt"), 0);
  EXPECT_EQ(StoredFilesNamed(u"one.jpg"), 0);
  EXPECT_EQ(geteuid(), 0u);
}

}  // namespace
