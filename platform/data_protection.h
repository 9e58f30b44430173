// Data protection: the CryptProtectData / CryptUnprotectData pair, sealing
// secrets (job passwords) so that only the account that sealed them can read
// them back.
//
// A blob is sealed with AES-256-GCM under the account's key file,
// "$XDG_CONFIG_HOME/kestrun/protect.key" (or "~/.config/kestrun/protect.key"):
// 32 random bytes, mode 0600, in a folder of mode 0700, made on the first
// protect and never replaced. While the calling thread impersonates another
// user, that user's key file (under the home folder of its passwd entry) is
// used instead of the environment's.
//
// Blob layout: "KPB1" (4 bytes), a 12-byte random nonce, the ciphertext of
// the plain data, the 16-byte authentication tag. The 4-byte header is
// authenticated with the data.
//
// Failures set the thread's last error and return FALSE:
//   - a blob that does not unseal (damaged, cut, or sealed under another
//     account's key, or no key file exists yet): ERROR_INVALID_DATA;
//   - a key file that cannot be read, made or is not 32 bytes: the Win32 form
//     of the system error, ERROR_INVALID_DATA for a wrong size;
//   - null pointers: ERROR_INVALID_PARAMETER.
// Descriptions, extra entropy, prompts and flags are accepted and not used;
// a description asked for on unprotect is returned as null.
#ifndef KESTRUN_PLATFORM_DATA_PROTECTION_H_
#define KESTRUN_PLATFORM_DATA_PROTECTION_H_

#include <string>

#include "platform/win_types.h"

struct DATA_BLOB {
  DWORD cbData;
  BYTE* pbData;
};

using HLOCAL = void*;

// Seals `data_in` into `data_out`, whose pbData is allocated for the caller
// and released with LocalFree.
BOOL CryptProtectData(const DATA_BLOB* data_in, LPCWSTR description, const DATA_BLOB* entropy,
                      void* reserved, void* prompt, DWORD flags, DATA_BLOB* data_out);

// Unseals a blob made by CryptProtectData into `data_out` (LocalFree it).
BOOL CryptUnprotectData(const DATA_BLOB* data_in, LPWSTR* description, const DATA_BLOB* entropy,
                        void* reserved, void* prompt, DWORD flags, DATA_BLOB* data_out);

// Frees memory handed out by the calls above; null is allowed. Returns null.
HLOCAL LocalFree(HLOCAL memory);

// The Linux path of the key file the calling thread's account uses; empty
// when no home folder can be found for it.
std::string ProtectionKeyFilePath();

#endif  // KESTRUN_PLATFORM_DATA_PROTECTION_H_
