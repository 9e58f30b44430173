// Identities: tokens, per-thread impersonation and the user name.
//
// A token is a uid, a primary gid and the supplementary groups. The local
// system account is root: GetUserNameW answers "SYSTEM" while the calling
// thread's effective uid is 0.
//
// ImpersonateLoggedOnUser and RevertToSelf change the credentials of the
// calling thread only. They use the raw setresuid/setresgid/setgroups system
// calls; the glibc wrappers would change every thread of the process.
//
// A thread of a root process takes the user's real, effective and saved ids,
// as a login does, so that file systems admitting only their owner's
// processes (a FUSE mount without allow_other, such as a user's sshfs) let it
// in. It keeps its permitted capabilities, none of them effective while it
// acts as the user, which is what lets RevertToSelf return to root. A thread
// of an unprivileged process changes only its effective ids (it can
// impersonate only its own identity anyway).
#ifndef KESTRUN_PLATFORM_IDENTITY_H_
#define KESTRUN_PLATFORM_IDENTITY_H_

#include <sys/types.h>

#include <vector>

#include "platform/handle.h"
#include "platform/win_types.h"

constexpr DWORD TOKEN_ASSIGN_PRIMARY = 0x1;
constexpr DWORD TOKEN_DUPLICATE = 0x2;
constexpr DWORD TOKEN_IMPERSONATE = 0x4;
constexpr DWORD TOKEN_QUERY = 0x8;
constexpr DWORD TOKEN_ALL_ACCESS = 0xF01FF;

// The credentials a token carries.
struct Credentials {
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;

  bool operator==(const Credentials&) const = default;
};

// The object behind a token HANDLE.
class TokenHandle : public HandleObject {
 public:
  explicit TokenHandle(Credentials credentials) : credentials_(std::move(credentials)) {}
  const Credentials& credentials() const { return credentials_; }

 private:
  Credentials credentials_;
};

// A new token HANDLE for `credentials`; closed with CloseHandle.
HANDLE CreateTokenHandle(Credentials credentials);

// The effective credentials of the calling thread.
Credentials CurrentThreadCredentials();

// The identity of the process: what RevertToSelf returns the calling thread
// to (its own credentials when it impersonates nobody).
Credentials ProcessCredentials();

// Makes the calling thread act as the token's user. FALSE with
// ERROR_INVALID_HANDLE for a handle that is not a token, or the Win32 form
// of the system call's error (the thread is then back in the identity it had).
BOOL ImpersonateLoggedOnUser(HANDLE token);

// Returns the calling thread to the process's identity. TRUE also when the
// thread impersonates nobody.
BOOL RevertToSelf();

// The calling thread's user name: "SYSTEM" for uid 0, else the account name
// (the decimal uid when the account has no name). `*size` is the room in
// units on entry and the units written including the terminator on success;
// too little room gives ERROR_INSUFFICIENT_BUFFER and the room needed.
BOOL GetUserNameW(LPWSTR buffer, DWORD* size);

// For the time of its life, runs the calling thread as the process's own
// identity and then puts back whatever identity it had. Components that act
// for the system, not for the user a job impersonates, use it.
class ScopedProcessIdentity {
 public:
  ScopedProcessIdentity();
  ~ScopedProcessIdentity();
  ScopedProcessIdentity(const ScopedProcessIdentity&) = delete;
  ScopedProcessIdentity& operator=(const ScopedProcessIdentity&) = delete;

 private:
  bool was_impersonating_;
  Credentials previous_;
};

#endif  // KESTRUN_PLATFORM_IDENTITY_H_
