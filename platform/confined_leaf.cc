/*
 * Works on single names inside an already opened folder. Callers open a ConfinedPlace first; its
 * descriptor goes to the *at calls here, while its path text only labels handles. Writing a file
 * takes three steps: CreateFileBeside hands out a temporary name and a handle, the caller fills
 * it, and MoveOntoName puts it at its final name. The calls that return a handle report failure
 * through the last error, those that return a DWORD through that code.
 */
#include "platform/confined_leaf.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "base/name_escape.h"
#include "platform/files.h"
#include "platform/handle.h"
#include "platform/times.h"
#include "platform/win_error.h"

namespace {

// Attempts at a fresh temporary name before giving up.
constexpr int kTemporaryNameAttempts = 16;

HANDLE FailWithErrno(int errno_value) {
  SetLastError(Win32ErrorFromErrno(errno_value));
  return INVALID_HANDLE_VALUE;
}

// The root already ends in a slash, so "/" and "a" give "/a", not "//a".
std::string Joined(const ConfinedPlace& place, std::string_view name) {
  return place.parent_path() + (place.parent_path() == "/" ? "" : "/") + std::string(name);
}

std::string TemporaryName() {
  uint64_t value = 0;
  if (getrandom(&value, sizeof(value), 0) != sizeof(value)) {
    value = static_cast<uint64_t>(getpid()) * 0x9E3779B97F4A7C15ull ^ static_cast<uint64_t>(time(nullptr));
  }
  // Nine characters of prefix, sixteen digits and five of suffix make 30, and the closing NUL 31,
  // so the text fits. Zero padding keeps the length fixed: 255 gives
  // .kestrun-00000000000000ff.part.
  char name[40];
  snprintf(name, sizeof(name), ".kestrun-%016llx.part", static_cast<unsigned long long>(value));
  return name;
}

}  // namespace

DWORD QueryName(const ConfinedPlace& place, std::string_view name, NameFacts* facts) {
  *facts = NameFacts{};
  struct stat st;
  if (fstatat(place.parent_fd(), std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    // A missing name is an answer, not a failure: the facts stay cleared, so callers must look at
    // `exists` as well as the code.
    return errno == ENOENT ? ERROR_SUCCESS : Win32ErrorFromErrno(errno);
  }
  facts->exists = true;
  facts->is_folder = S_ISDIR(st.st_mode);
  facts->is_regular = S_ISREG(st.st_mode);
  facts->last_write = FileTimeFromTimespec(st.st_mtim);
  return ERROR_SUCCESS;
}

HANDLE CreateFileBeside(const ConfinedPlace& place, std::string* created) {
  for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
    std::string name = TemporaryName();
    int fd = openat(place.parent_fd(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // O_EXCL reports a name already taken, even by a link, as EEXIST, and another name is tried.
    // Other errors end the loop at once.
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return FailWithErrno(errno);
    *created = name;
    auto file = std::make_unique<FileHandle>(fd, Joined(place, name), GENERIC_READ | GENERIC_WRITE,
                                             FILE_FLAG_BACKUP_SEMANTICS, false, true);
    // A link or special file restored in its place is made in this folder.
    file->AdoptFolder(fcntl(place.parent_fd(), F_DUPFD_CLOEXEC, 0));
    HANDLE handle = RegisterHandle(std::move(file));
    SetLastError(ERROR_SUCCESS);
    return handle;
  }
  SetLastError(ERROR_FILE_EXISTS);
  return INVALID_HANDLE_VALUE;
}

HANDLE OpenFolderAt(const ConfinedPlace& place, std::string_view name) {
  const std::string leaf(name);
  // Creating first and accepting EEXIST leaves no gap between a check and the creation. EEXIST
  // does not tell the kind of entry, so the open below decides that.
  if (mkdirat(place.parent_fd(), leaf.c_str(), 0777) != 0 && errno != EEXIST) return FailWithErrno(errno);
  int fd = openat(place.parent_fd(), leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP) {
      SetLastError(ERROR_CANT_RESOLVE_FILENAME);
      return INVALID_HANDLE_VALUE;
    }
    // With O_DIRECTORY, ENOTDIR can mean a link as well as a file, so the entry itself is looked
    // up: a regular file gives ERROR_DIRECTORY, a link ERROR_CANT_RESOLVE_FILENAME.
    if (errno == ENOTDIR) {
      NameFacts facts;
      QueryName(place, name, &facts);
      SetLastError(facts.exists && !facts.is_regular && !facts.is_folder ? ERROR_CANT_RESOLVE_FILENAME
                                                                          : ERROR_DIRECTORY);
      return INVALID_HANDLE_VALUE;
    }
    return FailWithErrno(errno);
  }
  HANDLE handle = RegisterHandle(std::make_unique<FileHandle>(fd, Joined(place, name), GENERIC_WRITE,
                                                              FILE_FLAG_BACKUP_SEMANTICS, true, true));
  SetLastError(ERROR_SUCCESS);
  return handle;
}

DWORD MoveOntoName(const ConfinedPlace& place, std::string_view from, std::string_view to, bool replace) {
  const std::string source(from), target(to);
  const int result = renameat2(place.parent_fd(), source.c_str(), place.parent_fd(), target.c_str(),
                               replace ? 0 : RENAME_NOREPLACE);
  if (result == 0) return ERROR_SUCCESS;
  if (errno == EEXIST) return ERROR_FILE_EXISTS;
  // EISDIR comes when a file is moved onto a folder, ENOTEMPTY when a folder is moved onto one
  // that has entries.
  if (errno == EISDIR || errno == ENOTEMPTY) return ERROR_DIRECTORY;
  return Win32ErrorFromErrno(errno);
}

DWORD RemoveName(const ConfinedPlace& place, std::string_view name) {
  if (unlinkat(place.parent_fd(), std::string(name).c_str(), 0) == 0) return ERROR_SUCCESS;
  return Win32ErrorFromErrno(errno);
}

DWORD LinkName(const ConfinedPlace& from_place, std::string_view from, const ConfinedPlace& to_place,
               std::string_view to) {
  const std::string source(from), target(to);
  if (linkat(from_place.parent_fd(), source.c_str(), to_place.parent_fd(), target.c_str(), 0) == 0) {
    return ERROR_SUCCESS;
  }
  if (errno == EEXIST) return ERROR_ALREADY_EXISTS;
  return Win32ErrorFromErrno(errno);
}

DWORD SetNameAttributes(const ConfinedPlace& place, std::string_view name, DWORD attributes) {
  // O_NONBLOCK keeps the open from waiting for a writer when the name is a FIFO. The mode is read
  // and changed through this one descriptor, so both concern the same file even if the name is
  // replaced meanwhile.
  int fd = openat(place.parent_fd(), std::string(name).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == ELOOP ? ERROR_SUCCESS : Win32ErrorFromErrno(errno);
  DWORD error = ERROR_SUCCESS;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    error = Win32ErrorFromErrno(errno);
  } else if (S_ISREG(st.st_mode)) {
    mode_t mode = st.st_mode & 07777;
    mode_t wanted = mode;
    // Read-only clears all three write bits, but its removal gives back the owner's alone: 0664
    // becomes 0444 and then 0644.
    if (attributes & FILE_ATTRIBUTE_READONLY) {
      wanted &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
    } else if ((mode & S_IWUSR) == 0) {
      wanted |= S_IWUSR;
    }
    if (wanted != mode && fchmod(fd, wanted) != 0) error = Win32ErrorFromErrno(errno);
  }
  close(fd);
  return error;
}

DWORD SetNameTimes(const ConfinedPlace& place, std::string_view name, const FILETIME* last_access,
                   const FILETIME* last_write) {
  // As SetFileTime: a null, zero or all-ones time leaves that time alone.
  auto to_timespec = [](const FILETIME* ft) {
    if (ft == nullptr) return timespec{0, UTIME_OMIT};
    const int64_t value = FileTimeToInt64(*ft);
    if (value == 0 || value == -1) return timespec{0, UTIME_OMIT};
    return TimespecFromFileTime(*ft);
  };
  struct timespec times[2] = {to_timespec(last_access), to_timespec(last_write)};
  if (utimensat(place.parent_fd(), std::string(name).c_str(), times, AT_SYMLINK_NOFOLLOW) == 0) {
    return ERROR_SUCCESS;
  }
  return Win32ErrorFromErrno(errno);
}

bool LinuxLeafName(std::u16string_view name, std::string* leaf) {
  if (!IsPlainComponent(name)) return false;
  *leaf = LinuxNameFromWindows(name);
  // Checked again because unescaping can bring back bytes the engine text did not show. `leaf` is
  // already written here, so its content counts only when the result is true.
  return !leaf->empty() && *leaf != "." && *leaf != ".." && leaf->find('/') == std::string::npos &&
         leaf->find('\0') == std::string::npos;
}
