/*
 * Finds the running executable through /proc/self/exe and derives the host folder and the Win32
 * module name from it. The executable's path is kept after the first read, while the override
 * variable is looked up on each call.
 */
#include "platform/module.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/paths.h"
#include "platform/text.h"
#include "platform/win_error.h"

namespace {

std::string ReadExecutablePath() {
  std::string path(256, '\0');
  for (;;) {
    // readlink neither terminates nor reports a cut, so a result that fills the buffer counts as
    // cut and the buffer doubles: 256, 512, and so on.
    ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
    if (n < 0) return std::string();
    if (static_cast<size_t>(n) < path.size()) {
      path.resize(static_cast<size_t>(n));
      return path;
    }
    path.resize(path.size() * 2);
  }
}

// The executable does not change while the process runs; read it once.
const std::string& ExecutablePath() {
  static const std::string path = ReadExecutablePath();
  return path;
}

std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return std::string();
  // "/app" gives "/", because an empty result means the folder is unknown.
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

}  // namespace

std::string HostFolderLinux() {
  const char* override_folder = std::getenv("KESTRUN_HOST_FOLDER");
  if (override_folder != nullptr && override_folder[0] != '\0') return AbsoluteLinuxPath(override_folder);
  return FolderOf(ExecutablePath());
}

DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size) {
  std::string exe = ExecutablePath();
  if (module != nullptr || exe.empty()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  std::string linux_name = exe;
  const char* override_folder = std::getenv("KESTRUN_HOST_FOLDER");
  if (override_folder != nullptr && override_folder[0] != '\0') {
    std::string folder = AbsoluteLinuxPath(override_folder);
    // The part taken from `exe` keeps its slash; a root folder becomes empty so the result is
    // "/app", not "//app".
    linux_name = (folder == "/" ? std::string() : folder) + exe.substr(exe.rfind('/'));
  }
  std::u16string name = LinuxPathToWindows(linux_name);
  if (size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  CopyToField(buffer, size, name);
  // Equality is too small as well, since the terminator needs one unit more.
  if (name.size() >= size) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(name.size());
}
