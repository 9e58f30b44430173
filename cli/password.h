// The job password: asked on the terminal or read from a file, then sealed
// for the account that runs the host, exactly as the library unseals it
// (the platform's data protection: AES-256-GCM under the account's key file).
// The plain password lives only in memory and is wiped after sealing.
#ifndef KESTRUN_CLI_PASSWORD_H_
#define KESTRUN_CLI_PASSWORD_H_

#include <string>

namespace cli {

// Asks twice without echo on the terminal of standard input. False with
// `error` when there is no terminal, the answers differ or are empty.
bool AskNewPassword(std::string* password, std::string* error);

// The first line of `path` without its line end. False with `error` when it
// cannot be read or holds no password.
bool ReadPasswordFile(const std::string& path, std::string* password, std::string* error);

// Asks one line without echo on the terminal (for credentials).
bool AskSecret(const std::string& prompt, std::string* secret);

// The text a job file's `password` attribute holds for `password`. False
// with `error` when sealing fails.
bool SealPassword(const std::string& password, std::u16string* sealed, std::string* error);

// Whether this account can unseal a job file's password text (the plain
// password is wiped at once).
bool CanUnseal(const std::u16string& sealed);

// Overwrites the text's bytes before it is released.
void Wipe(std::string* secret);

// Whether two sealed passwords hold the same password; an unreadable one
// differs from every other.
bool SameSealedPassword(const std::u16string& first, const std::u16string& second);

}  // namespace cli

#endif  // KESTRUN_CLI_PASSWORD_H_
