#include "platform/attributes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <optional>

#include "platform/mounts.h"
#include "platform/times.h"
#include "platform/win_error.h"

namespace {

FILETIME FromStatx(const struct statx_timestamp& t) {
  struct timespec ts;
  ts.tv_sec = static_cast<time_t>(t.tv_sec);
  ts.tv_nsec = static_cast<long>(t.tv_nsec);
  return FileTimeFromTimespec(ts);
}

// Where an entry is looked up: `relative` from the open folder `folder_fd`
// (AT_FDCWD for whole paths), with `path` its whole path.
struct EntryAt {
  int folder_fd;
  const char* relative;
  const std::string& path;
};

bool StatxEntry(const EntryAt& at, int flags, struct statx* out) {
  return statx(at.folder_fd, at.relative, flags | AT_NO_AUTOMOUNT, STATX_BASIC_STATS | STATX_BTIME, out) == 0;
}

std::string ParentOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// True when the folder is the root of a mount of a pseudo file system.
bool IsPseudoMountPoint(const std::string& path, const struct statx& st, dev_t parent_dev) {
  if (path == "/") return false;
  bool is_mount_root;
  if (st.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) {
    is_mount_root = (st.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  } else {
    if (parent_dev == 0) {
      struct stat parent;
      if (stat(ParentOf(path).c_str(), &parent) != 0) return false;
      parent_dev = parent.st_dev;
    }
    is_mount_root = makedev(st.stx_dev_major, st.stx_dev_minor) != parent_dev;
  }
  if (!is_mount_root) return false;
  std::optional<MountEntry> mount = FindMountByDevice(makedev(st.stx_dev_major, st.stx_dev_minor));
  return mount && IsPseudoFileSystem(mount->fs_type);
}

// getxattrat(2), Linux 6.13 and later, not yet wrapped by the C library: it
// reads an attribute of an entry found from an open folder.
#if !defined(__NR_getxattrat) && (defined(__x86_64__) || defined(__aarch64__))
#define __NR_getxattrat 464
#endif

#ifdef __NR_getxattrat
struct XattrArgs {
  uint64_t value;
  uint32_t size;
  uint32_t flags;
};

// False once the kernel (or a system-call filter) has refused getxattrat.
std::atomic<bool> g_getxattrat_usable{true};
#endif

bool HasEncryptedMarker(const EntryAt& at) {
#ifdef __NR_getxattrat
  if (at.folder_fd != AT_FDCWD && g_getxattrat_usable.load(std::memory_order_relaxed)) {
    XattrArgs args{0, 0, 0};
    long size = syscall(__NR_getxattrat, at.folder_fd, at.relative, 0, kEncryptedFileMarker, &args, sizeof args);
    if (size >= 0) return true;
    if (errno != ENOSYS && errno != EPERM) return false;
    // An older kernel, or a filter that refuses calls it does not know: the
    // whole path does it from now on.
    g_getxattrat_usable.store(false, std::memory_order_relaxed);
  }
#endif
  return getxattr(at.path.c_str(), kEncryptedFileMarker, nullptr, 0) >= 0;
}

DWORD QueryFacts(const EntryAt& at, std::string_view display_name, dev_t parent_dev, FileFacts* facts,
                 bool with_encryption = true) {
  const std::string& linux_path = at.path;
  struct statx own;
  if (!StatxEntry(at, AT_SYMLINK_NOFOLLOW, &own)) return Win32ErrorFromErrno(errno);
  *facts = FileFacts();
  const bool is_link = S_ISLNK(own.stx_mode);
  const struct statx* st = &own;
  DWORD attributes = 0;
  if (is_link) {
    // A link is an entry of its own, never its target: a file-like reparse
    // point with its own times, whose size is the length of its target text.
    attributes |= FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_ARCHIVE;
    facts->reparse_tag = IO_REPARSE_TAG_SYMLINK;
    facts->size = own.stx_size;
  } else if (S_ISSOCK(own.stx_mode)) {
    facts->reparse_tag = IO_REPARSE_TAG_AF_UNIX;
  }
  mode_t mode = st->stx_mode;
  if (S_ISDIR(mode)) {
    attributes |= FILE_ATTRIBUTE_DIRECTORY;
    if (IsPseudoMountPoint(linux_path, *st, parent_dev)) {
      attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
      facts->reparse_tag = IO_REPARSE_TAG_MOUNT_POINT;
    }
  } else if (S_ISREG(mode)) {
    attributes |= FILE_ATTRIBUTE_ARCHIVE;
    facts->size = st->stx_size;
  }
  if ((S_ISDIR(mode) || S_ISREG(mode)) && (mode & S_IWUSR) == 0) attributes |= FILE_ATTRIBUTE_READONLY;
  if (!display_name.empty() && display_name[0] == '.' && display_name != "." && display_name != "..") {
    attributes |= FILE_ATTRIBUTE_HIDDEN;
  }
  if (with_encryption && (S_ISDIR(mode) || S_ISREG(mode)) && HasEncryptedMarker(at)) {
    attributes |= FILE_ATTRIBUTE_ENCRYPTED;
  }
  if (attributes == 0) attributes = FILE_ATTRIBUTE_NORMAL;
  facts->attributes = attributes;
  facts->last_access = FromStatx(st->stx_atime);
  facts->last_write = FromStatx(st->stx_mtime);
  facts->creation = (st->stx_mask & STATX_BTIME) ? FromStatx(st->stx_btime) : facts->last_write;
  return ERROR_SUCCESS;
}

}  // namespace

DWORD QueryFileFacts(const std::string& linux_path, std::string_view display_name, dev_t parent_dev,
                     FileFacts* facts) {
  return QueryFacts(EntryAt{AT_FDCWD, linux_path.c_str(), linux_path}, display_name, parent_dev, facts);
}

DWORD QueryEntryFacts(int folder_fd, const std::string& name, const std::string& linux_path,
                      dev_t parent_dev, FileFacts* facts, bool with_encryption) {
  return QueryFacts(EntryAt{folder_fd, name.c_str(), linux_path}, name, parent_dev, facts, with_encryption);
}

DWORD QueryPathFacts(const std::string& linux_path, FileFacts* facts) {
  size_t slash = linux_path.rfind('/');
  std::string_view name =
      slash == std::string::npos ? std::string_view(linux_path) : std::string_view(linux_path).substr(slash + 1);
  return QueryFileFacts(linux_path, name, 0, facts);
}
