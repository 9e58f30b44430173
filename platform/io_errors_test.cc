/*
 * Checks which I/O failures count as a vanished device: only EIO on a block device that the kernel
 * does not list becomes ERROR_NOT_READY.
 */
#include "platform/io_errors.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>

#include "platform/win_error.h"

namespace {

// A block device the kernel knows, from /sys/dev/block, or 0.
dev_t SomeBlockDevice() {
  DIR* dir = opendir("/sys/dev/block");
  if (dir == nullptr) return 0;
  dev_t found = 0;
  while (struct dirent* entry = readdir(dir)) {
    unsigned a, b;
    // Two converted numbers rule out "." and ".."; major 0 is passed over because it never counts
    // as a block device.
    if (std::sscanf(entry->d_name, "%u:%u", &a, &b) == 2 && a != 0) {
      found = makedev(a, b);
      break;
    }
  }
  closedir(dir);
  return found;
}

TEST(IoErrorsTest, AnIoErrorOnAVanishedDeviceMeansNotReady) {
  const dev_t vanished = makedev(4094, 1048000);  // no such block device
  EXPECT_EQ(Win32ErrorFromIoErrno(EIO, vanished), ERROR_NOT_READY);
  EXPECT_EQ(Win32ErrorFromIoErrno(ENOSPC, vanished), ERROR_DISK_FULL);
  EXPECT_EQ(Win32ErrorFromIoErrno(EIO, makedev(0, 42)), ERROR_IO_DEVICE);  // no block device behind it
  EXPECT_EQ(Win32ErrorFromIoErrno(EIO, 0), ERROR_IO_DEVICE);
  // The checks that need no real device come first, so they run even where this one skips.
  dev_t present = SomeBlockDevice();
  if (present == 0) GTEST_SKIP() << "no block devices listed";
  EXPECT_EQ(Win32ErrorFromIoErrno(EIO, present), ERROR_IO_DEVICE);
}

}  // namespace
