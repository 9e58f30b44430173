// Forks a child that mounts a FUSE file system and answers its requests by repeating them on the
// source folder. The child sends one byte through a pipe once it is mounted and has dropped to the
// account, so the constructor blocks until the mirror is up or the child is gone. The destructor
// unmounts first, which ends the child's loop, and then reaps the child.
#define FUSE_USE_VERSION 31
#include "tests/support/user_only_mirror.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <grp.h>
#include <signal.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

namespace kestrun_test {
namespace {

std::string g_source;  // the mirrored folder, in the server process

// FUSE paths start with a slash at the mount's root, so joining needs no separator: "/srv/a" and
// "/b.txt" give "/srv/a/b.txt".
std::string Source(const char* path) { return g_source + path; }

int MirrorGetattr(const char* path, struct stat* st, struct fuse_file_info*) {
  return lstat(Source(path).c_str(), st) == 0 ? 0 : -errno;
}

// Passing offset 0 to fill hands over the whole listing in one call, which is why the incoming
// offset is ignored.
int MirrorReaddir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, struct fuse_file_info*,
                  enum fuse_readdir_flags) {
  DIR* folder = opendir(Source(path).c_str());
  if (folder == nullptr) return -errno;
  while (struct dirent* entry = readdir(folder)) fill(buffer, entry->d_name, nullptr, 0, FUSE_FILL_DIR_PLUS);
  closedir(folder);
  return 0;
}

int MirrorOpen(const char* path, struct fuse_file_info* info) {
  if ((info->flags & O_ACCMODE) != O_RDONLY) return -EROFS;
  int fd = open(Source(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -errno;
  // MirrorRead and MirrorRelease find the descriptor here; it stays open until release.
  info->fh = static_cast<uint64_t>(fd);
  return 0;
}

int MirrorRead(const char*, char* buffer, size_t size, off_t offset, struct fuse_file_info* info) {
  ssize_t n = pread(static_cast<int>(info->fh), buffer, size, offset);
  return n < 0 ? -errno : static_cast<int>(n);
}

int MirrorRelease(const char*, struct fuse_file_info* info) {
  close(static_cast<int>(info->fh));
  return 0;
}

int MirrorReadlink(const char* path, char* buffer, size_t size) {
  // readlink writes no terminator, so one byte is held back: with size 8 at most 7 are read and a
  // longer target is cut.
  ssize_t n = readlink(Source(path).c_str(), buffer, size - 1);
  if (n < 0) return -errno;
  buffer[n] = 0;
  return 0;
}

// The server child: mounts as root with the account as the mount's owner,
// then drops to the account for good and serves until unmounted.
[[noreturn]] void Serve(const std::string& source, const std::string& mount_point, uid_t uid, int ready) {
  g_source = source;
  static struct fuse_operations operations = {};
  operations.getattr = MirrorGetattr;
  operations.readlink = MirrorReadlink;
  operations.readdir = MirrorReaddir;
  operations.open = MirrorOpen;
  operations.read = MirrorRead;
  operations.release = MirrorRelease;
  // The mount records the real uid as its owner; the effective uid stays
  // root so the mount call itself is allowed.
  if (setgroups(0, nullptr) != 0 || setresgid(uid, 0, 0) != 0 || setresuid(uid, 0, 0) != 0) _exit(20);
  char program[] = "kestrun-user-mirror";
  char read_only[] = "-oro";
  char* argv[] = {program, read_only, nullptr};
  struct fuse_args args = FUSE_ARGS_INIT(2, argv);
  struct fuse* fuse = fuse_new(&args, &operations, sizeof(operations), nullptr);
  if (fuse == nullptr) _exit(21);
  if (fuse_mount(fuse, mount_point.c_str()) != 0) _exit(22);
  // Replacing the saved ids too leaves no root id to return to, and it happens before the ready
  // byte is written.
  if (setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0) _exit(23);
  char up = 1;
  if (write(ready, &up, 1) != 1) _exit(24);
  close(ready);
  int result = fuse_loop(fuse);
  fuse_unmount(fuse);
  fuse_destroy(fuse);
  _exit(result == 0 ? 0 : 25);
}

}  // namespace

UserOnlyMirror::UserOnlyMirror(const std::string& source, const std::string& mount_point, uid_t uid)
    : mount_point_(mount_point) {
  if (geteuid() != 0) {
    why_ = "mounting needs root";
    return;
  }
  if (access("/dev/fuse", R_OK | W_OK) != 0) {
    why_ = "/dev/fuse is not usable here";
    return;
  }
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
    why_ = "no pipe";
    return;
  }
  server_ = fork();
  if (server_ == 0) {
    close(pipe_fds[0]);
    Serve(source, mount_point, uid, pipe_fds[1]);
  }
  // With this copy of the write end still open, the read below would never see end of file if the
  // child exited early.
  close(pipe_fds[1]);
  char up = 0;
  ssize_t n = server_ > 0 ? read(pipe_fds[0], &up, 1) : -1;
  close(pipe_fds[0]);
  // A child that fails to mount exits with 22 without writing, so n is 0 and why_ ends in "(exit
  // 22)".
  mounted_ = n == 1 && up == 1;
  if (!mounted_) {
    int status = 0;
    if (server_ > 0) waitpid(server_, &status, 0);
    // The child is already reaped, so the destructor must not wait for or signal this pid.
    server_ = -1;
    why_ = "the FUSE mirror could not be mounted (exit " + std::to_string(WEXITSTATUS(status)) + ")";
  }
}

UserOnlyMirror::~UserOnlyMirror() {
  if (mounted_) umount2(mount_point_.c_str(), MNT_DETACH);
  if (server_ > 0) {
    // Unmounting ends the server's loop; a server that does not notice is
    // ended after a short wait.
    int status = 0;
    // 200 pauses of 10 ms give the server about two seconds.
    for (int i = 0; i < 200; ++i) {
      if (waitpid(server_, &status, WNOHANG) == server_) return;
      struct timespec pause = {0, 10000000};
      nanosleep(&pause, nullptr);
    }
    kill(server_, SIGKILL);
    waitpid(server_, &status, 0);
  }
}

}  // namespace kestrun_test
