#include "platform/confined_path.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <vector>

#include "base/name_escape.h"
#include "base/text.h"
#include "platform/call_path.h"
#include "platform/directory_tree.h"
#include "platform/win_error.h"

namespace {

constexpr int kFolderOpenFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

bool IsDeviceName(std::u16string_view component) {
  // The device names are matched on the part before the first dot, with
  // trailing spaces and dots ignored, as Windows does.
  std::u16string base(component.substr(0, component.find(u'.')));
  while (!base.empty() && (base.back() == u' ' || base.back() == u'.')) base.pop_back();
  for (char16_t& c : base) c = AsciiUpper(c);
  if (base == u"CON" || base == u"PRN" || base == u"AUX" || base == u"NUL") return true;
  if (base.size() == 4 && (base.starts_with(u"COM") || base.starts_with(u"LPT"))) {
    return base[3] >= u'1' && base[3] <= u'9';
  }
  return false;
}

// True when the folder `child` (already open) is the root of a mount other
// than the one of `parent`.
bool IsOtherMount(int parent, int child) {
  struct statx child_facts {};
  if (statx(child, "", AT_EMPTY_PATH, STATX_BASIC_STATS, &child_facts) == 0 &&
      (child_facts.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0) {
    return (child_facts.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  }
  struct stat a, b;
  if (fstat(parent, &a) != 0 || fstat(child, &b) != 0) return true;
  return a.st_dev != b.st_dev;
}

// The Win32 code for a failed open of a component that exists.
DWORD ComponentError(int parent, const std::string& name, int errno_value) {
  if (errno_value == ELOOP) return ERROR_CANT_RESOLVE_FILENAME;
  if (errno_value == ENOTDIR) {
    struct stat st;
    if (fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
      return ERROR_CANT_RESOLVE_FILENAME;
    }
    return ERROR_DIRECTORY;
  }
  if (errno_value == ENOENT) return ERROR_PATH_NOT_FOUND;
  return Win32ErrorFromErrno(errno_value);
}

// The folders on the way opened by the kernel in one call, with the walk's
// rules: nothing outside `top` (no "..", no absolute link), no symbolic link
// of any kind, and with `stay_on_mount` no mount crossed. -1 when the call
// is not available or anything on the way breaks a rule or is missing; the
// caller then walks component by component, which makes missing folders and
// tells which rule was broken.
int OpenFoldersInOneCall(int top, const std::vector<std::string>& names, bool stay_on_mount) {
  static std::atomic<bool> unavailable{false};
  if (unavailable.load(std::memory_order_relaxed) || names.size() < 2) return -1;
  std::string relative;
  for (size_t i = 0; i + 1 < names.size(); ++i) {
    if (i != 0) relative += '/';
    relative += names[i];
  }
  struct open_how how {};
  how.flags = kFolderOpenFlags;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS |
                (stay_on_mount ? RESOLVE_NO_XDEV : 0);
  const long fd = syscall(SYS_openat2, top, relative.c_str(), &how, sizeof how);
  if (fd < 0 && (errno == ENOSYS || errno == EPERM)) unavailable.store(true, std::memory_order_relaxed);
  return fd < 0 ? -1 : static_cast<int>(fd);
}

}  // namespace

ConfinedPlace::~ConfinedPlace() { Reset(); }

ConfinedPlace::ConfinedPlace(ConfinedPlace&& other) noexcept
    : parent_fd_(other.parent_fd_), leaf_(std::move(other.leaf_)), parent_path_(std::move(other.parent_path_)) {
  other.parent_fd_ = -1;
}

ConfinedPlace& ConfinedPlace::operator=(ConfinedPlace&& other) noexcept {
  if (this != &other) {
    Reset();
    parent_fd_ = other.parent_fd_;
    leaf_ = std::move(other.leaf_);
    parent_path_ = std::move(other.parent_path_);
    other.parent_fd_ = -1;
  }
  return *this;
}

void ConfinedPlace::Reset() {
  if (parent_fd_ >= 0) close(parent_fd_);
  parent_fd_ = -1;
  leaf_.clear();
  parent_path_.clear();
}

bool IsPlainComponent(std::u16string_view component) {
  if (component.empty() || component == u"." || component == u"..") return false;
  for (char16_t c : component) {
    if (c == 0 || IsSeparator(c)) return false;
  }
  return !IsDeviceName(component);
}

DWORD OpenConfinedPlace(LPCWSTR top, std::u16string_view relative, bool create_folders,
                        bool stay_on_mount, ConfinedPlace* place) {
  place->Reset();
  std::vector<std::string> names;
  size_t start = 0;
  while (start <= relative.size()) {
    size_t end = start;
    while (end < relative.size() && !IsSeparator(relative[end])) ++end;
    std::u16string_view component = relative.substr(start, end - start);
    // Doubled separators name nothing; every other component must be plain.
    if (!component.empty()) {
      if (!IsPlainComponent(component)) return ERROR_INVALID_NAME;
      // Escaped bytes come back as themselves: the Linux name is checked too.
      std::string name = LinuxNameFromWindows(component);
      if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
          name.find('\0') != std::string::npos) {
        return ERROR_INVALID_NAME;
      }
      names.push_back(std::move(name));
    } else if (end == relative.size() && !names.empty()) {
      return ERROR_INVALID_NAME;  // a trailing separator leaves no leaf
    }
    start = end + 1;
  }
  if (names.empty()) return ERROR_INVALID_NAME;

  std::string path;
  if (!ResolveCallPath("OpenConfinedPlace", top, &path)) return GetLastError();
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  int folder = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0 && errno == ENOENT && create_folders) {
    // The top is trusted as named: a missing one is made with its whole tree.
    CreateDirectoryTree(top);
    folder = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  if (folder < 0) return errno == ENOENT ? ERROR_PATH_NOT_FOUND : Win32ErrorFromErrno(errno);

  if (const int parent = OpenFoldersInOneCall(folder, names, stay_on_mount); parent >= 0) {
    close(folder);
    for (size_t i = 0; i + 1 < names.size(); ++i) path += (path == "/" ? "" : "/") + names[i];
    place->parent_fd_ = parent;
    place->leaf_ = names.back();
    place->parent_path_ = path;
    return ERROR_SUCCESS;
  }

  for (size_t i = 0; i + 1 < names.size(); ++i) {
    const std::string& name = names[i];
    int next = openat(folder, name.c_str(), kFolderOpenFlags);
    if (next < 0 && errno == ENOENT && create_folders) {
      if (mkdirat(folder, name.c_str(), 0777) != 0 && errno != EEXIST) {
        DWORD error = Win32ErrorFromErrno(errno);
        close(folder);
        return error;
      }
      next = openat(folder, name.c_str(), kFolderOpenFlags);
    }
    if (next < 0) {
      DWORD error = ComponentError(folder, name, errno);
      close(folder);
      return error;
    }
    if (stay_on_mount && IsOtherMount(folder, next)) {
      close(next);
      close(folder);
      return ERROR_CANT_RESOLVE_FILENAME;
    }
    close(folder);
    folder = next;
    path += (path == "/" ? "" : "/") + name;
  }
  place->parent_fd_ = folder;
  place->leaf_ = names.back();
  place->parent_path_ = path;
  return ERROR_SUCCESS;
}
