// ScopedTmpfs: a tmpfs mounted on an existing folder for the life of the
// object (root only) and detached (umount2 MNT_DETACH) when it goes away,
// so a failed assertion never leaves a mount behind. ok() tells whether the
// mount was made; error() is the mount's errno when it was not. Release()
// unmounts early (a plain umount, for tests that unmount as one of their
// steps) and reports whether that worked.
#ifndef KESTRUN_TESTS_SUPPORT_TMPFS_MOUNT_H_
#define KESTRUN_TESTS_SUPPORT_TMPFS_MOUNT_H_

#include <string>

namespace kestrun_test {

class ScopedTmpfs {
 public:
  // `options` as mount(8) takes them for tmpfs: "size=4m", "size=4m,mode=0777".
  ScopedTmpfs(std::string folder, const std::string& options);
  ~ScopedTmpfs();
  ScopedTmpfs(const ScopedTmpfs&) = delete;
  ScopedTmpfs& operator=(const ScopedTmpfs&) = delete;

  bool ok() const { return mounted_; }
  int error() const { return error_; }
  const std::string& folder() const { return folder_; }
  bool Release();

 private:
  std::string folder_;
  bool mounted_ = false;
  int error_ = 0;
};

}  // namespace kestrun_test

#endif  // KESTRUN_TESTS_SUPPORT_TMPFS_MOUNT_H_
