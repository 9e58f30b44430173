// Where a type search may look: only on fixed disks, and never inside the
// job's skipped folders (the known system locations).
#ifndef KESTRUN_SOURCES_SELECTION_CHECKS_H_
#define KESTRUN_SOURCES_SELECTION_CHECKS_H_

#include <string>
#include <string_view>

struct BackupJob;

// True when `path` begins with a drive letter whose root "%c:\" is a fixed
// disk (GetDriveTypeW gives DRIVE_FIXED). False for a null or empty path, a
// path that begins with '\' or '/', and every other drive type.
bool IsFixedDiskPath(const char16_t* path);

// True when the file system that holds the folder `path` is a fixed disk.
bool IsFixedDiskFolder(const std::u16string& path);

// True when `path`, with a backslash appended when it does not end in one and
// upper-cased, is in the job's skipped-folder set.
bool IsSkippedFolder(const BackupJob& job, std::u16string_view path);

#endif  // KESTRUN_SOURCES_SELECTION_CHECKS_H_
