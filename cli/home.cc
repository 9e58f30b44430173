/*
 * Picks the one folder that holds the host's data and derives the job and settings paths from it.
 * Resolve has to succeed first, because the other methods build on folder_ without checking it.
 * The job paths follow the edition loaded at the time of the call, and Announce hands the folder
 * on through environment variables.
 */
#include "cli/home.h"

#include <dirent.h>
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>

#include "base/settings_file.h"
#include "cli/arguments.h"
#include "cli/edition_choice.h"
#include "cli/files.h"

namespace cli {
namespace {

std::string Variable(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

// HOME wins over the account database; the result is empty when neither names a folder.
std::string UserHome() {
  std::string home = Variable("HOME");
  if (!home.empty()) return home;
  struct passwd* entry = getpwuid(geteuid());
  return entry != nullptr && entry->pw_dir != nullptr ? std::string(entry->pw_dir) : std::string();
}

}  // namespace

bool Home::Resolve(const std::string& option, Home* home, std::string* error) {
  std::string folder = option;
  if (folder.empty()) folder = Variable("KESTRUN_HOME");
  // Tested before XDG_DATA_HOME and HOME, so neither of them moves the home of root.
  if (folder.empty() && geteuid() == 0) folder = "/var/lib/kestrun";
  if (folder.empty()) {
    std::string data = Variable("XDG_DATA_HOME");
    // The XDG base directory rules make a relative path here invalid, so it counts as unset.
    if (!data.empty() && data[0] == '/') {
      folder = data + "/kestrun";
    } else {
      std::string user_home = UserHome();
      if (user_home.empty()) {
        *error = "no home folder for kestrun: set KESTRUN_HOME or give --home DIR";
        return false;
      }
      folder = user_home + "/.local/share/kestrun";
    }
  }
  home->folder_ = AbsolutePath(folder);
  return true;
}

std::string Home::JobsFolder() const {
  return LoadedEdition() == 2 ? folder_ + "/Vaultline/jobs" : folder_ + "/Jobs";
}

std::string Home::JobFile(int job_id) const { return JobsFolder() + "/" + std::to_string(job_id) + ".xml"; }

bool Home::LoadDrives(DriveMap* drives, std::string* error) const {
  std::string bytes;
  if (!ReadWholeFile(SettingsFile(), &bytes, error)) {
    // errno must be read before another call can change it. A missing file goes on with empty
    // settings.
    if (errno != ENOENT) return false;
    error->clear();
  }
  *drives = DriveMap::FromSettings(::SettingsFile::Parse(bytes));
  return true;
}

bool Home::Make(std::string* error) const {
  return MakeFolders(folder_, 0700, error) && MakeFolders(JobsFolder(), 0700, error);
}

void Home::Announce() const {
  setenv("KESTRUN_HOST_FOLDER", folder_.c_str(), 1);
  if (LoadedEdition() == 2) setenv("KESTRUN_ALLUSERS_FOLDER", folder_.c_str(), 1);
}

std::vector<int> Home::JobIds() const {
  std::vector<int> ids;
  if (DIR* folder = opendir(JobsFolder().c_str())) {
    while (struct dirent* entry = readdir(folder)) {
      std::string name = entry->d_name;
      // The shortest name that can hold an ID, such as "7.xml", has five characters.
      if (name.size() < 5 || name.compare(name.size() - 4, 4, ".xml") != 0) continue;
      if (std::optional<long long> id = ParseNumber(name.substr(0, name.size() - 4), 1, 2147483647)) {
        ids.push_back(static_cast<int>(*id));
      }
    }
    closedir(folder);
  }
  // readdir returns entries in no fixed order.
  std::sort(ids.begin(), ids.end());
  return ids;
}

}  // namespace cli
