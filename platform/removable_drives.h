// Mounted removable file systems and the drive letters they get.
//
// A mounted file system is removable when its block device's sysfs
// "removable" flag is 1 (a partition asks its disk) or when the block device
// hangs below a USB device (USB disks report 0). Each removable file system
// is one drive: the letter that the settings file's section DRIVES gives its
// mount point, else a letter of its own, remembered per file-system UUID
// (per mount point when it has none) in the state file
// "RemovableDrives.ini" of the host folder (section "REMOVABLE",
// "E=1234-ABCD"), so that the same camera is always the same letter. A new
// file system gets the first letter from D on that neither the settings nor
// the state file uses. When the state file cannot be written the letter
// holds for the life of the process.
#ifndef KESTRUN_PLATFORM_REMOVABLE_DRIVES_H_
#define KESTRUN_PLATFORM_REMOVABLE_DRIVES_H_

#include <sys/types.h>

#include <string>
#include <vector>

#include "base/mount_table.h"

class DriveMap;

struct RemovableMount {
  MountEntry mount;
  dev_t device = 0;
  std::string uuid;  // empty when unknown
};

// Whether block device (major, minor) is removable as described above.
bool IsRemovableBlockDevice(unsigned major_number, unsigned minor_number);

// The removable file systems of the mount table, one per device (its first
// mount of the file system's root), in table order.
std::vector<RemovableMount> ListRemovableMounts();

// Maps every removable file system that `map` has no letter for to its
// remembered or new letter, remembering new ones in the state file of
// `host_folder` (a Linux folder; empty: remember nothing).
void AddRemovableDrives(const std::string& host_folder, DriveMap* map);

#endif  // KESTRUN_PLATFORM_REMOVABLE_DRIVES_H_
