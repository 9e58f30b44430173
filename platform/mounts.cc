#include "platform/mounts.h"

#include <sys/sysmacros.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/system_files.h"
#include "platform/text.h"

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

// One line: "id parent major:minor root mount_point options [optional...] -
// fs_type source super_options".
bool ParseLine(const std::string& line, MountEntry* entry) {
  std::istringstream in(line);
  std::string id, parent, dev, root, mount_point, options, field;
  if (!(in >> id >> parent >> dev >> root >> mount_point >> options)) return false;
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
  if (prefix == "/") return !path.empty() && path[0] == '/';
  return path.substr(0, prefix.size()) == prefix && (path.size() == prefix.size() || path[prefix.size()] == '/');
}

bool SameAsciiFolded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(static_cast<unsigned char>(a[i])) != AsciiLower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// Splits "//server/share" or "server:/share" into server and share. False
// for other forms and for sources with more than one share component.
bool SplitShareSource(const MountEntry& entry, std::string* server, std::string* share) {
  std::string source = entry.source;
  while (source.size() > 1 && source.back() == '/') source.pop_back();
  const std::string& type = entry.fs_type;
  if (type == "cifs" || type == "smb3" || type == "smbfs") {
    if (source.rfind("//", 0) != 0) return false;
    size_t slash = source.find('/', 2);
    if (slash == std::string::npos) return false;
    *server = source.substr(2, slash - 2);
    *share = source.substr(slash + 1);
  } else if (type == "nfs" || type == "nfs4") {
    size_t colon = source.find(":/");
    if (colon == std::string::npos) return false;
    *server = source.substr(0, colon);
    *share = source.substr(colon + 2);
  } else {
    return false;
  }
  return !server->empty() && !share->empty() && share->find('/') == std::string::npos;
}

}  // namespace

std::vector<MountEntry> ReadMountTable() {
  std::vector<MountEntry> entries;
  std::ifstream in(SystemFilePath(SystemFile::kMountInfo));
  std::string line;
  while (std::getline(in, line)) {
    MountEntry entry;
    if (ParseLine(line, &entry)) entries.push_back(std::move(entry));
  }
  return entries;
}

std::optional<MountEntry> FindMountByDevice(dev_t dev) {
  std::optional<MountEntry> found;
  for (MountEntry& entry : ReadMountTable()) {
    if (entry.dev_major == major(dev) && entry.dev_minor == minor(dev)) found = std::move(entry);
  }
  return found;
}

std::optional<MountEntry> FindMountOfPath(std::string_view linux_path) {
  std::optional<MountEntry> found;
  for (MountEntry& entry : ReadMountTable()) {
    if (!IsPathPrefix(entry.mount_point, linux_path)) continue;
    if (!found || entry.mount_point.size() >= found->mount_point.size()) found = std::move(entry);
  }
  return found;
}

std::optional<std::string> FindShareMountPoint(std::u16string_view server, std::u16string_view share) {
  std::string wanted_server = Utf16ToUtf8(server);
  std::string wanted_share = Utf16ToUtf8(share);
  std::optional<std::string> found;
  for (MountEntry& entry : ReadMountTable()) {
    std::string entry_server, entry_share;
    if (!SplitShareSource(entry, &entry_server, &entry_share)) continue;
    if (SameAsciiFolded(entry_server, wanted_server) && SameAsciiFolded(entry_share, wanted_share)) {
      found = std::move(entry.mount_point);
    }
  }
  return found;
}

bool IsPseudoFileSystem(std::string_view fs_type) {
  static constexpr std::string_view kPseudo[] = {
      "proc",     "sysfs",      "devtmpfs", "devpts",   "cgroup",      "cgroup2",   "securityfs",
      "debugfs",  "tracefs",    "bpf",      "mqueue",   "pstore",      "configfs",  "fusectl",
      "hugetlbfs", "binfmt_misc", "autofs", "efivarfs", "selinuxfs",   "rpc_pipefs", "nsfs",
      "nfsd"};
  for (std::string_view pseudo : kPseudo) {
    if (fs_type == pseudo) return true;
  }
  return false;
}
