/*
 * Checks impersonation, password logon, process lookup and session listing against real kernel
 * state: owners of new files, live child processes and a login record file written here. Tests
 * that act as another account skip unless the effective uid is 0. An impersonation belongs to the
 * calling thread and lasts until RevertToSelf, so a test that starts one reverts before it ends;
 * otherwise later tests on this thread would run as that user.
 */
#include "platform/identity.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utmp.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <future>
#include <thread>

#include "gtest/gtest.h"
#include "platform/logon.h"
#include "platform/processes.h"
#include "platform/sessions.h"
#include "platform/test_pam.h"
#include "platform/test_process.h"
#include "platform/text.h"
#include "platform/win_error.h"
#include "tests/support/temp_folder.h"

namespace {

// Uid and gid the tests expect the account "nobody" to have; the logon test compares the token it
// gets for that account with this number.
constexpr uid_t kNobody = 65534;

// A fresh folder that every account may use, removed afterwards.
class OpenFolder : public kestrun_test::TempFolder {
 public:
  // The umask does not limit chmod, so the mode is 0777 whatever it is. Without write access for
  // others, a thread acting as kNobody could not create files here.
  OpenFolder() : TempFolder("kestrun-id") { chmod(path().c_str(), 0777); }
};

// The kernel gives a new file the file-system uid of the creating thread, so st_uid shows the
// identity in force. The name must be new: O_CREAT without O_EXCL opens an existing file and would
// report its earlier owner. A failed open gives uid_t(-1).
uid_t OwnerOfNewFile(const std::string& path) {
  int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
  if (fd < 0) return static_cast<uid_t>(-1);
  struct stat st;
  fstat(fd, &st);
  close(fd);
  return st.st_uid;
}

std::u16string UserName() {
  char16_t name[260];
  // On input size is the room in characters, on success the length with the terminator: "SYSTEM"
  // sets it to 7, and size - 1 keeps 6.
  DWORD size = 260;
  if (!GetUserNameW(name, &size)) return u"<failed>";
  return std::u16string(name, size - 1);
}

TEST(Impersonation, ChangesOnlyTheCallingThread) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  OpenFolder folder;
  ASSERT_FALSE(folder.path().empty());
  // The other thread exists before the impersonation starts: threads made
  // later begin with the credentials of the thread that makes them.
  uid_t other_thread_owner = 1;
  std::u16string other_thread_name;
  std::promise<void> go;
  std::thread other([&, started = go.get_future()]() mutable {
    started.wait();
    other_thread_owner = OwnerOfNewFile(folder.path() + "/other-thread");
    other_thread_name = UserName();
  });
  HANDLE token = CreateTokenHandle(Credentials{kNobody, kNobody, {kNobody}});
  ASSERT_TRUE(ImpersonateLoggedOnUser(token));
  EXPECT_EQ(OwnerOfNewFile(folder.path() + "/as-user"), kNobody);
  EXPECT_NE(UserName(), u"SYSTEM");
  // Released while this thread still impersonates, so a file owned by root shows that the switch
  // did not spread. The two results may be read only after join.
  go.set_value();
  other.join();
  EXPECT_EQ(other_thread_owner, 0u);
  EXPECT_EQ(other_thread_name, u"SYSTEM");
  // The process token is the identity threads revert to, not the borrowed one.
  HANDLE own = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ALL_ACCESS, &own));
  EXPECT_EQ(LookupHandleAs<TokenHandle>(own)->credentials().uid, 0u);
  CloseHandle(own);

  ASSERT_TRUE(RevertToSelf());
  EXPECT_EQ(OwnerOfNewFile(folder.path() + "/as-root"), 0u);
  EXPECT_EQ(UserName(), u"SYSTEM");
  EXPECT_EQ(CurrentThreadCredentials(), ProcessCredentials());
  CloseHandle(token);
}

TEST(Impersonation, SwitchesDirectlyBetweenUsersAndScopedSelfRestores) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  HANDLE first = CreateTokenHandle(Credentials{kNobody, kNobody, {}});
  HANDLE second = CreateTokenHandle(Credentials{kNobody - 1, kNobody - 1, {}});
  ASSERT_TRUE(ImpersonateLoggedOnUser(first));
  ASSERT_TRUE(ImpersonateLoggedOnUser(second));
  EXPECT_EQ(geteuid(), kNobody - 1);
  {
    // The scope puts back what was in force when it began: uid 0 inside, 65533 again after it, not
    // the process identity.
    ScopedProcessIdentity as_self;
    EXPECT_EQ(geteuid(), 0u);
  }
  EXPECT_EQ(geteuid(), kNobody - 1);
  // Linux sets user and group ids by separate calls, so the group is checked too.
  EXPECT_EQ(getegid(), kNobody - 1);
  ASSERT_TRUE(RevertToSelf());
  EXPECT_EQ(geteuid(), 0u);
  EXPECT_EQ(getegid(), 0u);
  EXPECT_TRUE(RevertToSelf());  // reverting twice is harmless
  CloseHandle(first);
  CloseHandle(second);
}

TEST(Impersonation, RefusesWhatIsNotAToken) {
  // Clears any older code, so the one read below must come from this call.
  SetLastError(0);
  EXPECT_FALSE(ImpersonateLoggedOnUser(nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(UserName, ReportsTheRoomNeeded) {
  // Room for one character and the terminator. The failed call must put the needed length,
  // terminator included, in size.
  char16_t name[2];
  DWORD size = 2;
  EXPECT_FALSE(GetUserNameW(name, &size));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(size, UserName().size() + 1);
}

TEST(Logon, RefusesUnknownAccountsWrongPasswordsAndOtherDomains) {
  struct Case {
    const char16_t* user;
    const char16_t* domain;
    DWORD error;
  } cases[] = {
      {u"kestrun-no-such-user", u".", ERROR_LOGON_FAILURE},
      {u"nobody", u".", ERROR_LOGON_FAILURE},
      {u"root", u"", ERROR_LOGON_FAILURE},
      {u"nobody", u"ELSEWHERE", ERROR_NO_SUCH_DOMAIN},
  };
  for (const Case& c : cases) {
    // Starts non-null, so the null check below proves that LogonUserW clears the handle even when
    // it refuses.
    HANDLE token = reinterpret_cast<HANDLE>(1);
    SetLastError(0);
    EXPECT_FALSE(LogonUserW(c.user, c.domain, u"not the password", LOGON32_LOGON_NETWORK_CLEARTEXT,
                            LOGON32_PROVIDER_DEFAULT, &token));
    EXPECT_EQ(GetLastError(), c.error) << Utf16ToUtf8(c.user);
    EXPECT_EQ(token, nullptr);
  }
}

TEST(Logon, AcceptsTheRightPasswordAndHandsOutTheAccountsToken) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run PAM modules for another account";
  OpenFolder folder;
  chmod(folder.path().c_str(), 0700);
  TestPamService pam(folder.path(), "nobody", "right horse battery");
  HANDLE token = nullptr;
  ASSERT_TRUE(LogonUserW(u"nobody", u".", u"right horse battery", LOGON32_LOGON_NETWORK_CLEARTEXT,
                         LOGON32_PROVIDER_DEFAULT, &token));
  TokenHandle* object = LookupHandleAs<TokenHandle>(token);
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(object->credentials().uid, kNobody);
  EXPECT_EQ(object->credentials().gid, kNobody);
  // getgrouplist counts the primary group, so the list has at least one entry even for an account
  // in no other group.
  EXPECT_FALSE(object->credentials().groups.empty());
  CloseHandle(token);
  // A null domain counts as local, so this refusal comes from the shortened password, not from the
  // domain check.
  EXPECT_FALSE(LogonUserW(u"nobody", nullptr, u"right horse", LOGON32_LOGON_NETWORK_CLEARTEXT,
                          LOGON32_PROVIDER_DEFAULT, &token));
  EXPECT_EQ(GetLastError(), ERROR_LOGON_FAILURE);
}

TEST(Processes, FindTheirMainModuleAndToken) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a process as another account";
  OpenFolder folder;
  std::string program = folder.path() + "/TrayKeep.exe";
  // The copy gives the executable a name of its own; the module name checked below is that file
  // name, 12 characters without the terminator.
  std::filesystem::copy_file("/bin/sleep", program);
  TestProcess child(program, false, static_cast<int>(kNobody));
  ASSERT_TRUE(child.started());

  DWORD ids[4096];
  DWORD bytes = 0;
  ASSERT_TRUE(EnumProcesses(ids, sizeof(ids), &bytes));
  bool listed = false;
  for (DWORD i = 0; i < bytes / sizeof(DWORD); ++i) listed = listed || ids[i] == static_cast<DWORD>(child.pid());
  EXPECT_TRUE(listed);

  HANDLE process = OpenProcess(PROCESS_ALL_ACCESS, FALSE, static_cast<DWORD>(child.pid()));
  ASSERT_NE(process, nullptr);
  HMODULE module = nullptr;
  DWORD needed = 0;
  ASSERT_TRUE(EnumProcessModules(process, &module, sizeof(module), &needed));
  char16_t name[260];
  EXPECT_EQ(GetModuleBaseNameW(process, module, name, 260), 12u);
  EXPECT_EQ(std::u16string(name), u"TrayKeep.exe");
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(process, TOKEN_ALL_ACCESS, &token));
  EXPECT_EQ(LookupHandleAs<TokenHandle>(token)->credentials().uid, kNobody);
  EXPECT_EQ(LookupHandleAs<TokenHandle>(token)->credentials().gid, kNobody);
  CloseHandle(token);

  // The handle keeps naming the ended process, never a newcomer.
  child.End();
  SetLastError(0);
  EXPECT_FALSE(OpenProcessToken(process, TOKEN_ALL_ACCESS, &token));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  CloseHandle(process);
}

// Writes login records for the given logins (pid, line) into `path`.
void WriteLoginRecords(const std::string& path, const std::vector<std::pair<pid_t, std::string>>& logins) {
  std::ofstream file(path, std::ios::binary);
  for (const auto& [pid, line] : logins) {
    struct utmp record;
    // Zeroing leaves ut_session at 0, so ReadLiveLogins takes the session from getsid, and it
    // keeps the last byte of each copied text field 0 after strncpy.
    memset(&record, 0, sizeof(record));
    record.ut_type = USER_PROCESS;
    record.ut_pid = pid;
    strncpy(record.ut_line, line.c_str(), sizeof(record.ut_line) - 1);
    strncpy(record.ut_user, "ann", sizeof(record.ut_user) - 1);
    file.write(reinterpret_cast<const char*>(&record), sizeof(record));
  }
}

TEST(Sessions, ComeFromLiveLoginRecords) {
  OpenFolder folder;
  std::string records = folder.path() + "/utmp";
  TestProcess login("/bin/sleep", true);
  ASSERT_TRUE(login.started());
  TestProcess ended("/bin/sleep", true);
  ASSERT_TRUE(ended.started());
  pid_t ended_pid = ended.pid();
  ended.End();
  // The ended login comes first, so the reader must pass over a dead record and go on to the live
  // one.
  WriteLoginRecords(records, {{ended_pid, "tty2"}, {login.pid(), "tty7"}});
  SetLoginRecordsPathForTesting(records);

  WTS_SESSION_INFOW* sessions = nullptr;
  DWORD count = 0;
  ASSERT_TRUE(WTSEnumerateSessionsW(WTS_CURRENT_SERVER_HANDLE, 0, 1, &sessions, &count));
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(sessions[0].SessionId, 0u);
  EXPECT_EQ(sessions[0].State, WTSDisconnected);
  EXPECT_EQ(sessions[1].SessionId, static_cast<DWORD>(login.pid()));
  EXPECT_EQ(sessions[1].State, WTSActive);
  EXPECT_EQ(std::u16string(sessions[1].pWinStationName), u"tty7");
  WTSFreeMemory(sessions);

  DWORD session = 99;
  ASSERT_TRUE(ProcessIdToSessionId(static_cast<DWORD>(login.pid()), &session));
  EXPECT_EQ(session, static_cast<DWORD>(login.pid()));
  ASSERT_TRUE(ProcessIdToSessionId(GetCurrentProcessId(), &session));
  EXPECT_EQ(session, 0u);
  SetLoginRecordsPathForTesting("");
}

}  // namespace
