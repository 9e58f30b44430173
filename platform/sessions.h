// Terminal sessions, read from the login records (utmp).
//
// Session 0 stands for the system's services, as on Windows; it is always
// listed first, as disconnected. Every other session is one login recorded as
// a user process in the login records whose login process still runs; its id
// is the Linux session id of that login (the record's session, else the
// session of its process), its station name is the record's line ("tty1",
// "pts/0", ":0") and its state is WTSActive. Records of logins that have
// ended are left out.
//
// A process belongs to the session of the nearest process among itself and
// its ancestors whose Linux session is a listed login, else to session 0.
#ifndef KESTRUN_PLATFORM_SESSIONS_H_
#define KESTRUN_PLATFORM_SESSIONS_H_

#include <sys/types.h>

#include <string>

#include "platform/win_types.h"

enum WTS_CONNECTSTATE_CLASS : int32_t {
  WTSActive = 0,
  WTSConnected,
  WTSConnectQuery,
  WTSShadow,
  WTSDisconnected,
  WTSIdle,
  WTSListen,
  WTSReset,
  WTSDown,
  WTSInit,
};

struct WTS_SESSION_INFOW {
  DWORD SessionId;
  LPWSTR pWinStationName;
  WTS_CONNECTSTATE_CLASS State;
};

inline HANDLE const WTS_CURRENT_SERVER_HANDLE = nullptr;

// The sessions of the local server (`server` must be WTS_CURRENT_SERVER_HANDLE,
// else ERROR_INVALID_HANDLE; `version` must be 1, else
// ERROR_INVALID_PARAMETER). The list is one block freed with WTSFreeMemory.
BOOL WTSEnumerateSessionsW(HANDLE server, DWORD reserved, DWORD version, WTS_SESSION_INFOW** sessions,
                           DWORD* count);
void WTSFreeMemory(void* memory);

// The session of process `process_id`. FALSE with ERROR_INVALID_PARAMETER
// when there is no such process.
BOOL ProcessIdToSessionId(DWORD process_id, DWORD* session_id);

// Reads login records from another file; an empty path reads none, the
// testing default. Only in the testing variant of the platform library
// (system_files.h).
void SetLoginRecordsPathForTesting(std::string path);

#endif  // KESTRUN_PLATFORM_SESSIONS_H_
