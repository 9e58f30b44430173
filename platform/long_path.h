// The long-path rule for every path raw file access hands to the file system.
//
// A path that begins with a backslash (a UNC path, or one that already
// carries a prefix such as "\\?\") is used as it is; every other path gets
// the long-path prefix "\\?\". Formed paths hold at most kMaxFormedPath
// units, prefix included; a longer one is refused with
// ERROR_FILENAME_EXCED_RANGE rather than cut, since a cut path would name a
// different file.
#ifndef KESTRUN_PLATFORM_LONG_PATH_H_
#define KESTRUN_PLATFORM_LONG_PATH_H_

#include <cstddef>
#include <string>
#include <string_view>

inline constexpr size_t kMaxFormedPath = 1023;

// True and the formed path in `formed`; false with ERROR_FILENAME_EXCED_RANGE
// in the thread's last error when it would be too long.
bool FormLongPath(std::u16string_view path, std::u16string* formed);

// The path of a file inside a snapshot: `snapshot_folder` (which ends in a
// separator) followed directly by the part of `source_path` after its last
// backslash. The same length limit applies.
bool FormSnapshotPath(std::u16string_view snapshot_folder, std::u16string_view source_path,
                      std::u16string* formed);

#endif  // KESTRUN_PLATFORM_LONG_PATH_H_
