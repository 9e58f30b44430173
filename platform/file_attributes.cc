// GetFileAttributesW, GetFileAttributesExW and SetFileAttributesW.
#include <sys/stat.h>

#include <cerrno>

#include "platform/attributes.h"
#include "platform/call_path.h"
#include "platform/win_error.h"

namespace {

// Gets the facts or sets the last error. A plain not-found result is passed through PathError as
// ENOENT, so that the code is chosen from the path itself.
bool QueryOrFail(const std::string& linux_path, FileFacts* facts) {
  DWORD error = QueryPathFacts(linux_path, facts);
  if (error == ERROR_FILE_NOT_FOUND) error = PathError(linux_path, ENOENT);
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return false;
  }
  return true;
}

}  // namespace

DWORD GetFileAttributesW(LPCWSTR file_name) {
  std::string linux_path;
  FileFacts facts;
  if (!ResolveCallPath("GetFileAttributesW", file_name, &linux_path) || !QueryOrFail(linux_path, &facts)) {
    return INVALID_FILE_ATTRIBUTES;
  }
  return facts.attributes;
}

BOOL GetFileAttributesExW(LPCWSTR file_name, GET_FILEEX_INFO_LEVELS level, void* information) {
  if (level != GetFileExInfoStandard || information == nullptr) return FailWith(ERROR_INVALID_PARAMETER);
  std::string linux_path;
  // The seam is asked a second time under the GetFileAttributesW name, so one rule on that name
  // fails both attribute queries.
  if (!ResolveCallPath("GetFileAttributesExW", file_name, &linux_path) ||
      !PassesFaultSeam("GetFileAttributesW", linux_path)) {
    return FALSE;
  }
  FileFacts facts;
  if (!QueryOrFail(linux_path, &facts)) return FALSE;
  auto* data = static_cast<WIN32_FILE_ATTRIBUTE_DATA*>(information);
  data->dwFileAttributes = facts.attributes;
  data->ftCreationTime = facts.creation;
  data->ftLastAccessTime = facts.last_access;
  data->ftLastWriteTime = facts.last_write;
  // The 64-bit size is split in two: 0x140000000 (5 GiB) gives high 1 and low 0x40000000.
  data->nFileSizeHigh = static_cast<DWORD>(facts.size >> 32);
  data->nFileSizeLow = static_cast<DWORD>(facts.size & 0xFFFFFFFFu);
  return TRUE;
}

// Only the read-only bit has an effect, kept as the absence of write permission. Other attribute
// bits are accepted and ignored.
BOOL SetFileAttributesW(LPCWSTR file_name, DWORD attributes) {
  std::string linux_path;
  if (!ResolveCallPath("SetFileAttributesW", file_name, &linux_path)) return FALSE;
  struct stat st;
  // A link is never followed: its own attributes cannot change here.
  if (lstat(linux_path.c_str(), &st) != 0) return FailWithPathError(linux_path, errno);
  if (!S_ISREG(st.st_mode)) return TRUE;  // folders, links and special files keep their mode
  mode_t mode = st.st_mode & 07777;
  if (attributes & FILE_ATTRIBUTE_READONLY) {
    // Setting read-only takes write permission from everyone: 0664 becomes 0444.
    mode &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
  } else if ((mode & S_IWUSR) == 0) {
    // Clearing read-only gives write permission back to the owner alone, so 0444 becomes 0644 and
    // a former group write bit is not restored.
    mode |= S_IWUSR;
  } else {
    return TRUE;
  }
  if (chmod(linux_path.c_str(), mode) != 0) return FailWithPathError(linux_path, errno);
  return TRUE;
}

// Leaves at most read and write for the owner: 0644 and 0755 both become 0600, and 0444 becomes
// 0400. Unlike SetFileAttributesW it uses stat, so a link leads to its target.
BOOL RestrictToOwner(LPCWSTR file_name) {
  std::string linux_path;
  if (!ResolveCallPath("RestrictToOwner", file_name, &linux_path)) return FALSE;
  struct stat st;
  if (stat(linux_path.c_str(), &st) != 0) return FailWithPathError(linux_path, errno);
  if (!S_ISREG(st.st_mode)) return TRUE;
  const mode_t mode = st.st_mode & (S_IRUSR | S_IWUSR);
  if ((st.st_mode & 07777) == mode) return TRUE;
  if (chmod(linux_path.c_str(), mode) != 0) return FailWithPathError(linux_path, errno);
  return TRUE;
}
