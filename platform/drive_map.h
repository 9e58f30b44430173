// The drive letters of this machine: the DriveMap (base/drive_map.h) of the
// settings file "IOrvane.ini" in the host folder, plus a letter for every
// mounted removable file system (removable_drives.h).
//
// The map is read when first needed and read again whenever the host folder,
// the settings file or the mount table changes (checked with one stat and
// one poll per lookup), so tests that point KESTRUN_HOST_FOLDER at a folder
// of their own see their map, and a camera plugged in is a drive at once.
#ifndef KESTRUN_PLATFORM_DRIVE_MAP_H_
#define KESTRUN_PLATFORM_DRIVE_MAP_H_

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The Linux folder of drive `letter` (either case), or nullopt when the letter
// is not mapped. C gives "/".
std::optional<std::string> DriveFolder(char16_t letter);

// Every mapped drive as (upper-case letter, Linux folder), C first, then in
// letter order.
std::vector<std::pair<char16_t, std::string>> MappedDrives();

// The drive-letter form of the absolute Linux path `linux_path`.
std::u16string LinuxPathToDrivePath(std::string_view linux_path);

#endif  // KESTRUN_PLATFORM_DRIVE_MAP_H_
