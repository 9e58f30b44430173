// A seam through which tests make layer calls fail or report chosen figures,
// in the spirit of LevelDB's fault-injection Env. It is inert until a test
// adds a rule. These calls exist only in the testing variant of the platform
// library (kestrun_platform_testing, which every test binary links); the
// shipped library has neither them nor the checks (fault_seam.h).
//
// A rule names a call ("CreateFileW", "ReadFile", "WriteFile",
// "SetFilePointerEx", "SetEndOfFile", "FlushFileBuffers", "GetFileTime",
// "SetFileTime", "DeleteFileW", "MoveFileExW", "CopyFileW",
// "CreateDirectoryW", "RemoveDirectoryW", "GetFileAttributesW" (also consulted
// by GetFileAttributesExW), "GetFileAttributesExW", "SetFileAttributesW",
// "FindFirstFileW" (also consulted by FindFirstFileExW), "GetDiskFreeSpaceExW",
// "BufferedFileWriter::Flush" (the write-out of a buffered writer's held
// bytes; its Write is checked as "WriteFile"), and whatever other layer calls
// check it; OpenFoundEntryW consults "CreateFileW") and a path prefix. The
// prefix is matched as bytes against the
// Linux path of the call's file (for handle calls, the path the handle was
// opened with; for MoveFileExW and CopyFileW, either path). An engine path
// prefix is converted with WindowsPathToLinux when the rule is added; an
// empty prefix matches every path.
//
// A matching call skips its first `skip` matches, then fails the next
// `times` (negative: all) with `error` in the last error, doing nothing else.
// Rules are checked in the order added; the first that fires wins.
//
// Every thread's calls are checked and counted, the workers' too: a
// compressed backup's look-ahead opens and reads files of 4 KiB and more
// ahead of the job thread, and a restore's workers write and rename files.
// A rule with a `skip` count on such files therefore counts the workers'
// calls as well; one that fails every match (`times` negative) is seen the
// same way by both.
#ifndef KESTRUN_PLATFORM_FAULT_INJECTION_H_
#define KESTRUN_PLATFORM_FAULT_INJECTION_H_

#include <string_view>

#include "platform/win_error.h"  // the codes tests inject
#include "platform/win_types.h"

namespace fault_injection {

void FailCall(std::string_view call, std::u16string_view path_prefix, DWORD error, int skip = 0,
              int times = -1);
void FailCallLinux(std::string_view call, std::string_view linux_path_prefix, DWORD error, int skip = 0,
                   int times = -1);

// GetDiskFreeSpaceExW for a folder whose Linux path starts with the prefix
// reports these figures (free to caller = total free = free_bytes). The
// longest matching prefix wins.
void SetFreeSpace(std::u16string_view path_prefix, ULONGLONG free_bytes, ULONGLONG total_bytes);

// Removes every rule and figure; the seam is inert again.
void Clear();

// Clears the seam when it goes out of scope; for tests.
class ScopedFaults {
 public:
  ScopedFaults() = default;
  ScopedFaults(const ScopedFaults&) = delete;
  ScopedFaults& operator=(const ScopedFaults&) = delete;
  ~ScopedFaults() { Clear(); }
};

}  // namespace fault_injection

#endif  // KESTRUN_PLATFORM_FAULT_INJECTION_H_
