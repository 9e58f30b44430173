// WriteFile's two steps, for the platform's own writers (the buffered file
// writer): the checks at the call, and the write itself. Inside the layer
// only.
#ifndef KESTRUN_PLATFORM_HANDLE_WRITES_H_
#define KESTRUN_PLATFORM_HANDLE_WRITES_H_

#include <string_view>

#include "platform/files.h"

// The file behind `handle` when it takes a write of `count` bytes now: a
// file handle, the fault seam passed under `call`, opened for writing, and
// with data unless `count` is 0. Null with the last error set otherwise,
// as WriteFile fails.
FileHandle* WritableHandle(HANDLE handle, std::string_view call, DWORD count);

// Writes all `to_write` bytes at the file's position, as WriteFile does after
// its checks; `*written` (may be null) gets the bytes written. FALSE with
// the last error (ERROR_DISK_FULL for a write that took nothing).
BOOL WriteToHandle(FileHandle& file, const void* buffer, DWORD to_write, DWORD* written);

#endif  // KESTRUN_PLATFORM_HANDLE_WRITES_H_
