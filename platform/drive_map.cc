#include "platform/drive_map.h"

#include <sys/stat.h>

#include <array>
#include <memory>
#include <mutex>

#include "platform/module.h"
#include "platform/settings_file.h"
#include "platform/text.h"

namespace {

constexpr char kSettingsFileName[] = "IOrvane.ini";

// Folder per letter A..Z; empty = not mapped.
using DriveFolders = std::array<std::string, 26>;

struct SettingsStamp {
  std::string host_folder;
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  struct timespec mtime = {0, 0};

  bool operator==(const SettingsStamp& o) const {
    return host_folder == o.host_folder && exists == o.exists && dev == o.dev && ino == o.ino &&
           size == o.size && mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec;
  }
};

SettingsStamp StampOf(const std::string& host_folder, const std::string& settings_path) {
  SettingsStamp stamp;
  stamp.host_folder = host_folder;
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

DriveFolders LoadFolders(const std::string& settings_path) {
  DriveFolders folders;
  folders[2] = "/";
  std::optional<SettingsFile> file = SettingsFile::Load(settings_path);
  if (!file) return folders;
  const SettingsFile::Section* drives = file->FindSection(u"DRIVES");
  if (drives == nullptr) return folders;
  for (const SettingsFile::Entry& entry : drives->entries) {
    std::u16string_view key = entry.key;
    if (key.size() == 2 && key[1] == u':') key.remove_suffix(1);
    if (key.size() != 1) continue;
    char16_t letter = AsciiUpper(key[0]);
    if (letter < u'A' || letter > u'Z' || letter == u'C') continue;
    std::string folder = Utf16ToUtf8(entry.value);
    if (folder.empty() || folder[0] != '/') continue;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    std::string& slot = folders[letter - u'A'];
    if (slot.empty()) slot = folder;  // the first key of a letter counts
  }
  return folders;
}

// The current map, reloaded when the host folder or its settings file
// changes. Callers keep the shared_ptr they got, so a reload never pulls a
// map out from under them.
std::shared_ptr<const DriveFolders> CurrentFolders() {
  static std::mutex mutex;
  static SettingsStamp loaded_stamp;
  static std::shared_ptr<const DriveFolders> loaded;

  std::string host_folder = HostFolderLinux();
  std::string settings_path =
      host_folder.empty() ? std::string() : (host_folder == "/" ? "" : host_folder) + "/" + kSettingsFileName;
  SettingsStamp stamp = StampOf(host_folder, settings_path);

  std::lock_guard<std::mutex> lock(mutex);
  if (!loaded || !(stamp == loaded_stamp)) {
    loaded = std::make_shared<const DriveFolders>(LoadFolders(settings_path));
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
  std::shared_ptr<const DriveFolders> folders = CurrentFolders();
  const std::string& folder = (*folders)[letter - u'A'];
  if (folder.empty()) return std::nullopt;
  return folder;
}

std::vector<std::pair<char16_t, std::string>> MappedDrives() {
  std::shared_ptr<const DriveFolders> folders = CurrentFolders();
  std::vector<std::pair<char16_t, std::string>> drives = {{u'C', "/"}};
  for (int i = 0; i < 26; ++i) {
    if (i != 2 && !(*folders)[i].empty()) drives.emplace_back(static_cast<char16_t>(u'A' + i), (*folders)[i]);
  }
  return drives;
}

std::pair<char16_t, std::string_view> DriveOfLinuxPath(std::string_view linux_path) {
  std::shared_ptr<const DriveFolders> folders = CurrentFolders();
  char16_t best_letter = u'C';
  size_t best_length = 0;  // "/" matches with an empty prefix
  for (int i = 0; i < 26; ++i) {
    const std::string& folder = (*folders)[i];
    if (i == 2 || folder.empty() || folder == "/") continue;
    bool matches = linux_path.substr(0, folder.size()) == folder &&
                   (linux_path.size() == folder.size() || linux_path[folder.size()] == '/');
    if (matches && folder.size() > best_length) {
      best_letter = static_cast<char16_t>(u'A' + i);
      best_length = folder.size();
    }
  }
  std::string_view rest = linux_path.substr(best_length);
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  return {best_letter, rest};
}
