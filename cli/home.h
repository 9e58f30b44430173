// The home of the host: the folder that holds Jobs/, logs/, catalog/, temp/
// and IOrvane.ini, which the library knows as the host folder.
//
// It is `--home DIR`, else $KESTRUN_HOME, else $XDG_DATA_HOME/kestrun or
// ~/.local/share/kestrun, and /var/lib/kestrun for root. The library is told
// through the host-folder override KESTRUN_HOST_FOLDER.
#ifndef KESTRUN_CLI_HOME_H_
#define KESTRUN_CLI_HOME_H_

#include <string>
#include <vector>

#include "base/drive_map.h"

namespace cli {

class Home {
 public:
  // Resolves the home (`option` is the --home value or empty). False with
  // `error` when no folder can be named.
  static bool Resolve(const std::string& option, Home* home, std::string* error);

  const std::string& folder() const { return folder_; }
  std::string JobFile(int job_id) const;
  // "Jobs" in the home, or under edition 2 "Vaultline/jobs" (edition_choice.h).
  std::string JobsFolder() const;
  std::string SettingsFile() const { return folder_ + "/IOrvane.ini"; }
  std::string LogFile() const { return folder_ + "/logs/I_ORVANE_LOG.XL"; }

  // The ids of the jobs of the home (the Jobs/<id>.xml files), ascending.
  std::vector<int> JobIds() const;

  // The drive map of the settings file (C: only when there is none). False
  // with `error` when the file is there but cannot be read.
  bool LoadDrives(DriveMap* drives, std::string* error) const;

  // Makes the home (mode 0700: job files hold sealed passwords) and Jobs/.
  bool Make(std::string* error) const;

  // Points the library at this home.
  void Announce() const;

 private:
  std::string folder_;
};

}  // namespace cli

#endif  // KESTRUN_CLI_HOME_H_
