// For code above the layer that keeps its own files by Linux path (the job
// file writer): whether a file call it makes, named by the Win32 call it
// stands for, is to fail. The shipped library never fails one here; the
// testing variant consults the fault seam as the layer's own calls do, so
// that tests reach these files the same way as any other.
#ifndef KESTRUN_PLATFORM_LINUX_FILE_CALLS_H_
#define KESTRUN_PLATFORM_LINUX_FILE_CALLS_H_

#include <string_view>

#include "platform/win_types.h"

// The error the call `call` on `linux_path` must fail with, or
// ERROR_SUCCESS to go on.
DWORD FileCallFault(std::string_view call, std::string_view linux_path);

#endif  // KESTRUN_PLATFORM_LINUX_FILE_CALLS_H_
