// Acting as the desktop user: a job that runs under the local system account
// borrows the identity of the person logged on at the desktop for its walks
// and its user's drives, and returns to its own identity when asked.
//
// The identity comes from the stored credentials (stored_credentials.h)
// when a password is stored, else from the token of the user's desktop
// program ("EXPLORER.EXE" or the tray program, "TrayKeep.exe" or in edition 2
// "DeskTray.EXE", by executable
// file name, ignoring case) running in the active session, else from the
// user of the desktop session as the session manager or the login records
// name it (platform/desktop_session.h). Impersonation changes the calling
// thread only.
#ifndef KESTRUN_SYSTEM_DESKTOP_IDENTITY_H_
#define KESTRUN_SYSTEM_DESKTOP_IDENTITY_H_

#include <cstdint>

class JobChannel;

// The identity state of one job: whether it acts as the library's own
// account or as the desktop user, and the job drive flags reconnected when
// it becomes the desktop user.
struct IdentitySwitch {
  // When the job runs as itself: impersonates the desktop user with the job
  // drive flags and clears the running-as-self flag (also when that fails);
  // a failure (1 to 4) sets the channel's system-error flag, logs "Log on
  // user failed." with the code at level 3 and is returned. Otherwise
  // reverts to the library's own identity, sets the flag and returns 0.
  int32_t Switch(JobChannel& channel);

  int32_t m_bRunningAsSelf = 0;           // 1 at the start of a backup
  const uint8_t* m_pDriveFlags = nullptr;  // indexed by letter - 64; null: every drive
};

// 0 when the thread now acts as the desktop user, or when nothing needed
// doing (not running as "SYSTEM"; nobody found, so the library's own account
// goes on); 1 the stored credentials did not log on; 2 the processes could
// not be listed; 3 the token of the desktop program could not be opened;
// 4 the impersonation failed. After a success the drives flagged in
// `drive_flags` (indexed by letter - 64; null: every drive) are reconnected.
int32_t ImpersonateDesktopUser(const uint8_t* drive_flags);

// The id of the first active terminal session, or -1 when none is active or
// the sessions cannot be listed.
int32_t GetActiveSessionId();

#endif  // KESTRUN_SYSTEM_DESKTOP_IDENTITY_H_
