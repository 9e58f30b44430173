// Win32 attributes, times and sizes of Linux files.
//
//   FILE_ATTRIBUTE_DIRECTORY  folders
//   FILE_ATTRIBUTE_ARCHIVE    regular files
//   FILE_ATTRIBUTE_READONLY   the owner has no write bit
//   FILE_ATTRIBUTE_HIDDEN     the name begins with a dot ("." and ".." are
//                             not hidden: they stand for folders)
//   FILE_ATTRIBUTE_ENCRYPTED  the file carries the extended attribute
//                             kEncryptedFileMarker
//   FILE_ATTRIBUTE_REPARSE_POINT  symbolic links, and mount points of pseudo
//                             file systems (mounts.h)
//   FILE_ATTRIBUTE_NORMAL     when nothing else applies (FIFOs, sockets,
//                             device nodes)
// A symbolic link is never followed: whatever it points to (a file, a
// folder, nothing), it reports REPARSE_POINT | ARCHIVE (and HIDDEN by its
// name) with its own times, and the length of its target text as its size,
// so walks record it as an item of its own and never enter it. Its reparse
// tag is IO_REPARSE_TAG_SYMLINK; a socket, which holds nothing that can be
// stored, carries the tag IO_REPARSE_TAG_AF_UNIX (as Windows marks its
// sockets) without the REPARSE_POINT attribute, so that walks can tell it.
// Folder sizes are 0. Times are FILETIMEs kept to 100 ns; the creation time
// is the birth time where the file system records one, else the last-write
// time.
#ifndef KESTRUN_PLATFORM_ATTRIBUTES_H_
#define KESTRUN_PLATFORM_ATTRIBUTES_H_

#include <sys/stat.h>

#include <string>
#include <string_view>

#include "platform/win_types.h"

// The extended attribute that marks a file as encrypted.
inline constexpr const char* kEncryptedFileMarker = "user.kestrun.efs";

constexpr DWORD IO_REPARSE_TAG_MOUNT_POINT = 0xA0000003u;
constexpr DWORD IO_REPARSE_TAG_SYMLINK = 0xA000000Cu;
constexpr DWORD IO_REPARSE_TAG_AF_UNIX = 0x80000023u;

struct FileFacts {
  DWORD attributes = 0;
  FILETIME creation{};
  FILETIME last_access{};
  FILETIME last_write{};
  ULONGLONG size = 0;
  DWORD reparse_tag = 0;  // for REPARSE_POINT entries, and sockets
};

// Facts of the file at `linux_path`. `display_name` is the name whose first
// character decides HIDDEN (the search passes "." for a folder's own entry);
// `parent_dev` is st_dev of the folder that holds the entry, used to detect
// mount points when the kernel does not flag them, or 0 to look it up.
// ERROR_SUCCESS or the Win32 error.
DWORD QueryFileFacts(const std::string& linux_path, std::string_view display_name, dev_t parent_dev,
                     FileFacts* facts);

// The same with the last component of the path as display name.
DWORD QueryPathFacts(const std::string& linux_path, FileFacts* facts);

// The facts of the entry `name` of the open folder `folder_fd`, whose path is
// `linux_path` (the folder's path joined with `name`), for a folder search:
// the entry is looked up from the open folder instead of from the root,
// which is what makes a listing cheap. The same results as QueryFileFacts
// with `name` as display name; without `with_encryption` the ENCRYPTED
// attribute, which takes a lookup of its own, is left out.
DWORD QueryEntryFacts(int folder_fd, const std::string& name, const std::string& linux_path,
                      dev_t parent_dev, FileFacts* facts, bool with_encryption = true);

enum GET_FILEEX_INFO_LEVELS { GetFileExInfoStandard = 0 };

struct WIN32_FILE_ATTRIBUTE_DATA {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
};

// INVALID_FILE_ATTRIBUTES on failure (ERROR_FILE_NOT_FOUND, or
// ERROR_PATH_NOT_FOUND when the folder is missing).
DWORD GetFileAttributesW(LPCWSTR file_name);
BOOL GetFileAttributesExW(LPCWSTR file_name, GET_FILEEX_INFO_LEVELS level, void* information);

// Only FILE_ATTRIBUTE_READONLY has an effect: on a file it clears the write
// bits of owner, group and others when set, and gives the owner the write
// bit when clear. Folders and special files keep their mode. Other
// attributes are accepted and ignored.
BOOL SetFileAttributesW(LPCWSTR file_name, DWORD attributes);

// Leaves the file readable and writable by its owner alone (what an
// owner-only access list does on Windows): the group and other bits and any
// set-id and execute bits go, the owner's read and write bits stay. Folders
// and special files are left as they are. Used for the files that carry a
// set's password (pieces, catalogs).
BOOL RestrictToOwner(LPCWSTR file_name);

#endif  // KESTRUN_PLATFORM_ATTRIBUTES_H_
