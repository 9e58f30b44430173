// CreateDirectoryW and RemoveDirectoryW.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/call_path.h"
#include "platform/files.h"

// Makes one folder only, with its mode narrowed by the process's umask.
BOOL CreateDirectoryW(LPCWSTR path_name, LPSECURITY_ATTRIBUTES /*security_attributes*/) {
  std::string path;
  if (!ResolveCallPath("CreateDirectoryW", path_name, &path)) return FALSE;
  if (mkdir(path.c_str(), 0777) == 0) return TRUE;
  // mkdir creates just the last part, so these errors mean that a parent is missing or is not a
  // folder.
  if (errno == ENOENT || errno == ENOTDIR) return FailWith(ERROR_PATH_NOT_FOUND);
  return FailWith(Win32ErrorFromErrno(errno));
}

BOOL RemoveDirectoryW(LPCWSTR path_name) {
  std::string path;
  if (!ResolveCallPath("RemoveDirectoryW", path_name, &path)) return FALSE;
  struct stat own;
  // lstat looks at a link itself, which the next branch needs.
  if (lstat(path.c_str(), &own) != 0) return FailWithPathError(path, errno);
  if (S_ISLNK(own.st_mode)) {
    struct stat target;
    // A link to a folder is removed as a link, leaving its target alone; a dangling link or one to
    // a file is refused.
    if (stat(path.c_str(), &target) != 0 || !S_ISDIR(target.st_mode)) return FailWith(ERROR_DIRECTORY);
    if (unlink(path.c_str()) != 0) return FailWithPathError(path, errno);
    return TRUE;
  }
  if (!S_ISDIR(own.st_mode)) return FailWith(ERROR_DIRECTORY);
  if (rmdir(path.c_str()) == 0) return TRUE;
  // Systems may report a folder with contents by either code.
  if (errno == ENOTEMPTY || errno == EEXIST) return FailWith(ERROR_DIR_NOT_EMPTY);
  return FailWithPathError(path, errno);
}
