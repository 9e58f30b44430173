// Passwords in the job file: the Base64 text of a blob sealed by
// CryptProtectData (platform/data_protection.h) whose plain data is the
// password in UTF-16 (little-endian).
#ifndef KESTRUN_JOB_PROTECTED_TEXT_H_
#define KESTRUN_JOB_PROTECTED_TEXT_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win_types.h"

// HRESULT of a protected text whose Base64 cannot be decoded (ERROR_INTERNAL_ERROR).
constexpr HRESULT kBadBase64Result = static_cast<HRESULT>(0x8007054Fu);

// Reads a protected text into `password`:
//   - an empty text gives an empty password and 0;
//   - Base64 that does not decode gives kBadBase64Result;
//   - a blob that does not unseal gives the Win32 error as an HRESULT;
//   - otherwise 0 and the plain data as UTF-16 of byte count / 2 units, cut
//     at its first NUL.
// On failure the password is empty.
HRESULT ReadProtectedText(std::u16string_view text, std::u16string* password);

// Seals `password` into the Base64 text a job file holds. 0, or the Win32
// error of the sealing as an HRESULT (`text` is then empty).
HRESULT SealProtectedText(std::u16string_view password, std::u16string* text);

#endif  // KESTRUN_JOB_PROTECTED_TEXT_H_
