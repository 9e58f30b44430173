// Test support: a read-only FUSE mirror of a folder that only one account
// can enter. The kernel lets no other account into a FUSE mount made without
// "allow_other", root included, so a file system like this (an sshfs or a
// network share mounted by a user) is reachable only under that user's
// identity.
//
// Needs root (it mounts) and a usable /dev/fuse. The server is a child
// process running as `uid` (gid the same); the object unmounts the mirror
// and ends the child.
#ifndef KESTRUN_TESTS_SUPPORT_USER_ONLY_MIRROR_H_
#define KESTRUN_TESTS_SUPPORT_USER_ONLY_MIRROR_H_

#include <sys/types.h>

#include <string>

namespace kestrun_test {

class UserOnlyMirror {
 public:
  // Mirrors `source` (which `uid` must be able to read) at `mount_point`
  // (an empty folder). ok() tells whether the mirror is up; why() says why
  // not.
  UserOnlyMirror(const std::string& source, const std::string& mount_point, uid_t uid);
  ~UserOnlyMirror();
  UserOnlyMirror(const UserOnlyMirror&) = delete;
  UserOnlyMirror& operator=(const UserOnlyMirror&) = delete;

  bool ok() const { return server_ > 0 && mounted_; }
  const std::string& why() const { return why_; }

 private:
  std::string mount_point_;
  pid_t server_ = -1;
  bool mounted_ = false;
  std::string why_;
};

}  // namespace kestrun_test

#endif  // KESTRUN_TESTS_SUPPORT_USER_ONLY_MIRROR_H_
