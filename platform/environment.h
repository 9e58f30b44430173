// Facts about the machine and process: the computer name and environment
// variables, with Win32 buffer conventions.
#ifndef KESTRUN_PLATFORM_ENVIRONMENT_H_
#define KESTRUN_PLATFORM_ENVIRONMENT_H_

#include "platform/win_types.h"

constexpr DWORD ERROR_ENVVAR_NOT_FOUND = 203;

// GetComputerNameW: the host name (gethostname) up to its first dot, in the
// case it is written in; Linux host names are not forced to upper case.
// `*size` holds the room in units on entry. On success the name is written
// with a terminator, `*size` becomes its length and TRUE is returned. When the
// room is too small: FALSE, ERROR_BUFFER_OVERFLOW and `*size` = the room
// needed including the terminator.
BOOL GetComputerNameW(LPWSTR buffer, DWORD* size);

// GetEnvironmentVariableW: the value of `name` (converted to UTF-8 for the
// lookup). Returns the length written without the terminator; when `size` is
// too small, nothing is written and the size needed including the terminator
// is returned; 0 with ERROR_ENVVAR_NOT_FOUND when the variable is not set.
DWORD GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size);

#endif  // KESTRUN_PLATFORM_ENVIRONMENT_H_
