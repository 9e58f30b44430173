/*
 * Takes a read-only btrfs snapshot of the subvolume around a folder and returns that folder's path
 * inside it. A start resolves the folder to a real Linux path, climbs to the subvolume's top,
 * creates the snapshot there and translates the new path back. The object remembers one parent and
 * name pair for the release and the destructor, so a held snapshot is to be released before the
 * next start.
 */
#include "components/snapkeep/snapkeep.h"

#include <fcntl.h>
#include <linux/btrfs.h>
#include <linux/magic.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/identity.h"
#include "platform/paths.h"
#include "platform/win_error.h"

namespace {

// The inode number of the top folder of every btrfs subvolume.
constexpr ino_t kSubvolumeRootInode = 256;

// Shared by all keepers of the process, so that two threads do not draw the same number.
std::atomic<uint64_t> g_snapshot_counter{0};

// The top folder of the subvolume that holds `folder` (a real path).
bool SubvolumeRoot(const std::string& folder, std::string* root) {
  // Climbs one parent at a time, from "/vol/data" to "/vol" to "/". The inode test means something
  // on btrfs only, so the caller checks the file system first.
  std::string at = folder;
  for (;;) {
    struct stat st;
    if (stat(at.c_str(), &st) != 0) return false;
    if (st.st_ino == kSubvolumeRootInode) {
      *root = at;
      return true;
    }
    if (at == "/") return false;
    size_t slash = at.rfind('/');
    at = slash == 0 ? "/" : at.substr(0, slash);
  }
}

int32_t SystemError() { return static_cast<int32_t>(Win32ErrorFromErrno(errno)); }

}  // namespace

CSnapKeeper::~CSnapKeeper() { VssBackupComplete(); }

int32_t CSnapKeeper::VssStartBackup(const char16_t* folder, char16_t* snapshot_folder, uint32_t* length) {
  if (folder == nullptr || snapshot_folder == nullptr || length == nullptr) return ERROR_INVALID_PARAMETER;
  std::u16string_view folder_text(folder, std::char_traits<char16_t>::length(folder));
  if (*length < folder_text.size()) folder_text = folder_text.substr(0, *length);
  ScopedProcessIdentity as_system;
  std::string linux_folder;
  if (DWORD error = WindowsPathToLinux(folder_text, &linux_folder); error != ERROR_SUCCESS) {
    return static_cast<int32_t>(error);
  }
  char resolved[PATH_MAX];
  // Links are resolved first, so that the subvolume's top is a true prefix of the path and can be
  // cut off below.
  if (realpath(linux_folder.c_str(), resolved) == nullptr) return SystemError();
  struct statfs fs;
  if (statfs(resolved, &fs) != 0) return SystemError();
  if (fs.f_type != BTRFS_SUPER_MAGIC) return ERROR_NOT_SUPPORTED;
  std::string root;
  if (!SubvolumeRoot(resolved, &root)) return ERROR_NOT_SUPPORTED;
  // With root "/vol" and folder "/vol/data" this leaves "/data"; under root "/" the whole path
  // stays.
  std::string inside = std::string(resolved).substr(root == "/" ? 0 : root.size());

  int source = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (source < 0) return SystemError();
  struct btrfs_ioctl_vol_args_v2 args;
  std::string name;
  int result = -1;
  // A name that exists already costs one attempt and moves on to the next counter value; any other
  // error ends the loop.
  for (int attempt = 0; attempt < 16 && result != 0; ++attempt) {
    memset(&args, 0, sizeof(args));
    args.fd = source;
    args.flags = BTRFS_SUBVOL_RDONLY;
    name = ".kestrun-snapshot-" + std::to_string(getpid()) + "-" + std::to_string(g_snapshot_counter++);
    strncpy(args.name, name.c_str(), sizeof(args.name) - 1);
    result = ioctl(source, BTRFS_IOC_SNAP_CREATE_V2, &args);
    if (result != 0 && errno != EEXIST) break;
  }
  // errno is read before close, which may overwrite it.
  int32_t error = result == 0 ? 0 : SystemError();
  close(source);
  if (error != 0) return error;
  // Recorded before the path is translated, so that the too-long case below can release the
  // snapshot.
  snapshot_parent_ = root;
  snapshot_name_ = name;

  std::string snapshot = (root == "/" ? "" : root) + "/" + name + inside;
  std::u16string text = LinuxPathToWindows(snapshot);
  if (text.empty() || text.back() != u'\\') text.push_back(u'\\');
  // The terminator needs a unit too, so at most 1023 units of text fit.
  if (text.size() + 1 > kSnapshotFolderUnits) {
    VssBackupComplete();
    return ERROR_FILENAME_EXCED_RANGE;
  }
  text.copy(snapshot_folder, text.size());
  snapshot_folder[text.size()] = 0;
  *length = static_cast<uint32_t>(text.size());
  return 0;
}

int32_t CSnapKeeper::VssBackupComplete() {
  if (snapshot_name_.empty()) return 0;
  ScopedProcessIdentity as_system;
  int32_t error = 0;
  int parent = open(snapshot_parent_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent < 0) {
    error = SystemError();
  } else {
    struct btrfs_ioctl_vol_args args;
    memset(&args, 0, sizeof(args));
    strncpy(args.name, snapshot_name_.c_str(), sizeof(args.name) - 1);
    if (ioctl(parent, BTRFS_IOC_SNAP_DESTROY, &args) != 0) error = SystemError();
    close(parent);
  }
  // Cleared even after a failed release, so the destructor does not try again.
  snapshot_parent_.clear();
  snapshot_name_.clear();
  return error;
}
