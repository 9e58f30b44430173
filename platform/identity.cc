#include "platform/identity.h"

#include <errno.h>
#include <linux/capability.h>
#include <pwd.h>
#include <sys/prctl.h>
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
int SetThreadAllGids(gid_t gid) { return static_cast<int>(syscall(SYS_setresgid, gid, gid, gid)); }
int SetThreadAllUids(uid_t uid) { return static_cast<int>(syscall(SYS_setresuid, uid, uid, uid)); }

// Keeps the thread's permitted capabilities across its change to another
// uid (prctl acts on the calling thread).
int KeepCapabilitiesAcrossUidChange(bool keep) { return prctl(PR_SET_KEEPCAPS, keep ? 1 : 0, 0, 0, 0); }

// Raises the capabilities to change ids back into the thread's effective set
// from its permitted set (capset with pid 0 acts on the calling thread).
int RaiseSetIdCapabilities() {
  struct __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
  struct __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capget, &header, data) != 0) return -1;
  data[0].effective |= data[0].permitted & ((1u << CAP_SETUID) | (1u << CAP_SETGID));
  return static_cast<int>(syscall(SYS_capset, &header, data));
}

// Moves an unprivileged thread from `from` to `to`, changing only what
// differs (an unprivileged thread may then "change" to itself). On failure
// the thread is put back to `from` as far as it can be and errno is kept.
bool ApplyEffectiveCredentials(const Credentials& from, const Credentials& to) {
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

// A root thread becomes `to` in its real, effective and saved ids, as a
// login would: file systems that admit only their owner's processes (a FUSE
// mount without allow_other checks all three) then let it in. Its permitted
// capabilities are kept, with none effective, so that it can return; going
// back to root (`to.uid` 0) first raises the capability to change ids.
bool BecomeWithAllIds(const Credentials& to) {
  if (geteuid() != 0) {
    if (RaiseSetIdCapabilities() != 0 || SetThreadAllUids(0) != 0) return false;
  }
  if (SetThreadGroups(to.groups) != 0 || SetThreadAllGids(to.gid) != 0) return false;
  if (to.uid == 0) {
    KeepCapabilitiesAcrossUidChange(false);
    return true;
  }
  if (KeepCapabilitiesAcrossUidChange(true) != 0) return false;
  return SetThreadAllUids(to.uid) == 0;
}

// Moves the thread from `from` to `to`; `own` is the identity it returns to.
bool ApplyCredentials(const Credentials& own, const Credentials& from, const Credentials& to) {
  if (own.uid != 0) return ApplyEffectiveCredentials(from, to);
  if (from == to) return true;
  if (BecomeWithAllIds(to)) return true;
  int saved = errno;
  BecomeWithAllIds(from);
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
  if (!ApplyCredentials(own, current, object->credentials())) {
    SetLastErrorFromErrno();
    return FALSE;
  }
  t_identity.impersonating = true;
  t_identity.own = std::move(own);
  return TRUE;
}

BOOL RevertToSelf() {
  if (!t_identity.impersonating) return TRUE;
  if (!ApplyCredentials(t_identity.own, CurrentThreadCredentials(), t_identity.own)) {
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
