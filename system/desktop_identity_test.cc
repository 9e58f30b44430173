/*
 * Exercises the identity switch, the stored credentials and the drive reconnection against a
 * temporary host folder. The fixture replaces the login records, settings, log and mount tables
 * with files in that folder, and the tests start real processes under other accounts for the code
 * to find. Tests that change identity need root and do so on a thread of their own, since
 * impersonation belongs to the thread. Results are read from the effective user id, the owner of
 * created files and the rows of the job log, which is closed when they are read.
 */
#include "system/desktop_identity.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "engine/job_engine.h"
#include "engine/job_views.h"
#include "gtest/gtest.h"
#include "platform/fault_injection.h"
#include "platform/identity.h"
#include "platform/mounts.h"
#include "platform/network_drives.h"
#include "platform/sessions.h"
#include "platform/test_pam.h"
#include "platform/test_process.h"
#include "platform/volumes.h"
#include "platform/text.h"
#include "platform/win_error.h"
#include "system/drive_reconnect.h"
#include "platform/scramble.h"
#include "system/stored_credentials.h"
#include "tests/support/temp_folder.h"

namespace {

// The account of "nobody" too: the stored-credentials test logs on by that name and expects this
// id.
constexpr int kDesktopUid = 65534;
constexpr int kOtherUid = 65533;

using LogRow = std::tuple<int, int, int, int, std::string>;

// A host folder with its job log, settings and login records, and an engine
// whose log is open in it.
class DesktopIdentityTest : public ::testing::Test {
 protected:
  // The host folder variable is set before the log is opened, because LogRows later looks for the
  // database under that folder. The empty login records keep the machine's real logins out of the
  // tests.
  void SetUp() override {
    ASSERT_TRUE(folder_.ok());
    chmod(folder_.Linux().c_str(), 0755);  // the test programs run as other accounts
    setenv("KESTRUN_HOST_FOLDER", folder_.Linux().c_str(), 1);
    WriteLoginRecords({});
    ASSERT_EQ(engine_.OpenJobLog(), 0);
    // Makes the first Switch of a test impersonate and the second one revert.
    engine_.m_Identity.m_bRunningAsSelf = 1;
  }
  // Reverts first, so the cleanup runs under the account the test began with. The environment
  // variable belongs to the whole process and would otherwise still point at this folder in the
  // next test.
  void TearDown() override {
    RevertToSelf();
    fault_injection::Clear();
    SetLoginRecordsPathForTesting("");
    SetMountInfoPathForTesting("");
    SetFstabPathForTesting("");
    unsetenv("KESTRUN_HOST_FOLDER");
  }

  // Replaces the whole file at each call, so an empty list means that nobody is logged on. The
  // line name tells a graphical login such as ":0" from a terminal one such as "pts/0".
  void WriteLoginRecords(const std::vector<pid_t>& logins, const char* line = "tty7") {
    std::string path = folder_.Linux("utmp");
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    for (pid_t pid : logins) {
      struct utmp record;
      // Zeroing the record also ends ut_line, since the copy below leaves its last byte alone.
      memset(&record, 0, sizeof(record));
      record.ut_type = USER_PROCESS;
      record.ut_pid = pid;
      strncpy(record.ut_line, line, sizeof(record.ut_line) - 1);
      file.write(reinterpret_cast<const char*>(&record), sizeof(record));
    }
    SetLoginRecordsPathForTesting(path);
  }
  void WriteSettings(const std::string& text) {
    std::ofstream(folder_.Linux("IOrvane.ini")) << text;
  }
  void StoreCredentials(const std::string& user, const std::string& password) {
    std::string path = folder_.Linux("CredKeep.dat");
    std::ofstream(path) << "user=" << user << "\npassword=" << password << "\n";
    chmod(path.c_str(), 0600);
  }
  // IsDesktopProgram goes by the executable's file name, so a copy of sleep under the tray
  // program's name passes for it. The access check lets a test call this twice: copy_file throws
  // when the target exists.
  std::string TrayProgram() {
    std::string program = folder_.Linux("TrayKeep.exe");
    if (access(program.c_str(), X_OK) != 0) std::filesystem::copy_file("/bin/sleep", program);
    return program;
  }
  // Closes the job log before reading it through a connection of its own, so call this after the
  // last Switch that may log. A failed open gives an empty list, as an empty log does.
  std::vector<LogRow> LogRows() {
    engine_.m_JobLog.Close();
    std::vector<LogRow> rows;
    sqlite3* db = nullptr;
    std::string path = folder_.Linux("logs/I_ORVANE_LOG.XL");
    if (sqlite3_open(path.c_str(), &db) == SQLITE_OK) {
      sqlite3_stmt* statement = nullptr;
      sqlite3_prepare_v2(db,
                         "SELECT is_sys,error_code,type,level,msg FROM I_Orvane_Log ORDER BY id",
                         -1, &statement, nullptr);
      // A query that cannot be prepared, for want of the table say, leaves the statement null and
      // the loop is skipped.
      while (statement != nullptr && sqlite3_step(statement) == SQLITE_ROW) {
        rows.emplace_back(sqlite3_column_int(statement, 0), sqlite3_column_int(statement, 1),
                          sqlite3_column_int(statement, 2), sqlite3_column_int(statement, 3),
                          reinterpret_cast<const char*>(sqlite3_column_text(statement, 4)));
      }
      sqlite3_finalize(statement);
    }
    // SQLite hands out a connection even when opening fails, and that one has to be closed as
    // well.
    sqlite3_close(db);
    return rows;
  }

  kestrun_test::TempFolder folder_;
  CJobEngine engine_;
};

// Runs `body` on a thread of its own, so an identity it leaves behind cannot
// reach the other tests.
template <typename Body>
void OnOwnThread(Body body) {
  std::thread thread(body);
  thread.join();
}

TEST_F(DesktopIdentityTest, AsRootBorrowsTheTrayProgramOfTheActiveSession) {
  // Other users' processes can be started and impersonated by root alone, so the test is skipped
  // for anyone else.
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  // The same program in a session nobody is logged on to lends nothing.
  TestProcess elsewhere(TrayProgram(), true, kOtherUid);
  TestProcess desktop(TrayProgram(), true, kDesktopUid);
  ASSERT_TRUE(elsewhere.started());
  ASSERT_TRUE(desktop.started());
  WriteLoginRecords({desktop.pid()});
  // The session id of a login is the process id in its record. The second program is in no record,
  // so the session comparison has to pass it over although its name matches.
  EXPECT_EQ(GetActiveSessionId(), desktop.pid());

  std::string made = folder_.Linux("made-by-job");
  mkdir(made.c_str(), 0777);
  // The umask trims the mode given to mkdir, 0777 to 0755 under a umask of 022, and the borrowed
  // account could then create nothing here.
  chmod(made.c_str(), 0777);
  OnOwnThread([&] {
    EXPECT_EQ(engine_.m_Identity.Switch(engine_), 0);
    EXPECT_EQ(engine_.m_Identity.m_bRunningAsSelf, 0);
    EXPECT_EQ(geteuid(), static_cast<uid_t>(kDesktopUid));
    // A new file belongs to the account the kernel sees, which proves more than the reported user
    // id does.
    int fd = open((made + "/file").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    struct stat st;
    fstat(fd, &st);
    close(fd);
    EXPECT_EQ(st.st_uid, static_cast<uid_t>(kDesktopUid));

    // The flag is 0 by now, so the same call reverts.
    EXPECT_EQ(engine_.m_Identity.Switch(engine_), 0);
    EXPECT_EQ(engine_.m_Identity.m_bRunningAsSelf, 1);
    EXPECT_EQ(geteuid(), 0u);
  });
  EXPECT_TRUE(LogRows().empty());
}

// A Linux desktop runs no tray program: the user of the graphical login
// lends the identity, and a terminal login lends none.
TEST_F(DesktopIdentityTest, AsRootBorrowsTheGraphicalLoginsUserWithoutATrayProgram) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  // Neither process bears a desktop program's name, so the scan of processes finds nothing and the
  // login records have to decide.
  TestProcess terminal("/bin/sleep", true, kOtherUid);
  TestProcess desktop("/bin/sleep", true, kDesktopUid);
  ASSERT_TRUE(terminal.started());
  ASSERT_TRUE(desktop.started());
  std::string made = folder_.Linux("made-by-job");
  mkdir(made.c_str(), 0777);
  chmod(made.c_str(), 0777);

  WriteLoginRecords({terminal.pid()}, "pts/0");
  OnOwnThread([&] {
    // Succeeds although no one was found: the process's own token is impersonated, and the thread
    // stays root.
    EXPECT_EQ(engine_.m_Identity.Switch(engine_), 0);
    EXPECT_EQ(geteuid(), 0u);
    // Reverts and sets the flag to 1 again; without it the next block's first Switch would revert
    // instead of impersonating.
    EXPECT_EQ(engine_.m_Identity.Switch(engine_), 0);
  });

  WriteLoginRecords({desktop.pid()}, ":0");
  OnOwnThread([&] {
    EXPECT_EQ(engine_.m_Identity.Switch(engine_), 0);
    EXPECT_EQ(geteuid(), static_cast<uid_t>(kDesktopUid));
    EXPECT_EQ(getegid(), static_cast<gid_t>(kDesktopUid));
    uid_t real = 0, effective = 0, saved = 0;
    getresuid(&real, &effective, &saved);  // all three, as a login has them
    EXPECT_EQ(real, static_cast<uid_t>(kDesktopUid));
    EXPECT_EQ(saved, static_cast<uid_t>(kDesktopUid));
    int fd = open((made + "/file").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    struct stat st;
    fstat(fd, &st);
    close(fd);
    EXPECT_EQ(st.st_uid, static_cast<uid_t>(kDesktopUid));
    EXPECT_EQ(engine_.m_Identity.Switch(engine_), 0);
    getresuid(&real, &effective, &saved);
    // A sum of 0 shows in one check that the real, effective and saved ids are all root's again.
    EXPECT_EQ(real + effective + saved, 0u);
    EXPECT_EQ(getegid(), 0u);
  });
  EXPECT_TRUE(LogRows().empty());
}

TEST_F(DesktopIdentityTest, StoredCredentialsLogOnTheirAccount) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  std::string pam_folder = folder_.Linux("pam");
  mkdir(pam_folder.c_str(), 0700);
  // The blank and the '=' inside the password check that the reader keeps the whole rest of the
  // line after the first '='.
  TestPamService pam(pam_folder, "nobody", "stored pass=word");
  // The key has to be in the settings, as without one no password is handed out and the logon
  // would not be tried.
  WriteSettings("[CREDKEEP]\nScrambleKey=0123456789abcdefgh\n");
  StoreCredentials("nobody", "stored pass=word");
  OnOwnThread([&] {
    EXPECT_EQ(engine_.m_Identity.Switch(engine_), 0);
    EXPECT_EQ(geteuid(), static_cast<uid_t>(kDesktopUid));
    EXPECT_EQ(engine_.m_Identity.Switch(engine_), 0);
    EXPECT_EQ(geteuid(), 0u);
  });
  EXPECT_TRUE(LogRows().empty());
}

TEST_F(DesktopIdentityTest, WithNobodyLoggedOnTheJobGoesOnAsItself) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  // Without an active session no process can match, so this test reaches the last resort, the
  // process's own token.
  EXPECT_EQ(GetActiveSessionId(), -1);
  OnOwnThread([&] {
    EXPECT_EQ(engine_.m_Identity.Switch(engine_), 0);
    // The flag changes although the account does not; it records which way the next Switch goes.
    EXPECT_EQ(engine_.m_Identity.m_bRunningAsSelf, 0);
    EXPECT_EQ(geteuid(), 0u);
  });
  EXPECT_TRUE(LogRows().empty());
  EXPECT_EQ(engine_.SystemError(), 0);
}

// Each case breaks one step and lets the earlier ones pass, so the codes 1 to 4 follow the order
// in which ImpersonateDesktopUser takes its steps. The log is read once, after the loop, because
// reading closes it.
TEST_F(DesktopIdentityTest, EachFailingStepHasItsCodeAndLogRow) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  struct Case {
    const char* failing_call;  // null: a stored password that does not log on
    int32_t code;
  } cases[] = {
      {nullptr, 1}, {"EnumProcesses", 2}, {"OpenProcessToken", 3}, {"ImpersonateLoggedOnUser", 4}};
  std::vector<LogRow> expected;
  for (const Case& c : cases) {
    fault_injection::Clear();
    // The password left by the first case would end the later ones with code 1 before they reached
    // their own failing call.
    unlink(folder_.Linux("CredKeep.dat").c_str());
    if (c.failing_call == nullptr) {
      WriteSettings("[CREDKEEP]\nScrambleKey=0123456789abcdefgh\n");
      StoreCredentials("nobody", "certainly not this");
    } else {
      fault_injection::FailCallLinux(c.failing_call, "", ERROR_ACCESS_DENIED);
    }
    // The case before left the flag at 0 and the system error set; both are put back so that this
    // case has to produce its own.
    engine_.m_Identity.m_bRunningAsSelf = 1;
    engine_.SetSystemError(false);
    // Alternates the job kind, 1, 0, 1, 0 for the codes 1 to 4, to show that the row's type comes
    // from the channel and not from a constant.
    engine_.m_nJobKind = static_cast<JobKind>(c.code % 2);
    OnOwnThread([&] {
      EXPECT_EQ(engine_.m_Identity.Switch(engine_), c.code);
      // A failed attempt leaves the thread under its own account.
      EXPECT_EQ(geteuid(), 0u);
    });
    EXPECT_EQ(engine_.m_Identity.m_bRunningAsSelf, 0) << c.code;  // cleared even on failure
    EXPECT_EQ(engine_.SystemError(), 1) << c.code;
    expected.emplace_back(1, c.code, c.code % 2, 3, "Log on user failed.");
  }
  EXPECT_EQ(LogRows(), expected);
}

// Not being "SYSTEM", the job skips the search for an identity, yet Switch still turns its flag
// over on each call.
TEST_F(DesktopIdentityTest, AnOrdinaryUserOnlyTogglesTheFlag) {
  if (geteuid() == 0) {
    // Become an ordinary user for good, in a child process of our own.
    pid_t child = fork();
    if (child == 0) {
      // The groups go first: once setuid has given up root, the process may no longer change them.
      if (setgroups(0, nullptr) != 0 || setgid(kDesktopUid) != 0 || setuid(kDesktopUid) != 0)
        _exit(10);
      // The child uses an engine of its own and reports through exit codes, 10 to 15, one for each
      // check, because a failed gtest expectation here would not reach the parent.
      CJobEngine engine;
      engine.m_Identity.m_bRunningAsSelf = 1;
      if (ImpersonateDesktopUser(nullptr) != 0) _exit(11);
      if (engine.m_Identity.Switch(engine) != 0 || engine.m_Identity.m_bRunningAsSelf != 0)
        _exit(12);
      if (geteuid() != static_cast<uid_t>(kDesktopUid)) _exit(13);
      if (engine.m_Identity.Switch(engine) != 0 || engine.m_Identity.m_bRunningAsSelf != 1)
        _exit(14);
      if (geteuid() != static_cast<uid_t>(kDesktopUid)) _exit(15);
      // _exit skips the destructors and the teardown, which are the parent's to run on the shared
      // folder.
      _exit(0);
    }
    // With -1 a failed waitpid cannot pass for a normal exit, since the low seven bits are not
    // zero.
    int status = -1;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  } else {
    // No child process is needed here, as nothing about the account changes for good.
    uid_t me = geteuid();
    EXPECT_EQ(engine_.m_Identity.Switch(engine_), 0);
    EXPECT_EQ(engine_.m_Identity.m_bRunningAsSelf, 0);
    EXPECT_EQ(geteuid(), me);
    EXPECT_EQ(engine_.m_Identity.Switch(engine_), 0);
    EXPECT_EQ(engine_.m_Identity.m_bRunningAsSelf, 1);
  }
}

TEST_F(DesktopIdentityTest, StoredPasswordsComeBackInTheClear) {
  // A key whose first unit is 'A' (0x0041): the password unit 0xFFBE
  // scrambles to 0, which must not end the password.
  WriteSettings("[CREDKEEP]\nScrambleKey=Akestrun-test-key1\n");
  // The bytes EF BE BE are the UTF-8 form of U+FFBE. With the key's first unit, 0xFFBE ^ 0x0041 is
  // 0xFFFF, whose complement is 0.
  StoreCredentials("ann", "\xEF\xBE\xBEsecret w\xC3\xB6rd");
  char16_t user[kCredentialUnits];
  char16_t password[kCredentialUnits];
  ASSERT_EQ(GetStoredCredentials(user, password), 0);
  EXPECT_EQ(std::u16string(user), u"ann");
  EXPECT_EQ(std::u16string(password), u"\xFFBEsecret wörd");
  // No key: the password cannot be had.
  WriteSettings("");
  EXPECT_EQ(GetStoredCredentials(user, password), 0);  // the library hands out no password
  // The buffer still held the password of the first call, so this shows that it was emptied.
  // TokenFromStoredCredentials reads an empty password as none stored.
  EXPECT_EQ(password[0], 0);
  EXPECT_EQ(GetStoredCredentials(nullptr, password), -1);
}

TEST(Descramble, IsItsOwnInverseAndUsesTheKeyCyclically) {
  std::u16string key = u"k3y";
  std::u16string text = u"password";
  ScrambleWithKey(text.data(), text.size(), key);
  // 'p' is 0x70 and 'k' 0x6B, so the XOR gives 0x1B and the complement 0xFFE4.
  EXPECT_EQ(text[0], static_cast<char16_t>(~(u'p' ^ u'k')));
  // Index 3 wraps round the three-unit key to 'k' again: 0x73 ^ 0x6B is 0x18, complemented 0xFFE7.
  EXPECT_EQ(text[3], static_cast<char16_t>(~(u's' ^ u'k')));
  ScrambleWithKey(text.data(), text.size(), key);
  EXPECT_EQ(text, u"password");
}

// Adds two drives: D has a cifs entry in the fstab and is thus remembered but not connected, while
// E is a plain local folder. The base setup runs first because the paths lie in its folder.
class DriveReconnectTest : public DesktopIdentityTest {
 protected:
  void SetUp() override {
    DesktopIdentityTest::SetUp();
    share_folder_ = folder_.Linux("share_d");
    local_folder_ = folder_.Linux("local_e");
    mkdir(share_folder_.c_str(), 0755);
    mkdir(local_folder_.c_str(), 0755);
    WriteSettings("[DRIVES]\nD=" + share_folder_ + "\nE=" + local_folder_ + "\n");
    std::ofstream(folder_.Linux("fstab")) << "//127.0.0.1/kestrun-absent " << share_folder_
                                          << " cifs guest,noauto 0 0\n";
    SetFstabPathForTesting(folder_.Linux("fstab"));
  }
  std::string share_folder_;
  std::string local_folder_;
};

TEST_F(DriveReconnectTest, RemoteNamesOfConnectedRememberedAndLocalDrives) {
  char16_t remote[260];
  DWORD length = 260;
  // The call fails and still fills in the name, which is how a remembered drive can be told from a
  // local one. The lower-case letter is accepted too.
  EXPECT_EQ(WNetGetConnectionW(u"d:", remote, &length), ERROR_CONNECTION_UNAVAIL);
  EXPECT_EQ(std::u16string(remote), u"\\\\127.0.0.1\\kestrun-absent");
  EXPECT_EQ(GetDriveTypeW(u"D:\\"), DRIVE_REMOTE);
  // The length is input and output in one, so it is set afresh before a call that needs the full
  // buffer.
  length = 260;
  EXPECT_EQ(WNetGetConnectionW(u"E:", remote, &length), ERROR_NOT_CONNECTED);
  EXPECT_EQ(WNetGetConnectionW(u"E", remote, &length), ERROR_BAD_DEVICE);
  length = 4;
  EXPECT_EQ(WNetGetConnectionW(u"D:", remote, &length), ERROR_MORE_DATA);
  // The length needed counts the terminator: 26 units of name and 1 for the null.
  EXPECT_EQ(length, 27u);

  // This mount line puts a cifs share on D's folder, which turns the remembered drive into a
  // connected one. Its source now supplies the name in place of the fstab entry.
  std::ofstream(folder_.Linux("mountinfo")) << "900 1 0:99 / " << share_folder_
                                            << " rw - cifs //srv/Docs/sub rw\n";
  SetMountInfoPathForTesting(folder_.Linux("mountinfo"));
  length = 260;
  EXPECT_EQ(WNetGetConnectionW(u"D:", remote, &length), NO_ERROR);
  EXPECT_EQ(std::u16string(remote), u"\\\\srv\\Docs\\sub");
  EXPECT_EQ(ReconnectNetworkDrive(u'D'), NO_ERROR);  // connected: nothing to do
}

TEST_F(DriveReconnectTest, OnlyRememberedDrivesOfTheJobAreReconnected) {
  EXPECT_EQ(ReconnectNetworkDrive(u'E'), ERROR_NOT_CONNECTED);
  // The reconnection itself fails here (no server); what matters is that
  // it is attempted. A one-shot fault on the connect call shows whether a
  // call came by: it is used up by the first attempt.
  fault_injection::FailCallLinux("WNetAddConnection2W", share_folder_, ERROR_CANCELLED, 0, 1);
  uint8_t flags[30] = {};
  // The index is the letter minus 64, so E is flag 5 and D flag 4.
  flags['E' - 64] = 1;
  ReconnectJobDrives(flags);
  // The fault was still waiting for this call, so the job had made no attempt on D.
  EXPECT_EQ(ReconnectNetworkDrive(u'D'), ERROR_CANCELLED);  // D was left alone

  fault_injection::FailCallLinux("WNetAddConnection2W", share_folder_, ERROR_CANCELLED, 0, 1);
  flags['D' - 64] = 1;
  ReconnectJobDrives(flags);
  uint32_t attempt = ReconnectNetworkDrive(u'D');
  // The job's attempt used up the fault, so this one goes through to the real connection and fails
  // for another reason.
  EXPECT_NE(attempt, ERROR_CANCELLED);  // D was reconnected by the job
  EXPECT_NE(attempt, NO_ERROR);
}

}  // namespace
