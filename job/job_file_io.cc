#include "job/job_file_io.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/linux_file_calls.h"
#include "platform/win_error.h"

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

}  // namespace

DWORD ReadWholeFile(const std::string& path, size_t limit, std::string* bytes) {
  bytes->clear();
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return Win32ErrorFromErrno(errno);
  struct stat st;
  DWORD result = ERROR_SUCCESS;
  if (fstat(fd, &st) != 0) {
    result = Win32ErrorFromErrno(errno);
  } else if (!S_ISREG(st.st_mode)) {
    result = ERROR_ACCESS_DENIED;
  } else if (static_cast<uint64_t>(st.st_size) > limit) {
    result = kErrorFileTooLarge;
  } else {
    // Read up to one byte past the limit, in case the file grew meanwhile.
    bytes->resize(limit + 1);
    size_t done = 0;
    while (done < bytes->size()) {
      ssize_t n = read(fd, bytes->data() + done, bytes->size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        result = Win32ErrorFromErrno(errno);
        break;
      }
      if (n == 0) break;
      done += static_cast<size_t>(n);
    }
    bytes->resize(done);
    if (result == ERROR_SUCCESS && done > limit) result = kErrorFileTooLarge;
  }
  close(fd);
  if (result != ERROR_SUCCESS) bytes->clear();
  return result;
}

DWORD ReplaceWholeFile(const std::string& link_or_path, std::string_view bytes) {
  // A symbolic link stays a link: the file it leads to is the one replaced.
  std::string path = link_or_path;
  struct stat link_stat;
  if (lstat(path.c_str(), &link_stat) == 0 && S_ISLNK(link_stat.st_mode)) {
    if (char* resolved = realpath(path.c_str(), nullptr)) {
      path = resolved;
      free(resolved);
    }
  }
  size_t slash = path.find_last_of('/');
  std::string folder = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string temp = (folder == "/" ? "" : folder) + "/." + name + ".XXXXXX";

  int fd = -1;
  if (DWORD error = CreateUniqueFile(&temp, &fd); error != ERROR_SUCCESS) return error;

  DWORD result = ERROR_SUCCESS;
  struct stat st;
  if (stat(path.c_str(), &st) == 0) {
    if (fchmod(fd, st.st_mode & 07777) != 0) result = Win32ErrorFromErrno(errno);
    // Only a privileged caller can give the file back to its owner; for
    // anyone else the owner is already the caller.
    if (result == ERROR_SUCCESS && geteuid() == 0 && (st.st_uid != 0 || st.st_gid != 0)) {
      if (fchown(fd, st.st_uid, st.st_gid) != 0) result = Win32ErrorFromErrno(errno);
    }
  }
  if (result == ERROR_SUCCESS && (!WriteAll(fd, bytes) || fsync(fd) != 0)) result = Win32ErrorFromErrno(errno);
  if (close(fd) != 0 && result == ERROR_SUCCESS) result = Win32ErrorFromErrno(errno);
  if (result == ERROR_SUCCESS) result = RenameOver(temp, path, link_or_path);
  if (result != ERROR_SUCCESS) {
    unlink(temp.c_str());
    return result;
  }
  int folder_fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder_fd >= 0) {
    fsync(folder_fd);  // the rename reaches the disk; a failure here changes nothing
    close(folder_fd);
  }
  return ERROR_SUCCESS;
}
