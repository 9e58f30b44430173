// The Win32 code of a failed read or write on an open file.
//
// Linux reports a storage device that was unplugged under an open file as a
// plain I/O error (EIO), as it does a bad sector. Windows reports the first as
// ERROR_NOT_READY, and the engine relies on that to tell "the device went
// away" from other failures. So an EIO on a file whose block device has left
// /sys/dev/block becomes ERROR_NOT_READY; every other errno is translated by
// Win32ErrorFromErrno.
#ifndef KESTRUN_PLATFORM_IO_ERRORS_H_
#define KESTRUN_PLATFORM_IO_ERRORS_H_

#include <sys/types.h>

#include "platform/win_types.h"

// `device` is st_dev of the file (0 when unknown).
DWORD Win32ErrorFromIoErrno(int errno_value, dev_t device);

#endif  // KESTRUN_PLATFORM_IO_ERRORS_H_
