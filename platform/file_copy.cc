/*
 * Builds a copy under a temporary name beside the destination and renames it into place once it is
 * complete. Content goes first, then user attributes, mode and times, then an optional sync, and
 * the rename comes last. The helpers report failure through errno, which CopyRegularFile must turn
 * into a Win32 error before any cleanup call can overwrite it.
 */
#include "platform/file_copy.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/win_error.h"

namespace {

// Closes a descriptor when it goes out of scope.
class ScopedFd {
 public:
  // Takes ownership of `fd`. A negative value from a failed open is allowed and is never closed.
  explicit ScopedFd(int fd) : fd_(fd) {}
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;
  ~ScopedFd() {
    if (fd_ >= 0) close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// "/a/b" gives "/a", "/a" gives "/" and a bare "a" gives ".".
std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Copies all bytes; false with errno on failure.
bool CopyContent(int from, int to) {
  bool use_copy_range = true;
  std::vector<char> buffer;
  for (;;) {
    if (use_copy_range) {
      // Null offsets make the call use and advance both descriptors' own positions, so the read
      // and write fallback carries on from wherever this stopped.
      ssize_t n = copy_file_range(from, nullptr, to, nullptr, 1 << 30, 0);
      if (n > 0) continue;
      if (n == 0) return true;
      if (errno == EINTR) continue;
      // These errors mean the kernel or file system cannot do this kind of copy. Other errors are
      // real failures.
      if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) return false;
      use_copy_range = false;
      buffer.resize(1 << 20);
    }
    ssize_t n = read(from, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = write(to, buffer.data() + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return false;
      // A write that takes nothing would loop forever, so it counts as a full disk.
      if (w == 0) {
        errno = ENOSPC;
        return false;
      }
      done += w;
    }
  }
}

// Copies the user.* extended attributes; file systems without them are fine.
bool CopyUserAttributes(int from, int to) {
  ssize_t size = flistxattr(from, nullptr, 0);
  if (size <= 0) return true;
  std::vector<char> names(static_cast<size_t>(size));
  size = flistxattr(from, names.data(), names.size());
  if (size <= 0) return true;
  for (ssize_t i = 0; i < size;) {
    std::string name(names.data() + i);
    // The names lie end to end, each closed by a NUL: after "user.a" at 0 the next one starts at
    // 7.
    i += static_cast<ssize_t>(name.size()) + 1;
    if (name.rfind("user.", 0) != 0) continue;
    ssize_t value_size = fgetxattr(from, name.c_str(), nullptr, 0);
    if (value_size < 0) continue;
    std::vector<char> value(static_cast<size_t>(value_size));
    value_size = fgetxattr(from, name.c_str(), value.data(), value.size());
    if (value_size < 0) continue;
    if (fsetxattr(to, name.c_str(), value.data(), static_cast<size_t>(value_size), 0) != 0 && errno != ENOTSUP) {
      return false;
    }
  }
  return true;
}

bool RenameIntoPlace(const std::string& from, const std::string& to, bool no_replace) {
  if (!no_replace) return rename(from.c_str(), to.c_str()) == 0;
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // File systems without RENAME_NOREPLACE: link() fails when the name exists.
  if (link(from.c_str(), to.c_str()) != 0) return false;
  unlink(from.c_str());
  return true;
}

}  // namespace

DWORD CopyRegularFile(const std::string& source, const std::string& destination, bool fail_if_exists,
                      bool write_through) {
  // O_NONBLOCK keeps the open from hanging on a FIFO, which the S_ISREG check then refuses.
  ScopedFd from(open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (from.get() < 0) return Win32ErrorFromErrno(errno);
  struct stat st;
  if (fstat(from.get(), &st) != 0) return Win32ErrorFromErrno(errno);
  if (!S_ISREG(st.st_mode)) return ERROR_ACCESS_DENIED;

  std::string folder = FolderOf(destination);
  std::string temp = folder + "/.kestrun-copy-XXXXXX";
  // mkostemp writes the chosen name back into `temp`. Being in the destination folder keeps the
  // rename within one file system.
  ScopedFd to(mkostemp(temp.data(), O_CLOEXEC));
  if (to.get() < 0) return errno == ENOENT ? ERROR_PATH_NOT_FOUND : Win32ErrorFromErrno(errno);

  DWORD error = ERROR_SUCCESS;
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  // The order matters. Writing content changes the modification time, so times are set after it,
  // and a read-only mode could make setting user attributes fail, so fchmod follows them.
  if (!CopyContent(from.get(), to.get()) || !CopyUserAttributes(from.get(), to.get()) ||
      fchmod(to.get(), st.st_mode & 0777) != 0 || futimens(to.get(), times) != 0 ||
      (write_through && fsync(to.get()) != 0)) {
    error = Win32ErrorFromErrno(errno);
  } else if (!RenameIntoPlace(temp, destination, fail_if_exists)) {
    error = errno == EEXIST ? ERROR_FILE_EXISTS : errno == EISDIR ? ERROR_ACCESS_DENIED : Win32ErrorFromErrno(errno);
  }
  if (error != ERROR_SUCCESS) {
    unlink(temp.c_str());
    return error;
  }
  if (write_through) {
    // The new name is an entry of the folder, so the folder needs its own sync after the rename.
    ScopedFd dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) fsync(dir.get());
  }
  return ERROR_SUCCESS;
}
