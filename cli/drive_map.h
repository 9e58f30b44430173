// Drive letters of the home: C: is the Linux root, other letters come from
// the section "DRIVES" of "IOrvane.ini" in the home ("D=/mnt/backup"), as the
// library maps them.
//
// Paths the library sees are in drive-letter form: the drive whose folder is
// the longest prefix of the Linux path, then the rest with backslashes; each
// name is escaped as the library escapes it (a backslash inside a name is
// U+F05C, bytes that are not UTF-8 are U+DC80 + byte). Paths shown to people
// are turned back into Linux form.
#ifndef KESTRUN_CLI_DRIVE_MAP_H_
#define KESTRUN_CLI_DRIVE_MAP_H_

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace cli {

class DriveMap {
 public:
  // C: only.
  DriveMap();

  // The map of the settings file at `ini_path` (missing: C: only).
  static bool Load(const std::string& ini_path, DriveMap* map, std::string* error);

  // The Linux folder of a letter (either case), or nullopt when not mapped.
  std::optional<std::string> FolderOf(char16_t letter) const;
  void Map(char16_t letter, const std::string& folder);
  // The first letter from D that is not mapped, or 0.
  char16_t FreeLetter() const;
  // The mapped letter whose folder is the longest prefix of `absolute`.
  char16_t LetterOf(std::string_view absolute) const;

  // Drive-letter form of an absolute Linux path.
  std::u16string ToDrivePath(std::string_view absolute) const;

  // Linux form (as UTF-16, names unescaped into their units: U+F05C becomes
  // a backslash, escaped bytes stay U+DC80 + byte) of a drive-letter path.
  // UNC paths become "//server/share/rest"; a path on an unmapped letter or
  // in no known form is returned as it is.
  std::u16string ToLinuxPath(std::u16string_view drive_path) const;

 private:
  std::array<std::string, 26> folders_;
};

// One Linux name (no '/') in the library's escaped form, and back.
std::u16string EscapeName(std::string_view name);
std::string UnescapeName(std::u16string_view name);

}  // namespace cli

#endif  // KESTRUN_CLI_DRIVE_MAP_H_
