// The running program and its host folder.
//
// The host folder is the folder of the running executable. The environment
// variable KESTRUN_HOST_FOLDER (a Linux folder), when set and not empty,
// overrides it, for hosts and tests that keep their data elsewhere.
#ifndef KESTRUN_PLATFORM_MODULE_H_
#define KESTRUN_PLATFORM_MODULE_H_

#include <string>

#include "platform/win_types.h"

using HMODULE = void*;

// The host folder as a Linux path, without a trailing slash ("/" stays "/").
// Empty if the executable cannot be found and no override is set.
std::string HostFolderLinux();

// GetModuleFileNameW. Only module nullptr (the program) is known: the answer
// is the executable's path in drive-letter form, or, with the override,
// "<override folder in drive-letter form>\<executable name>". Returns the
// number of units written without the terminator. When `size` is too small
// the name is cut to size - 1 units, terminated, `size` is returned and the
// last error is ERROR_INSUFFICIENT_BUFFER. Any other module, or a name that
// cannot be read, returns 0 with ERROR_MOD_NOT_FOUND.
DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size);

#endif  // KESTRUN_PLATFORM_MODULE_H_
