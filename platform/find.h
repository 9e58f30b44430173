// Folder searches: FindFirstFileW / FindNextFileW / FindClose.
//
// The pattern is "<folder>\<name pattern>". The name pattern may hold '*'
// (any run of characters) and '?' (any one character); "*.*" matches every
// name, as "*" does, and a pattern without wildcards names one entry.
// Matching is exact in case. A folder search returns "." (the folder itself,
// with its own attributes and times) and ".." first, then the other entries
// in the order the file system lists them; "." and ".." are returned when the
// pattern matches them ("*", "*.*", ".*").
//
// cFileName holds the name (names of Linux file systems fit in 255 units);
// cAlternateFileName is empty: Linux has no short names. dwReserved0 holds
// the reparse tag of a REPARSE_POINT entry, and IO_REPARSE_TAG_AF_UNIX for a
// socket. A folder on which another file system is mounted (not a pseudo
// file system, which is a REPARSE_POINT) has IO_REPARSE_TAG_MOUNT_POINT in
// dwReserved0 without that attribute, so walks still enter it and searches
// can tell it. Attributes follow attributes.h. An entry that was listed but is
// gone when its details are read is still returned, with only the listing's
// folder-or-file attribute, zero times and size, and ERROR_FILE_NOT_FOUND in
// dwReserved1 (0 for every other entry), so that a walk can report it instead
// of losing it silently.
//
// FindFirstFileW fails with ERROR_FILE_NOT_FOUND when nothing matches,
// ERROR_PATH_NOT_FOUND when the folder is missing, and the translated errno
// when it cannot be read. FindNextFileW fails with ERROR_NO_MORE_FILES at the
// end.
#ifndef KESTRUN_PLATFORM_FIND_H_
#define KESTRUN_PLATFORM_FIND_H_

#include <string_view>

#include "platform/handle.h"
#include "platform/win_types.h"

struct WIN32_FIND_DATAW {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  WCHAR cFileName[MAX_PATH];
  WCHAR cAlternateFileName[14];
};

HANDLE FindFirstFileW(LPCWSTR file_name, WIN32_FIND_DATAW* find_data);

// FindFirstFileExW takes the standard or basic information level (the same
// here: there are no short names), name matching, no filter, and as its
// additional flags 0 or this flag of the layer's own: the entries of a
// folder search leave out the ENCRYPTED attribute, which takes a lookup of
// its own per entry, for callers that want only kinds, sizes and times.
enum FINDEX_INFO_LEVELS { FindExInfoStandard = 0, FindExInfoBasic = 1 };
enum FINDEX_SEARCH_OPS { FindExSearchNameMatch = 0 };
constexpr DWORD FIND_FIRST_EX_WITHOUT_ENCRYPTION = 0x00010000u;
HANDLE FindFirstFileExW(LPCWSTR file_name, FINDEX_INFO_LEVELS info_level, void* find_data,
                        FINDEX_SEARCH_OPS search_op, void* search_filter, DWORD additional_flags);
BOOL FindNextFileW(HANDLE find, WIN32_FIND_DATAW* find_data);
BOOL FindClose(HANDLE find);

// An entry as a folder search returned it, with the search it came from.
struct FoundEntry {
  HANDLE search;
  const WIN32_FIND_DATAW* data;
};

// Opens the entry for reading from the folder its search has open, as
// CreateFileW("<folder>\<name>", GENERIC_READ, 0, nullptr, OPEN_EXISTING,
// flags) would: the same handle, errors and fault seam ("CreateFileW" with
// the entry's Linux path), without looking the path up again from the root.
// For the entry the search returned last, its Linux name and path are the
// ones the listing used; an earlier entry is found by its name all the
// same. ERROR_INVALID_HANDLE when `search` is not a folder search.
HANDLE OpenFoundEntryW(const FoundEntry& entry, DWORD flags_and_attributes);

// The wildcard rule of FindFirstFileW, for callers that filter names.
bool NameMatchesPattern(std::u16string_view name, std::u16string_view pattern);

#endif  // KESTRUN_PLATFORM_FIND_H_
