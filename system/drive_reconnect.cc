/*
 * Goes through the drive letters and, for each one that is unreadable or remote, looks up its
 * remembered share and connects it again if needed.
 */
#include "system/drive_reconnect.h"

#include <string>

#include "platform/network_drives.h"
#include "platform/volumes.h"
#include "platform/win_types.h"

uint32_t ReconnectNetworkDrive(char16_t letter) {
  char16_t local[3] = {letter, u':', 0};
  char16_t remote[MAX_PATH] = {};
  DWORD length = MAX_PATH;
  DWORD result = WNetGetConnectionW(local, remote, &length);
  // Any other result, success included, means there is nothing to reconnect.
  if (result != ERROR_CONNECTION_UNAVAIL) return result;
  NETRESOURCEW resource = {};
  resource.dwType = RESOURCETYPE_DISK;
  resource.lpLocalName = local;
  resource.lpRemoteName = remote;
  return WNetAddConnection2W(&resource, nullptr, nullptr, CONNECT_UPDATE_PROFILE | CONNECT_INTERACTIVE);
}

void ReconnectJobDrives(const uint8_t* drive_flags) {
  for (char16_t letter = u'C'; letter <= u'Z'; ++letter) {
    // C has index 3 and Z index 26, so the array needs at least 27 entries.
    if (drive_flags != nullptr && drive_flags[letter - 64] == 0) continue;
    char16_t root[4] = {letter, u':', u'\\', 0};
    if (!GetVolumeInformationW(root, nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0) ||
        GetDriveTypeW(root) == DRIVE_REMOTE) {
      ReconnectNetworkDrive(letter);
    }
  }
}
