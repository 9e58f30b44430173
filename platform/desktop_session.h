// The person at the desktop, as the machine's session manager knows them.
//
// A job that runs as root borrows the identity of the desktop user. Where no
// program of the host's own marks that user (the tray program), the user is
// the one of the machine's graphical session, looked for in this order:
//
//  1. systemd-logind, when it keeps its state (SystemFile::kSessionManager,
//     /run/systemd/seats): the active session of "seat0". Its process is the
//     session's leader (asked of logind on the system bus) when the leader
//     runs as the session's user, else the session's first process (lowest
//     id) that does: a display manager's session worker leads its sessions
//     as root, and lending root's identity would borrow nothing.
//  2. The login records: the first live login on a graphical display line.
//     A line is graphical when it names an X display (":0", ":1.0"), when the
//     record's host does (display managers record "tty7" with host ":0"), or
//     when it is "tty7", the console where X servers traditionally run. Its
//     process is the login process.
//
// The identity lent is that process's uid, primary gid and supplementary
// groups (OpenProcessToken). No one logged on gives no process; the job then
// goes on under its own identity.
#ifndef KESTRUN_PLATFORM_DESKTOP_SESSION_H_
#define KESTRUN_PLATFORM_DESKTOP_SESSION_H_

#include <sys/types.h>

#include <string>

// The id of a process of the desktop user, or 0 when no one is at the desktop.
pid_t FindDesktopUserProcess();

// The same, from the session manager alone (step 1 above): 0 when it runs no
// active session on seat0 or is not there.
pid_t FindSessionManagerDesktopProcess();

// Whether a login record's line and host describe a graphical login (step 2).
bool IsGraphicalLogin(const std::string& line, const std::string& host);

// Makes the layer consult the session manager in another state folder; an
// empty path consults none. Only in the testing variant of the platform
// library, whose default is none (system_files.h).
void SetSessionManagerFolderForTesting(std::string folder);

#endif  // KESTRUN_PLATFORM_DESKTOP_SESSION_H_
