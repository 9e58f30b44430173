// The first steps every path-taking call of the layer shares: turn the engine
// path into a Linux path and ask the fault seam. Inside the layer only.
#ifndef KESTRUN_PLATFORM_CALL_PATH_H_
#define KESTRUN_PLATFORM_CALL_PATH_H_

#include <string>
#include <string_view>

#include "platform/fault_seam.h"  // PassesFaultSeam, for the layer's calls
#include "platform/win_types.h"

// True with the Linux path, or false with the last error set (null name:
// ERROR_INVALID_PARAMETER; a path that does not map; an injected fault).
bool ResolveCallPath(std::string_view call, LPCWSTR windows_path, std::string* linux_path);

// The Win32 code for a failed call on `linux_path` with `errno_value`:
// ENOENT becomes ERROR_PATH_NOT_FOUND when the containing folder is missing,
// ERROR_FILE_NOT_FOUND otherwise.
DWORD PathError(const std::string& linux_path, int errno_value);

// Sets the last error to PathError and returns FALSE.
BOOL FailWithPathError(const std::string& linux_path, int errno_value);

// Sets the last error and returns FALSE.
BOOL FailWith(DWORD error);

#endif  // KESTRUN_PLATFORM_CALL_PATH_H_
