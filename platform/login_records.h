// The live logins of the login records (utmp). Inside the platform layer
// only: sessions.h lists them as terminal sessions and desktop_session.h
// looks among them for a graphical login.
//
// The records are read straight from the file (SystemFile::kLoginRecords),
// so no process-wide utmp cursor is involved. A login is live while its
// login process runs.
#ifndef KESTRUN_PLATFORM_LOGIN_RECORDS_H_
#define KESTRUN_PLATFORM_LOGIN_RECORDS_H_

#include <sys/types.h>

#include <string>
#include <vector>

struct LiveLogin {
  pid_t process;     // the login process
  pid_t session;     // its Linux session: the record's, else that of the process
  std::string line;  // "tty1", "pts/0", ":0"
  std::string host;  // the remote host or, for a graphical login, often the display (":0")
};

// The user-process records whose login process still runs, in file order.
// Empty when the file cannot be read.
std::vector<LiveLogin> ReadLiveLogins();

#endif  // KESTRUN_PLATFORM_LOGIN_RECORDS_H_
