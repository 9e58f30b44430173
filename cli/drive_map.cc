/*
 * Translates between Linux paths and drive-letter paths through a table of 26 folders, one per
 * letter, where an empty string means unmapped. Load and Map fill the table, but neither changes
 * index 2, C, which is "/" from construction. ToDrivePath picks the letter with LetterOf and
 * escapes name by name; ToLinuxPath goes the other way. Folders are compared and cut by length, so
 * they have to be absolute and without a trailing slash.
 */
#include "cli/drive_map.h"

#include <cctype>

#include "cli/files.h"
#include "cli/ini_file.h"
#include "cli/text.h"

namespace cli {
namespace {

constexpr char16_t kEscapedBackslash = 0xF05C;

// Gives 0 to 25, or -1, which callers must rule out before indexing folders_.
int LetterIndex(char16_t letter) {
  if (letter >= u'a' && letter <= u'z') letter = static_cast<char16_t>(letter - u'a' + u'A');
  if (letter < u'A' || letter > u'Z') return -1;
  return letter - u'A';
}

}  // namespace

DriveMap::DriveMap() { folders_[2] = "/"; }

bool DriveMap::Load(const std::string& ini_path, DriveMap* map, std::string* error) {
  *map = DriveMap();
  IniFile ini;
  if (!ini.Load(ini_path, error)) return false;
  for (const auto& [key, value] : ini.Entries("DRIVES")) {
    std::string name = key;
    if (name.size() == 2 && name[1] == ':') name.pop_back();
    if (name.size() != 1) continue;
    int index = LetterIndex(static_cast<char16_t>(static_cast<unsigned char>(name[0])));
    if (index < 0 || index == 2 || value.empty() || value[0] != '/') continue;
    std::string folder = value;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    // The first entry for a letter wins here, whereas Map overwrites.
    if (map->folders_[index].empty()) map->folders_[index] = folder;
  }
  return true;
}

std::optional<std::string> DriveMap::FolderOf(char16_t letter) const {
  int index = LetterIndex(letter);
  if (index < 0 || folders_[index].empty()) return std::nullopt;
  return folders_[index];
}

void DriveMap::Map(char16_t letter, const std::string& folder) {
  int index = LetterIndex(letter);
  if (index >= 0 && index != 2) folders_[index] = folder;
}

char16_t DriveMap::FreeLetter() const {
  for (int index = 3; index < 26; ++index) {
    if (folders_[index].empty()) return static_cast<char16_t>(u'A' + index);
  }
  return 0;
}

char16_t DriveMap::LetterOf(std::string_view absolute) const {
  // Starting from C with length 1 means a letter mapped to "/" never wins over C, since only a
  // longer folder replaces the best. Of two letters with the same folder the lower one wins.
  int best = 2;
  size_t best_length = 1;
  for (int index = 0; index < 26; ++index) {
    const std::string& folder = folders_[index];
    if (folder.empty() || index == 2) continue;
    if (IsSameOrInside(absolute, folder) && folder.size() > best_length) {
      best = index;
      best_length = folder.size();
    }
  }
  return static_cast<char16_t>(u'A' + best);
}

std::u16string EscapeName(std::string_view name) {
  std::u16string out;
  size_t at = 0;
  while (at < name.size()) {
    if (name[at] == '\\') {
      out.push_back(kEscapedBackslash);
      ++at;
      continue;
    }
    // A name that really holds U+F05C (EF 81 9C) keeps it as escaped bytes,
    // so that it does not turn into a backslash on the way back.
    if (name.compare(at, 3, "\xEF\x81\x9C") == 0) {
      // Each byte becomes 0xDC00 plus its value: EF 81 9C gives DCEF DC81 DC9C.
      for (int i = 0; i < 3; ++i) out.push_back(static_cast<char16_t>(0xDC00 + static_cast<uint8_t>(name[at + i])));
      at += 3;
      continue;
    }
    size_t next = at + 1;
    while (next < name.size() && name[next] != '\\' && name.compare(next, 3, "\xEF\x81\x9C") != 0) ++next;
    out += ToUtf16(name.substr(at, next - at));
    at = next;
  }
  return out;
}

std::string UnescapeName(std::u16string_view name) {
  std::u16string units(name);
  for (char16_t& unit : units) {
    // Only U+F05C turns into a backslash. A name that really held that character comes in as three
    // escaped bytes, which ToLinuxBytes puts back.
    if (unit == kEscapedBackslash) unit = u'\\';
  }
  return ToLinuxBytes(units);
}

std::u16string DriveMap::ToDrivePath(std::string_view absolute) const {
  char16_t letter = LetterOf(absolute);
  const std::string& folder = folders_[letter - u'A'];
  // With D on "/mnt/b", "/mnt/b/x/y" leaves "/x/y"; the loop skips the empty name before the first
  // slash and gives "D:\x\y".
  std::string_view rest = absolute.substr(folder == "/" ? 1 : folder.size());
  std::u16string out{letter, u':', u'\\'};
  bool first = true;
  size_t at = 0;
  while (at < rest.size()) {
    size_t next = rest.find('/', at);
    if (next == std::string_view::npos) next = rest.size();
    if (next > at) {
      if (!first) out.push_back(u'\\');
      out += EscapeName(rest.substr(at, next - at));
      first = false;
    }
    at = next + 1;
  }
  return out;
}

std::u16string DriveMap::ToLinuxPath(std::u16string_view drive_path) const {
  std::u16string_view path = drive_path;
  if (path.substr(0, 4) == u"\\\\?\\") {
    path.remove_prefix(4);
    if (path.substr(0, 4) == u"UNC\\") {
      std::u16string unc = u"\\\\";
      unc += path.substr(4);
      // "\\?\UNC\s\h" has become "\\s\h" and takes the UNC branch below.
      return ToLinuxPath(unc);
    }
  }
  auto convert_names = [](std::u16string_view rest, std::u16string* out) {
    size_t at = 0;
    while (at < rest.size()) {
      size_t next = rest.find(u'\\', at);
      if (next == std::u16string_view::npos) next = rest.size();
      if (next > at) {
        // A folder of "/" already ends in the separator, so "C:\home" gives "/home" and not
        // "//home".
        if (out->empty() || out->back() != u'/') out->push_back(u'/');
        std::u16string name(rest.substr(at, next - at));
        for (char16_t& unit : name) {
          if (unit == kEscapedBackslash) unit = u'\\';
        }
        *out += name;
      }
      at = next + 1;
    }
  };
  if (path.size() >= 2 && path[1] == u':') {
    int index = LetterIndex(path[0]);
    // Returns the argument and not `path`, so that a "\\?\" prefix is kept.
    if (index < 0 || folders_[index].empty()) return std::u16string(drive_path);
    std::u16string out = ToUtf16(folders_[index]);
    convert_names(path.substr(2), &out);
    return out;
  }
  if (path.substr(0, 2) == u"\\\\") {
    std::u16string out = u"/";
    convert_names(path.substr(2), &out);
    // `out` begins with one slash already; this adds the second of "//server/share".
    return u"/" + out;
  }
  return std::u16string(drive_path);
}

}  // namespace cli
