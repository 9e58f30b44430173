// CredKeep, the credential library: it hands the engine the desktop user's
// stored user name and password. The engine loads it at run time (dlopen)
// and calls the two exports below by name.
//
// The credentials are in "CredKeep.dat" in the host folder (module.h), a
// UTF-8 text file of "key=value" lines with the keys "user" and "password"
// (blanks around keys are dropped, the value is taken as it is up to the end
// of the line). The file must be a regular file owned by the caller's
// effective user with no permission bits for group or others (mode 0600 or
// 0400); any other file is refused, as if nothing were stored.
//
// The password is handed out scrambled with the key of the settings file
// (platform/scramble.h) and Base64-encoded, which must fit the buffer: at most
// 96 characters. A password that does not fit, or a missing key, hands out
// an empty password.
#ifndef KESTRUN_COMPONENTS_CREDKEEP_CREDKEEP_H_
#define KESTRUN_COMPONENTS_CREDKEEP_CREDKEEP_H_

#include <cstdint>

#define CREDKEEP_EXPORT extern "C" __attribute__((visibility("default")))

// Each fills a 260-unit buffer with a terminated text (empty when nothing is
// stored) and returns 1 when something was stored, else 0.
CREDKEEP_EXPORT int32_t GetUserW(char16_t* buffer);
CREDKEEP_EXPORT int32_t GetPasswordW(char16_t* buffer);

#endif  // KESTRUN_COMPONENTS_CREDKEEP_CREDKEEP_H_
