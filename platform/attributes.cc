#include "platform/attributes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>

#include <cerrno>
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

bool StatxPath(const std::string& path, int flags, struct statx* out) {
  return statx(AT_FDCWD, path.c_str(), flags | AT_NO_AUTOMOUNT, STATX_BASIC_STATS | STATX_BTIME, out) == 0;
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

bool HasEncryptedMarker(const std::string& path) {
  return getxattr(path.c_str(), kEncryptedFileMarker, nullptr, 0) >= 0;
}

}  // namespace

DWORD QueryFileFacts(const std::string& linux_path, std::string_view display_name, dev_t parent_dev,
                     FileFacts* facts) {
  struct statx own;
  if (!StatxPath(linux_path, AT_SYMLINK_NOFOLLOW, &own)) return Win32ErrorFromErrno(errno);
  *facts = FileFacts();
  bool is_link = S_ISLNK(own.stx_mode);
  struct statx target;
  const struct statx* st = &own;
  DWORD attributes = 0;
  if (is_link) {
    attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
    facts->reparse_tag = IO_REPARSE_TAG_SYMLINK;
    if (StatxPath(linux_path, 0, &target)) {
      st = &target;
    } else {
      attributes |= FILE_ATTRIBUTE_ARCHIVE;  // dangling: a file-like link
    }
  }
  mode_t mode = st->stx_mode;
  if (S_ISDIR(mode)) {
    attributes |= FILE_ATTRIBUTE_DIRECTORY;
    if (!is_link && IsPseudoMountPoint(linux_path, *st, parent_dev)) {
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
  if ((S_ISDIR(mode) || S_ISREG(mode)) && HasEncryptedMarker(linux_path)) {
    attributes |= FILE_ATTRIBUTE_ENCRYPTED;
  }
  if (attributes == 0) attributes = FILE_ATTRIBUTE_NORMAL;
  facts->attributes = attributes;
  facts->last_access = FromStatx(st->stx_atime);
  facts->last_write = FromStatx(st->stx_mtime);
  facts->creation = (st->stx_mask & STATX_BTIME) ? FromStatx(st->stx_btime) : facts->last_write;
  return ERROR_SUCCESS;
}

DWORD QueryPathFacts(const std::string& linux_path, FileFacts* facts) {
  size_t slash = linux_path.rfind('/');
  std::string_view name =
      slash == std::string::npos ? std::string_view(linux_path) : std::string_view(linux_path).substr(slash + 1);
  return QueryFileFacts(linux_path, name, 0, facts);
}
