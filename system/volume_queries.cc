/*
 * Answers questions about a volume or a file through the Win32-style calls: file system, capacity,
 * free space and last write time. The space queries share one helper that asks about the folder
 * part of a path, so the last component need not exist. Failure is reported differently: capacity
 * and free bytes give 0, but the free space of a target gives the largest number, so an unanswered
 * query does not look like a full volume.
 */
#include "system/volume_queries.h"

#include <string>

#include "include/kestrun.h"
#include "platform/files.h"
#include "platform/handle.h"
#include "platform/text.h"
#include "platform/volumes.h"

namespace {

constexpr uint64_t kFourGiB = 4294967296ull;
// The largest size of a single file on FAT32, one byte below 4 GiB.
constexpr uint64_t kFat32Limit = 4294967295ull;
constexpr uint64_t kNoLimit = ~0ull;

bool SameIgnoringAsciiCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  }
  return true;
}

// The path up to and including its last backslash; one is appended when
// there is none.
std::u16string FolderOfPath(std::u16string_view path) {
  size_t slash = path.rfind(u'\\');
  // "D:" becomes "D:\", while "D:\a\b" is cut to "D:\a\" below. A folder is itself asked about
  // only if its path ends in a backslash.
  if (slash == std::u16string_view::npos) return std::u16string(path) + u"\\";
  return std::u16string(path.substr(0, slash + 1));
}

// The root of the volume: up to and including the first backslash, or for
// a UNC path "\\server\share\".
std::u16string RootOfPath(std::u16string_view path) {
  if (path.starts_with(u"\\\\")) {
    size_t server_end = path.find(u'\\', 2);
    // In "\\srv\share\dir" the server ends at index 5 and the share at 11, giving "\\srv\share\".
    // Without a backslash after the share, one is appended to the whole path.
    size_t share_end = server_end == std::u16string_view::npos ? server_end : path.find(u'\\', server_end + 1);
    if (share_end == std::u16string_view::npos) return std::u16string(path) + u"\\";
    return std::u16string(path.substr(0, share_end + 1));
  }
  size_t slash = path.find(u'\\');
  if (slash == std::u16string_view::npos) return std::u16string(path) + u"\\";
  return std::u16string(path.substr(0, slash + 1));
}

bool QueryFreeSpace(std::u16string_view path, ULARGE_INTEGER* free_to_caller, ULARGE_INTEGER* total) {
  std::u16string folder = FolderOfPath(path);
  return GetDiskFreeSpaceExW(folder.c_str(), free_to_caller, total, nullptr) != FALSE;
}

}  // namespace

int32_t GetVolumeFileSystem(std::u16string_view root) {
  std::u16string root_text(root);
  char16_t name[MAX_PATH] = {};
  if (!GetVolumeInformationW(root_text.c_str(), nullptr, 0, nullptr, nullptr, nullptr, name, MAX_PATH)) {
    return kFileSystemUnknown;
  }
  static constexpr struct {
    std::u16string_view name;
    int32_t type;
  } kTypes[] = {{u"FAT16", kFileSystemFat16},
                {u"FAT32", kFileSystemFat32},
                {u"NTFS", kFileSystemNtfs},
                {u"NTFS5", kFileSystemNtfs5}};
  for (const auto& known : kTypes) {
    // Whole names are compared, so "NTFS" does not match "NTFS5". A name outside the table counts
    // as unknown.
    if (SameIgnoringAsciiCase(name, known.name)) return known.type;
  }
  return kFileSystemUnknown;
}

uint64_t GetVolumeCapacity(std::u16string_view path) {
  ULARGE_INTEGER total{};
  return QueryFreeSpace(path, nullptr, &total) ? total.QuadPart : 0;
}

uint64_t GetVolumeFreeBytes(std::u16string_view path) {
  ULARGE_INTEGER free_to_caller{};
  return QueryFreeSpace(path, &free_to_caller, nullptr) ? free_to_caller.QuadPart : 0;
}

uint64_t GetTargetFreeBytes(std::u16string_view path) {
  ULARGE_INTEGER free_to_caller{};
  if (!QueryFreeSpace(path, &free_to_caller, nullptr)) return kNoLimit;
  // Below 4 GiB the free space is already within the FAT32 limit, so the file system is asked for
  // only from there on. With 10 GiB free, FAT32 gives 4294967295 and NTFS the full 10 GiB.
  if (free_to_caller.QuadPart >= kFourGiB && GetVolumeFileSystem(RootOfPath(path)) == kFileSystemFat32) {
    return kFat32Limit;
  }
  return free_to_caller.QuadPart;
}

bool HasLastWriteTime(std::u16string_view path, int64_t last_write_time, int32_t entry_type) {
  std::u16string name(path);
  // Win32 opens a folder only with this flag.
  DWORD flags = entry_type == kEntryTypeFolder ? FILE_FLAG_BACKUP_SEMANTICS : 0;
  HANDLE file = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, flags, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  FILETIME last_write{};
  // The times must be equal to the last unit; no rounding is allowed for. An entry that cannot be
  // opened or whose time cannot be read counts as different.
  bool same = GetFileTime(file, nullptr, nullptr, &last_write) && FileTimeToInt64(last_write) == last_write_time;
  CloseHandle(file);
  return same;
}
