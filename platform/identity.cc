#include "platform/identity.h"

#include <errno.h>
#include <pwd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "platform/call_path.h"
#include "platform/text.h"
#include "platform/win_error.h"

namespace {

// What the calling thread was before it began to impersonate.
struct ThreadIdentity {
  bool impersonating = false;
  Credentials own;
};

thread_local ThreadIdentity t_identity;

// The raw system calls change the calling thread only.
int SetThreadGroups(const std::vector<gid_t>& groups) {
  return static_cast<int>(syscall(SYS_setgroups, groups.size(), groups.data()));
}
int SetThreadEffectiveGid(gid_t gid) {
  return static_cast<int>(syscall(SYS_setresgid, static_cast<gid_t>(-1), gid, static_cast<gid_t>(-1)));
}
int SetThreadEffectiveUid(uid_t uid) {
  return static_cast<int>(syscall(SYS_setresuid, static_cast<uid_t>(-1), uid, static_cast<uid_t>(-1)));
}

// Moves the thread from `from` to `to`, changing only what differs (an
// unprivileged thread may then "change" to itself). On failure the thread is
// put back to `from` as far as it can be and errno is kept.
bool ApplyCredentials(const Credentials& from, const Credentials& to) {
  if (from == to) return true;
  // Changing groups or ids needs the privilege of the real (saved) uid:
  // regain it first when the thread has left it.
  uid_t now = from.uid;
  if (now != getuid()) {
    if (SetThreadEffectiveUid(getuid()) != 0) return false;
    now = getuid();
  }
  bool ok = true;
  if (to.groups != from.groups && SetThreadGroups(to.groups) != 0) ok = false;
  if (ok && to.gid != from.gid && SetThreadEffectiveGid(to.gid) != 0) ok = false;
  if (ok && to.uid != now && SetThreadEffectiveUid(to.uid) != 0) ok = false;
  if (ok) return true;
  int saved = errno;
  SetThreadEffectiveUid(getuid());
  SetThreadGroups(from.groups);
  SetThreadEffectiveGid(from.gid);
  SetThreadEffectiveUid(from.uid);
  errno = saved;
  return false;
}

}  // namespace

HANDLE CreateTokenHandle(Credentials credentials) {
  return RegisterHandle(std::make_unique<TokenHandle>(std::move(credentials)));
}

Credentials CurrentThreadCredentials() {
  Credentials credentials;
  credentials.uid = geteuid();  // system calls: they answer for this thread
  credentials.gid = getegid();
  int count = getgroups(0, nullptr);
  if (count > 0) {
    credentials.groups.resize(static_cast<size_t>(count));
    count = getgroups(count, credentials.groups.data());
    credentials.groups.resize(count > 0 ? static_cast<size_t>(count) : 0);
  }
  return credentials;
}

Credentials ProcessCredentials() {
  return t_identity.impersonating ? t_identity.own : CurrentThreadCredentials();
}

BOOL ImpersonateLoggedOnUser(HANDLE token) {
  TokenHandle* object = LookupHandleAs<TokenHandle>(token);
  if (object == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!PassesFaultSeam("ImpersonateLoggedOnUser", "")) return FALSE;
  Credentials current = CurrentThreadCredentials();
  Credentials own = t_identity.impersonating ? t_identity.own : current;
  if (!ApplyCredentials(current, object->credentials())) {
    SetLastErrorFromErrno();
    return FALSE;
  }
  t_identity.impersonating = true;
  t_identity.own = std::move(own);
  return TRUE;
}

BOOL RevertToSelf() {
  if (!t_identity.impersonating) return TRUE;
  if (!ApplyCredentials(CurrentThreadCredentials(), t_identity.own)) {
    SetLastErrorFromErrno();
    return FALSE;
  }
  t_identity.impersonating = false;
  t_identity.own = Credentials{};
  return TRUE;
}

BOOL GetUserNameW(LPWSTR buffer, DWORD* size) {
  if (size == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  uid_t uid = geteuid();
  std::u16string name;
  if (uid == 0) {
    name = u"SYSTEM";
  } else {
    struct passwd entry;
    struct passwd* found = nullptr;
    std::string scratch(16384, '\0');
    if (getpwuid_r(uid, &entry, scratch.data(), scratch.size(), &found) == 0 && found != nullptr) {
      name = Utf8ToUtf16(found->pw_name);
    } else {
      name = Utf8ToUtf16(std::to_string(uid));
    }
  }
  DWORD needed = static_cast<DWORD>(name.size() + 1);
  if (buffer == nullptr || *size < needed) {
    *size = needed;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  name.copy(buffer, name.size());
  buffer[name.size()] = 0;
  *size = needed;
  return TRUE;
}

ScopedProcessIdentity::ScopedProcessIdentity()
    : was_impersonating_(t_identity.impersonating), previous_(CurrentThreadCredentials()) {
  RevertToSelf();
}

ScopedProcessIdentity::~ScopedProcessIdentity() {
  if (!was_impersonating_) return;
  HANDLE token = CreateTokenHandle(previous_);
  ImpersonateLoggedOnUser(token);
  CloseHandle(token);
}
