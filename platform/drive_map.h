// The drive letters of this machine.
//
// C: is always the Linux root "/". Other letters come from the section
// "DRIVES" of the settings file "IOrvane.ini" in the host folder, one key per
// letter ("D=/mnt/backup"; "D:" is accepted as the key too, either case). A
// value must be an absolute Linux folder; trailing slashes are dropped. A
// letter that is not mapped is a drive that does not exist. Keys for C and
// keys that are not a single letter are ignored.
//
// The map is read when first needed and read again whenever the host folder
// or the settings file changes (it is checked with one stat per lookup), so
// tests that point KESTRUN_HOST_FOLDER at a folder of their own see their map.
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

// The drive whose folder is the longest prefix (at a component boundary) of
// the absolute Linux path `linux_path`, and the rest of the path after that
// folder (without its leading slash). C always matches.
std::pair<char16_t, std::string_view> DriveOfLinuxPath(std::string_view linux_path);

#endif  // KESTRUN_PLATFORM_DRIVE_MAP_H_
