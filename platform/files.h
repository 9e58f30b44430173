// File calls with Win32 names and meanings over Linux file descriptors.
//
// Every call takes engine paths (paths.h), reports failure through the
// thread's last error (Win32 codes, errno translated in the layer) and
// consults the fault-injection seam (fault_injection.h) under its own name.
//
// Semantics shared by all calls:
//   - Symbolic links are followed when a file is opened, read or written,
//     unless FILE_FLAG_OPEN_REPARSE_POINT is given: then a link at the last
//     component is never followed (see CreateFileW).
//   - Linux has no share modes: dwShareMode is accepted and ignored;
//     ERROR_SHARING_VIOLATION arises only from the fault seam.
//   - FILE_ATTRIBUTE_READONLY is "the owner has no write bit". A read-only
//     file cannot be opened for writing, truncated, deleted or replaced
//     (ERROR_ACCESS_DENIED), whoever the caller is, as on Windows.
//   - A folder opens only with FILE_FLAG_BACKUP_SEMANTICS (else
//     ERROR_ACCESS_DENIED); its handle serves GetFileTime/SetFileTime and the
//     backup streams, not ReadFile/WriteFile.
//   - FIFOs, sockets and device nodes are opened without touching the device
//     (O_PATH): they carry no data, ReadFile gives 0 bytes, WriteFile of more
//     than 0 bytes fails with ERROR_ACCESS_DENIED.
//   - Handles are not inherited by child processes; lpSecurityAttributes and
//     hTemplateFile are ignored.
//   - FILE_FLAG_WRITE_THROUGH is O_DSYNC; FILE_FLAG_DELETE_ON_CLOSE deletes
//     the file at CloseHandle; FILE_FLAG_SEQUENTIAL_SCAN / RANDOM_ACCESS are
//     read-ahead advice; FILE_FLAG_NO_BUFFERING and OVERLAPPED are accepted
//     and have no effect.
#ifndef KESTRUN_PLATFORM_FILES_H_
#define KESTRUN_PLATFORM_FILES_H_

#include <sys/stat.h>

#include <string>

#include "platform/handle.h"
#include "platform/win_error.h"
#include "platform/win_types.h"

constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;
constexpr DWORD GENERIC_EXECUTE = 0x20000000u;
constexpr DWORD GENERIC_ALL = 0x10000000u;
constexpr DWORD FILE_READ_DATA = 0x1;
constexpr DWORD FILE_WRITE_DATA = 0x2;
constexpr DWORD FILE_APPEND_DATA = 0x4;
constexpr DWORD FILE_READ_ATTRIBUTES = 0x80;
constexpr DWORD FILE_WRITE_ATTRIBUTES = 0x100;
constexpr DWORD DELETE = 0x10000;
constexpr DWORD FILE_GENERIC_READ = 0x120089;
constexpr DWORD FILE_GENERIC_WRITE = 0x120116;

constexpr DWORD FILE_SHARE_READ = 0x1;
constexpr DWORD FILE_SHARE_WRITE = 0x2;
constexpr DWORD FILE_SHARE_DELETE = 0x4;

constexpr DWORD CREATE_NEW = 1;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD OPEN_ALWAYS = 4;
constexpr DWORD TRUNCATE_EXISTING = 5;

constexpr DWORD FILE_FLAG_WRITE_THROUGH = 0x80000000u;
constexpr DWORD FILE_FLAG_OVERLAPPED = 0x40000000u;
constexpr DWORD FILE_FLAG_NO_BUFFERING = 0x20000000u;
constexpr DWORD FILE_FLAG_RANDOM_ACCESS = 0x10000000u;
constexpr DWORD FILE_FLAG_SEQUENTIAL_SCAN = 0x08000000u;
constexpr DWORD FILE_FLAG_DELETE_ON_CLOSE = 0x04000000u;
constexpr DWORD FILE_FLAG_BACKUP_SEMANTICS = 0x02000000u;
constexpr DWORD FILE_FLAG_OPEN_REPARSE_POINT = 0x00200000u;

constexpr DWORD FILE_BEGIN = 0;
constexpr DWORD FILE_CURRENT = 1;
constexpr DWORD FILE_END = 2;

constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x1;
constexpr DWORD MOVEFILE_COPY_ALLOWED = 0x2;
constexpr DWORD MOVEFILE_WRITE_THROUGH = 0x8;

constexpr DWORD ERROR_NEGATIVE_SEEK = 131;

struct SECURITY_ATTRIBUTES {
  DWORD nLength;
  void* lpSecurityDescriptor;
  BOOL bInheritHandle;
};
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

struct OVERLAPPED;  // never defined: overlapped I/O is not offered

// The object behind a HANDLE from CreateFileW. The backup-stream and
// encrypted-file calls use it to reach the descriptor and the path.
class FileHandle : public HandleObject {
 public:
  // Takes ownership of `fd` (closed by the destructor). FILE_FLAG_DELETE_ON_CLOSE
  // in `flags` makes the destructor delete the file at `linux_path`.
  FileHandle(int fd, std::string linux_path, DWORD access, DWORD flags, bool is_directory, bool has_data);
  ~FileHandle() override;

  int fd() const { return fd_; }
  const std::string& linux_path() const { return linux_path_; }
  bool can_read() const { return can_read_; }
  bool can_write() const { return can_write_; }
  bool is_directory() const { return is_directory_; }
  // False for FIFOs, sockets, device nodes and links (opened with O_PATH).
  bool has_data() const { return has_data_; }
  // True when the handle is on a symbolic link itself
  // (FILE_FLAG_OPEN_REPARSE_POINT).
  bool is_link() const { return is_link_; }
  // After the entry behind the handle was replaced by another of the same
  // name (a restored link or special file): the handle holds `fd`, an
  // O_PATH descriptor of the new entry, and carries no data.
  void ReplaceDescriptor(int fd, bool is_link);
  // The folder the entry was created in, when it was made relative to an
  // open folder (a confined restore target): an O_PATH descriptor the handle
  // owns, or -1. Entries made in its place by name (a restored link or
  // special file) are made relative to it, never by walking the path again.
  int folder_fd() const { return folder_fd_; }
  void AdoptFolder(int folder_fd);
  // The access mask and the FILE_FLAG_* bits given to CreateFileW.
  DWORD access() const { return access_; }
  DWORD flags() const { return flags_; }
  // What a regular file opened for reading only was when it was opened (the
  // open looks at it to make sure it is one), or nullptr for every other
  // handle. The backup stream and GetFileInformationAtOpen describe the
  // file by it.
  const struct statx* opened_facts() const { return has_opened_facts_ ? &opened_facts_ : nullptr; }
  void KeepOpenedFacts(const struct statx& facts) {
    opened_facts_ = facts;
    has_opened_facts_ = true;
  }

 private:
  int fd_;
  std::string linux_path_;
  DWORD access_;
  bool can_read_;
  bool can_write_;
  bool is_directory_;
  bool has_data_;
  bool is_link_ = false;
  int folder_fd_ = -1;
  DWORD flags_;
  struct statx opened_facts_ {};
  bool has_opened_facts_ = false;
};

// The FileHandle named by `handle`, or nullptr (and ERROR_INVALID_HANDLE in
// the last error) when it is not an open file handle.
FileHandle* FileHandleFromHandle(HANDLE handle);

// Opens or creates a file or (with FILE_FLAG_BACKUP_SEMANTICS) a folder.
// Dispositions: CREATE_NEW fails with ERROR_FILE_EXISTS when the name exists;
// CREATE_ALWAYS and OPEN_ALWAYS succeed with last error ERROR_ALREADY_EXISTS
// when it existed (0 otherwise); OPEN_EXISTING and TRUNCATE_EXISTING fail with
// ERROR_FILE_NOT_FOUND (ERROR_PATH_NOT_FOUND when the folder is missing);
// TRUNCATE_EXISTING needs write access (else ERROR_INVALID_PARAMETER). A
// created file gets mode 0666 less the umask, 0444 less the umask when
// dwFlagsAndAttributes holds FILE_ATTRIBUTE_READONLY. INVALID_HANDLE_VALUE on
// failure.
//
// With FILE_FLAG_OPEN_REPARSE_POINT a symbolic link at the last component is
// never followed: OPEN_EXISTING and OPEN_ALWAYS give a handle on the link
// itself (no data; its times, owner and backup stream are the link's);
// CREATE_ALWAYS and TRUNCATE_EXISTING replace the link by a new empty file;
// CREATE_NEW fails with ERROR_FILE_EXISTS; a file is never created or
// opened through a link there, not even when one appears meanwhile.
HANDLE CreateFileW(LPCWSTR file_name, DWORD desired_access, DWORD share_mode,
                   LPSECURITY_ATTRIBUTES security_attributes, DWORD creation_disposition,
                   DWORD flags_and_attributes, HANDLE template_file);

// Reads up to `to_read` bytes; fewer only at the end of the file. TRUE with
// *read = 0 at the end. ERROR_ACCESS_DENIED without read access,
// ERROR_INVALID_FUNCTION on a folder handle.
BOOL ReadFile(HANDLE file, void* buffer, DWORD to_read, DWORD* read, OVERLAPPED* overlapped);

// Writes all `to_write` bytes or fails; *written holds what was written
// (ERROR_DISK_FULL when the device filled up part way).
BOOL WriteFile(HANDLE file, const void* buffer, DWORD to_write, DWORD* written, OVERLAPPED* overlapped);

// lseek with FILE_BEGIN/FILE_CURRENT/FILE_END; a position before 0 gives
// ERROR_NEGATIVE_SEEK. `new_position` may be null.
BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, LARGE_INTEGER* new_position, DWORD move_method);
BOOL GetFileSizeEx(HANDLE file, LARGE_INTEGER* size);
// Cuts or extends the file to the current position.
BOOL SetEndOfFile(HANDLE file);
// fsync.
BOOL FlushFileBuffers(HANDLE file);

// Times of an open file or folder. Creation time is the birth time where the
// file system keeps one, else the last-write time. Null pointers are not
// read or written. SetFileTime cannot change a creation time on Linux and
// ignores it; a zero FILETIME (or 0xFFFFFFFF/0xFFFFFFFF) leaves that time
// unchanged. 100 ns precision is kept both ways.
BOOL GetFileTime(HANDLE file, FILETIME* creation, FILETIME* last_access, FILETIME* last_write);
BOOL SetFileTime(HANDLE file, const FILETIME* creation, const FILETIME* last_access,
                 const FILETIME* last_write);

struct BY_HANDLE_FILE_INFORMATION {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD dwVolumeSerialNumber;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD nNumberOfLinks;
  DWORD nFileIndexHigh;
  DWORD nFileIndexLow;
};

// What the open file is: the volume serial number is the file system's
// device number (major << 20 | minor), the file index its inode number, the
// number of links its link count. Attributes come from the type and mode
// of the entry the handle is on (DIRECTORY, ARCHIVE, READONLY, and
// REPARSE_POINT | ARCHIVE for a link; not HIDDEN or ENCRYPTED, which need
// the name or an attribute lookup); times and size as GetFileAttributesExW
// gives them. Everything comes from the open descriptor.
BOOL GetFileInformationByHandle(HANDLE file, BY_HANDLE_FILE_INFORMATION* information);
// The same as the file was when it was opened, without asking again, for a
// regular file; for other entries as GetFileInformationByHandle.
BOOL GetFileInformationAtOpen(HANDLE file, BY_HANDLE_FILE_INFORMATION* information);

// A second name `file_name` for the file `existing_file_name`; neither name
// is followed when it is a link. ERROR_ALREADY_EXISTS when the new name is
// taken, ERROR_NOT_SAME_DEVICE across file systems.
BOOL CreateHardLinkW(LPCWSTR file_name, LPCWSTR existing_file_name, LPSECURITY_ATTRIBUTES security_attributes);

// Deletes a file (not a folder: ERROR_ACCESS_DENIED, as for a read-only one).
BOOL DeleteFileW(LPCWSTR file_name);

// Renames a file or folder. Without MOVEFILE_REPLACE_EXISTING an existing
// destination gives ERROR_ALREADY_EXISTS. Across file systems a file is
// copied (as CopyFileW does) and the source deleted when
// MOVEFILE_COPY_ALLOWED is given, else ERROR_NOT_SAME_DEVICE; a folder never
// moves across file systems. MOVEFILE_WRITE_THROUGH syncs the result.
BOOL MoveFileExW(LPCWSTR existing_name, LPCWSTR new_name, DWORD flags);

// Copies content, permission bits (without set-id bits), last-access and
// last-write times and user.* extended attributes. The copy is written under
// a temporary name in the destination folder and renamed into place, so a
// failed copy leaves an existing destination as it was. fail_if_exists:
// ERROR_FILE_EXISTS when the destination exists. A read-only destination or a
// folder gives ERROR_ACCESS_DENIED; a file copied onto itself
// ERROR_SHARING_VIOLATION. Copying onto a symbolic link writes its target.
BOOL CopyFileW(LPCWSTR existing_name, LPCWSTR new_name, BOOL fail_if_exists);

// mkdir with mode 0777 less the umask. ERROR_ALREADY_EXISTS when the name
// exists, ERROR_PATH_NOT_FOUND when the parent folder does not.
BOOL CreateDirectoryW(LPCWSTR path_name, LPSECURITY_ATTRIBUTES security_attributes);
// rmdir. ERROR_DIR_NOT_EMPTY, ERROR_DIRECTORY for a file. A symbolic link to
// a folder is removed itself.
BOOL RemoveDirectoryW(LPCWSTR path_name);

// Free bytes for the caller (f_bavail), total bytes (f_blocks) and free bytes
// (f_bfree) of the volume that holds `directory`, from statvfs. Any pointer
// may be null. The fault seam can report other figures.
BOOL GetDiskFreeSpaceExW(LPCWSTR directory, ULARGE_INTEGER* free_bytes_available,
                         ULARGE_INTEGER* total_bytes, ULARGE_INTEGER* total_free_bytes);

#endif  // KESTRUN_PLATFORM_FILES_H_
