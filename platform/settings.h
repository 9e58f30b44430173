// The Win32 initialisation-file reader over SettingsFile (settings_file.h).
//
// `file_name` is an engine path; a bare name without a folder is looked up
// in the host folder (module.h). The file is read at every call.
#ifndef KESTRUN_PLATFORM_SETTINGS_H_
#define KESTRUN_PLATFORM_SETTINGS_H_

#include "platform/win_types.h"

// GetPrivateProfileStringW.
//   - section and key given: the value, or `default_value` (null is "",
//     trailing blanks dropped) when the file, section or key is missing.
//   - key null: the names of the keys of the section; section null: the names
//     of the sections. Each is terminated, and the list ends with a second
//     terminator.
// Returns the units written without the final terminator. When the text does
// not fit, a single value is cut to size - 1 units and size - 1 returned; a
// list is cut, ends in two terminators and size - 2 is returned. size 0
// writes nothing and returns 0. A missing file leaves ERROR_FILE_NOT_FOUND in
// the last error (and the default in the buffer).
DWORD GetPrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR default_value, LPWSTR buffer,
                               DWORD size, LPCWSTR file_name);

// GetPrivateProfileSectionW: the entries of a section as "key=value" texts,
// each terminated, the list ending with a second terminator. Truncation as
// for lists above (size - 2 returned).
DWORD GetPrivateProfileSectionW(LPCWSTR section, LPWSTR buffer, DWORD size, LPCWSTR file_name);

#endif  // KESTRUN_PLATFORM_SETTINGS_H_
