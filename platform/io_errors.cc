#include "platform/io_errors.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <string>

#include "platform/win_error.h"

namespace {

// True when the block device that held the file is no longer known to the
// kernel. File systems without a block device (major 0: tmpfs, overlay,
// network mounts) never count as gone.
bool BlockDeviceIsGone(dev_t device) {
  if (device == 0 || major(device) == 0) return false;
  std::string node = "/sys/dev/block/" + std::to_string(major(device)) + ":" + std::to_string(minor(device));
  struct stat st;
  return stat(node.c_str(), &st) != 0 && errno == ENOENT;
}

}  // namespace

DWORD Win32ErrorFromIoErrno(int errno_value, dev_t device) {
  if (errno_value == EIO && BlockDeviceIsGone(device)) return ERROR_NOT_READY;
  return Win32ErrorFromErrno(errno_value);
}
