// The mount table of a process, as /proc/<pid>/mountinfo lists it.
//
// One line per mount: "id parent major:minor root mount_point options
// [optional fields...] - fs_type source super_options". Fields are decoded
// (the kernel's octal escapes \040, \011, \012, \134 become their bytes);
// lines that do not have that form are skipped.
#ifndef KESTRUN_BASE_MOUNT_TABLE_H_
#define KESTRUN_BASE_MOUNT_TABLE_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct MountEntry {
  unsigned dev_major = 0;
  unsigned dev_minor = 0;
  std::string root;         // the folder of the file system that is mounted
  std::string mount_point;  // where it is mounted
  std::string fs_type;      // "ext4", "cifs", "nfs4", "proc", ...
  std::string source;       // "/dev/sda1", "//server/share", "server:/share"
};

// Every entry of the mountinfo file at `path` in table order (later entries
// are mounted over earlier ones). Empty when the file cannot be read.
std::vector<MountEntry> ReadMountInfo(const std::string& path);

// The last entry of `table` whose mount point is the longest prefix (at a
// name boundary) of the absolute Linux path, if any.
std::optional<MountEntry> MountOfPath(const std::vector<MountEntry>& table, std::string_view linux_path);

#endif  // KESTRUN_BASE_MOUNT_TABLE_H_
