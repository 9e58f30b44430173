// The system's well-known folders, in drive-letter form.
//
// On Linux the Windows folder answers as C:\usr and the two program-files
// folders as C:\opt (CSIDL_PROGRAM_FILES) and C:\usr\local
// (CSIDL_PROGRAM_FILESX86): the trees of installed software, which a search
// for a user's files has no business entering.
#ifndef KESTRUN_PLATFORM_SHELL_FOLDERS_H_
#define KESTRUN_PLATFORM_SHELL_FOLDERS_H_

#include "platform/win_types.h"

constexpr int CSIDL_PROGRAM_FILES = 38;
constexpr int CSIDL_PROGRAM_FILESX86 = 42;

// Writes the Windows folder (no trailing backslash) into `buffer` of `size`
// units. Returns its length without the terminator; when `size` is too small,
// nothing is written and the size needed with the terminator is returned.
DWORD GetWindowsDirectoryW(LPWSTR buffer, DWORD size);

// Writes the folder `csidl` names into `path`, a buffer of at least MAX_PATH
// units. TRUE on success; FALSE, leaving `path` untouched, for any folder
// other than the two program-files folders. `owner` and `create` are not
// used: these folders always exist.
BOOL SHGetSpecialFolderPathW(void* owner, LPWSTR path, int csidl, BOOL create);

// The folder of data shared by all accounts: C:\var\lib, or the Linux folder
// the environment variable KESTRUN_ALLUSERS_FOLDER names (for hosts and
// tests). Writes it without a trailing backslash into `buffer` and its
// length with the terminator into `*size`. FALSE with
// ERROR_INSUFFICIENT_BUFFER when `*size` is too small (nothing written), or
// with ERROR_PATH_NOT_FOUND when the folder is not a folder that can be
// entered and read (the text is written all the same).
BOOL GetAllUsersProfileDirectoryW(LPWSTR buffer, DWORD* size);

#endif  // KESTRUN_PLATFORM_SHELL_FOLDERS_H_
