/*
 * Turns engine paths into Linux paths for the layer's calls and reports failures the Win32 way, as
 * a last error with a false result.
 */
#include "platform/call_path.h"

#include <cerrno>

#include "platform/paths.h"
#include "platform/text.h"
#include "platform/win_error.h"

bool ResolveCallPath(std::string_view call, LPCWSTR windows_path, std::string* linux_path) {
  if (windows_path == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  DWORD error = WindowsPathToLinux(std::u16string_view(windows_path, TextLength(windows_path)), linux_path);
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return false;
  }
  return PassesFaultSeam(call, *linux_path);
}

DWORD PathError(const std::string& linux_path, int errno_value) {
  // Only ENOENT needs a look at the parent: Windows tells a missing folder from a missing file,
  // errno does not.
  if (errno_value == ENOENT && ParentFolderIsMissing(linux_path)) return ERROR_PATH_NOT_FOUND;
  return Win32ErrorFromErrno(errno_value);
}

BOOL FailWithPathError(const std::string& linux_path, int errno_value) {
  SetLastError(PathError(linux_path, errno_value));
  return FALSE;
}

BOOL FailWith(DWORD error) {
  SetLastError(error);
  return FALSE;
}
