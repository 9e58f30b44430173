/*
 * Ties a tmpfs mount to an object, with mounted_ recording whether the destructor still has to
 * detach it.
 */
#include "tests/support/tmpfs_mount.h"

#include <sys/mount.h>

#include <cerrno>
#include <utility>

namespace kestrun_test {

ScopedTmpfs::ScopedTmpfs(std::string folder, const std::string& options) : folder_(std::move(folder)) {
  mounted_ = mount("tmpfs", folder_.c_str(), "tmpfs", 0, options.c_str()) == 0;
  // Saved at once, before another call can change errno.
  if (!mounted_) error_ = errno;
}

ScopedTmpfs::~ScopedTmpfs() {
  if (mounted_) umount2(folder_.c_str(), MNT_DETACH);
}

bool ScopedTmpfs::Release() {
  if (!mounted_) return false;
  mounted_ = false;
  return umount(folder_.c_str()) == 0;
}

}  // namespace kestrun_test
