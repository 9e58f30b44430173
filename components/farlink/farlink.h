// farlink, the remote agent client: file operations on a backup agent running
// on another computer. The declarations are exactly the calls the backup
// engine makes; targets/component_calls.h fixes what it passes (port,
// access masks, dispositions). Session and file handles are opaque values,
// 0 meaning none. Calls that fail leave the reason as the thread's last
// Win32 error.
//
// This build has no agent client behind the calls yet: every call fails with
// ERROR_CALL_NOT_IMPLEMENTED (120) as the last error; no session is ever made.
#ifndef KESTRUN_COMPONENTS_FARLINK_FARLINK_H_
#define KESTRUN_COMPONENTS_FARLINK_FARLINK_H_

#include <cstdint>

#include "platform/win_types.h"

using AGENT_SESSION = uintptr_t;
using AGENT_HANDLE = uintptr_t;

// Non-zero on success; once per job before any logon.
BOOL AgentInit();
// A session handle, or 0 on failure.
AGENT_SESSION AgentLogonW(const char16_t* address, uint16_t port, const char16_t* user,
                          const char16_t* password);
// A file handle, or 0 on failure. `path` is the full path as the agent sees it.
AGENT_HANDLE AgentCreateFileW(AGENT_SESSION session, const char16_t* path, DWORD access,
                              DWORD share, DWORD disposition, DWORD flags);
BOOL AgentWriteFile(AGENT_HANDLE file, const void* buffer, DWORD count, DWORD* written);
BOOL AgentReadFile(AGENT_HANDLE file, void* buffer, DWORD count, DWORD* read);
BOOL AgentSetFilePointerEx(AGENT_HANDLE file, DWORD offset_low, LONG offset_high,
                           LARGE_INTEGER* new_position, DWORD method);
BOOL AgentCloseHandle(AGENT_SESSION session, AGENT_HANDLE file);
BOOL AgentMoveFile(AGENT_SESSION session, const char16_t* old_path, const char16_t* new_path);
BOOL AgentGetDiskFreeSpace(AGENT_SESSION session, const char16_t* volume_root,
                           DWORD* sectors_per_cluster, DWORD* bytes_per_sector,
                           DWORD* free_clusters, DWORD* total_clusters);
BOOL AgentRemovePath(AGENT_SESSION session, const char16_t* path);
BOOL AgentLogoff(AGENT_SESSION session);
// Once per job after the last logoff.
BOOL AgentFini();

#endif  // KESTRUN_COMPONENTS_FARLINK_FARLINK_H_
