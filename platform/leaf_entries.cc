/*
 * Works on one directory entry by pairing an open folder descriptor with a single name. The two
 * Open functions produce that pair from a path or a file handle; the other calls pass it to the
 * matching *at system call. Each of them checks the name first and turns errno into a Win32 code
 * right after the call.
 */
#include "platform/leaf_entries.h"

#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files.h"
#include "platform/win_error.h"

namespace {

// The system call is the argument, so errno is read before anything else can change it.
DWORD Result(int result) { return result == 0 ? ERROR_SUCCESS : Win32ErrorFromErrno(errno); }

// A slash or ".." would let the kernel resolve the name outside the given folder.
bool IsPlainName(const std::string& leaf) {
  return !leaf.empty() && leaf != "." && leaf != ".." && leaf.find('/') == std::string::npos;
}

}  // namespace

FolderDescriptor& FolderDescriptor::operator=(FolderDescriptor&& other) noexcept {
  // Without this test a self-move would close the descriptor and lose it.
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = other.fd_;
    // Leaves the source empty, so the descriptor is closed once.
    other.fd_ = -1;
  }
  return *this;
}

FolderDescriptor::~FolderDescriptor() {
  if (fd_ >= 0) close(fd_);
}

DWORD OpenFolderOfEntry(const std::string& linux_path, FolderDescriptor* folder, std::string* leaf) {
  size_t slash = linux_path.rfind('/');
  // "a" gives ".", "/a" gives "/" and "/x/a" gives "/x". A path that ends in a slash leaves an
  // empty name, which is refused below.
  std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : linux_path.substr(0, slash);
  *leaf = slash == std::string::npos ? linux_path : linux_path.substr(slash + 1);
  if (!IsPlainName(*leaf)) return ERROR_INVALID_NAME;
  int fd = open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Win32ErrorFromErrno(errno);
  *folder = FolderDescriptor(fd);
  return ERROR_SUCCESS;
}

DWORD OpenFolderOfHandle(const FileHandle& file, FolderDescriptor* folder, std::string* leaf) {
  if (file.folder_fd() < 0) return OpenFolderOfEntry(file.linux_path(), folder, leaf);
  const std::string& path = file.linux_path();
  size_t slash = path.rfind('/');
  *leaf = slash == std::string::npos ? path : path.substr(slash + 1);
  if (!IsPlainName(*leaf)) return ERROR_INVALID_NAME;
  // A duplicate, because FolderDescriptor closes what it holds and the handle must keep its own.
  int fd = fcntl(file.folder_fd(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return Win32ErrorFromErrno(errno);
  *folder = FolderDescriptor(fd);
  return ERROR_SUCCESS;
}

DWORD CreateSymbolicLinkAt(int folder_fd, const std::string& leaf, std::string_view target) {
  if (!IsPlainName(leaf)) return ERROR_INVALID_NAME;
  // The target is text of any bytes but NUL, which no link can hold.
  if (target.empty() || target.find('\0') != std::string_view::npos) return ERROR_INVALID_DATA;
  // Copied because a string_view need not end in NUL, which symlinkat needs.
  return Result(symlinkat(std::string(target).c_str(), folder_fd, leaf.c_str()));
}

DWORD CreateSpecialFileAt(int folder_fd, const std::string& leaf, mode_t mode, dev_t device) {
  if (!IsPlainName(leaf)) return ERROR_INVALID_NAME;
  const mode_t type = mode & S_IFMT;
  if (type == S_IFIFO) return Result(mkfifoat(folder_fd, leaf.c_str(), mode & 07777));
  if (type != S_IFCHR && type != S_IFBLK) return ERROR_INVALID_PARAMETER;
  return Result(mknodat(folder_fd, leaf.c_str(), mode & (S_IFMT | 07777), device));
}

DWORD CreateHardLinkAt(int existing_folder_fd, const std::string& existing_leaf, int folder_fd,
                       const std::string& leaf) {
  if (!IsPlainName(leaf) || !IsPlainName(existing_leaf)) return ERROR_INVALID_NAME;
  // Flag 0 makes linkat link a symbolic link itself, not its target.
  return Result(linkat(existing_folder_fd, existing_leaf.c_str(), folder_fd, leaf.c_str(), 0));
}

DWORD RemoveEntryAt(int folder_fd, const std::string& leaf) {
  if (!IsPlainName(leaf)) return ERROR_INVALID_NAME;
  // Without AT_REMOVEDIR, unlinkat refuses a folder.
  return Result(unlinkat(folder_fd, leaf.c_str(), 0));
}

DWORD SetOwnerAt(int folder_fd, const std::string& leaf, uid_t uid, gid_t gid) {
  if (!IsPlainName(leaf)) return ERROR_INVALID_NAME;
  return Result(fchownat(folder_fd, leaf.c_str(), uid, gid, AT_SYMLINK_NOFOLLOW));
}

DWORD SetTimesAt(int folder_fd, const std::string& leaf, const struct timespec times[2]) {
  if (!IsPlainName(leaf)) return ERROR_INVALID_NAME;
  return Result(utimensat(folder_fd, leaf.c_str(), times, AT_SYMLINK_NOFOLLOW));
}

DWORD StatEntryAt(int folder_fd, const std::string& leaf, struct stat* st) {
  if (!IsPlainName(leaf)) return ERROR_INVALID_NAME;
  return Result(fstatat(folder_fd, leaf.c_str(), st, AT_SYMLINK_NOFOLLOW));
}
