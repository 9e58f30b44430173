/*
 * Reports and connects mapped network drives from two tables: the mount table tells what is
 * connected now, and fstab what could be. A drive letter is first turned into its folder, which is
 * then looked up in the mount table and, failing that, in fstab. The source found there is
 * rewritten as a UNC name, to be returned or compared with the requested one. Connecting runs
 * mount(8) as a child process and waits for its exit status. Nothing is kept here between calls.
 */
#include "platform/network_drives.h"

#include <fcntl.h>
#include <mntent.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/wait.h>

#include <cerrno>

#include <optional>
#include <vector>

#include "platform/drive_map.h"
#include "platform/fault_seam.h"
#include "platform/mounts.h"
#include "platform/system_files.h"
#include "platform/text.h"
#include "platform/volumes.h"
#include "platform/win_error.h"

namespace {

// posix_spawn does not search PATH, so the program is named by its absolute path.
constexpr const char* kMountProgram = "/bin/mount";

// "X:" -> 'X'; 0 for anything else.
char16_t DriveLetterOf(LPCWSTR local_name) {
  if (local_name == nullptr) return 0;
  std::u16string_view name(local_name);
  // Exactly two units are accepted, so "X" and "X:\" are refused.
  if (name.size() != 2 || name[1] != u':') return 0;
  char16_t letter = AsciiUpper(name[0]);
  return letter >= u'A' && letter <= u'Z' ? letter : 0;
}

std::string WithoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// "//server/share/sub" or "server:/share/sub" -> "\\server\share\sub".
std::u16string UncOfSource(const std::string& fs_type, const std::string& source) {
  std::string path;
  if (source.rfind("//", 0) == 0) {
    path = source.substr(2);
  } else if (size_t colon = source.find(":/"); colon != std::string::npos && fs_type.rfind("nfs", 0) == 0) {
    // Only the colon is dropped: "srv:/data/sub" becomes "srv/data/sub", and below
    // "\\srv\data\sub".
    path = source.substr(0, colon) + source.substr(colon + 1);
  } else {
    path = source;
  }
  path = WithoutTrailingSlashes(path);
  std::u16string unc = u"\\\\";
  for (char16_t c : Utf8ToUtf16(path)) unc.push_back(c == u'/' ? u'\\' : c);
  return unc;
}

// The network file system mounted on `folder` now, if any.
std::optional<MountEntry> NetworkMountOn(const std::string& folder) {
  std::optional<MountEntry> found;
  for (MountEntry& entry : ReadMountTable()) {
    if (entry.mount_point == folder) found = std::move(entry);  // the last one is on top
  }
  // The type is tested only after the walk: a local file system mounted over a share hides it, so
  // the folder then has no network mount.
  if (found && !IsNetworkFileSystem(found->fs_type)) return std::nullopt;
  return found;
}

struct RememberedShare {
  std::string fs_type;
  std::string source;
};

// The network file system fstab lists for `folder`, if any.
std::optional<RememberedShare> RememberedShareOn(const std::string& folder) {
  // "e" sets close-on-exec, so a child started meanwhile by another thread does not inherit the
  // table.
  FILE* table = setmntent(SystemFilePath(SystemFile::kFstab).c_str(), "re");
  if (table == nullptr) return std::nullopt;
  std::optional<RememberedShare> found;
  struct mntent entry;
  std::vector<char> scratch(8192);
  while (getmntent_r(table, &entry, scratch.data(), static_cast<int>(scratch.size())) != nullptr) {
    // `folder` must come without trailing slashes, as only the table's side is trimmed here.
    if (WithoutTrailingSlashes(entry.mnt_dir) != folder || !IsNetworkFileSystem(entry.mnt_type)) continue;
    // The entry's strings lie in `scratch`, which the next read overwrites, so they are copied.
    // Unlike in the mount table, the first match wins.
    found = RememberedShare{entry.mnt_type, entry.mnt_fsname};
    break;
  }
  endmntent(table);
  return found;
}

// Trailing backslashes and ASCII case are ignored; "\\SRV\data\" equals "\\srv\Data".
bool SameUncName(std::u16string_view a, std::u16string_view b) {
  while (!a.empty() && a.back() == u'\\') a.remove_suffix(1);
  while (!b.empty() && b.back() == u'\\') b.remove_suffix(1);
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  }
  return true;
}

// `code` is returned only once the name is written, so a short buffer yields ERROR_MORE_DATA even
// for a drive that is not connected. A null buffer asks for the size: "\\srv\data" has 10 units
// and needs 11. On success `*length` is left as it was.
DWORD CopyRemoteName(const std::u16string& name, LPWSTR buffer, DWORD* length, DWORD code) {
  if (length == nullptr) return ERROR_INVALID_PARAMETER;
  if (buffer == nullptr || *length < name.size() + 1) {
    *length = static_cast<DWORD>(name.size() + 1);
    return ERROR_MORE_DATA;
  }
  name.copy(buffer, name.size());
  buffer[name.size()] = 0;
  return code;
}

// Runs mount(8) for the fstab entry of `folder`: no shell, a fixed program,
// the table given explicitly.
DWORD MountRemembered(const std::string& folder) {
  std::string table = SystemFilePath(SystemFile::kFstab);
  // "--" ends the options, so a folder name is not read as one.
  std::vector<std::string> arguments = {"mount", "--fstab", table, "--", folder};
  std::vector<char*> argv;
  // The pointers lead into `arguments`, which must stay unchanged until the spawn.
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  // The child gets only this PATH and none of the host's own variables.
  char* environment[] = {const_cast<char*>("PATH=/usr/sbin:/usr/bin:/sbin:/bin"), nullptr};
  // Its messages are not ours to show; the exit status carries the result.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t child = 0;
  // The error number is the return value, not errno, and `child` holds a process only when it is
  // 0.
  int spawned = posix_spawn(&child, kMountProgram, &actions, nullptr, argv.data(), environment);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return ERROR_NO_NET_OR_BAD_PATH;
  int status = 0;
  // A signal can interrupt the wait, which is then resumed; stopping early would leave the child
  // unreaped.
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return ERROR_NO_NET_OR_BAD_PATH;
  }
  // A child ended by a signal has no exit status to read.
  if (!WIFEXITED(status)) return ERROR_NO_NET_OR_BAD_PATH;
  switch (WEXITSTATUS(status)) {
    case 0:
      return NO_ERROR;
    case 1:  // mount(8): incorrect invocation or permissions
      return ERROR_ACCESS_DENIED;
    default:
      return ERROR_NO_NET_OR_BAD_PATH;
  }
}

}  // namespace

DWORD WNetGetConnectionW(LPCWSTR local_name, LPWSTR remote_name, DWORD* length) {
  char16_t letter = DriveLetterOf(local_name);
  if (letter == 0) return ERROR_BAD_DEVICE;
  std::optional<std::string> folder = DriveFolder(letter);
  if (!folder) return ERROR_NOT_CONNECTED;
  if (std::optional<MountEntry> mount = NetworkMountOn(*folder)) {
    return CopyRemoteName(UncOfSource(mount->fs_type, mount->source), remote_name, length, NO_ERROR);
  }
  if (std::optional<RememberedShare> share = RememberedShareOn(*folder)) {
    return CopyRemoteName(UncOfSource(share->fs_type, share->source), remote_name, length,
                          ERROR_CONNECTION_UNAVAIL);
  }
  return ERROR_NOT_CONNECTED;
}

// The order of the checks decides the error: a resource that is not a disk gives
// ERROR_BAD_DEV_TYPE even if a password is passed too.
DWORD WNetAddConnection2W(const NETRESOURCEW* resource, LPCWSTR password, LPCWSTR user_name, DWORD /*flags*/) {
  if (resource == nullptr) return ERROR_INVALID_PARAMETER;
  if (resource->dwType != RESOURCETYPE_DISK) return ERROR_BAD_DEV_TYPE;
  if (resource->lpLocalName == nullptr || resource->lpLocalName[0] == 0 || password != nullptr ||
      user_name != nullptr) {
    return ERROR_NOT_SUPPORTED;
  }
  char16_t letter = DriveLetterOf(resource->lpLocalName);
  if (letter == 0 || resource->lpRemoteName == nullptr) return ERROR_BAD_DEVICE;
  std::optional<std::string> folder = DriveFolder(letter);
  if (!folder) return ERROR_BAD_DEVICE;
  // A fault code set for this call and folder is returned as it is, before either table is read; 0
  // lets the call go on.
  if (DWORD fault = fault_injection::CheckFault("WNetAddConnection2W", *folder); fault != 0) return fault;
  // This holds for whatever share is mounted there, even the one asked for, so a second mount is
  // not stacked on the first.
  if (NetworkMountOn(*folder)) return ERROR_ALREADY_ASSIGNED;
  std::optional<RememberedShare> share = RememberedShareOn(*folder);
  // The requested name is only compared; what gets mounted is the fstab entry of the folder.
  if (!share || !SameUncName(UncOfSource(share->fs_type, share->source), resource->lpRemoteName)) {
    return ERROR_BAD_NET_NAME;
  }
  return MountRemembered(*folder);
}

bool IsRememberedNetworkFolder(const std::string& linux_folder) {
  // Trimmed because the search compares with trimmed table entries: "/mnt/x/" is looked up as
  // "/mnt/x".
  return RememberedShareOn(WithoutTrailingSlashes(linux_folder)).has_value();
}
