/*
 * Answers questions about mounted file systems from the mount table and supplies a stamp by which
 * callers can tell that the table has changed. The searches by device and by share walk all
 * entries and let a later match replace an earlier one. Only the stamp keeps state between calls:
 * an open table, a counter and the time of the last look, all guarded by one mutex.
 */
#include "platform/mounts.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <mutex>

#include "platform/system_files.h"
#include "platform/text.h"

namespace {

// The price of this limit is that a new mount can go unnoticed for about this long.
constexpr int64_t kMountTableLookIntervalMs = 20;

bool SameAsciiFolded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // The casts keep bytes above 0x7F from turning negative where char is signed.
    if (AsciiLower(static_cast<unsigned char>(a[i])) != AsciiLower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// Splits "//server/share" or "server:/share" into server and share. False
// for other forms and for sources with more than one share component.
bool SplitShareSource(const MountEntry& entry, std::string* server, std::string* share) {
  // Trailing slashes go first; otherwise "//srv/data/" would yield the share "data/" and fail the
  // last check.
  std::string source = entry.source;
  while (source.size() > 1 && source.back() == '/') source.pop_back();
  const std::string& type = entry.fs_type;
  if (type == "cifs" || type == "smb3" || type == "smbfs") {
    if (source.rfind("//", 0) != 0) return false;
    // The search starts behind the leading "//": in "//srv/data" it finds index 5, giving "srv"
    // and "data".
    size_t slash = source.find('/', 2);
    if (slash == std::string::npos) return false;
    *server = source.substr(2, slash - 2);
    *share = source.substr(slash + 1);
  } else if (type == "nfs" || type == "nfs4") {
    // An NFS root export "srv:/" has already lost its slash, so it is not found here and is
    // refused.
    size_t colon = source.find(":/");
    if (colon == std::string::npos) return false;
    *server = source.substr(0, colon);
    *share = source.substr(colon + 2);
  } else {
    return false;
  }
  return !server->empty() && !share->empty() && share->find('/') == std::string::npos;
}

}  // namespace

std::string MountTableStamp() {
  std::string path = SystemFilePath(SystemFile::kMountInfo);
  // A regular file gives poll no change mark, so another table is stamped by its inode, size and
  // modification time. If stat fails, the path alone is the stamp.
  if (path != SystemDefaultPath(SystemFile::kMountInfo)) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return path;
    return path + ":" + std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" +
           std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
  }
  static std::mutex mutex;
  static int table = -1;
  static bool opened = false;
  static uint64_t generation = 0;
  static int64_t last_look_ms = 0;
  std::lock_guard<std::mutex> lock(mutex);
  // The table is opened once and stays open, because the kernel tracks changes per open file. The
  // flag is set before the attempt, so a failed open is not tried again and the stamp stays "1".
  if (!opened) {
    opened = true;
    table = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ++generation;
  }
  if (table < 0) return std::to_string(generation);  // cannot be watched: read once
  // The walk converts a path per item: the table is looked at no more than
  // once per few milliseconds (the coarse clock costs no system call).
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  const int64_t now_ms = static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
  // The old number is returned without a look; a change made meanwhile stays marked and is seen by
  // a later call.
  if (now_ms - last_look_ms < kMountTableLookIntervalMs) return std::to_string(generation);
  last_look_ms = now_ms;
  struct pollfd watch = {table, POLLPRI, 0};
  // A timeout of 0 makes poll answer at once. A poll error (-1) also counts as a change, which
  // costs callers a refresh but hides nothing.
  if (poll(&watch, 1, 0) != 0) {
    // Changed: reading the table to its end re-arms the mark.
    char buffer[4096];
    lseek(table, 0, SEEK_SET);
    while (read(table, buffer, sizeof(buffer)) > 0) {
    }
    ++generation;
  }
  return std::to_string(generation);
}

std::vector<MountEntry> ReadMountTable() { return ReadMountInfo(SystemFilePath(SystemFile::kMountInfo)); }

std::optional<MountEntry> FindMountByDevice(dev_t dev) {
  std::optional<MountEntry> found;
  for (MountEntry& entry : ReadMountTable()) {
    // The table lists the two halves of a device number separately. One device can be mounted in
    // several places, and the last one stays.
    if (entry.dev_major == major(dev) && entry.dev_minor == minor(dev)) found = std::move(entry);
  }
  return found;
}

std::optional<MountEntry> FindMountOfPath(std::string_view linux_path) {
  return MountOfPath(ReadMountTable(), linux_path);
}

std::optional<std::string> FindShareMountPoint(std::u16string_view server, std::u16string_view share) {
  std::string wanted_server = Utf16ToUtf8(server);
  std::string wanted_share = Utf16ToUtf8(share);
  std::optional<std::string> found;
  for (MountEntry& entry : ReadMountTable()) {
    std::string entry_server, entry_share;
    if (!SplitShareSource(entry, &entry_server, &entry_share)) continue;
    if (SameAsciiFolded(entry_server, wanted_server) && SameAsciiFolded(entry_share, wanted_share)) {
      found = std::move(entry.mount_point);
    }
  }
  return found;
}

bool IsPseudoFileSystem(std::string_view fs_type) {
  // Names must match whole and in case; types not listed here, such as tmpfs, count as ordinary
  // file systems.
  static constexpr std::string_view kPseudo[] = {
      "proc",     "sysfs",      "devtmpfs", "devpts",   "cgroup",      "cgroup2",   "securityfs",
      "debugfs",  "tracefs",    "bpf",      "mqueue",   "pstore",      "configfs",  "fusectl",
      "hugetlbfs", "binfmt_misc", "autofs", "efivarfs", "selinuxfs",   "rpc_pipefs", "nsfs",
      "nfsd"};
  for (std::string_view pseudo : kPseudo) {
    if (fs_type == pseudo) return true;
  }
  return false;
}
