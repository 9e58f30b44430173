/*
 * Answers Win32 volume questions from Linux sources: statfs and stat for the folder itself, the
 * mount table for the file system that holds it, and udev's records for the UUID. The path-taking
 * calls turn the engine path into a Linux path with ResolveCallPath, and three of them then look
 * up the mount through MountOfFolder. The file-system type found there drives the file-system
 * name, the FAT flags and the drive type. Names go out through CopyName, which checks the caller's
 * buffer size. No state is kept between calls.
 */
#include "platform/volumes.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstring>
#include <climits>
#include <fstream>
#include <optional>

#include "platform/call_path.h"
#include "platform/drive_map.h"
#include "platform/mounts.h"
#include "platform/network_drives.h"
#include "platform/removable_drives.h"
#include "platform/text.h"
#include "platform/usb_devices.h"
#include "platform/win_error.h"

namespace {

// The mount that holds the folder, found by its real path.
std::optional<MountEntry> MountOfFolder(const std::string& linux_path) {
  // realpath needs PATH_MAX bytes here. It follows symbolic links, so the mount found is that of
  // the link's target, and it fails for a folder that does not exist, which gives nullopt.
  char resolved[PATH_MAX];
  if (realpath(linux_path.c_str(), resolved) == nullptr) return std::nullopt;
  return FindMountOfPath(resolved);
}

// Sizes count UTF-16 units with the terminator: "NTFS" needs a size of 5, and 4 fails with nothing
// written. A caller that passes no buffer or size 0 does not want the name, so that counts as
// success.
bool CopyName(std::u16string_view name, LPWSTR buffer, DWORD size) {
  if (buffer == nullptr || size == 0) return true;
  if (name.size() + 1 > size) return false;
  name.copy(buffer, name.size());
  buffer[name.size()] = 0;
  return true;
}

}  // namespace

std::u16string FileSystemNameOfType(std::string_view fs_type) {
  if (fs_type == "vfat") return u"FAT32";
  if (fs_type == "msdos") return u"FAT";
  if (fs_type == "ntfs" || fs_type == "ntfs3" || fs_type == "ntfs-3g" || fs_type == "fuse.ntfs-3g") return u"NTFS";
  if (fs_type == "exfat") return u"exFAT";
  std::u16string name;
  // Through unsigned char, a byte above 0x7F becomes one unit of the same value; a signed char
  // would be sign-extended to 0xFFxx. An empty type gives an empty name.
  for (char c : fs_type) name.push_back(static_cast<unsigned char>(c));
  return name;
}

bool IsNetworkFileSystem(std::string_view fs_type) {
  static constexpr std::string_view kNetwork[] = {"cifs", "smb3", "smbfs", "nfs", "nfs4", "ceph", "glusterfs",
                                                  "9p",   "afs",  "fuse.sshfs", "fuse.glusterfs", "lustre"};
  for (std::string_view network : kNetwork) {
    if (fs_type == network) return true;
  }
  return false;
}

BOOL GetVolumeInformationW(LPCWSTR root_path, LPWSTR volume_name, DWORD volume_name_size, DWORD* serial_number,
                           DWORD* maximum_component_length, DWORD* file_system_flags, LPWSTR file_system_name,
                           DWORD file_system_name_size) {
  std::string path;
  if (!ResolveCallPath("GetVolumeInformationW", root_path, &path)) return FALSE;
  struct statfs fs;
  if (statfs(path.c_str(), &fs) != 0) return FailWithPathError(path, errno);
  // Without a mount the type is the empty string: the file-system name comes out empty and the
  // flags below treat the volume as not FAT.
  std::optional<MountEntry> mount = MountOfFolder(path);
  std::string fs_type = mount ? mount->fs_type : std::string();
  std::u16string fs_name = FileSystemNameOfType(fs_type);
  // Both names are copied before the numeric results are stored, so a buffer that is too small
  // fails the call with those results untouched. The empty volume name still writes its
  // terminator.
  if (!CopyName(u"", volume_name, volume_name_size) ||
      !CopyName(fs_name, file_system_name, file_system_name_size)) {
    return FailWith(ERROR_INSUFFICIENT_BUFFER);
  }
  if (serial_number != nullptr) {
    // f_fsid is an opaque type, so its bytes are copied out as two ints. XOR folds them: 0x12 and
    // 0x30 give the serial number 0x22.
    int raw[2];
    static_assert(sizeof(raw) == sizeof(fs.f_fsid));
    memcpy(raw, &fs.f_fsid, sizeof(raw));
    *serial_number = static_cast<DWORD>(raw[0]) ^ static_cast<DWORD>(raw[1]);
  }
  if (maximum_component_length != nullptr) *maximum_component_length = static_cast<DWORD>(fs.f_namelen);
  if (file_system_flags != nullptr) {
    bool fat = fs_type == "vfat" || fs_type == "msdos" || fs_type == "exfat";
    DWORD flags = FILE_CASE_PRESERVED_NAMES | FILE_UNICODE_ON_DISK;
    if (!fat) flags |= FILE_CASE_SENSITIVE_SEARCH;
    if ((fs.f_flags & ST_RDONLY) != 0) flags |= FILE_READ_ONLY_VOLUME;
    *file_system_flags = flags;
  }
  return TRUE;
}

DWORD GetDriveTypeW(LPCWSTR root_path) {
  std::string path;
  if (!ResolveCallPath("GetDriveTypeW", root_path, &path)) return DRIVE_NO_ROOT_DIR;
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return DRIVE_NO_ROOT_DIR;
  std::optional<MountEntry> mount = MountOfFolder(path);
  if (!mount) return DRIVE_UNKNOWN;
  // The type decides before the device is looked at, so a network mount is remote whatever its
  // device numbers say.
  if (IsNetworkFileSystem(mount->fs_type)) return DRIVE_REMOTE;
  // A remembered share that is not mounted now is still a network drive.
  if (mount->mount_point != path && IsRememberedNetworkFolder(path)) return DRIVE_REMOTE;
  if (mount->fs_type == "iso9660" || mount->fs_type == "udf") return DRIVE_CDROM;
  if (IsRemovableBlockDevice(mount->dev_major, mount->dev_minor)) return DRIVE_REMOVABLE;
  return DRIVE_FIXED;
}

DWORD GetLogicalDrives() {
  DWORD drives = 0;
  // The shift puts C at bit 2 (value 4) and E at bit 4 (value 16). A mapped letter whose folder is
  // missing leaves its bit clear.
  for (const auto& [letter, folder] : MappedDrives()) {
    struct stat st;
    if (stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) drives |= 1u << (letter - u'A');
  }
  return drives;
}

BOOL GetVolumeNameForVolumeMountPointW(LPCWSTR mount_point, LPWSTR volume_name, DWORD size) {
  if (mount_point == nullptr || volume_name == nullptr) return FailWith(ERROR_INVALID_PARAMETER);
  std::u16string_view point(mount_point);
  if (point.empty() || point.back() != u'\\') return FailWith(ERROR_INVALID_PARAMETER);
  std::string path;
  if (!ResolveCallPath("GetVolumeNameForVolumeMountPointW", mount_point, &path)) return FALSE;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  std::optional<MountEntry> mount = MountOfFolder(path);
  // Only the root of a mounted file system is a volume mount point.
  char resolved[PATH_MAX];
  // The mount point is compared with the resolved path, so a symbolic link to a mount's root
  // passes, while a folder below the root does not.
  if (!mount || realpath(path.c_str(), resolved) == nullptr || mount->mount_point != resolved) {
    return FailWith(ERROR_NOT_A_REPARSE_POINT);
  }
  std::string uuid = FileSystemUuidOfBlockDevice(makedev(mount->dev_major, mount->dev_minor));
  // Major number 0 is what Linux gives file systems without a block device, such as tmpfs, so
  // there is no volume to name.
  if (mount->dev_major == 0 || uuid.empty()) return FailWith(ERROR_NOT_A_REPARSE_POINT);
  std::u16string name = u"\\\\?\\Volume{" + Utf8ToUtf16(uuid) + u"}\\";
  if (!CopyName(name, volume_name, size)) return FailWith(ERROR_FILENAME_EXCED_RANGE);
  return TRUE;
}
