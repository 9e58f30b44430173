// Mapped network drives: drive letters whose folder is a network share.
//
// A drive letter is "connected" when its folder (drive_map.h) is the mount
// point of a network file system; its remote name is the share in UNC form:
// "//server/share/sub" (cifs, smb3) and "server:/share/sub" (nfs) both become
// "\\server\share\sub". A letter is "remembered but not connected" when the
// file-system table (/etc/fstab) lists a network file system for its folder
// that is not mounted now. Connecting such a letter mounts that fstab entry
// with mount(8); the entry carries whatever options and credentials the
// administrator put there. Nothing else can be connected: a letter only
// names a folder here, so there are no deviceless or ad-hoc connections.
#ifndef KESTRUN_PLATFORM_NETWORK_DRIVES_H_
#define KESTRUN_PLATFORM_NETWORK_DRIVES_H_

#include <string>

#include "platform/win_types.h"

constexpr DWORD NO_ERROR = 0;
constexpr DWORD ERROR_BAD_DEV_TYPE = 66;
constexpr DWORD ERROR_ALREADY_ASSIGNED = 85;
constexpr DWORD ERROR_BAD_DEVICE = 1200;
constexpr DWORD ERROR_CONNECTION_UNAVAIL = 1201;
constexpr DWORD ERROR_NO_NET_OR_BAD_PATH = 1203;
constexpr DWORD ERROR_NOT_CONNECTED = 2250;

constexpr DWORD RESOURCETYPE_ANY = 0;
constexpr DWORD RESOURCETYPE_DISK = 1;
constexpr DWORD CONNECT_UPDATE_PROFILE = 0x1;
constexpr DWORD CONNECT_INTERACTIVE = 0x8;

struct NETRESOURCEW {
  DWORD dwScope;
  DWORD dwType;
  DWORD dwDisplayType;
  DWORD dwUsage;
  LPWSTR lpLocalName;
  LPWSTR lpRemoteName;
  LPWSTR lpComment;
  LPWSTR lpProvider;
};

// The remote name of local name "X:" (either case). `*length` is the room in
// units on entry. Results: NO_ERROR; ERROR_CONNECTION_UNAVAIL (remembered,
// not connected; the remembered name is written); ERROR_NOT_CONNECTED (no
// network drive); ERROR_BAD_DEVICE (not a drive name); ERROR_MORE_DATA with
// `*length` = the room needed including the terminator. Returns the code and
// does not set the last error, as Win32 does not promise to.
DWORD WNetGetConnectionW(LPCWSTR local_name, LPWSTR remote_name, DWORD* length);

// Connects a remembered drive: the resource must be a disk, its local name a
// mapped letter whose fstab entry names the remote share (ASCII case
// ignored). User name and password must be null: the fstab entry holds the
// credentials. The flags have no effect (fstab is the profile). Results:
// NO_ERROR; ERROR_ALREADY_ASSIGNED when already connected; ERROR_BAD_DEV_TYPE;
// ERROR_BAD_DEVICE; ERROR_BAD_NET_NAME when nothing remembered matches;
// ERROR_NOT_SUPPORTED for deviceless connections or explicit credentials;
// ERROR_NO_NET_OR_BAD_PATH when mount(8) fails; ERROR_ACCESS_DENIED when it
// may not mount.
DWORD WNetAddConnection2W(const NETRESOURCEW* resource, LPCWSTR password, LPCWSTR user_name, DWORD flags);

// True when the file-system table lists a network file system for the
// Linux folder (whether or not it is mounted now).
bool IsRememberedNetworkFolder(const std::string& linux_folder);

// Reads another file-system table; an empty path restores /etc/fstab. Only
// in the testing variant of the platform library (system_files.h).
void SetFstabPathForTesting(std::string path);

#endif  // KESTRUN_PLATFORM_NETWORK_DRIVES_H_
