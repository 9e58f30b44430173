// Reconnecting the desktop user's mapped network drives that a job uses.
#ifndef KESTRUN_SYSTEM_DRIVE_RECONNECT_H_
#define KESTRUN_SYSTEM_DRIVE_RECONNECT_H_

#include <cstdint>

// Asks for the remote name of "X:"; when the drive is remembered but not
// connected, connects it again (a disk resource, no user name or password,
// CONNECT_UPDATE_PROFILE | CONNECT_INTERACTIVE). The Win32 result of the
// last call.
uint32_t ReconnectNetworkDrive(char16_t letter);

// For each letter C to Z whose flag is set (`drive_flags` indexed by
// letter - 64; null: every letter), reconnects the drive when its volume
// cannot be read or it is a network drive. Results are not checked: a drive
// that stays away shows up later as a failed open.
void ReconnectJobDrives(const uint8_t* drive_flags);

#endif  // KESTRUN_SYSTEM_DRIVE_RECONNECT_H_
