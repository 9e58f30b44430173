// Win32 error codes and the thread's last error. errno values are translated
// into Win32 codes here and nowhere else.
#ifndef KESTRUN_PLATFORM_WIN_ERROR_H_
#define KESTRUN_PLATFORM_WIN_ERROR_H_

#include "platform/win_types.h"

// The values are those of Windows and must not be renumbered. They all lie below 65536, so
// HResultFromWin32 keeps them whole.
constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_INVALID_FUNCTION = 1;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
// A translated ENOTDIR gives this code, while ENOENT gives ERROR_FILE_NOT_FOUND; errno alone does
// not tell a missing folder from a missing file.
constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
constexpr DWORD ERROR_TOO_MANY_OPEN_FILES = 4;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_INVALID_DATA = 13;
// Not the code for a failed allocation reported through errno: ENOMEM becomes
// ERROR_NOT_ENOUGH_MEMORY.
constexpr DWORD ERROR_OUTOFMEMORY = 14;
constexpr DWORD ERROR_INVALID_DRIVE = 15;
constexpr DWORD ERROR_NOT_SAME_DEVICE = 17;
constexpr DWORD ERROR_NO_MORE_FILES = 18;
constexpr DWORD ERROR_WRITE_PROTECT = 19;
constexpr DWORD ERROR_NOT_READY = 21;
constexpr DWORD ERROR_CRC = 23;
constexpr DWORD ERROR_SEEK = 25;
constexpr DWORD ERROR_WRITE_FAULT = 29;
constexpr DWORD ERROR_READ_FAULT = 30;
constexpr DWORD ERROR_SHARING_VIOLATION = 32;
constexpr DWORD ERROR_LOCK_VIOLATION = 33;
constexpr DWORD ERROR_HANDLE_EOF = 38;
constexpr DWORD ERROR_HANDLE_DISK_FULL = 39;
constexpr DWORD ERROR_NOT_SUPPORTED = 50;
constexpr DWORD ERROR_BAD_NETPATH = 53;
constexpr DWORD ERROR_NETNAME_DELETED = 64;
constexpr DWORD ERROR_NETWORK_ACCESS_DENIED = 65;
constexpr DWORD ERROR_BAD_NET_NAME = 67;
constexpr DWORD ERROR_FILE_EXISTS = 80;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_BROKEN_PIPE = 109;
constexpr DWORD ERROR_BUFFER_OVERFLOW = 111;
// ENOSPC and EDQUOT both become this code, not ERROR_HANDLE_DISK_FULL, so a used-up quota reads as
// a full disk.
constexpr DWORD ERROR_DISK_FULL = 112;
constexpr DWORD ERROR_CALL_NOT_IMPLEMENTED = 120;
constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
constexpr DWORD ERROR_INVALID_NAME = 123;
constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
constexpr DWORD ERROR_PROC_NOT_FOUND = 127;
constexpr DWORD ERROR_DIR_NOT_EMPTY = 145;
constexpr DWORD ERROR_BUSY = 170;
constexpr DWORD ERROR_ALREADY_EXISTS = 183;
// Means a name that is too long (ENAMETOOLONG), and also a buffer too small for the volume name in
// GetVolumeNameForVolumeMountPointW.
constexpr DWORD ERROR_FILENAME_EXCED_RANGE = 206;
constexpr DWORD ERROR_FILE_TOO_LARGE = 223;
constexpr DWORD ERROR_MORE_DATA = 234;
constexpr DWORD ERROR_NO_MORE_ITEMS = 259;
constexpr DWORD ERROR_DIRECTORY = 267;
constexpr DWORD ERROR_OPERATION_ABORTED = 995;
constexpr DWORD ERROR_IO_DEVICE = 1117;
constexpr DWORD ERROR_NO_SUCH_USER = 1317;
// The list is not in strict numeric order from here on, so search all of it before adding a code.
constexpr DWORD ERROR_PRIVILEGE_NOT_HELD = 1314;
constexpr DWORD ERROR_LOGON_FAILURE = 1326;
constexpr DWORD ERROR_INTERNAL_ERROR = 1359;
constexpr DWORD ERROR_NO_TOKEN = 1008;
constexpr DWORD ERROR_NOT_FOUND = 1168;
constexpr DWORD ERROR_CANCELLED = 1223;
constexpr DWORD ERROR_INVALID_PASSWORD = 86;
constexpr DWORD ERROR_DECRYPTION_FAILED = 6001;
constexpr DWORD ERROR_FILE_ENCRYPTED = 6002;
constexpr DWORD ERROR_NOT_A_REPARSE_POINT = 4390;
constexpr DWORD ERROR_CANT_RESOLVE_FILENAME = 1921;
constexpr DWORD ERROR_CANT_ACCESS_FILE = 1920;
// Remote connections (the agent client).
constexpr DWORD ERROR_GEN_FAILURE = 31;
constexpr DWORD ERROR_BAD_NET_RESP = 58;
constexpr DWORD ERROR_CONNECTION_REFUSED = 1225;
constexpr DWORD ERROR_MUTUAL_AUTH_FAILED = 1397;
constexpr DWORD ERROR_TRUST_FAILURE = 1790;

// The calling thread's last error, as Win32 keeps it per thread.
DWORD GetLastError();
// Passing ERROR_SUCCESS clears the value, which is useful before a call whose return value alone
// does not tell failure from success.
void SetLastError(DWORD error);

// Translates an errno value into the Win32 code that means the same.
DWORD Win32ErrorFromErrno(int errno_value);

// Sets the thread's last error from errno and returns the Win32 code.
DWORD SetLastErrorFromErrno();

// HRESULT_FROM_WIN32.
inline HRESULT HResultFromWin32(DWORD error) {
  // Zero stays 0, the HRESULT for success. Any other code keeps its low 16 bits below the Win32
  // facility, and the top bit makes the result negative: 87 (0x57) becomes 0x80070057.
  return error == 0 ? 0 : static_cast<HRESULT>((error & 0x0000FFFFu) | 0x80070000u);
}

#endif  // KESTRUN_PLATFORM_WIN_ERROR_H_
