// DeleteFileW, MoveFileExW and CopyFileW.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/call_path.h"
#include "platform/leaf_entries.h"
#include "platform/file_copy.h"
#include "platform/files.h"

namespace {

// Only regular files count: a symbolic link's own mode bits say nothing about its target, and a
// folder without the owner write bit is not read-only in this sense.
bool IsReadOnlyFile(const struct stat& st) { return S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) == 0; }

// "/a/b" gives "/a", "/a" gives "/" and a bare "a" gives ".", so the result is never empty.
std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// A new name is durable only once the folder that holds it is synced. This is best effort: the
// rename has already happened, so failures are ignored.
void SyncFolder(const std::string& folder) {
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

bool ResolveBoth(std::string_view call, LPCWSTR from, LPCWSTR to, std::string* from_path, std::string* to_path) {
  return ResolveCallPath(call, from, from_path) && ResolveCallPath(call, to, to_path);
}

}  // namespace

BOOL DeleteFileW(LPCWSTR file_name) {
  std::string path;
  if (!ResolveCallPath("DeleteFileW", file_name, &path)) return FALSE;
  struct stat own;
  if (lstat(path.c_str(), &own) != 0) return FailWithPathError(path, errno);
  struct stat target;
  // A link to a folder is refused like the folder itself, while a dangling link fails stat and
  // counts as a file. target is read only after that stat succeeded.
  bool is_folder = S_ISDIR(own.st_mode) ||
                   (S_ISLNK(own.st_mode) && stat(path.c_str(), &target) == 0 && S_ISDIR(target.st_mode));
  // unlink needs write permission on the folder, not on the file, so the read-only rule has to be
  // checked here.
  if (is_folder || IsReadOnlyFile(own)) return FailWith(ERROR_ACCESS_DENIED);
  if (unlink(path.c_str()) != 0) return FailWithPathError(path, errno);
  return TRUE;
}

BOOL CreateHardLinkW(LPCWSTR file_name, LPCWSTR existing_file_name, LPSECURITY_ATTRIBUTES /*security_attributes*/) {
  std::string to, from;
  if (!ResolveBoth("CreateHardLinkW", existing_file_name, file_name, &from, &to)) return FALSE;
  FolderDescriptor from_folder, to_folder;
  std::string from_leaf, to_leaf;
  DWORD error = OpenFolderOfEntry(from, &from_folder, &from_leaf);
  if (error == ERROR_SUCCESS) error = OpenFolderOfEntry(to, &to_folder, &to_leaf);
  if (error == ERROR_SUCCESS) error = CreateHardLinkAt(from_folder.fd(), from_leaf, to_folder.fd(), to_leaf);
  return error == ERROR_SUCCESS ? TRUE : FailWith(error);
}

BOOL MoveFileExW(LPCWSTR existing_name, LPCWSTR new_name, DWORD flags) {
  std::string from, to;
  if (!ResolveBoth("MoveFileExW", existing_name, new_name, &from, &to)) return FALSE;
  const bool replace = (flags & MOVEFILE_REPLACE_EXISTING) != 0;
  struct stat source;
  if (lstat(from.c_str(), &source) != 0) return FailWithPathError(from, errno);
  struct stat existing;
  bool same_file = false;
  if (lstat(to.c_str(), &existing) == 0) {
    same_file = existing.st_dev == source.st_dev && existing.st_ino == source.st_ino;
    if (!same_file) {
      if (!replace) return FailWith(ERROR_ALREADY_EXISTS);
      if (S_ISDIR(existing.st_mode) || IsReadOnlyFile(existing)) return FailWith(ERROR_ACCESS_DENIED);
    }
  }
  // RENAME_NOREPLACE makes the kernel refuse a destination that appeared after the lstat above. It
  // would also refuse a name moved onto itself, so that case takes plain rename.
  int result = replace || same_file
                   ? rename(from.c_str(), to.c_str())
                   : renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
  if (result != 0 && !replace && (errno == EINVAL || errno == ENOSYS) && !same_file) {
    result = rename(from.c_str(), to.c_str());  // no RENAME_NOREPLACE here; checked above
  }
  if (result == 0) {
    if (flags & MOVEFILE_WRITE_THROUGH) SyncFolder(FolderOf(to));
    return TRUE;
  }
  if (errno == EEXIST) return FailWith(ERROR_ALREADY_EXISTS);
  // The source passed lstat, so ENOENT is put down to the destination path.
  if (errno != EXDEV) return FailWithPathError(errno == ENOENT ? to : from, errno);

  // Another file system: only a file, and only when copying is allowed.
  if ((flags & MOVEFILE_COPY_ALLOWED) == 0 || !S_ISREG(source.st_mode)) return FailWith(ERROR_NOT_SAME_DEVICE);
  DWORD error = CopyRegularFile(from, to, !replace, (flags & MOVEFILE_WRITE_THROUGH) != 0);
  if (error == ERROR_FILE_EXISTS) error = ERROR_ALREADY_EXISTS;
  if (error != ERROR_SUCCESS) return FailWith(error);
  if (unlink(from.c_str()) != 0) {
    // The second unlink may overwrite errno.
    int saved = errno;
    unlink(to.c_str());  // the source stays; take the copy back so nothing is doubled
    return FailWith(Win32ErrorFromErrno(saved));
  }
  return TRUE;
}

BOOL CopyFileW(LPCWSTR existing_name, LPCWSTR new_name, BOOL fail_if_exists) {
  std::string from, to;
  if (!ResolveBoth("CopyFileW", existing_name, new_name, &from, &to)) return FALSE;
  struct stat source;
  if (stat(from.c_str(), &source) != 0) return FailWithPathError(from, errno);
  if (!S_ISREG(source.st_mode)) return FailWith(ERROR_ACCESS_DENIED);
  // Copying onto a symbolic link writes the file it points to.
  char resolved[PATH_MAX];
  struct stat existing;
  if (lstat(to.c_str(), &existing) == 0) {
    // Tested before the link is resolved, so a link counts as an existing name even when it
    // dangles.
    if (fail_if_exists) return FailWith(ERROR_FILE_EXISTS);
    if (S_ISLNK(existing.st_mode) && realpath(to.c_str(), resolved) != nullptr) {
      to = resolved;
      // existing must now describe the link's target, or the folder, read-only and same-file
      // checks below would judge the link.
      if (lstat(to.c_str(), &existing) != 0) return FailWithPathError(to, errno);
    }
    if (S_ISDIR(existing.st_mode) || IsReadOnlyFile(existing)) return FailWith(ERROR_ACCESS_DENIED);
    // Also true for two hard links to one file. The read-only test comes first, so a read-only
    // file copied onto itself gives ERROR_ACCESS_DENIED.
    if (existing.st_dev == source.st_dev && existing.st_ino == source.st_ino) {
      return FailWith(ERROR_SHARING_VIOLATION);  // a file cannot be copied onto itself
    }
  }
  DWORD error = CopyRegularFile(from, to, fail_if_exists != FALSE, false);
  // The source was found above, so a not-found error here is blamed on the destination folder.
  if (error == ERROR_PATH_NOT_FOUND || error == ERROR_FILE_NOT_FOUND) error = ERROR_PATH_NOT_FOUND;
  if (error != ERROR_SUCCESS) return FailWith(error);
  return TRUE;
}
