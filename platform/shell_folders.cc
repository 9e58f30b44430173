/*
 * Answers folder queries with fixed drive-letter paths, except for the shared data folder, which
 * comes from the environment or a default and is checked on disk at each call.
 */
#include "platform/shell_folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/paths.h"
#include "platform/text.h"
#include "platform/win_error.h"

namespace {

constexpr std::u16string_view kWindowsFolder = u"C:\\usr";
constexpr std::u16string_view kProgramFiles = u"C:\\opt";
constexpr std::u16string_view kProgramFilesX86 = u"C:\\usr\\local";

}  // namespace

DWORD GetWindowsDirectoryW(LPWSTR buffer, DWORD size) {
  // The terminator needs a unit of its own: the folder has 6 units, so size 6 is refused and 7 is
  // returned.
  if (buffer == nullptr || size <= kWindowsFolder.size()) return static_cast<DWORD>(kWindowsFolder.size() + 1);
  CopyToField(buffer, size, kWindowsFolder);
  return static_cast<DWORD>(kWindowsFolder.size());
}

BOOL SHGetSpecialFolderPathW(void* /*owner*/, LPWSTR path, int csidl, BOOL /*create*/) {
  if (path == nullptr) return FALSE;
  switch (csidl) {
    case CSIDL_PROGRAM_FILES:
      CopyToField(path, MAX_PATH, kProgramFiles);
      return TRUE;
    case CSIDL_PROGRAM_FILESX86:
      CopyToField(path, MAX_PATH, kProgramFilesX86);
      return TRUE;
    default:
      return FALSE;
  }
}

BOOL GetAllUsersProfileDirectoryW(LPWSTR buffer, DWORD* size) {
  const char* override_folder = std::getenv("KESTRUN_ALLUSERS_FOLDER");
  const std::string linux_folder =
      override_folder != nullptr && override_folder[0] != '\0' ? override_folder : "/var/lib";
  // Trailing backslashes are dropped down to three units, so a drive root such as "C:\" keeps the
  // one it needs.
  std::u16string folder = LinuxPathToWindows(linux_folder);
  while (folder.size() > 3 && folder.back() == u'\\') folder.pop_back();
  if (size == nullptr || buffer == nullptr || *size <= folder.size()) {
    // Set even when the buffer is null, so a caller can ask for the size first; "C:\var\lib" needs
    // 11.
    if (size != nullptr) *size = static_cast<DWORD>(folder.size() + 1);
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  CopyToField(buffer, *size, folder);
  *size = static_cast<DWORD>(folder.size() + 1);
  struct stat info;
  // stat follows symbolic links, so a link to a folder passes.
  if (stat(linux_folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
      access(linux_folder.c_str(), R_OK | X_OK) != 0) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}
