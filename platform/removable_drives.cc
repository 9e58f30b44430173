/*
 * Finds mounted file systems on removable devices and gives each a drive letter that the map does
 * not use yet. Candidates come from the mount table and are filtered by device number, sysfs and
 * USB lookup. A letter is remembered under the file system's UUID, or its mount point if it has
 * none, both in a state file in the host folder and in memory. AddRemovableDrives merges the two
 * memories, prefers the remembered letter and records each new one, holding one mutex throughout.
 */
#include "platform/removable_drives.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <mutex>
#include <set>

#include "base/drive_map.h"
#include "base/file_io.h"
#include "base/settings_file.h"
#include "platform/mounts.h"
#include "platform/text.h"
#include "platform/usb_devices.h"

namespace {

constexpr char kStateFileName[] = "RemovableDrives.ini";
constexpr char16_t kStateSection[] = u"REMOVABLE";

bool SysfsRemovableFlag(unsigned major_number, unsigned minor_number) {
  std::string device = "/sys/dev/block/" + std::to_string(major_number) + ":" + std::to_string(minor_number);
  struct stat st;
  // A partition has no "removable" file of its own; its disk has it. The device path is a link, so
  // ".." is taken from the link's target: for 8:17 that leads from sdb1 up to sdb.
  std::string flag =
      stat((device + "/partition").c_str(), &st) == 0 ? device + "/../removable" : device + "/removable";
  std::ifstream in(flag);
  int removable = 0;
  // A flag that is missing or cannot be read counts as not removable.
  return static_cast<bool>(in >> removable) && removable == 1;
}

std::string StatePath(const std::string& host_folder) {
  // Keeps a host folder of "/" from giving a path that starts with two slashes.
  return (host_folder == "/" ? std::string() : host_folder) + "/" + kStateFileName;
}

// Letters remembered in the state file, by key (UUID or mount point).
std::map<std::string, char16_t> ReadRemembered(const std::string& host_folder) {
  std::map<std::string, char16_t> remembered;
  std::optional<SettingsFile> file = SettingsFile::Load(StatePath(host_folder));
  const SettingsFile::Section* section = file ? file->FindSection(kStateSection) : nullptr;
  if (section == nullptr) return remembered;
  for (const SettingsFile::Entry& entry : section->entries) {
    if (entry.key.size() != 1) continue;
    // Lower-case letters are accepted, while A to C are refused, matching the range that new
    // letters are drawn from.
    char16_t letter = AsciiUpper(entry.key[0]);
    if (letter < u'D' || letter > u'Z' || entry.value.empty()) continue;
    remembered[Utf16ToUtf8(entry.value)] = letter;  // a later line gives a file system a new letter
  }
  return remembered;
}

void Remember(const std::string& host_folder, char16_t letter, const std::string& key) {
  std::string path = StatePath(host_folder);
  std::string bytes;
  ReadFileBytes(path, &bytes);
  if (!SettingsFile::AddEntry(&bytes, kStateSection, std::u16string(1, letter), Utf8ToUtf16(key))) return;
  FileReplacement replacement(path, static_cast<mode_t>(0644));
  // Commit follows only a write that returned 0. A failure is not reported; the letter then lasts
  // as long as the process, through g_given.
  if (replacement.Write(bytes) == 0) replacement.Commit();
}

// Letters given in this process, per host folder, for when the state file
// cannot be written.
std::mutex g_given_mutex;
// Host folder first, then UUID or mount point. Use it only with g_given_mutex held.
std::map<std::string, std::map<std::string, char16_t>> g_given;

}  // namespace

bool IsRemovableBlockDevice(unsigned major_number, unsigned minor_number) {
  // Major number 0 marks file systems without a block device, such as proc or network mounts.
  if (major_number == 0) return false;
  if (SysfsRemovableFlag(major_number, minor_number)) return true;
  // Many USB hard disks report themselves as not removable, so being attached by USB counts as
  // well.
  return !UsbDeviceIdOfBlockDevice(makedev(major_number, minor_number)).empty();
}

std::vector<RemovableMount> ListRemovableMounts() {
  std::vector<RemovableMount> mounts;
  std::set<dev_t> seen;
  for (const MountEntry& entry : ReadMountTable()) {
    // A root other than "/" means that only part of the file system is mounted there, as with a
    // bind mount of a subfolder.
    if (entry.dev_major == 0 || entry.root != "/") continue;
    dev_t device = makedev(entry.dev_major, entry.dev_minor);
    if (seen.count(device) != 0) continue;
    // Recorded before the removable test, so each device is examined once and its first full mount
    // is the one used.
    seen.insert(device);
    if (!IsRemovableBlockDevice(entry.dev_major, entry.dev_minor)) continue;
    mounts.push_back(RemovableMount{entry, device, FileSystemUuidOfBlockDevice(device)});
  }
  return mounts;
}

void AddRemovableDrives(const std::string& host_folder, DriveMap* map) {
  std::vector<RemovableMount> mounts = ListRemovableMounts();
  if (mounts.empty()) return;
  std::set<std::string> mapped_folders;
  // A mount point that already has a letter in the map gets no second one.
  for (const auto& [letter, folder] : map->Mapped()) mapped_folders.insert(folder);
  std::map<std::string, char16_t> remembered = host_folder.empty() ? std::map<std::string, char16_t>()
                                                                   : ReadRemembered(host_folder);
  std::lock_guard<std::mutex> lock(g_given_mutex);
  std::map<std::string, char16_t>& given = g_given[host_folder];
  // emplace keeps an existing key, so the state file wins over the letters held in memory.
  for (const auto& [key, letter] : given) remembered.emplace(key, letter);
  // Letters of devices that are absent now stay reserved. If D is mapped and E belongs to a stick
  // that is not plugged in, a new device gets F.
  std::set<char16_t> taken;
  for (const auto& [key, letter] : remembered) taken.insert(letter);

  for (const RemovableMount& removable : mounts) {
    if (mapped_folders.count(removable.mount.mount_point) != 0) continue;
    const std::string& key = removable.uuid.empty() ? removable.mount.mount_point : removable.uuid;
    auto known = remembered.find(key);
    if (known != remembered.end() && !map->FolderOf(known->second)) {
      map->Map(known->second, removable.mount.mount_point);
      continue;
    }
    // New, or its letter went to a folder of the settings file since: a new
    // letter, remembered after the old one.
    char16_t letter = 0;
    for (char16_t candidate = u'D'; candidate <= u'Z'; ++candidate) {
      if (!map->FolderOf(candidate) && taken.count(candidate) == 0) {
        letter = candidate;
        break;
      }
    }
    // Goes on instead of stopping, because a later mount may still have a remembered letter that
    // is free.
    if (letter == 0) continue;  // every letter is in use
    map->Map(letter, removable.mount.mount_point);
    taken.insert(letter);
    remembered[key] = letter;
    given[key] = letter;
    if (!host_folder.empty()) Remember(host_folder, letter, key);
  }
}
