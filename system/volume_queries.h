// The small volume and file questions of the target and restore sides.
#ifndef KESTRUN_SYSTEM_VOLUME_QUERIES_H_
#define KESTRUN_SYSTEM_VOLUME_QUERIES_H_

#include <cstdint>
#include <string_view>

// File-system type numbers.
inline constexpr int32_t kFileSystemUnknown = 0;
inline constexpr int32_t kFileSystemFat16 = 1;
inline constexpr int32_t kFileSystemFat32 = 2;
inline constexpr int32_t kFileSystemNtfs = 3;
inline constexpr int32_t kFileSystemNtfs5 = 4;

// The type number of the volume at `root` ("FAT16", "FAT32", "NTFS",
// "NTFS5", compared ignoring case); 0 for other names or when the volume
// cannot be read.
int32_t GetVolumeFileSystem(std::u16string_view root);

// Total bytes, and bytes free to the caller, of the volume holding the
// folder of `path` (up to and including its last backslash); 0 on failure.
uint64_t GetVolumeCapacity(std::u16string_view path);
uint64_t GetVolumeFreeBytes(std::u16string_view path);

// The free space a disk target may plan with: as GetVolumeFreeBytes, but
// all bits set when it cannot be had, and at most 4,294,967,295 on a FAT32
// volume (the largest file FAT32 holds) once 4 GiB or more are free.
uint64_t GetTargetFreeBytes(std::u16string_view path);

// True when `path` can be opened for reading and its last-write time is
// exactly `last_write_time` (a FILETIME). `entry_type` 101 is a folder.
bool HasLastWriteTime(std::u16string_view path, int64_t last_write_time, int32_t entry_type);

#endif  // KESTRUN_SYSTEM_VOLUME_QUERIES_H_
