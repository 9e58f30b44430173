// File calls on Linux paths, for code above the layer that keeps its own
// files by Linux path (the job file writer). Each consults the fault seam
// under the name of the Win32 call it stands for, as the layer's calls do,
// so that tests reach these files the same way as any other.
#ifndef KESTRUN_PLATFORM_LINUX_FILE_CALLS_H_
#define KESTRUN_PLATFORM_LINUX_FILE_CALLS_H_

#include <string>

#include "platform/win_types.h"

// Creates and opens a new file from `path_template`, whose name ends in
// "XXXXXX" (mkostemp, close-on-exec); the template becomes the file's path.
// ERROR_SUCCESS with the descriptor in `fd`, or the Win32 form of the
// failure. Consults the seam as "CreateFileW" for the template.
DWORD CreateUniqueFile(std::string* path_template, int* fd);

// Renames `from` over `to` (rename(2)). ERROR_SUCCESS or the Win32 form of
// the failure. Consults the seam as "MoveFileExW" for `seam_path`, the path
// the caller names the file by (`to`, or a link that leads to it).
DWORD RenameOver(const std::string& from, const std::string& to, const std::string& seam_path);

#endif  // KESTRUN_PLATFORM_LINUX_FILE_CALLS_H_
