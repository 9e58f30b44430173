// FileHandle, CreateFileW and the calls on an open handle.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/attributes.h"
#include "platform/call_path.h"
#include "platform/files.h"
#include "platform/handle_writes.h"
#include "platform/io_errors.h"
#include "platform/leaf_entries.h"
#include "platform/open_entry.h"
#include "platform/times.h"

namespace {

// Holding one of these bits is enough. The generic rights and the specific file rights are tested
// side by side, since callers may pass either kind.
constexpr DWORD kReadAccess = GENERIC_READ | GENERIC_ALL | FILE_READ_DATA;
constexpr DWORD kWriteAccess = GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA;
// Times may be changed by a handle that can write data or by one opened with FILE_WRITE_ATTRIBUTES
// alone.
constexpr DWORD kAttributeWriteAccess = kWriteAccess | FILE_WRITE_ATTRIBUTES;

// Where an entry is opened: `relative` from the open folder `folder_fd`
// (AT_FDCWD with the whole path), with `path` its whole Linux path, which
// the handle keeps and errors are told by.
struct EntryAt {
  int folder_fd;
  const char* relative;
  // Held by reference, as `relative` is held by pointer: an EntryAt must not outlive the strings
  // it was built from.
  const std::string& path;
};

// True for FILE_APPEND_DATA without a broader write right. FILE_APPEND_DATA | GENERIC_READ
// qualifies, but adding GENERIC_WRITE does not, because such a handle may write anywhere.
bool OnlyAppends(DWORD access) {
  return (access & FILE_APPEND_DATA) != 0 && (access & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA)) == 0;
}

// Opens without following into the data: for special files and for handles
// that only serve attributes and times.
int OpenPathOnly(const EntryAt& at, bool directory, int no_follow) {
  // O_PATH needs no read permission on the entry itself and does not start a device or wait on a
  // FIFO. The descriptor cannot be used for read or write.
  return openat(at.folder_fd, at.relative, O_PATH | O_CLOEXEC | no_follow | (directory ? O_DIRECTORY : 0));
}

HANDLE Fail(DWORD error) {
  SetLastError(error);
  return INVALID_HANDLE_VALUE;
}

// Opening a folder as a file is denied access in Win32 terms, so EISDIR is settled here and other
// values go to PathError.
HANDLE FailErrno(const std::string& path, int errno_value) {
  if (errno_value == EISDIR) return Fail(ERROR_ACCESS_DENIED);
  SetLastError(PathError(path, errno_value));
  return INVALID_HANDLE_VALUE;
}

// Wraps `fd` in a FileHandle, which closes it from then on, and returns the registered handle.
// Callers must not close `fd` after this.
HANDLE Register(int fd, const std::string& path, DWORD access, DWORD flags, bool is_directory, bool has_data,
                DWORD success_error, bool is_link = false, const struct statx* opened = nullptr) {
  if (has_data && !is_directory) {
    if (flags & FILE_FLAG_SEQUENTIAL_SCAN) posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    if (flags & FILE_FLAG_RANDOM_ACCESS) posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
  }
  auto file = std::make_unique<FileHandle>(fd, path, access, flags, is_directory, has_data);
  // The descriptor is passed back to itself, so nothing is closed. The call only marks the handle
  // as a link without data.
  if (is_link) file->ReplaceDescriptor(fd, true);
  if (opened != nullptr) file->KeepOpenedFacts(*opened);
  HANDLE handle = RegisterHandle(std::move(file));
  // A successful open also sets the last error, because callers tell a new file from an existing
  // one by ERROR_ALREADY_EXISTS. It is set last so that the steps above cannot overwrite it.
  SetLastError(success_error);
  return handle;
}

// Opens a regular file for data, creating it when `open_flags` say so,
// without blocking on a FIFO or taking a terminal that took its name
// meanwhile. -1 with errno on failure; sets *became_special when the name
// turned out not to be a regular file. `*opened` receives what the file was
// at the open.
int OpenRegular(const EntryAt& at, int open_flags, bool* became_special, struct statx* opened,
                mode_t mode = 0666) {
  const int flags = open_flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  int fd = openat(at.folder_fd, at.relative, flags, mode);
  if (fd < 0) return -1;
  if (statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, opened) != 0 || !S_ISREG(opened->stx_mode)) {
    close(fd);
    *became_special = true;
    return -1;
  }
  // F_SETFL changes only the status flags (O_APPEND, O_NONBLOCK, ...), so the
  // flags of the open less O_NONBLOCK are what F_GETFL would have given.
  fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

// The Win32 code for a failed read or write on `file` (see io_errors.h).
DWORD IoError(const FileHandle& file, int errno_value) {
  struct stat st;
  // The device lets the error code depend on where the file lives. It is 0 when even fstat fails.
  dev_t device = fstat(file.fd(), &st) == 0 ? st.st_dev : 0;
  return Win32ErrorFromIoErrno(errno_value, device);
}

// Shared entry of the calls on an open handle. The handle is looked up first because the seam is
// keyed on the path it was opened with. On null the last error is already set, so callers just
// return FALSE.
FileHandle* DataHandle(HANDLE handle, std::string_view call) {
  FileHandle* file = FileHandleFromHandle(handle);
  if (file == nullptr || !PassesFaultSeam(call, file->linux_path())) return nullptr;
  return file;
}

}  // namespace

// Takes ownership of `fd`. Read and write rights are worked out once from `access`, so later calls
// test a flag and do not depend on the mode the descriptor was opened with.
FileHandle::FileHandle(int fd, std::string linux_path, DWORD access, DWORD flags, bool is_directory,
                       bool has_data)
    : fd_(fd),
      linux_path_(std::move(linux_path)),
      access_(access),
      can_read_((access & kReadAccess) != 0),
      can_write_((access & kWriteAccess) != 0),
      is_directory_(is_directory),
      has_data_(has_data),
      flags_(flags) {}

// Takes ownership of `fd` and closes the old descriptor unless it is the same one. The handle
// loses its data access in either case.
void FileHandle::ReplaceDescriptor(int fd, bool is_link) {
  if (fd != fd_) close(fd_);
  fd_ = fd;
  has_data_ = false;
  is_link_ = is_link;
}

// Delete-on-close works by the stored path, after the descriptor is closed, and does not apply to
// folders.
FileHandle::~FileHandle() {
  close(fd_);
  if (folder_fd_ >= 0) close(folder_fd_);
  if ((flags_ & FILE_FLAG_DELETE_ON_CLOSE) != 0 && !is_directory_) unlink(linux_path_.c_str());
}

// The handle owns the folder descriptor from here on. An earlier one is closed first so that a
// second call does not leak it.
void FileHandle::AdoptFolder(int folder_fd) {
  if (folder_fd_ >= 0) close(folder_fd_);
  folder_fd_ = folder_fd;
}

FileHandle* FileHandleFromHandle(HANDLE handle) {
  FileHandle* file = LookupHandleAs<FileHandle>(handle);
  if (file == nullptr) SetLastError(ERROR_INVALID_HANDLE);
  return file;
}

namespace {

// CreateFileW on the entry `at`, once its path has passed the seam.
HANDLE CreateFileAt(const EntryAt& at, DWORD desired_access, DWORD disposition, DWORD flags_and_attributes) {
  const std::string& path = at.path;
  // The five dispositions are consecutive numbers, CREATE_NEW (1) to TRUNCATE_EXISTING (5), so a
  // range test covers them.
  if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING) return Fail(ERROR_INVALID_PARAMETER);
  const bool want_read = (desired_access & kReadAccess) != 0;
  const bool want_write = (desired_access & kWriteAccess) != 0;
  if (disposition == TRUNCATE_EXISTING && !want_write) return Fail(ERROR_INVALID_PARAMETER);
  const bool truncates = disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING;
  // Keeps the FILE_FLAG_* bits and drops the attribute bits below them. FILE_ATTRIBUTE_READONLY
  // must therefore be read from the unmasked argument further down.
  const DWORD flags = flags_and_attributes & 0xFFF00000u;

  // With OPEN_REPARSE_POINT a link at the last component is the entry.
  const int no_follow = (flags & FILE_FLAG_OPEN_REPARSE_POINT) != 0 ? O_NOFOLLOW : 0;
  // Without any data right the file is still opened O_RDONLY, to have a descriptor for attributes
  // and times. ReadFile refuses such a handle because can_read() is false.
  int data_flags = (want_read && want_write ? O_RDWR : want_write ? O_WRONLY : O_RDONLY) | no_follow;
  // O_APPEND moves each write to the current end of the file, whatever the file position is.
  if (want_write && OnlyAppends(desired_access)) data_flags |= O_APPEND;
  if (want_write && (flags & FILE_FLAG_WRITE_THROUGH)) data_flags |= O_DSYNC;

  // Each round looks at the entry and then acts on what it saw. If the name changed in between, a
  // second round looks again. The limit of two keeps a name that changes constantly from holding
  // the caller here.
  for (int attempt = 0; attempt < 2; ++attempt) {
    struct stat st;
    if (fstatat(at.folder_fd, at.relative, &st, no_follow ? AT_SYMLINK_NOFOLLOW : 0) == 0) {
      if (disposition == CREATE_NEW) return Fail(ERROR_FILE_EXISTS);
      // Only the two dispositions that may create a file report that it was already there.
      // OPEN_EXISTING succeeds with last error 0.
      const DWORD existed = (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS) ? ERROR_ALREADY_EXISTS : 0;
      // Reached only with O_NOFOLLOW in force, since fstatat otherwise reports on the link's
      // target.
      if (S_ISLNK(st.st_mode)) {
        if (truncates) {
          // The link itself is replaced by the new file.
          if (unlinkat(at.folder_fd, at.relative, 0) != 0) return FailErrno(path, errno);
          continue;
        }
        int fd = OpenPathOnly(at, false, O_NOFOLLOW);
        if (fd < 0) return FailErrno(path, errno);
        return Register(fd, path, desired_access, flags, false, false, existed, true);
      }
      if (S_ISDIR(st.st_mode)) {
        // As in Win32, a folder opens only with FILE_FLAG_BACKUP_SEMANTICS, and it can never be
        // truncated.
        if ((flags & FILE_FLAG_BACKUP_SEMANTICS) == 0 || truncates) return Fail(ERROR_ACCESS_DENIED);
        int fd = openat(at.folder_fd, at.relative, O_RDONLY | O_DIRECTORY | O_CLOEXEC | no_follow);
        // A folder that may be searched but not listed still gets a handle, through O_PATH.
        if (fd < 0 && errno == EACCES) fd = OpenPathOnly(at, true, no_follow);
        if (fd < 0) return FailErrno(path, errno);
        return Register(fd, path, desired_access, flags, true, true, existed);
      }
      // FIFOs, sockets and devices get a handle without data: ReadFile on it succeeds with 0
      // bytes, and WriteFile refuses anything but an empty write.
      if (!S_ISREG(st.st_mode)) {
        int fd = OpenPathOnly(at, false, no_follow);
        if (fd < 0) return FailErrno(path, errno);
        return Register(fd, path, desired_access, flags, false, false, existed);
      }
      // A missing owner write bit is what this layer reports as read-only. It is tested here
      // because the kernel would let a privileged process write regardless.
      if ((want_write || truncates) && (st.st_mode & S_IWUSR) == 0) return Fail(ERROR_ACCESS_DENIED);
      bool became_special = false;
      struct statx opened;
      int fd = OpenRegular(at, data_flags | (truncates ? O_TRUNC : 0), &became_special, &opened);
      // A caller that asked for neither reading nor writing does not need read permission. A file
      // of mode 0200 fails the O_RDONLY open with EACCES and is opened by path only.
      if (fd < 0 && !became_special && errno == EACCES && !want_read && !want_write) {
        fd = OpenPathOnly(at, false, no_follow);  // attributes and times only
        if (fd >= 0) return Register(fd, path, desired_access, flags, false, true, existed);
      }
      if (became_special) continue;  // replaced between stat and open: look again
      if (fd < 0) return FailErrno(path, errno);
      // What a file opened for writing was at the open soon says nothing.
      return Register(fd, path, desired_access, flags, false, true, existed, false, want_write ? nullptr : &opened);
    }
    // Only a missing entry goes on to creation. Other failures, such as a folder that may not be
    // searched, are reported as they are.
    if (errno != ENOENT) return FailErrno(path, errno);
    if (disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING) return FailErrno(path, ENOENT);

    // A dangling symbolic link is followed: the file is made where it points
    // (with OPEN_REPARSE_POINT, O_NOFOLLOW refuses a link that appeared).
    mode_t mode = (flags_and_attributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
    // O_EXCL makes CREATE_NEW fail if the name appears after the look above, which gives EEXIST
    // below. OPEN_ALWAYS opens such a newcomer and CREATE_ALWAYS empties it. A mode of 0444 binds
    // later opens only, so the creator can still write through this descriptor.
    int create_flags = data_flags | O_CREAT | (disposition == CREATE_NEW ? O_EXCL : 0) |
                       (disposition == CREATE_ALWAYS ? O_TRUNC : 0);
    bool became_special = false;
    struct statx opened;
    int fd = OpenRegular(at, create_flags, &became_special, &opened, mode);
    if (became_special) continue;  // something else appeared meanwhile: look again
    if (fd < 0 && errno == EEXIST) return Fail(ERROR_FILE_EXISTS);
    if (fd < 0) return FailErrno(path, errno);
    return Register(fd, path, desired_access, flags, false, true, 0, false, want_write ? nullptr : &opened);
  }
  return Fail(ERROR_SHARING_VIOLATION);  // the name keeps changing under us
}

}  // namespace

// Share mode, security attributes and template are ignored, so no open is refused because of
// another handle's share mode. The path is used whole, relative to AT_FDCWD.
HANDLE CreateFileW(LPCWSTR file_name, DWORD desired_access, DWORD /*share_mode*/,
                   LPSECURITY_ATTRIBUTES /*security_attributes*/, DWORD disposition, DWORD flags_and_attributes,
                   HANDLE /*template_file*/) {
  std::string path;
  if (!ResolveCallPath("CreateFileW", file_name, &path)) return INVALID_HANDLE_VALUE;
  return CreateFileAt(EntryAt{AT_FDCWD, path.c_str(), path}, desired_access, disposition, flags_and_attributes);
}

HANDLE OpenEntryForReading(int folder_fd, const std::string& name, const std::string& linux_path, DWORD flags,
                           bool listed_as_regular) {
  // Asks the seam under the CreateFileW name, so a rule on that name also covers files opened from
  // a folder listing.
  if (!PassesFaultSeam("CreateFileW", linux_path)) return INVALID_HANDLE_VALUE;
  const EntryAt at{folder_fd, name.c_str(), linux_path};
  if (listed_as_regular) {
    // The listing has just looked at the entry: it is opened at once, and
    // the look after the open tells whether it is still a regular file. A
    // link, folder or special file that took its name meanwhile, and any
    // failure, take the general way, which looks first and says why.
    const int no_follow = (flags & FILE_FLAG_OPEN_REPARSE_POINT) != 0 ? O_NOFOLLOW : 0;
    bool became_special = false;
    struct statx opened;
    int fd = OpenRegular(at, O_RDONLY | no_follow, &became_special, &opened);
    if (fd >= 0) {
      // Handing over `opened` lets GetFileInformationAtOpen answer later without another system
      // call.
      return Register(fd, linux_path, GENERIC_READ, flags & 0xFFF00000u, false, true, 0, false, &opened);
    }
  }
  return CreateFileAt(at, GENERIC_READ, OPEN_EXISTING, flags);
}

// Reads until the request is filled or the file ends, so a short count with TRUE means end of
// file: asking for 10 bytes of a 4-byte file gives TRUE and 4, and the next call gives TRUE and 0.
BOOL ReadFile(HANDLE handle, void* buffer, DWORD to_read, DWORD* read_count, OVERLAPPED* /*overlapped*/) {
  // Cleared before any check, so a refused call reports 0 bytes and not the caller's old value.
  if (read_count != nullptr) *read_count = 0;
  FileHandle* file = DataHandle(handle, "ReadFile");
  if (file == nullptr) return FALSE;
  if (file->is_directory()) return FailWith(ERROR_INVALID_FUNCTION);
  if (!file->can_read()) return FailWith(ERROR_ACCESS_DENIED);
  if (!file->has_data()) return TRUE;
  DWORD done = 0;
  auto* bytes = static_cast<char*>(buffer);
  while (done < to_read) {
    ssize_t n = read(file->fd(), bytes + done, to_read - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int saved = errno;
      // Bytes read before the error are still reported, and the file position has moved past them.
      if (read_count != nullptr) *read_count = done;
      return FailWith(IoError(*file, saved));
    }
    if (n == 0) break;
    done += static_cast<DWORD>(n);
  }
  if (read_count != nullptr) *read_count = done;
  return TRUE;
}

// Finds the handle and checks that `count` bytes may be written to it. A handle without data lets
// an empty write through, which WriteToHandle relies on. On null the last error is set.
FileHandle* WritableHandle(HANDLE handle, std::string_view call, DWORD count) {
  FileHandle* file = DataHandle(handle, call);
  if (file == nullptr) return nullptr;
  DWORD refusal = 0;
  if (file->is_directory()) {
    refusal = ERROR_INVALID_FUNCTION;
  } else if (!file->can_write() || (!file->has_data() && count != 0)) {
    refusal = ERROR_ACCESS_DENIED;
  }
  if (refusal == 0) return file;
  FailWith(refusal);
  return nullptr;
}

// Expects a handle that WritableHandle has approved, and repeats short writes until everything is
// out. On failure `*written` tells how much had already gone to the file.
BOOL WriteToHandle(FileHandle& file, const void* buffer, DWORD to_write, DWORD* written) {
  if (!file.has_data()) return TRUE;  // nothing to write: WritableHandle let only 0 bytes through
  DWORD done = 0;
  const auto* bytes = static_cast<const char*>(buffer);
  while (done < to_write) {
    ssize_t n = write(file.fd(), bytes + done, to_write - done);
    if (n < 0 && errno == EINTR) continue;
    // A write that returns 0 sets no errno and would repeat forever, so it is reported as a full
    // disk.
    if (n <= 0) {
      int saved = errno;
      if (written != nullptr) *written = done;
      return FailWith(n == 0 ? ERROR_DISK_FULL : IoError(file, saved));
    }
    done += static_cast<DWORD>(n);
  }
  if (written != nullptr) *written = done;
  return TRUE;
}

BOOL WriteFile(HANDLE handle, const void* buffer, DWORD to_write, DWORD* written, OVERLAPPED* /*overlapped*/) {
  // A write stopped by the handle check or the seam must report 0 bytes, so the count is cleared
  // first.
  if (written != nullptr) *written = 0;
  FileHandle* file = WritableHandle(handle, "WriteFile", to_write);
  if (file == nullptr) return FALSE;
  return WriteToHandle(*file, buffer, to_write, written);
}

// Maps the three move methods onto lseek: FILE_END with -4 on a 10-byte file gives position 6. A
// position past the end is allowed and does not change the size by itself.
BOOL SetFilePointerEx(HANDLE handle, LARGE_INTEGER distance, LARGE_INTEGER* new_position, DWORD move_method) {
  FileHandle* file = DataHandle(handle, "SetFilePointerEx");
  if (file == nullptr) return FALSE;
  int whence = move_method == FILE_BEGIN ? SEEK_SET : move_method == FILE_CURRENT ? SEEK_CUR
               : move_method == FILE_END ? SEEK_END : -1;
  if (whence < 0) return FailWith(ERROR_INVALID_PARAMETER);
  if (whence == SEEK_SET && distance.QuadPart < 0) return FailWith(ERROR_NEGATIVE_SEEK);
  off_t position = lseek(file->fd(), static_cast<off_t>(distance.QuadPart), whence);
  // lseek answers EINVAL when the target lies before the start, for example FILE_CURRENT with -5
  // at position 2.
  if (position < 0) return FailWith(errno == EINVAL ? ERROR_NEGATIVE_SEEK : Win32ErrorFromErrno(errno));
  if (new_position != nullptr) new_position->QuadPart = position;
  return TRUE;
}

// Uses the plain lookup and not DataHandle, so the seam is not consulted here. Anything but a
// regular file has size 0.
BOOL GetFileSizeEx(HANDLE handle, LARGE_INTEGER* size) {
  FileHandle* file = FileHandleFromHandle(handle);
  if (file == nullptr) return FALSE;
  struct stat st;
  if (fstat(file->fd(), &st) != 0) return FailWith(Win32ErrorFromErrno(errno));
  size->QuadPart = S_ISREG(st.st_mode) ? st.st_size : 0;
  return TRUE;
}

BOOL SetEndOfFile(HANDLE handle) {
  FileHandle* file = DataHandle(handle, "SetEndOfFile");
  if (file == nullptr) return FALSE;
  if (!file->can_write() || file->is_directory() || !file->has_data()) return FailWith(ERROR_ACCESS_DENIED);
  // Moving by 0 only reads the position. The file is cut there, or extended with zero bytes when
  // the position is past the end.
  off_t position = lseek(file->fd(), 0, SEEK_CUR);
  if (position < 0 || ftruncate(file->fd(), position) != 0) return FailWith(Win32ErrorFromErrno(errno));
  return TRUE;
}

BOOL FlushFileBuffers(HANDLE handle) {
  FileHandle* file = DataHandle(handle, "FlushFileBuffers");
  if (file == nullptr) return FALSE;
  if (!file->has_data()) return TRUE;
  // fsync gives EINVAL for descriptors that do not support syncing, which counts as flushed.
  if (fsync(file->fd()) != 0 && errno != EINVAL) return FailWith(IoError(*file, errno));
  return TRUE;
}

BOOL GetFileTime(HANDLE handle, FILETIME* creation, FILETIME* last_access, FILETIME* last_write) {
  FileHandle* file = DataHandle(handle, "GetFileTime");
  if (file == nullptr) return FALSE;
  struct statx st;
  if (statx(file->fd(), "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &st) != 0) {
    return FailWith(Win32ErrorFromErrno(errno));
  }
  auto to_filetime = [](const struct statx_timestamp& t) {
    struct timespec ts;
    ts.tv_sec = static_cast<time_t>(t.tv_sec);
    ts.tv_nsec = static_cast<long>(t.tv_nsec);
    return FileTimeFromTimespec(ts);
  };
  if (last_access != nullptr) *last_access = to_filetime(st.stx_atime);
  if (last_write != nullptr) *last_write = to_filetime(st.stx_mtime);
  // Not every file system records a birth time. The stx_mask bit tells whether stx_btime was
  // filled in, and the modification time stands in when it was not.
  if (creation != nullptr) *creation = to_filetime((st.stx_mask & STATX_BTIME) ? st.stx_btime : st.stx_mtime);
  return TRUE;
}

// The creation time is ignored, since Linux has no call to set it. Access and modification times
// are changed independently.
BOOL SetFileTime(HANDLE handle, const FILETIME* /*creation*/, const FILETIME* last_access,
                 const FILETIME* last_write) {
  FileHandle* file = DataHandle(handle, "SetFileTime");
  if (file == nullptr) return FALSE;
  if ((file->access() & kAttributeWriteAccess) == 0) return FailWith(ERROR_ACCESS_DENIED);
  auto to_timespec = [](const FILETIME* ft) {
    // UTIME_OMIT leaves a time as it is. A null pointer, a value of 0 and a value with all bits
    // set (-1) all end up here.
    struct timespec ts = {0, UTIME_OMIT};
    if (ft == nullptr) return ts;
    int64_t value = FileTimeToInt64(*ft);
    if (value == 0 || value == -1) return ts;
    return TimespecFromFileTime(*ft);
  };
  struct timespec times[2] = {to_timespec(last_access), to_timespec(last_write)};
  if (file->is_link()) {
    // A link's own times, never those of what it points to.
    FolderDescriptor folder;
    std::string leaf;
    // The link is reached through its folder and its name there, because going through the
    // descriptor's path could lead to the target.
    DWORD error = OpenFolderOfHandle(*file, &folder, &leaf);
    if (error == ERROR_SUCCESS) error = SetTimesAt(folder.fd(), leaf, times);
    return error == ERROR_SUCCESS ? TRUE : FailWith(error);
  }
  if (futimens(file->fd(), times) == 0) return TRUE;
  if (errno == EBADF) {
    // A handle opened for attributes only holds an O_PATH descriptor.
    std::string proc_path = "/proc/self/fd/" + std::to_string(file->fd());
    // The /proc entry leads to the very file the descriptor holds, even if it has been renamed
    // since, where the stored path would miss it.
    if (utimensat(AT_FDCWD, proc_path.c_str(), times, 0) == 0) return TRUE;
  }
  return FailWith(Win32ErrorFromErrno(errno));
}

namespace {

// Works from the statx result alone, so fresh facts and those kept from the open are turned into
// the same form.
BY_HANDLE_FILE_INFORMATION InformationFromStatx(const struct statx& st) {
  DWORD attributes = 0;
  if (S_ISLNK(st.stx_mode)) attributes = FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_ARCHIVE;
  if (S_ISDIR(st.stx_mode)) attributes = FILE_ATTRIBUTE_DIRECTORY;
  if (S_ISREG(st.stx_mode)) attributes = FILE_ATTRIBUTE_ARCHIVE;
  // Read-only follows the owner's write bit. Links are left out because their own mode bits carry
  // no such meaning.
  if ((S_ISDIR(st.stx_mode) || S_ISREG(st.stx_mode)) && (st.stx_mode & S_IWUSR) == 0) {
    attributes |= FILE_ATTRIBUTE_READONLY;
  }
  if (attributes == 0) attributes = FILE_ATTRIBUTE_NORMAL;
  auto to_filetime = [](const struct statx_timestamp& t) {
    struct timespec ts;
    ts.tv_sec = static_cast<time_t>(t.tv_sec);
    ts.tv_nsec = static_cast<long>(t.tv_nsec);
    return FileTimeFromTimespec(ts);
  };
  const uint64_t size = S_ISDIR(st.stx_mode) ? 0 : st.stx_size;
  BY_HANDLE_FILE_INFORMATION information{};
  information.dwFileAttributes = attributes;
  information.ftLastAccessTime = to_filetime(st.stx_atime);
  information.ftLastWriteTime = to_filetime(st.stx_mtime);
  information.ftCreationTime = to_filetime((st.stx_mask & STATX_BTIME) ? st.stx_btime : st.stx_mtime);
  // Packs the device number into 32 bits, with the minor in the low 20: major 8, minor 1 gives
  // 0x800001. Major numbers above 4095 would lose their top bits.
  information.dwVolumeSerialNumber = st.stx_dev_major << 20 | (st.stx_dev_minor & 0xFFFFF);
  information.nFileSizeHigh = static_cast<DWORD>(size >> 32);
  information.nFileSizeLow = static_cast<DWORD>(size & 0xFFFFFFFFu);
  information.nNumberOfLinks = st.stx_nlink;
  // The inode number is split into two halves. Together with the volume serial number it lets
  // callers tell whether two handles are the same file.
  information.nFileIndexHigh = static_cast<DWORD>(st.stx_ino >> 32);
  information.nFileIndexLow = static_cast<DWORD>(st.stx_ino & 0xFFFFFFFFu);
  return information;
}

}  // namespace

BOOL GetFileInformationByHandle(HANDLE handle, BY_HANDLE_FILE_INFORMATION* information) {
  FileHandle* file = DataHandle(handle, "GetFileInformationByHandle");
  if (file == nullptr) return FALSE;
  if (information == nullptr) return FailWith(ERROR_INVALID_PARAMETER);
  // From the open descriptor alone: this is asked for every stored item.
  struct statx st;
  if (statx(file->fd(), "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &st) != 0) {
    return FailWith(Win32ErrorFromErrno(errno));
  }
  *information = InformationFromStatx(st);
  return TRUE;
}

// Answers from the facts kept at the open, so later changes to the file do not show. Handles
// without such facts, among them those opened for writing, and invalid handles go to
// GetFileInformationByHandle, which also sets the error.
BOOL GetFileInformationAtOpen(HANDLE handle, BY_HANDLE_FILE_INFORMATION* information) {
  FileHandle* file = LookupHandleAs<FileHandle>(handle);
  if (file == nullptr || file->opened_facts() == nullptr) return GetFileInformationByHandle(handle, information);
  // Uses the same seam name as the full query, so a rule works whichever way the answer is found.
  if (!PassesFaultSeam("GetFileInformationByHandle", file->linux_path())) return FALSE;
  if (information == nullptr) return FailWith(ERROR_INVALID_PARAMETER);
  *information = InformationFromStatx(*file->opened_facts());
  return TRUE;
}
