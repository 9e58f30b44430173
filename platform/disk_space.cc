// GetDiskFreeSpaceExW.
#include <sys/statvfs.h>

#include <cerrno>

#include "platform/call_path.h"
#include "platform/fault_seam.h"
#include "platform/files.h"

BOOL GetDiskFreeSpaceExW(LPCWSTR directory, ULARGE_INTEGER* free_bytes_available, ULARGE_INTEGER* total_bytes,
                         ULARGE_INTEGER* total_free_bytes) {
  std::string path;
  // A null directory becomes ".", so the current folder goes through the same path resolution as a
  // named one.
  if (!ResolveCallPath("GetDiskFreeSpaceExW", directory == nullptr ? u"." : directory, &path)) return FALSE;
  ULONGLONG available, total, free;
  // Injected figures replace statvfs entirely and give the same number for available and free.
  if (fault_injection::SpaceFigures figures; fault_injection::ReportedSpace(path, &figures)) {
    available = figures.free_bytes;
    free = figures.free_bytes;
    total = figures.total_bytes;
  } else {
    struct statvfs vfs;
    if (statvfs(path.c_str(), &vfs) != 0) {
      return FailWith(errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : Win32ErrorFromErrno(errno));
    }
    // The block counts are in units of f_frsize, with f_bsize standing in when that is zero: 1000
    // blocks of 4096 give 4096000 bytes.
    ULONGLONG unit = vfs.f_frsize != 0 ? vfs.f_frsize : vfs.f_bsize;
    // f_bavail leaves out blocks reserved for privileged users, so this can be smaller than the
    // free total.
    available = static_cast<ULONGLONG>(vfs.f_bavail) * unit;
    free = static_cast<ULONGLONG>(vfs.f_bfree) * unit;
    total = static_cast<ULONGLONG>(vfs.f_blocks) * unit;
  }
  // Each output is optional, and none is written unless the figures were obtained.
  if (free_bytes_available != nullptr) free_bytes_available->QuadPart = available;
  if (total_bytes != nullptr) total_bytes->QuadPart = total;
  if (total_free_bytes != nullptr) total_free_bytes->QuadPart = free;
  return TRUE;
}
