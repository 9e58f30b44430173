// What a restore does to the leaf of a ConfinedPlace (confined_path.h): all
// relative to the place's folder descriptor, never by path, and never
// through a symbolic link. `name` is the leaf or another plain name in the
// same folder (a free name, a temporary name); the restore passes names it
// took from ConfinedPlace::leaf() or from CreateFileBeside.
//
// A file is written under a fresh name beside its target and moved onto the
// target only when complete (MoveOntoName): the move replaces whatever
// entry stands there (a file, a hard link, a symbolic link, a FIFO) and
// never writes into it or where it points.
#ifndef KESTRUN_PLATFORM_CONFINED_LEAF_H_
#define KESTRUN_PLATFORM_CONFINED_LEAF_H_

#include <string>
#include <string_view>

#include "platform/confined_path.h"
#include "platform/win_types.h"

// What stands at a name, not following a link.
struct NameFacts {
  bool exists = false;
  bool is_folder = false;   // a real folder, not a link to one
  bool is_regular = false;  // a regular file, not a link to one
  FILETIME last_write{};
};

// ERROR_SUCCESS (also when nothing is there), or the Win32 error.
DWORD QueryName(const ConfinedPlace& place, std::string_view name, NameFacts* facts);

// Creates an empty regular file under a new name of the form
// ".kestrun-<16 hex digits>.part" beside the leaf (O_CREAT | O_EXCL |
// O_NOFOLLOW, mode 0600, so only this process can have it) and opens it for
// reading and writing; the name goes to `*created`. The handle or
// INVALID_HANDLE_VALUE with the last error set.
HANDLE CreateFileBeside(const ConfinedPlace& place, std::string* created);

// Opens the folder `name`, creating it when missing (mode 0777 less the
// umask). A name that holds anything but a real folder fails with
// ERROR_DIRECTORY (ERROR_CANT_RESOLVE_FILENAME for a symbolic link). The
// handle or INVALID_HANDLE_VALUE with the last error set.
HANDLE OpenFolderAt(const ConfinedPlace& place, std::string_view name);

// Renames `from` onto `to` in the place's folder. With `replace`, an
// existing entry `to` other than a folder is replaced (renameat); without,
// an existing `to` fails with ERROR_FILE_EXISTS (renameat2 RENAME_NOREPLACE).
DWORD MoveOntoName(const ConfinedPlace& place, std::string_view from, std::string_view to, bool replace);

// Removes the entry `name` (not a folder); a link goes, not its target.
DWORD RemoveName(const ConfinedPlace& place, std::string_view name);

// Makes `to` in `to_place`'s folder a second name of the entry `from` in
// `from_place`'s folder (linkat without following a link at `from`). An
// existing `to` fails with ERROR_ALREADY_EXISTS, folders on different file
// systems with ERROR_NOT_SAME_DEVICE.
DWORD LinkName(const ConfinedPlace& from_place, std::string_view from, const ConfinedPlace& to_place,
               std::string_view to);

// Applies the read-only attribute to the regular file `name` as
// SetFileAttributesW does (clearing or restoring the owner's write bit);
// other kinds keep their mode. Opens with O_NOFOLLOW.
DWORD SetNameAttributes(const ConfinedPlace& place, std::string_view name, DWORD attributes);

// Sets the last-access and last-write times of `name` without following a
// link (utimensat, AT_SYMLINK_NOFOLLOW); null times are left as they are.
// Linux keeps no creation time.
DWORD SetNameTimes(const ConfinedPlace& place, std::string_view name, const FILETIME* last_access,
                   const FILETIME* last_write);

// The leaf name of the engine text `name`, checked as a path component
// (IsPlainComponent); false when it is not one.
bool LinuxLeafName(std::u16string_view name, std::string* leaf);

#endif  // KESTRUN_PLATFORM_CONFINED_LEAF_H_
