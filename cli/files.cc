/*
 * Gives the host path arithmetic on plain strings, file-type tests, and file operations that
 * report failure as text. The reading, writing and folder-making helpers build their message with
 * SystemError, which reads errno, so nothing may change errno between the failed call and that
 * message. MakeFolders relies on AbsolutePath for a clean path that it can cut at each slash.
 */
#include "cli/files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "base/file_io.h"

namespace cli {

std::string SystemError(const std::string& path) { return path + ": " + std::strerror(errno); }

bool ReadWholeFile(const std::string& path, std::string* bytes, std::string* error) {
  if (ReadFileBytes(path, bytes) == 0) return true;
  *error = SystemError(path);
  return false;
}

bool WriteFileAtomically(const std::string& path, const std::string& bytes, mode_t mode,
                         std::string* error) {
  FileReplacement replacement(path, mode);
  if (replacement.Write(bytes) == 0 && replacement.Commit() == 0) return true;
  *error = SystemError(path);
  return false;
}

bool MakeFolders(const std::string& path, mode_t mode, std::string* error) {
  std::string absolute = AbsolutePath(path);
  size_t at = 0;
  // For "/a/b" the passes make "/a" and then "/a/b"; the last search finds no slash, takes the
  // whole string and ends the loop.
  while (at != std::string::npos) {
    at = absolute.find('/', at + 1);
    std::string part = absolute.substr(0, at);
    if (part.empty()) continue;
    if (mkdir(part.c_str(), mode) == 0) continue;
    if (errno == EEXIST && IsDirectory(part)) continue;
    // The name is taken by something other than a folder, so the message says that instead of
    // "File exists".
    if (errno == EEXIST) errno = ENOTDIR;
    *error = SystemError(part);
    return false;
  }
  return true;
}

std::string AbsolutePath(std::string_view path) {
  std::string full;
  if (path.empty() || path[0] != '/') {
    std::vector<char> buffer(4096);
    while (getcwd(buffer.data(), buffer.size()) == nullptr && errno == ERANGE) buffer.resize(buffer.size() * 2);
    full = buffer.data();
    full += '/';
  }
  full.append(path);
  std::vector<std::string> parts;
  size_t at = 0;
  while (at <= full.size()) {
    size_t next = full.find('/', at);
    if (next == std::string::npos) next = full.size();
    std::string part = full.substr(at, next - at);
    if (part == "..") {
      // A ".." at the root has nothing to drop and is ignored: "/../a" becomes "/a".
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    at = next + 1;
  }
  std::string result;
  for (const std::string& part : parts) result += "/" + part;
  return result.empty() ? "/" : result;
}

bool IsSameOrInside(std::string_view inner, std::string_view outer) {
  if (outer == "/") return true;
  if (inner.size() < outer.size() || inner.compare(0, outer.size(), outer) != 0) return false;
  // The next character must be a slash, so "/home/ann2" is not inside "/home/ann".
  return inner.size() == outer.size() || inner[outer.size()] == '/';
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

}  // namespace cli
