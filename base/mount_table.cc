/*
 * Reads a mountinfo listing into entries and finds the mount a path lies on. ParseLine splits each
 * line at white space first and decodes the fields afterwards, so an escaped space in a folder
 * name cannot split a field. MountOfPath works on a table already read, so one reading can serve
 * many lookups.
 */
#include "base/mount_table.h"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace {

// Undoes the kernel's octal escapes ("\040" is a space).
std::string Unescape(const std::string& field) {
  std::string out;
  out.reserve(field.size());
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      bool octal = true;
      for (size_t k = 1; k <= 3; ++k) octal = octal && field[i + k] >= '0' && field[i + k] <= '7';
      if (octal) {
        // Three octal digits make one byte: "\040" is 0*64 + 4*8 + 0 = 32, a space. A backslash
        // without three octal digits after it is copied as it is.
        out.push_back(static_cast<char>(((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) |
                                        (field[i + 3] - '0')));
        i += 3;
        continue;
      }
    }
    out.push_back(field[i]);
  }
  return out;
}

bool ParseLine(const std::string& line, MountEntry* entry) {
  std::istringstream in(line);
  std::string id, parent, dev, root, mount_point, options, field;
  if (!(in >> id >> parent >> dev >> root >> mount_point >> options)) return false;
  // The number of optional fields varies and may be zero, so they are skipped up to the lone "-".
  while (in >> field && field != "-") {
  }
  if (field != "-") return false;
  std::string fs_type, source;
  if (!(in >> fs_type >> source)) return false;
  unsigned major = 0, minor = 0;
  if (std::sscanf(dev.c_str(), "%u:%u", &major, &minor) != 2) return false;
  entry->dev_major = major;
  entry->dev_minor = minor;
  entry->root = Unescape(root);
  entry->mount_point = Unescape(mount_point);
  entry->fs_type = Unescape(fs_type);
  entry->source = Unescape(source);
  return true;
}

bool IsPathPrefix(std::string_view prefix, std::string_view path) {
  // "/" needs its own case: the general test wants a slash after the prefix, but in "/home" an "h"
  // follows.
  if (prefix == "/") return !path.empty() && path[0] == '/';
  return path.substr(0, prefix.size()) == prefix && (path.size() == prefix.size() || path[prefix.size()] == '/');
}

}  // namespace

std::vector<MountEntry> ReadMountInfo(const std::string& path) {
  std::vector<MountEntry> entries;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    MountEntry entry;
    if (ParseLine(line, &entry)) entries.push_back(std::move(entry));
  }
  return entries;
}

std::optional<MountEntry> MountOfPath(const std::vector<MountEntry>& table, std::string_view linux_path) {
  const MountEntry* found = nullptr;
  for (const MountEntry& entry : table) {
    if (!IsPathPrefix(entry.mount_point, linux_path)) continue;
    // On equal length the later entry wins, as it is mounted over the earlier one.
    if (found == nullptr || entry.mount_point.size() >= found->mount_point.size()) found = &entry;
  }
  if (found == nullptr) return std::nullopt;
  return *found;
}
