/*
 * Lists the login sessions and finds the session a process belongs to, both from a fresh read of
 * the login records. The listing puts session 0 in front of the logins and packs records and names
 * into one malloc block, which the caller gives back through WTSFreeMemory. The process lookup
 * climbs the parent links in /proc until it meets a Linux session that is among the logins, and
 * settles on 0 otherwise.
 */
#include "platform/sessions.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

#include "platform/login_records.h"
#include "platform/text.h"
#include "platform/win_error.h"

namespace {

struct Login {
  DWORD session;
  std::u16string line;
};

std::vector<Login> ReadLogins() {
  std::vector<Login> logins;
  for (const LiveLogin& login : ReadLiveLogins()) {
    logins.push_back(Login{static_cast<DWORD>(login.session), Utf8ToUtf16(login.line)});
  }
  return logins;
}

// Parent and Linux session of a process from /proc/<pid>/stat.
bool ReadProcessLinks(pid_t pid, pid_t* parent, pid_t* session) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  size_t close = text.rfind(')');  // the command name may hold spaces and parentheses
  // A process that is gone leaves the text empty, so it ends here as well.
  if (close == std::string::npos) return false;
  // From "42 (a) b) S 1 42 42" this leaves state S, parent 1, group 42 and session 42.
  std::istringstream fields(text.substr(close + 1));
  char state;
  long ppid = 0, pgrp = 0, sid = 0;
  // The outputs are written only once all four fields parse, so a failure leaves both untouched.
  if (!(fields >> state >> ppid >> pgrp >> sid)) return false;
  *parent = static_cast<pid_t>(ppid);
  *session = static_cast<pid_t>(sid);
  return true;
}

}  // namespace

BOOL WTSEnumerateSessionsW(HANDLE server, DWORD /*reserved*/, DWORD version, WTS_SESSION_INFOW** sessions,
                           DWORD* count) {
  if (server != WTS_CURRENT_SERVER_HANDLE) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (version != 1 || sessions == nullptr || count == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::vector<Login> logins = ReadLogins();
  // Must come first: the loop below marks index 0, and no other, as disconnected.
  logins.insert(logins.begin(), Login{0, u"Services"});
  // One block: the records, then their station names.
  size_t bytes = logins.size() * sizeof(WTS_SESSION_INFOW);
  // With one login "tty1" the names take 9 + 5 = 14 units, terminators included, and the second
  // name starts at unit 9.
  for (const Login& login : logins) bytes += (login.line.size() + 1) * sizeof(char16_t);
  char* block = static_cast<char*>(malloc(bytes));
  if (block == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  auto* records = reinterpret_cast<WTS_SESSION_INFOW*>(block);
  auto* names = reinterpret_cast<char16_t*>(block + logins.size() * sizeof(WTS_SESSION_INFOW));
  for (size_t i = 0; i < logins.size(); ++i) {
    records[i].SessionId = logins[i].session;
    records[i].State = i == 0 ? WTSDisconnected : WTSActive;
    records[i].pWinStationName = names;
    logins[i].line.copy(names, logins[i].line.size());
    names[logins[i].line.size()] = 0;
    names += logins[i].line.size() + 1;
  }
  *sessions = records;
  *count = static_cast<DWORD>(logins.size());
  return TRUE;
}

void WTSFreeMemory(void* memory) { free(memory); }

BOOL ProcessIdToSessionId(DWORD process_id, DWORD* session_id) {
  if (session_id == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::set<DWORD> login_sessions;
  for (const Login& login : ReadLogins()) login_sessions.insert(login.session);
  pid_t pid = static_cast<pid_t>(process_id);
  pid_t parent = 0, session = 0;
  if (!ReadProcessLinks(pid, &parent, &session)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Ancestry is short; the bound guards against a loop made by pid reuse.
  for (int depth = 0; depth < 256; ++depth) {
    if (session > 0 && login_sessions.count(static_cast<DWORD>(session)) != 0) {
      *session_id = static_cast<DWORD>(session);
      return TRUE;
    }
    // The parent goes in by value and comes out by address, so each turn moves both links one
    // generation up. An ancestor that cannot be read ends the climb with session 0 and TRUE,
    // whereas the process itself being unreadable is an error.
    if (parent <= 0 || !ReadProcessLinks(parent, &parent, &session)) break;
  }
  *session_id = 0;
  return TRUE;
}
