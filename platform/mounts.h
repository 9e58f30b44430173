// The mount table of this process, read from /proc/self/mountinfo (see
// base/mount_table.h for its entries).
#ifndef KESTRUN_PLATFORM_MOUNTS_H_
#define KESTRUN_PLATFORM_MOUNTS_H_

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/mount_table.h"

// Every entry in table order (later entries are mounted over earlier ones).
// Empty when the table cannot be read.
std::vector<MountEntry> ReadMountTable();

// The last entry whose device is `dev` (as st_dev of stat), if any.
std::optional<MountEntry> FindMountByDevice(dev_t dev);

// The last entry whose mount point is the longest prefix of the absolute
// Linux path, if any.
std::optional<MountEntry> FindMountOfPath(std::string_view linux_path);

// The mount point of the network share \\server\share: a cifs/smb3 mount
// whose source is "//server/share" or an nfs/nfs4 mount whose source is
// "server:/share" (a trailing slash on the source is allowed). Server and
// share compare without regard to ASCII case, as those protocols do. The
// last such mount wins. nullopt when the share is not mounted.
std::optional<std::string> FindShareMountPoint(std::u16string_view server, std::u16string_view share);

// True for the file systems that hold no user data (proc, sysfs, devtmpfs,
// devpts, cgroup, securityfs, debugfs, tracefs, bpf, mqueue, ...). Their
// mount points report FILE_ATTRIBUTE_REPARSE_POINT so walks stay out.
bool IsPseudoFileSystem(std::string_view fs_type);

// A value that changes whenever the mount table does: a mount or unmount
// anywhere in this process's namespace (the kernel marks the open table; it
// is looked at no more than once per 20 ms), or for a test's own table, a
// change of its file. Cheap enough to ask on every path lookup.
std::string MountTableStamp();

// Reads another mount table; an empty path restores the real one. Only in
// the testing variant of the platform library (system_files.h).
void SetMountInfoPathForTesting(std::string path);

#endif  // KESTRUN_PLATFORM_MOUNTS_H_
