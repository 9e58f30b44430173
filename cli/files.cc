#include "cli/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace cli {

std::string SystemError(const std::string& path) { return path + ": " + std::strerror(errno); }

bool ReadWholeFile(const std::string& path, std::string* bytes, std::string* error) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = SystemError(path);
    return false;
  }
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    close(fd);
    errno = EISDIR;
    *error = SystemError(path);
    return false;
  }
  bytes->clear();
  char buffer[65536];
  for (;;) {
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      int saved = errno;
      close(fd);
      errno = saved;
      *error = SystemError(path);
      return false;
    }
    if (got == 0) break;
    bytes->append(buffer, static_cast<size_t>(got));
  }
  close(fd);
  return true;
}

bool WriteFileAtomically(const std::string& path, const std::string& bytes, mode_t mode,
                         std::string* error) {
  std::string temporary = path + ".tmp-XXXXXX";
  std::vector<char> name(temporary.begin(), temporary.end());
  name.push_back('\0');
  int fd = mkstemp(name.data());
  if (fd < 0) {
    *error = SystemError(path);
    return false;
  }
  std::string made(name.data());
  bool ok = fchmod(fd, mode) == 0;
  size_t done = 0;
  while (ok && done < bytes.size()) {
    ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    ok = wrote > 0;
    if (ok) done += static_cast<size_t>(wrote);
  }
  ok = ok && fsync(fd) == 0;
  int saved = errno;
  ok = (close(fd) == 0) && ok;
  if (ok && rename(made.c_str(), path.c_str()) == 0) return true;
  if (ok) saved = errno;
  unlink(made.c_str());
  errno = saved;
  *error = SystemError(path);
  return false;
}

bool MakeFolders(const std::string& path, mode_t mode, std::string* error) {
  std::string absolute = AbsolutePath(path);
  size_t at = 0;
  while (at != std::string::npos) {
    at = absolute.find('/', at + 1);
    std::string part = absolute.substr(0, at);
    if (part.empty()) continue;
    if (mkdir(part.c_str(), mode) == 0) continue;
    if (errno == EEXIST && IsDirectory(part)) continue;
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
