// LogonUserW: checks a local account's password through PAM and hands out a
// token for the account.
//
// The PAM service is "kestrun" (/etc/pam.d/kestrun; without that file PAM
// uses its "other" service). Authentication and the account check both have
// to pass. Only local accounts exist: the domain must be null, empty, "." or
// this computer's name. The logon type and provider are accepted as Win32
// passes them and do not change what is checked.
#ifndef KESTRUN_PLATFORM_LOGON_H_
#define KESTRUN_PLATFORM_LOGON_H_

#include <string>

#include "platform/win_types.h"

constexpr DWORD LOGON32_LOGON_INTERACTIVE = 2;
constexpr DWORD LOGON32_LOGON_NETWORK = 3;
constexpr DWORD LOGON32_LOGON_NETWORK_CLEARTEXT = 8;
constexpr DWORD LOGON32_PROVIDER_DEFAULT = 0;

constexpr DWORD ERROR_NO_SUCH_DOMAIN = 1355;
constexpr DWORD ERROR_ACCOUNT_RESTRICTION = 1327;
constexpr DWORD ERROR_ACCOUNT_EXPIRED = 1793;
constexpr DWORD ERROR_PASSWORD_MUST_CHANGE = 1907;

// TRUE and a token HANDLE (uid, gid and the account's groups) in `*token`;
// FALSE with ERROR_LOGON_FAILURE for an unknown account or a wrong password,
// ERROR_ACCOUNT_EXPIRED, ERROR_PASSWORD_MUST_CHANGE or
// ERROR_ACCOUNT_RESTRICTION when the account check refuses, and
// ERROR_NO_SUCH_DOMAIN for another domain. No copy of the password is kept.
BOOL LogonUserW(LPCWSTR user_name, LPCWSTR domain, LPCWSTR password, DWORD logon_type, DWORD logon_provider,
                HANDLE* token);

// Reads the PAM service from the files in another folder (pam_start_confdir)
// instead of /etc/pam.d; an empty path restores the system's. Only in the
// testing variant of the platform library (system_files.h).
void SetPamConfigFolderForTesting(std::string folder);

#endif  // KESTRUN_PLATFORM_LOGON_H_
