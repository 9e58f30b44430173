#include "platform/drive_map.h"

#include <sys/stat.h>

#include <memory>
#include <mutex>

#include "base/drive_map.h"
#include "base/settings_file.h"
#include "platform/module.h"
#include "platform/mounts.h"
#include "platform/removable_drives.h"
#include "platform/text.h"

namespace {

constexpr char kSettingsFileName[] = "IOrvane.ini";

struct SettingsStamp {
  std::string host_folder;
  std::string mounts;  // MountTableStamp: removable drives come and go with it
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  struct timespec mtime = {0, 0};

  bool operator==(const SettingsStamp& o) const {
    return host_folder == o.host_folder && mounts == o.mounts && exists == o.exists && dev == o.dev && ino == o.ino &&
           size == o.size && mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec;
  }
};

SettingsStamp StampOf(const std::string& host_folder, const std::string& settings_path) {
  SettingsStamp stamp;
  stamp.host_folder = host_folder;
  stamp.mounts = MountTableStamp();
  struct stat st;
  if (stat(settings_path.c_str(), &st) == 0) {
    stamp.exists = true;
    stamp.dev = st.st_dev;
    stamp.ino = st.st_ino;
    stamp.size = st.st_size;
    stamp.mtime = st.st_mtim;
  }
  return stamp;
}

DriveMap LoadMap(const std::string& host_folder, const std::string& settings_path) {
  std::optional<SettingsFile> file = SettingsFile::Load(settings_path);
  DriveMap map = file ? DriveMap::FromSettings(*file) : DriveMap();
  AddRemovableDrives(host_folder, &map);
  return map;
}

// The current map, reloaded when the host folder or its settings file
// changes. Callers keep the shared_ptr they got, so a reload never pulls a
// map out from under them.
std::shared_ptr<const DriveMap> CurrentMap() {
  static std::mutex mutex;
  static SettingsStamp loaded_stamp;
  static std::shared_ptr<const DriveMap> loaded;

  std::string host_folder = HostFolderLinux();
  std::string settings_path =
      host_folder.empty() ? std::string() : (host_folder == "/" ? "" : host_folder) + "/" + kSettingsFileName;
  SettingsStamp stamp = StampOf(host_folder, settings_path);

  std::lock_guard<std::mutex> lock(mutex);
  if (!loaded || !(stamp == loaded_stamp)) {
    loaded = std::make_shared<const DriveMap>(LoadMap(host_folder, settings_path));
    loaded_stamp = stamp;
  }
  return loaded;
}

}  // namespace

std::optional<std::string> DriveFolder(char16_t letter) {
  letter = AsciiUpper(letter);
  if (letter < u'A' || letter > u'Z') return std::nullopt;
  // C: is always the root; its paths need no look at the settings file,
  // which keeps the common case to no system call at all.
  if (letter == u'C') return std::string("/");
  return CurrentMap()->FolderOf(letter);
}

std::vector<std::pair<char16_t, std::string>> MappedDrives() { return CurrentMap()->Mapped(); }

std::u16string LinuxPathToDrivePath(std::string_view linux_path) { return CurrentMap()->ToDrivePath(linux_path); }
