/*
 * Lends the calling thread the identity of the person at the desktop while a job running as
 * "SYSTEM" needs it. IdentitySwitch::Switch alternates between borrowing and reverting, steered by
 * its flag. Borrowing tries the stored credentials first and turns to the running processes when
 * these give no token; a refused logon ends the attempt instead. Whichever token results is
 * impersonated and closed, and then the job's drives are reconnected, which has to come after the
 * change of identity.
 */
#include "system/desktop_identity.h"

#include <string.h>

#include <string>

#include "base/edition.h"
#include "engine/job_channel.h"
#include "platform/desktop_session.h"
#include "platform/handle.h"
#include "platform/identity.h"
#include "platform/logon.h"
#include "platform/processes.h"
#include "platform/sessions.h"
#include "platform/text.h"
#include "platform/win_types.h"
#include "system/drive_reconnect.h"
#include "system/stored_credentials.h"

namespace {

// A longer process list is cut off at this many ids, and the search below looks no further.
constexpr DWORD kMaxProcesses = 1024;

bool SameIgnoringCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (WideLower(a[i]) != WideLower(b[i])) return false;
  }
  return true;
}

// A failed name lookup counts as "not SYSTEM", so ImpersonateDesktopUser then returns 0 without
// touching the thread.
bool RunsAsSystem() {
  char16_t name[MAX_PATH];
  DWORD size = MAX_PATH;
  return GetUserNameW(name, &size) && SameIgnoringCase(name, u"SYSTEM");
}

// The buffer has room for one module because the first one listed is the executable itself. A
// process that cannot be queried counts as no match, so the scan goes on.
bool IsDesktopProgram(HANDLE process) {
  HMODULE module = nullptr;
  DWORD needed = 0;
  if (!EnumProcessModules(process, &module, sizeof(module), &needed)) return false;
  char16_t name[MAX_PATH];
  if (GetModuleBaseNameW(process, module, name, MAX_PATH) == 0) return false;
  return SameIgnoringCase(name, u"EXPLORER.EXE") || SameIgnoringCase(name, edition::TrayProgramName());
}

// The token from the stored credentials: 0 and `*token` (null when no
// password is stored), or 1 when the logon fails.
int32_t TokenFromStoredCredentials(HANDLE* token) {
  *token = nullptr;
  char16_t user[kCredentialUnits] = {};
  char16_t password[kCredentialUnits] = {};
  int32_t result = 0;
  // An empty password leaves the token null with result 0, which sends the caller on to the
  // desktop program.
  if (GetStoredCredentials(user, password) == 0 && password[0] != 0) {
    if (!LogonUserW(user, u".", password, LOGON32_LOGON_NETWORK_CLEARTEXT, LOGON32_PROVIDER_DEFAULT,
                    token)) {
      *token = nullptr;
      result = 1;
    }
  }
  // Wiped on the failing path too; a plain memset of a dying local could be optimised away.
  explicit_bzero(password, sizeof(password));
  return result;
}

// The desktop user's process as the session manager or the login records
// name it (desktop_session.h), or null when no one is at the desktop.
HANDLE DesktopSessionProcess() {
  pid_t pid = FindDesktopUserProcess();
  return pid > 0 ? OpenProcess(PROCESS_ALL_ACCESS, FALSE, static_cast<DWORD>(pid)) : nullptr;
}

// The token of the desktop program in the active session, else of the
// desktop session's user, else of this process: 0, 2 or 3.
int32_t TokenFromDesktopProgram(HANDLE* token) {
  int32_t session = GetActiveSessionId();
  DWORD ids[kMaxProcesses];
  DWORD bytes = 0;
  if (!EnumProcesses(ids, sizeof(ids), &bytes)) return 2;
  HANDLE chosen = GetCurrentProcess();
  for (DWORD i = 0; i < bytes / sizeof(DWORD); ++i) {
    HANDLE process = OpenProcess(PROCESS_ALL_ACCESS, FALSE, ids[i]);
    if (process == nullptr) continue;
    DWORD process_session = 0;
    // The 64-bit comparison keeps the -1 of "no active session" from matching: a session id of
    // 0xFFFFFFFF widens to 4294967295, not to -1.
    if (IsDesktopProgram(process) && ProcessIdToSessionId(ids[i], &process_session) &&
        static_cast<int64_t>(process_session) == session) {
      chosen = process;
      break;
    }
    CloseHandle(process);
  }
  if (chosen == GetCurrentProcess()) {
    // No desktop program of the host's own: a Linux desktop runs none.
    if (HANDLE session_process = DesktopSessionProcess()) chosen = session_process;
  }
  BOOL opened = OpenProcessToken(chosen, TOKEN_ALL_ACCESS, token);
  // GetCurrentProcess gives a pseudo handle that needs no closing; a handle from OpenProcess does.
  if (chosen != GetCurrentProcess()) CloseHandle(chosen);
  return opened ? 0 : 3;
}

}  // namespace

int32_t GetActiveSessionId() {
  WTS_SESSION_INFOW* sessions = nullptr;
  DWORD count = 0;
  if (!WTSEnumerateSessionsW(WTS_CURRENT_SERVER_HANDLE, 0, 1, &sessions, &count)) return -1;
  int32_t active = -1;
  for (DWORD i = 0; i < count; ++i) {
    if (sessions[i].State == WTSActive) {
      active = static_cast<int32_t>(sessions[i].SessionId);
      break;
    }
  }
  WTSFreeMemory(sessions);
  return active;
}

int32_t ImpersonateDesktopUser(const uint8_t* drive_flags) {
  if (!RunsAsSystem()) return 0;
  HANDLE token = nullptr;
  int32_t result = TokenFromStoredCredentials(&token);
  if (result != 0) return result;
  if (token == nullptr) {
    result = TokenFromDesktopProgram(&token);
    if (result != 0) return result;
  }
  BOOL impersonated = ImpersonateLoggedOnUser(token);
  // Closed before the result is looked at, so success and failure both release it.
  CloseHandle(token);
  if (!impersonated) return 4;
  ReconnectJobDrives(drive_flags);
  return 0;
}

int32_t IdentitySwitch::Switch(JobChannel& channel) {
  if (m_bRunningAsSelf == 0) {
    RevertToSelf();
    m_bRunningAsSelf = 1;
    return 0;
  }
  int32_t result = ImpersonateDesktopUser(m_pDriveFlags);
  // Cleared whatever the result, so the next call reverts instead of trying to impersonate again.
  m_bRunningAsSelf = 0;
  if (result != 0) {
    channel.SetSystemError(true);
    channel.WriteLog(channel.SystemError(), result, channel.Kind(), kLogLevelError,
                     u"Log on user failed.");
  }
  return result;
}
