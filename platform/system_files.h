// The system's own files the layer reads: the mount table, the file-system
// table, the login records, PAM's configuration folder and the session
// manager's state folder. Inside the layer only.
//
// The shipped library always reads the system's (system_files.cc). The
// testing variant of the platform library (system_file_redirects.cc) lets a
// test point each at a file of its own through the *ForTesting setters
// declared beside the calls that read them (mounts.h, network_drives.h,
// sessions.h, logon.h, desktop_session.h). There the login records and the
// session manager default to none, so no test borrows the identity of
// someone logged on at the machine that runs it.
#ifndef KESTRUN_PLATFORM_SYSTEM_FILES_H_
#define KESTRUN_PLATFORM_SYSTEM_FILES_H_

#include <string>

enum class SystemFile {
  kMountInfo,        // /proc/self/mountinfo
  kFstab,            // /etc/fstab
  kLoginRecords,     // the utmp file
  kPamConfigFolder,  // empty: PAM's own (/etc/pam.d)
  kSessionManager,   // systemd-logind's seat state (/run/systemd/seats); empty: none
};

// The path the layer reads `file` from.
std::string SystemFilePath(SystemFile file);

// The system's own path of `file`.
std::string SystemDefaultPath(SystemFile file);

#endif  // KESTRUN_PLATFORM_SYSTEM_FILES_H_
