// The Linux facts of a file that travel in the EA part of a backup stream:
// reading them from an open handle and applying them to one. Inside the
// layer only.
#ifndef KESTRUN_PLATFORM_LINUX_METADATA_H_
#define KESTRUN_PLATFORM_LINUX_METADATA_H_

#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/backup_format.h"
#include "platform/files.h"

// The EA entries of the file behind `file`: $LXUID, $LXGID, $LXMOD, $LXDEV
// for device nodes, and its "user.*" attributes (values that an EA cannot
// hold, over 65,535 bytes, are left out; links have none). ERROR_SUCCESS or
// the Win32 error.
DWORD ReadLinuxMetadata(const FileHandle& file, const struct stat& st, std::vector<EaEntry>* entries);

// Applies decoded EA entries to the file behind `file`: "user.*"
// attributes, then owner and group when the thread is root, then the mode
// bits. Other names are passed over. On a link handle only owner and group
// are applied, to the link itself. ERROR_SUCCESS or the first error.
DWORD ApplyLinuxMetadata(const FileHandle& file, const std::vector<EaEntry>& entries);

// The device numbers of a "$LXDEV" value; false when it is not two u32.
bool DecodeDevice(std::string_view value, dev_t* device);

#endif  // KESTRUN_PLATFORM_LINUX_METADATA_H_
