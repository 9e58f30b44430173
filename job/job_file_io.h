// Reading and replacing a whole job file on Linux paths, with Win32 errors
// (base/file_io.h does the work).
#ifndef KESTRUN_JOB_JOB_FILE_IO_H_
#define KESTRUN_JOB_JOB_FILE_IO_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/win_types.h"

// Reads the regular file at `path` into `bytes`. ERROR_SUCCESS, the Win32
// form of the system error, ERROR_ACCESS_DENIED for something that is not a
// regular file (which is never opened in a way that could block), or
// ERROR_FILE_TOO_LARGE when it holds more than `limit` bytes.
DWORD ReadWholeFile(const std::string& path, size_t limit, std::string* bytes);

// Replaces the file at `path` with `bytes` as FileReplacement does, keeping
// the mode (and, when the caller may, the owner) of the file it replaces. A
// failure at any point leaves `path` as it was. The fault seam is consulted
// as "CreateFileW" for the temporary file and as "MoveFileExW" for `path`.
DWORD ReplaceWholeFile(const std::string& path, std::string_view bytes);

#endif  // KESTRUN_JOB_JOB_FILE_IO_H_
