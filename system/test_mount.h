// Test support (root only): a real file system mounted on a fresh folder
// for one test, unmounted when the object goes away.
#ifndef KESTRUN_SYSTEM_TEST_MOUNT_H_
#define KESTRUN_SYSTEM_TEST_MOUNT_H_

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

class TestMount {
 public:
  // tmpfs with the given size option ("64m").
  static TestMount Tmpfs(const std::string& mount_point, const std::string& size) {
    TestMount mount(mount_point);
    mkdir(mount_point.c_str(), 0755);
    std::string options = "size=" + size;
    mount.mounted_ = ::mount("kestrun-test", mount_point.c_str(), "tmpfs", 0, options.c_str()) == 0;
    return mount;
  }
  // A loop image `image` of `size_mib` MiB made by `mkfs` ("mkfs.vfat -F 32",
  // "mkfs.btrfs -q") and mounted with mount(8). False when the kernel or the
  // tools cannot do it.
  static TestMount Image(const std::string& mount_point, const std::string& image, int size_mib,
                         const std::string& mkfs) {
    TestMount mount(mount_point);
    mkdir(mount_point.c_str(), 0755);
    std::string make = "truncate -s " + std::to_string(size_mib) + "M '" + image + "' && " + mkfs + " '" + image +
                       "' >/dev/null 2>&1 && mount -o loop '" + image + "' '" + mount_point + "' 2>/dev/null";
    mount.mounted_ = std::system(make.c_str()) == 0;
    return mount;
  }
  TestMount(TestMount&& other) noexcept : mount_point_(other.mount_point_), mounted_(other.mounted_) {
    other.mounted_ = false;
  }
  ~TestMount() {
    if (mounted_) umount2(mount_point_.c_str(), MNT_DETACH);
  }
  TestMount& operator=(const TestMount&) = delete;

  bool mounted() const { return mounted_; }

 private:
  explicit TestMount(std::string mount_point) : mount_point_(std::move(mount_point)) {}
  std::string mount_point_;
  bool mounted_ = false;
};

#endif  // KESTRUN_SYSTEM_TEST_MOUNT_H_
