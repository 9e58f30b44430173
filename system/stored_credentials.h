// The desktop user's stored credentials, read through the credential
// library CredKeep, which is loaded only for the time of one read.
//
// The library is the file "libCredKeep.so", looked for first in the folder
// of the binary that holds this code (libKestrun.so, or a program linked
// with it) and then in the folder of the running program; no search path is
// consulted, so no other library can be slipped in under its name. It
// exports "GetUserW" and "GetPasswordW", each filling a 260-unit buffer; the
// password comes as Base64 of the scrambled UTF-16 password (scramble.h).
#ifndef KESTRUN_SYSTEM_STORED_CREDENTIALS_H_
#define KESTRUN_SYSTEM_STORED_CREDENTIALS_H_

#include <cstddef>
#include <cstdint>

// Units of the user and password buffers.
inline constexpr size_t kCredentialUnits = 260;

// The signature of both exports.
typedef int32_t (*CredentialExport)(char16_t* buffer);

// Fills `user` and `password` (kCredentialUnits each) with the stored user
// name and the clear password; an empty stored password leaves `password`
// empty. 0, or -1 when a buffer is missing, the library or an export is
// missing, the scramble key is not set, or the password cannot be decoded
// (or does not fit its buffer).
int32_t GetStoredCredentials(char16_t* user, char16_t* password);

// The credential library's scramble with the configured key, in place on the
// first `length` units of `text`.
void Descramble(char16_t* text, size_t length);

#endif  // KESTRUN_SYSTEM_STORED_CREDENTIALS_H_
