// farlink, the remote agent client: file operations on a backup agent on
// another computer. The agent is any SSH server with SFTP (OpenSSH's, for
// one); every call is an SFTP request over one SSH session per logon. The
// declarations are exactly the calls the backup engine makes;
// targets/component_calls.h fixes what it passes (port, access masks,
// dispositions). Session and file handles are opaque values, 0 meaning none;
// a handle that was closed names nothing afterwards. Calls that fail leave
// the reason as the thread's last Win32 error.
//
// Configuration (agent_settings.h): the port, the known-hosts file, whether
// new host keys are accepted, and the agent's drive map, which turns the
// engine's paths ("C:\srv\backups\x.KBF") into the agent's
// ("/srv/backups/x.KBF"; agent_paths.h).
//
// - AgentLogonW: connects, checks the host key against the known-hosts file
//   (an unknown host is refused unless new keys are accepted, a changed key
//   always), logs on with the user name and password and opens SFTP. The
//   codes of its failures are listed in agent_logon.h.
// - AgentCreateFileW: GENERIC_READ / GENERIC_WRITE (or FILE_WRITE_DATA)
//   pick read, write or both; the dispositions are those of CreateFileW
//   (CREATE_NEW, CREATE_ALWAYS, OPEN_EXISTING, OPEN_ALWAYS,
//   TRUNCATE_EXISTING). The share mode and flags have no meaning on SFTP.
//   New files get mode 0600; missing folders above a new file are made with
//   mode 0700.
// - Reads and writes move the handle's own position, which
//   AgentSetFilePointerEx sets (methods 0, 1, 2 as SetFilePointerEx). A read
//   gives the whole count unless the file ends first.
// - Writes are gathered into requests of up to 255 KiB, because each request
//   waits for the server's answer. A write fails at once when the connection
//   is known to be gone; a request that fails later fails the call that sends
//   it, and every later call on the file, with its error. Seeking, reading
//   and closing send what was gathered first, so AgentCloseHandle fails when
//   the last bytes could not be written: its result must be looked at.
// - AgentMoveFile replaces a file of the new name, as MoveFileExW with
//   MOVEFILE_REPLACE_EXISTING.
// - AgentGetDiskFreeSpace asks the server's statvfs extension for the folder
//   of the volume root; a server without it counts as unlimited (about
//   2^64 bytes).
// - AgentRemovePath removes a file or a whole folder tree; links are
//   removed, never followed.
// - AgentLogoff closes the files still open in the session and ends it.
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
