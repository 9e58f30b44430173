/*
 * Translates paths in both directions, mostly as text. Going to Linux, a path is first reduced to
 * a root, taken from the drive map or the mount table, and a remainder; the remainder is split,
 * normalized, converted name by name and joined to that root. Going to Windows, the path is made
 * absolute and the drive map then picks the letter. Symbolic links are not followed by the ".."
 * handling, and the only file looked at here is the folder that ParentFolderIsMissing checks.
 */
#include "platform/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <vector>

#include "base/name_escape.h"
#include "platform/drive_map.h"
#include "platform/mounts.h"
#include "platform/text.h"
#include "platform/win_error.h"

namespace {

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

// substr cuts its count to the text's length, so a text shorter than the prefix compares unequal
// instead of failing.
bool StartsWith(std::u16string_view text, std::u16string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool IsDriveLetter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

// Splits at separators, dropping empty components.
std::vector<std::u16string_view> SplitComponents(std::u16string_view path) {
  std::vector<std::u16string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && IsSeparator(path[i])) ++i;
    size_t start = i;
    while (i < path.size() && !IsSeparator(path[i])) ++i;
    // The parts are views into the caller's text, not copies. They are valid only as long as that
    // text is, and WindowsPathToLinux measures an offset from their position in it.
    if (i > start) parts.push_back(path.substr(start, i - start));
  }
  return parts;
}

// Resolves "." and ".." lexically. Below a root, ".." stops at the root; a
// relative path keeps the ".." that lead out of its start.
std::vector<std::u16string_view> Normalize(const std::vector<std::u16string_view>& parts, bool rooted) {
  std::vector<std::u16string_view> out;
  for (std::u16string_view part : parts) {
    if (part == u".") continue;
    if (part == u"..") {
      // A ".." already kept cannot be cancelled by the next one. Relative "a\..\..\x" drops "a",
      // keeps the second ".." and gives "..", "x"; with a root the same parts give just "x".
      if (!out.empty() && out.back() != u"..") {
        out.pop_back();
      } else if (!rooted) {
        out.push_back(part);
      }
      continue;
    }
    out.push_back(part);
  }
  return out;
}

// A slash is added only where the path lacks one, so root "/" with "tmp" gives "/tmp" and not
// "//tmp". No root and no names, as for "a\..", gives "." because an empty path would name
// nothing.
std::string JoinLinux(const std::string& root, const std::vector<std::string>& names) {
  std::string path = root;
  for (const std::string& name : names) {
    if (!path.empty() && path.back() != '/') path.push_back('/');
    path += name;
  }
  if (path.empty()) path = ".";
  return path;
}

}  // namespace

DWORD WindowsPathToLinux(std::u16string_view path, std::string* linux_path) {
  bool unc = false;
  // The order of these tests matters: the UNC form also begins with "\\?\", and both begin with
  // two separators, which the last test would read as a server named "?".
  if (StartsWith(path, u"\\\\?\\UNC\\")) {
    path.remove_prefix(8);
    unc = true;
  } else if (StartsWith(path, u"\\\\?\\")) {
    path.remove_prefix(4);
  } else if (StartsWith(path, u"\\\\.\\") || StartsWith(path, u"//./")) {
    return ERROR_FILE_NOT_FOUND;  // device names have no Linux counterpart
  } else if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
    unc = true;
  }
  if (path.empty() && !unc) return ERROR_PATH_NOT_FOUND;

  std::string root;
  std::u16string_view rest;
  if (unc) {
    std::vector<std::u16string_view> parts = SplitComponents(path);
    if (parts.size() < 2) return ERROR_BAD_NETPATH;
    std::optional<std::string> mount = FindShareMountPoint(parts[0], parts[1]);
    if (!mount) return ERROR_BAD_NETPATH;
    root = *mount;
    // The remainder starts right after the share name: in "\\nas\Backup\x" that is offset 2 + 3 +
    // 1 + 6 = 12, leaving "\x". Server and share are thus out of reach of any "..".
    rest = path.substr(static_cast<size_t>(parts[1].data() + parts[1].size() - path.data()));
  } else if (path.size() >= 2 && IsDriveLetter(path[0]) && path[1] == u':') {
    std::optional<std::string> folder = DriveFolder(path[0]);
    if (!folder) return ERROR_PATH_NOT_FOUND;
    root = *folder;
    // "D:x" is treated like "D:\x"; there is no current directory per drive.
    rest = path.substr(2);
  } else if (IsSeparator(path[0])) {
    root = "/";
    rest = path;
  } else {
    rest = path;
  }

  // An empty root marks a relative path, the one kind that may keep leading ".." parts.
  std::vector<std::u16string_view> parts = Normalize(SplitComponents(rest), !root.empty());
  std::vector<std::string> names;
  names.reserve(parts.size());
  for (std::u16string_view part : parts) {
    // A NUL would end the name early in system calls that take C strings, so another file would be
    // opened. The output is written only once every part has passed.
    if (part.find(u'\0') != std::u16string_view::npos) return ERROR_INVALID_NAME;
    names.push_back(LinuxNameFromWindows(part));
  }
  *linux_path = JoinLinux(root, names);
  return ERROR_SUCCESS;
}

std::string AbsoluteLinuxPath(std::string_view linux_path) {
  std::string joined;
  // If the current directory cannot be read, the path is taken from "/".
  if (linux_path.empty() || linux_path[0] != '/') {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) != nullptr) joined = cwd;
    joined.push_back('/');
  }
  joined.append(linux_path);
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < joined.size()) {
    while (i < joined.size() && joined[i] == '/') ++i;
    size_t start = i;
    while (i < joined.size() && joined[i] != '/') ++i;
    std::string_view part = std::string_view(joined).substr(start, i - start);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string out;
  for (std::string_view part : parts) {
    out.push_back('/');
    out.append(part);
  }
  return out.empty() ? std::string("/") : out;
}

std::u16string LinuxPathToWindows(std::string_view linux_path) {
  return LinuxPathToDrivePath(AbsoluteLinuxPath(linux_path));
}

bool ParentFolderIsMissing(const std::string& linux_path) {
  size_t slash = linux_path.rfind('/');
  std::string parent = slash == std::string::npos ? std::string(".")
                       : slash == 0               ? std::string("/")
                                                  : linux_path.substr(0, slash);
  struct stat st;
  // Other errors, such as a denied search, do not count as missing, so the caller keeps its first
  // error. A parent that exists but is no folder does count.
  if (stat(parent.c_str(), &st) != 0) return errno == ENOENT || errno == ENOTDIR;
  return !S_ISDIR(st.st_mode);
}
