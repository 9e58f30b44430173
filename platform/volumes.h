// Volume information and drive types.
//
// A root is any engine path of a folder: "X:\" for a drive, "\\server\share\"
// for a share (folders below a root answer for the volume that holds them,
// as a Linux user would expect). The volume is the mount that holds the
// folder, found in the mount table by the folder's real path.
//
// File-system names: vfat gives "FAT32", msdos "FAT", ntfs, ntfs3 and ntfs-3g
// give "NTFS", exfat "exFAT"; every other file system its Linux name
// ("ext4", "btrfs", "tmpfs", "cifs", ...). The volume name is empty (Linux
// keeps labels per device type, not per mount); the serial number is the
// file system's id as statfs reports it, folded to 32 bits; the flags say
// case-sensitive search (not on FAT), case-preserved and Unicode names, and
// read-only for a read-only mount.
//
// Drive types: network file systems DRIVE_REMOTE (also a folder that the
// file-system table lists for a network file system that is not mounted
// now, as a remembered but disconnected drive), iso9660 and udf
// DRIVE_CDROM, removable block devices (removable_drives.h: the sysfs
// "removable" flag, or a device below USB) DRIVE_REMOVABLE, others
// DRIVE_FIXED, an unmapped letter or a missing folder DRIVE_NO_ROOT_DIR.
#ifndef KESTRUN_PLATFORM_VOLUMES_H_
#define KESTRUN_PLATFORM_VOLUMES_H_

#include <string>
#include <string_view>

#include "platform/win_types.h"

constexpr DWORD DRIVE_UNKNOWN = 0;
constexpr DWORD DRIVE_NO_ROOT_DIR = 1;
constexpr DWORD DRIVE_REMOVABLE = 2;
constexpr DWORD DRIVE_FIXED = 3;
constexpr DWORD DRIVE_REMOTE = 4;
constexpr DWORD DRIVE_CDROM = 5;
constexpr DWORD DRIVE_RAMDISK = 6;

constexpr DWORD FILE_CASE_SENSITIVE_SEARCH = 0x1;
constexpr DWORD FILE_CASE_PRESERVED_NAMES = 0x2;
constexpr DWORD FILE_UNICODE_ON_DISK = 0x4;
constexpr DWORD FILE_READ_ONLY_VOLUME = 0x80000;

// Fails with the path's error (ERROR_PATH_NOT_FOUND for an unmapped letter
// or a missing folder). Null out-pointers (or size 0) are not written; a name
// that does not fit its buffer fails the call with ERROR_INSUFFICIENT_BUFFER.
BOOL GetVolumeInformationW(LPCWSTR root_path, LPWSTR volume_name, DWORD volume_name_size, DWORD* serial_number,
                           DWORD* maximum_component_length, DWORD* file_system_flags, LPWSTR file_system_name,
                           DWORD file_system_name_size);

DWORD GetDriveTypeW(LPCWSTR root_path);

// Bit n set for every drive letter 'A' + n whose folder exists: C, the
// settings file's drives and the removable drives (removable_drives.h).
DWORD GetLogicalDrives();

// The volume name "\\?\Volume{<file-system UUID>}\" of the file system
// mounted at `mount_point` (a root that ends in a backslash, "E:\").
// ERROR_NOT_A_REPARSE_POINT for a folder that is not the root of a mounted
// file system, or one whose UUID is unknown; ERROR_FILENAME_EXCED_RANGE when
// `size` units do not hold the name.
BOOL GetVolumeNameForVolumeMountPointW(LPCWSTR mount_point, LPWSTR volume_name, DWORD size);

// The Win32 file-system name of a Linux file-system type.
std::u16string FileSystemNameOfType(std::string_view fs_type);

// True for the Linux file systems that reach other machines.
bool IsNetworkFileSystem(std::string_view fs_type);

#endif  // KESTRUN_PLATFORM_VOLUMES_H_
