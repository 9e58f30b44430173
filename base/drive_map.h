// Drive letters and the Linux folders they stand for, and paths written on
// them.
//
// C: is always the Linux root "/". Other letters come from the section
// "DRIVES" of a settings file (settings_file.h), one key per letter
// ("D=/mnt/backup"; "D:" is accepted as the key too, either case). A value
// must be an absolute Linux folder; trailing slashes are dropped. The first
// key of a letter counts. Keys for C and keys that are not a single letter
// are ignored. A letter that is not mapped is a drive that does not exist.
//
// A Linux path is written on the drive whose folder is its longest prefix
// (at a name boundary), C: when no other is: "X:\" and then the rest of the
// path with backslashes, each name escaped by WindowsNameFromLinux.
#ifndef KESTRUN_BASE_DRIVE_MAP_H_
#define KESTRUN_BASE_DRIVE_MAP_H_

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class SettingsFile;

class DriveMap {
 public:
  // C: only.
  DriveMap();

  // The map the section DRIVES of `settings` gives (or the section named
  // `section`, written the same way: an agent's drive map is AGENT_DRIVES).
  static DriveMap FromSettings(const SettingsFile& settings, std::u16string_view section = u"DRIVES");

  // The Linux folder of `letter` (either case), or nullopt when the letter
  // is not mapped.
  std::optional<std::string> FolderOf(char16_t letter) const;

  // Maps `letter` (either case, not C) to the absolute Linux `folder`.
  void Map(char16_t letter, std::string folder);

  // The first letter from D on that is not mapped, or 0 when none is left.
  char16_t FreeLetter() const;

  // Every mapped drive as (upper-case letter, Linux folder), C first, then
  // in letter order.
  std::vector<std::pair<char16_t, std::string>> Mapped() const;

  // The drive of the absolute Linux path `linux_path` (upper case) and the
  // rest of the path after its folder, without a leading slash.
  std::pair<char16_t, std::string_view> DriveOf(std::string_view linux_path) const;

  // The drive-letter form of the absolute Linux path `linux_path`.
  std::u16string ToDrivePath(std::string_view linux_path) const;

  // The Linux form of a drive-letter path for showing it, as UTF-16: names
  // keep their units except that U+F05C becomes a backslash again (so
  // Utf16ToUtf8 gives the Linux bytes). The long-path prefixes "\\?\" and
  // "\\?\UNC\" are accepted; "\\server\share\rest" becomes
  // "//server/share/rest"; a path on an unmapped letter or in no known form
  // is returned as it is.
  std::u16string ToLinuxPath(std::u16string_view drive_path) const;

 private:
  static int IndexOf(char16_t letter);

  std::array<std::string, 26> folders_;  // A..Z; empty: not mapped
};

#endif  // KESTRUN_BASE_DRIVE_MAP_H_
