/*
 * Reads login records one by one and keeps those whose process still runs and whose session can be
 * found.
 */
#include "platform/login_records.h"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>
#include <utmp.h>

#include "platform/system_files.h"

namespace {

// Signal 0 only tests for existence, and EPERM means the process exists. Zero and negative pids
// would address groups.
bool ProcessRuns(pid_t pid) { return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM); }

// A full utmp field has no terminator, so the length is bounded by N.
template <size_t N>
std::string FieldText(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

}  // namespace

std::vector<LiveLogin> ReadLiveLogins() {
  std::vector<LiveLogin> logins;
  std::string path = SystemFilePath(SystemFile::kLoginRecords);
  if (path.empty()) return logins;
  FILE* file = fopen(path.c_str(), "rbe");
  if (file == nullptr) return logins;
  struct utmp record;
  while (fread(&record, sizeof(record), 1, file) == 1) {
    if (record.ut_type != USER_PROCESS || !ProcessRuns(record.ut_pid)) continue;
    pid_t session = record.ut_session != 0 ? static_cast<pid_t>(record.ut_session) : getsid(record.ut_pid);
    if (session <= 0) continue;
    logins.push_back(LiveLogin{record.ut_pid, session, FieldText(record.ut_line), FieldText(record.ut_host)});
  }
  fclose(file);
  return logins;
}
