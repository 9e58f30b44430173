/*
 * Translates between Linux paths and drive-letter paths through a table of 26 folders, one per
 * letter, in which an empty string marks an unmapped letter. The constructor sets C to "/", and
 * FromSettings and Map both leave that slot alone, so a Linux path has a drive to fall back on.
 * ToDrivePath lets DriveOf choose the drive and then escapes and joins the remaining names.
 * ToLinuxPath looks the letter up in the same table and rebuilds the names with AppendLinuxNames.
 */
#include "base/drive_map.h"

#include "base/name_escape.h"
#include "base/settings_file.h"
#include "base/text.h"

namespace {

constexpr int kDriveC = 2;

// Appends the names of the backslash-separated `rest` to `out`, each after a
// slash, with U+F05C turned back into a backslash.
void AppendLinuxNames(std::u16string_view rest, std::u16string* out) {
  size_t at = 0;
  while (at < rest.size()) {
    size_t next = rest.find(u'\\', at);
    if (next == std::u16string_view::npos) next = rest.size();
    // Doubled and trailing backslashes give empty names, which are dropped: "\a\\b\" appends
    // "/a/b".
    if (next > at) {
      // The folder of C is "/" and already ends in a slash, so "C:\a" becomes "/a" and not "//a".
      if (out->empty() || out->back() != u'/') out->push_back(u'/');
      for (char16_t unit : rest.substr(at, next - at)) out->push_back(unit == kEscapedBackslash ? u'\\' : unit);
    }
    at = next + 1;
  }
}

}  // namespace

DriveMap::DriveMap() { folders_[kDriveC] = "/"; }

int DriveMap::IndexOf(char16_t letter) {
  letter = AsciiUpper(letter);
  if (letter < u'A' || letter > u'Z') return -1;
  return letter - u'A';
}

DriveMap DriveMap::FromSettings(const SettingsFile& settings, std::u16string_view section) {
  DriveMap map;
  const SettingsFile::Section* drives = settings.FindSection(section);
  if (drives == nullptr) return map;
  for (const SettingsFile::Entry& entry : drives->entries) {
    std::u16string_view key = entry.key;
    if (key.size() == 2 && key[1] == u':') key.remove_suffix(1);
    if (key.size() != 1) continue;
    int index = IndexOf(key[0]);
    if (index < 0 || index == kDriveC) continue;
    std::string folder = Utf16ToUtf8(entry.value);
    // A refused value leaves the slot empty, so a later key for the same letter can still fill it.
    // The size test in the loop below keeps "/" itself from being trimmed to nothing, which would
    // read as unmapped.
    if (folder.empty() || folder[0] != '/') continue;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    std::string& slot = map.folders_[index];
    if (slot.empty()) slot = folder;  // the first key of a letter counts
  }
  return map;
}

std::optional<std::string> DriveMap::FolderOf(char16_t letter) const {
  int index = IndexOf(letter);
  if (index < 0 || folders_[index].empty()) return std::nullopt;
  return folders_[index];
}

void DriveMap::Map(char16_t letter, std::string folder) {
  int index = IndexOf(letter);
  // The folder is stored as given, without the trimming FromSettings does. Pass it without a
  // trailing slash: with "/x/" DriveOf would look for another slash after the prefix and miss
  // "/x/y". An empty folder unmaps the letter.
  if (index >= 0 && index != kDriveC) folders_[index] = std::move(folder);
}

char16_t DriveMap::FreeLetter() const {
  for (int index = kDriveC + 1; index < 26; ++index) {
    if (folders_[index].empty()) return static_cast<char16_t>(u'A' + index);
  }
  return 0;
}

std::vector<std::pair<char16_t, std::string>> DriveMap::Mapped() const {
  std::vector<std::pair<char16_t, std::string>> drives = {{u'C', "/"}};
  for (int i = 0; i < 26; ++i) {
    if (i != kDriveC && !folders_[i].empty()) drives.emplace_back(static_cast<char16_t>(u'A' + i), folders_[i]);
  }
  return drives;
}

std::pair<char16_t, std::string_view> DriveMap::DriveOf(std::string_view linux_path) const {
  char16_t best_letter = u'C';
  size_t best_length = 0;  // "/" matches with an empty prefix
  for (int i = 0; i < 26; ++i) {
    const std::string& folder = folders_[i];
    // Another letter mapped to "/" is passed over, because its length 1 would beat the 0 that C
    // starts with when the path is "/".
    if (i == kDriveC || folder.empty() || folder == "/") continue;
    bool matches = linux_path.substr(0, folder.size()) == folder &&
                   (linux_path.size() == folder.size() || linux_path[folder.size()] == '/');
    // With D=/mnt/b and E=/mnt/b/inner, "/mnt/b/inner/z" matches lengths 6 and 12, so E wins and
    // "z" is left. When two letters share a folder, the strict comparison keeps the earlier one.
    if (matches && folder.size() > best_length) {
      best_letter = static_cast<char16_t>(u'A' + i);
      best_length = folder.size();
    }
  }
  // The result is a view into `linux_path`, so it must not outlive the caller's string.
  std::string_view rest = linux_path.substr(best_length);
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  return {best_letter, rest};
}

std::u16string DriveMap::ToDrivePath(std::string_view linux_path) const {
  auto [letter, rest] = DriveOf(linux_path);
  std::u16string out;
  out.push_back(letter);
  out += u":\\";
  size_t i = 0;
  while (i < rest.size()) {
    size_t slash = rest.find('/', i);
    if (slash == std::string_view::npos) slash = rest.size();
    if (slash > i) {
      // The first name follows the backslash of "X:\" directly. Later names need one added, since
      // an escaped name cannot itself end in a backslash.
      if (out.back() != u'\\') out.push_back(u'\\');
      out += WindowsNameFromLinux(rest.substr(i, slash - i));
    }
    i = slash + 1;
  }
  return out;
}

std::u16string DriveMap::ToLinuxPath(std::u16string_view drive_path) const {
  std::u16string_view path = drive_path;
  if (path.substr(0, 4) == u"\\\\?\\") {
    path.remove_prefix(4);
    if (path.substr(0, 4) == u"UNC\\") return ToLinuxPath(u"\\\\" + std::u16string(path.substr(4)));
  }
  if (path.size() >= 2 && path[1] == u':') {
    int index = IndexOf(path[0]);
    // Returns `drive_path` rather than `path`, so a long-path prefix stripped above is still there
    // in the result.
    if (index < 0 || folders_[index].empty()) return std::u16string(drive_path);
    std::u16string out = Utf8ToUtf16(folders_[index]);
    AppendLinuxNames(path.substr(2), &out);
    return out;
  }
  if (path.substr(0, 2) == u"\\\\") {
    std::u16string out = u"/";
    AppendLinuxNames(path.substr(2), &out);
    return u"/" + out;
  }
  return std::u16string(drive_path);
}
