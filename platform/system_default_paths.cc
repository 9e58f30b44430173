/*
 * Maps each system file to its fixed path; the return after the switch serves values outside the
 * enumeration.
 */
#include <paths.h>

#include "platform/system_files.h"

std::string SystemDefaultPath(SystemFile file) {
  switch (file) {
    case SystemFile::kMountInfo: return "/proc/self/mountinfo";
    case SystemFile::kFstab: return "/etc/fstab";
    case SystemFile::kLoginRecords: return _PATH_UTMP;
    case SystemFile::kPamConfigFolder: return "";
    case SystemFile::kSessionManager: return "/run/systemd/seats";
  }
  return "";
}
