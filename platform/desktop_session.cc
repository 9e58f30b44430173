/*
 * Finds a process that runs as the user at the desktop, with 0 standing for "none" at each step.
 * The session manager is asked first, and the login records are read only when it gives nothing.
 * On the first path the active session of the seat leads to its leader process, and a scan of
 * /proc takes over when the leader is unknown or runs as someone else. No result is kept here
 * between calls.
 */
#include "platform/desktop_session.h"

#include <dirent.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <systemd/sd-bus.h>
#include <systemd/sd-login.h>

#include <cctype>
#include <fstream>
#include <sstream>

#include "platform/login_records.h"
#include "platform/system_files.h"

namespace {

constexpr char kDesktopSeat[] = "seat0";
constexpr char kTraditionalXConsole[] = "tty7";

// An X display name: ":" then the display number, optionally "." and the
// screen number.
bool IsDisplayName(const std::string& text) {
  if (text.size() < 2 || text[0] != ':') return false;
  size_t i = 1;
  while (i < text.size() && isdigit(static_cast<unsigned char>(text[i]))) ++i;
  // No digit followed the colon, as in ":" or ":x".
  if (i == 1) return false;
  if (i == text.size()) return true;
  if (text[i] != '.') return false;
  // Marks where the screen number starts, so that at least one digit can be demanded: ":1.0" ends
  // with i = 4 past screen = 3, but ":0." leaves both at 3 and is refused.
  size_t screen = ++i;
  while (i < text.size() && isdigit(static_cast<unsigned char>(text[i]))) ++i;
  return i > screen && i == text.size();
}

// The effective uid of a process from /proc/<pid>/status, or -1.
long EffectiveUid(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.compare(0, 4, "Uid:") != 0) continue;
    std::istringstream fields(line.substr(4));
    // The line gives the real uid first and the effective one second; both are read to reach the
    // second.
    long real = -1, effective = -1;
    if (fields >> real >> effective) return effective;
    return -1;
  }
  return -1;
}

bool InSession(pid_t pid, const char* session) {
  char* found = nullptr;
  // Fails for a process that belongs to no session. On success the string is allocated for the
  // caller, hence the free below.
  if (sd_pid_get_session(pid, &found) < 0) return false;
  bool same = strcmp(found, session) == 0;
  free(found);
  return same;
}

// The session's lowest process that runs as `uid`, or 0.
pid_t FirstSessionProcessOf(const char* session, uid_t uid) {
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return 0;
  pid_t chosen = 0;
  while (struct dirent* entry = readdir(proc)) {
    char* end = nullptr;
    long pid = strtol(entry->d_name, &end, 10);
    // /proc also holds entries that are not processes: a name without leading digits gives 0, and
    // trailing characters leave `end` short of the terminator.
    if (pid <= 0 || *end != 0) continue;
    // readdir promises no order, so the lowest id is tracked by hand. Higher ids are skipped
    // before the costlier checks.
    if (chosen != 0 && pid >= chosen) continue;
    // A process may end during the scan; EffectiveUid then gives -1 and it is passed over.
    if (EffectiveUid(static_cast<pid_t>(pid)) == static_cast<long>(uid) &&
        InSession(static_cast<pid_t>(pid), session)) {
      chosen = static_cast<pid_t>(pid);
    }
  }
  closedir(proc);
  return chosen;
}

// The session's leader process as logind reports it on the system bus, or
// 0 when the bus cannot be reached.
pid_t SessionLeader(const char* session) {
  sd_bus* bus = nullptr;
  if (sd_bus_open_system(&bus) < 0) return 0;
  char* path = nullptr;
  uint32_t leader = 0;
  // A session id is not always valid in an object path, so it is escaped: "2" becomes "_32".
  if (sd_bus_path_encode("/org/freedesktop/login1/session", session, &path) >= 0) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    if (sd_bus_get_property_trivial(bus, "org.freedesktop.login1", path, "org.freedesktop.login1.Session",
                                    "Leader", &error, 'u', &leader) < 0) {
      leader = 0;
    }
    sd_bus_error_free(&error);
    free(path);
  }
  sd_bus_flush_close_unref(bus);
  return static_cast<pid_t>(leader);
}

pid_t FirstGraphicalLogin() {
  for (const LiveLogin& login : ReadLiveLogins()) {
    // The first match in record order wins, even if later logins are graphical too.
    if (IsGraphicalLogin(login.line, login.host)) return login.process;
  }
  return 0;
}

}  // namespace

bool IsGraphicalLogin(const std::string& line, const std::string& host) {
  return IsDisplayName(line) || IsDisplayName(host) || line == kTraditionalXConsole;
}

pid_t FindSessionManagerDesktopProcess() {
  std::string folder = SystemFilePath(SystemFile::kSessionManager);
  struct stat st;
  // An empty path or a missing folder ends the search before logind is asked anything.
  if (folder.empty() || stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return 0;
  char* session = nullptr;
  uid_t uid = 0;
  if (sd_seat_get_active(kDesktopSeat, &session, &uid) < 0 || session == nullptr) return 0;
  pid_t chosen = 0;
  pid_t leader = SessionLeader(session);
  // A leader that has ended meanwhile gives -1 here, so the scan takes over for it too.
  if (leader > 0 && EffectiveUid(leader) == static_cast<long>(uid)) {
    chosen = leader;
  } else {
    chosen = FirstSessionProcessOf(session, uid);
  }
  free(session);
  return chosen;
}

pid_t FindDesktopUserProcess() {
  pid_t process = FindSessionManagerDesktopProcess();
  return process != 0 ? process : FirstGraphicalLogin();
}
