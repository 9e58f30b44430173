// Creating a folder together with every missing folder above it.
#ifndef KESTRUN_PLATFORM_DIRECTORY_TREE_H_
#define KESTRUN_PLATFORM_DIRECTORY_TREE_H_

#include <cstdint>
#include <string_view>

// Creates the folder `path` (an engine path: drive letter, UNC or prefixed).
// Returns 0 when the last folder was created, -1 otherwise with the Win32
// error in the thread's last error. An existing folder gives -1 with
// ERROR_ALREADY_EXISTS. When the parent is missing, the path is walked from
// the top: the drive (or the server of a UNC path) is taken as given, and
// each further folder is created in turn, folders that already exist being
// passed over; the walk then gives 0 when every folder exists at its end.
int32_t CreateDirectoryTree(std::u16string_view path);

#endif  // KESTRUN_PLATFORM_DIRECTORY_TREE_H_
