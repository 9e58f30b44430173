// Windows paths of the engine <-> Linux paths of the system calls.
//
// Windows -> Linux (WindowsPathToLinux):
//   - The long-path prefixes are accepted: "\\?\C:\x" is "C:\x" and
//     "\\?\UNC\server\share\x" is "\\server\share\x".
//   - "X:\rest" (or "X:" alone, the root) uses the drive map (drive_map.h);
//     an unmapped letter gives ERROR_PATH_NOT_FOUND, as a drive that does not
//     exist does.
//   - "\\server\share\rest" resolves through the mount table (mounts.h); a
//     share that is not mounted gives ERROR_BAD_NETPATH. Device paths
//     ("\\.\...") give ERROR_FILE_NOT_FOUND.
//   - "\rest" is on drive C:. A path without a drive or a leading separator
//     is relative to the current directory and stays relative.
//   - Both '\' and '/' separate components. Empty and "." components are
//     dropped; ".." removes the previous component and never climbs above
//     the drive root or the share root, so no path leaves its drive or share.
//   - Each component is turned into Linux bytes by LinuxNameFromWindows
//     (name_escape.h). Case is kept; nothing is folded.
//   - A trailing separator is dropped ("C:\tmp\" is "/tmp"), except for a
//     root.
//
// Linux -> Windows (LinuxPathToWindows): the path is made absolute against
// the current directory (lexically), then written on the mapped drive whose
// folder is its longest prefix, else on C:. "/" is "C:\", "/mnt/backup" with
// D=/mnt/backup is "D:\". Components are escaped by WindowsNameFromLinux.
#ifndef KESTRUN_PLATFORM_PATHS_H_
#define KESTRUN_PLATFORM_PATHS_H_

#include <string>
#include <string_view>

#include "platform/win_types.h"

// ERROR_SUCCESS and the Linux path in `linux_path`, or the Win32 error. The
// thread's last error is not touched.
DWORD WindowsPathToLinux(std::u16string_view windows_path, std::string* linux_path);

// The drive-letter form of a Linux path.
std::u16string LinuxPathToWindows(std::string_view linux_path);

// The absolute form of a Linux path: relative paths are taken against the
// current directory; empty, "." and ".." components are resolved lexically.
std::string AbsoluteLinuxPath(std::string_view linux_path);

// For a Windows path that failed with ERROR_FILE_NOT_FOUND: true when the
// folder that would hold it does not exist either (the caller then reports
// ERROR_PATH_NOT_FOUND, as Win32 does).
bool ParentFolderIsMissing(const std::string& linux_path);

#endif  // KESTRUN_PLATFORM_PATHS_H_
