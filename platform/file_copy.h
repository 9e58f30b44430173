// Copying one regular file's content, permission bits, times and user.* extended
// attributes into place under another name, by way of a temporary file in
// the destination folder that is renamed over the destination. A failure
// leaves the destination as it was and no temporary file behind. Inside the
// layer only (CopyFileW, MoveFileExW across file systems).
#ifndef KESTRUN_PLATFORM_FILE_COPY_H_
#define KESTRUN_PLATFORM_FILE_COPY_H_

#include <string>

#include "platform/win_types.h"

// ERROR_SUCCESS or the Win32 error. With `fail_if_exists` an existing
// destination gives ERROR_FILE_EXISTS (checked atomically at the rename).
// `write_through` syncs the new file and its folder before returning.
DWORD CopyRegularFile(const std::string& source, const std::string& destination, bool fail_if_exists,
                      bool write_through);

#endif  // KESTRUN_PLATFORM_FILE_COPY_H_
