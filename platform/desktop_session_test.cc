/*
 * Tests the choice of the desktop user's process, from the rules for display lines up to a real
 * logind session. The login records are utmp files written into a temporary folder, but they name
 * real sleep processes, because a record counts only while its process lives. The fixture
 * redirects both sources, records and session manager, and clears them after each test. The last
 * test depends on the machine and skips itself where no seat0 session is active.
 */
#include "platform/desktop_session.h"

#include <string.h>
#include <systemd/sd-daemon.h>
#include <systemd/sd-login.h>
#include <unistd.h>
#include <utmp.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "platform/sessions.h"
#include "platform/system_files.h"
#include "platform/test_process.h"
#include "tests/support/temp_folder.h"

namespace {

// The refused lines each break one rule: ":" and ":x" have no display number, ":0." has no screen
// number, and "tty70" only begins like the console's name. The host "host:0" does not start with a
// colon.
TEST(GraphicalLogin, IsADisplayLineOrHostOrTheXConsole) {
  struct Case {
    const char* line;
    const char* host;
    bool graphical;
  } cases[] = {
      {":0", "", true},       {":1", "", true},        {":10.2", "", true},
      {"tty7", ":0", true},   {"tty2", ":1.0", true},  {"tty7", "", true},
      {"tty1", "", false},    {"pts/0", "", false},    {"pts/3", "10.0.0.2", false},
      {":", "", false},       {":x", "", false},       {":0.", "", false},
      {"tty1", "host:0", false}, {"tty70", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsGraphicalLogin(c.line, c.host), c.graphical) << c.line << " / " << c.host;
  }
}

// Login records written by the test: each a (process, line, host).
class DesktopLoginRecords : public ::testing::Test {
 protected:
  // Both settings outlive the fixture, so they are emptied here to keep one test's files out of
  // the next.
  void TearDown() override {
    SetLoginRecordsPathForTesting("");
    SetSessionManagerFolderForTesting("");
  }
  void Write(const std::vector<std::tuple<pid_t, const char*, const char*>>& logins) {
    std::string path = folder_.path() + "/utmp";
    // Truncating makes each Write replace the earlier records, so a test can call it repeatedly.
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    for (const auto& [pid, line, host] : logins) {
      struct utmp record;
      // With the record zeroed and one byte less than the field copied, line and host stay
      // null-terminated.
      memset(&record, 0, sizeof(record));
      record.ut_type = USER_PROCESS;
      record.ut_pid = pid;
      strncpy(record.ut_line, line, sizeof(record.ut_line) - 1);
      strncpy(record.ut_host, host, sizeof(record.ut_host) - 1);
      file.write(reinterpret_cast<const char*>(&record), sizeof(record));
    }
    SetLoginRecordsPathForTesting(path);
  }
  kestrun_test::TempFolder folder_;
};

TEST_F(DesktopLoginRecords, TheFirstLiveGraphicalLoginIsTheDesktopUser) {
  TestProcess terminal("/bin/sleep", true);
  TestProcess desktop("/bin/sleep", true);
  TestProcess second_desktop("/bin/sleep", true);
  ASSERT_TRUE(terminal.started() && desktop.started() && second_desktop.started());
  pid_t ended = 0;
  {
    TestProcess gone("/bin/sleep", true);
    ASSERT_TRUE(gone.started());
    // The id is kept past the block, where `gone` is destroyed, to get a record whose process no
    // longer runs.
    ended = gone.pid();
  }
  // An ended graphical login and a terminal login come first; neither counts.
  Write({{ended, ":0", ""}, {terminal.pid(), "pts/0", "10.0.0.2"}, {desktop.pid(), "tty7", ":0"},
         {second_desktop.pid(), ":1", ""}});
  // The login on ":1" is live and graphical too, so this also checks that the earlier record wins.
  EXPECT_EQ(FindDesktopUserProcess(), desktop.pid());

  // A live login on a terminal alone must not be taken for the desktop.
  Write({{terminal.pid(), "pts/0", ""}});
  EXPECT_EQ(FindDesktopUserProcess(), 0);
  Write({});
  EXPECT_EQ(FindDesktopUserProcess(), 0);
}

TEST_F(DesktopLoginRecords, TestsSeeNoSessionsOfTheMachineUnlessTheyAsk) {
  SetLoginRecordsPathForTesting("");
  SetSessionManagerFolderForTesting("");
  EXPECT_EQ(FindDesktopUserProcess(), 0);
  WTS_SESSION_INFOW* sessions = nullptr;
  DWORD count = 0;
  ASSERT_TRUE(WTSEnumerateSessionsW(WTS_CURRENT_SERVER_HANDLE, 0, 1, &sessions, &count));
  EXPECT_EQ(count, 1u);  // the services' session only
  WTSFreeMemory(sessions);
}

TEST_F(DesktopLoginRecords, AMissingSessionManagerIsNoDesktop) {
  // The folder check fails first, so the result is 0 even on a machine with an active desktop
  // session.
  SetSessionManagerFolderForTesting(folder_.path() + "/no-such-folder");
  EXPECT_EQ(FindSessionManagerDesktopProcess(), 0);
}

// On a machine where logind runs a desktop, its active seat0 session is
// found and the process lent runs as that session's user.
TEST_F(DesktopLoginRecords, LogindsActiveSeatSessionGivesItsUser) {
  // Points back at the system's real folder, since the testing library consults none by default.
  SetSessionManagerFolderForTesting(SystemDefaultPath(SystemFile::kSessionManager));
  char* session = nullptr;
  uid_t uid = 0;
  if (sd_booted() <= 0 || sd_seat_get_active("seat0", &session, &uid) < 0) {
    GTEST_SKIP() << "no systemd-logind with an active seat0 session here";
  }
  pid_t process = FindSessionManagerDesktopProcess();
  ASSERT_GT(process, 0);
  char* process_session = nullptr;
  ASSERT_GE(sd_pid_get_session(process, &process_session), 0);
  // The process may be the leader or one found by the scan, so the test compares session and user,
  // which hold for both, and not a process id.
  EXPECT_STREQ(process_session, session);
  uid_t owner = 0;
  ASSERT_GE(sd_pid_get_owner_uid(process, &owner), 0);
  EXPECT_EQ(owner, uid);
  free(process_session);
  free(session);
}

}  // namespace
