#include "base/file_io.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>

namespace {

bool WriteAll(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Reads from `fd` until its end or until `bytes` would pass `most` bytes.
int ReadUpTo(int fd, size_t most, std::string* bytes) {
  char chunk[65536];
  while (bytes->size() < most) {
    size_t want = most - bytes->size() < sizeof chunk ? most - bytes->size() : sizeof chunk;
    ssize_t n = read(fd, chunk, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) break;
    bytes->append(chunk, static_cast<size_t>(n));
  }
  return 0;
}

// Closes `fd` and hands back `error`, keeping errno as the failure set it.
int CloseWith(int fd, int error) {
  close(fd);
  errno = error;
  return error;
}

}  // namespace

int ReadFileBytes(const std::string& path, std::string* bytes) {
  bytes->clear();
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno;
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) return CloseWith(fd, EISDIR);
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return CloseWith(fd, errno);
  int error = ReadUpTo(fd, bytes->max_size(), bytes);
  return CloseWith(fd, error);
}

int ReadRegularFileBytes(const std::string& path, size_t limit, std::string* bytes) {
  bytes->clear();
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return errno;
  struct stat st;
  int error = 0;
  if (fstat(fd, &st) != 0) {
    error = errno;
  } else if (!S_ISREG(st.st_mode)) {
    error = EACCES;
  } else if (static_cast<uint64_t>(st.st_size) > limit) {
    error = EFBIG;
  } else {
    // Read up to one byte past the limit, in case the file grew meanwhile.
    error = ReadUpTo(fd, limit + 1, bytes);
    if (error == 0 && bytes->size() > limit) error = EFBIG;
  }
  if (error != 0) bytes->clear();
  return CloseWith(fd, error);
}

FileReplacement::FileReplacement(const std::string& path, std::optional<mode_t> mode)
    : target_(path), mode_(mode) {
  // A symbolic link stays a link: the file it leads to is the one replaced.
  struct stat link_stat;
  if (lstat(target_.c_str(), &link_stat) == 0 && S_ISLNK(link_stat.st_mode)) {
    if (char* resolved = realpath(target_.c_str(), nullptr)) {
      target_ = resolved;
      free(resolved);
    }
  }
  size_t slash = target_.find_last_of('/');
  folder_ = slash == std::string::npos ? "." : target_.substr(0, slash == 0 ? 1 : slash);
  std::string name = slash == std::string::npos ? target_ : target_.substr(slash + 1);
  temporary_ = (folder_ == "/" ? "" : folder_) + "/." + name + ".XXXXXX";
}

FileReplacement::~FileReplacement() {
  if (!made_) return;
  int saved = errno;  // the failure that left the file behind stays readable
  unlink(temporary_.c_str());
  errno = saved;
}

int FileReplacement::Write(std::string_view bytes) {
  int fd = mkostemp(temporary_.data(), O_CLOEXEC);
  if (fd < 0) return errno;
  made_ = true;
  int error = 0;
  struct stat st;
  bool replaces = stat(target_.c_str(), &st) == 0;
  if (mode_ || replaces) {
    if (fchmod(fd, mode_ ? *mode_ : st.st_mode & 07777) != 0) error = errno;
  }
  // Only a privileged caller can give the file back to its owner; for
  // anyone else the owner is already the caller.
  if (error == 0 && replaces && geteuid() == 0 && (st.st_uid != 0 || st.st_gid != 0)) {
    if (fchown(fd, st.st_uid, st.st_gid) != 0) error = errno;
  }
  if (error == 0 && (!WriteAll(fd, bytes) || fsync(fd) != 0)) error = errno;
  if (close(fd) != 0 && error == 0) error = errno;
  if (error != 0) errno = error;
  return error;
}

int FileReplacement::Commit() {
  if (rename(temporary_.c_str(), target_.c_str()) != 0) return errno;
  made_ = false;
  int folder_fd = open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder_fd >= 0) {
    fsync(folder_fd);  // the rename reaches the disk; a failure here changes nothing
    close(folder_fd);
  }
  return 0;
}
