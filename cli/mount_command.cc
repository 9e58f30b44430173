// kestrun mount CATALOG MOUNTPOINT: the backup as a read-only file system
// (libfuse 3), served by the recovery module's view (recovery/backup_view.h)
// until it is unmounted: Ctrl-C, a termination signal or
// `fusermount3 -u MOUNTPOINT`. The server runs in the foreground on one
// thread; the view is not shared between threads.
#define FUSE_USE_VERSION 31
#include <fuse3/fuse.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "base/text.h"
#include "cli/catalog_access.h"
#include "cli/command_context.h"
#include "cli/commands.h"
#include "cli/files.h"
#include "recovery/backup_view.h"

namespace cli {
namespace {

// FILETIME counts ticks of 100 ns from 1601; this is the count at the Unix epoch.
constexpr int64_t kUnixEpochTicks = 116444736000000000;  // 1970-01-01 as a FILETIME
constexpr int64_t kTicksPerSecond = 10000000;
constexpr blksize_t kBlockSize = 4096;

// The view belongs to MountCommand, which passes its address to fuse_new. Works only inside a
// callback, where libfuse has a current context.
BackupView* View() { return static_cast<BackupView*>(fuse_get_context()->private_data); }

struct timespec TimespecOf(int64_t file_time) {
  struct timespec ts {};
  const int64_t since = file_time - kUnixEpochTicks;
  int64_t seconds = since / kTicksPerSecond;
  int64_t rest = since % kTicksPerSecond;
  // Division rounds toward zero, but tv_nsec must not be negative, so times before 1970 borrow a
  // second. One tick before the epoch gives 0 and -1, which becomes -1 s and 9999999 ticks, or
  // 999999900 ns.
  if (rest < 0) {
    rest += kTicksPerSecond;
    --seconds;
  }
  ts.tv_sec = static_cast<time_t>(seconds);
  ts.tv_nsec = static_cast<long>(rest * 100);
  return ts;
}

// Like the other callbacks, finds the node by path and reports failure as a negative errno value,
// as libfuse expects.
int GetAttr(const char* path, struct stat* st, struct fuse_file_info*) {
  const int64_t node = View()->Find(path);
  if (node < 0) return -ENOENT;
  const ViewAttributes a = View()->Attributes(node);
  std::memset(st, 0, sizeof *st);
  // The file type bits and the permission bits share st_mode.
  st->st_mode = a.type | a.mode;
  st->st_nlink = a.folder ? 2 : 1;
  st->st_rdev = a.device;
  st->st_uid = a.uid;
  st->st_gid = a.gid;
  st->st_size = static_cast<off_t>(a.size);
  st->st_blksize = kBlockSize;
  // st_blocks counts units of 512 bytes whatever st_blksize says, rounded up: 513 bytes give 2
  // blocks and 4096 give 8.
  st->st_blocks = static_cast<blkcnt_t>((a.size + 511) / 512);
  st->st_mtim = TimespecOf(a.modify_time);
  st->st_atim = TimespecOf(a.access_time);
  // The change time is filled from the modification time.
  st->st_ctim = st->st_mtim;
  return 0;
}

// The stored target as it is, cut to the buffer as readlink(2) cuts it.
int ReadLink(const char* path, char* buffer, size_t size) {
  const int64_t node = View()->Find(path);
  if (node < 0) return -ENOENT;
  std::string target;
  const int result = View()->LinkTarget(node, &target);
  if (result != 0) return result;
  // Keeps `size - 1` below from wrapping around to a huge length.
  if (size == 0) return -EINVAL;
  // One byte is kept for the terminator libfuse expects: a 10-byte target in a buffer of 5 gives 4
  // bytes and the zero.
  const size_t length = std::min(target.size(), size - 1);
  std::memcpy(buffer, target.data(), length);
  buffer[length] = '\0';
  return 0;
}

int ReadDir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, struct fuse_file_info*,
            enum fuse_readdir_flags) {
  const int64_t node = View()->Find(path);
  if (node < 0) return -ENOENT;
  if (!View()->Attributes(node).folder) return -ENOTDIR;
  // Offset 0 in each call tells libfuse to collect the whole listing in one pass, so the offset
  // argument of ReadDir can be ignored.
  fill(buffer, ".", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  fill(buffer, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  for (const std::string& name : View()->List(node)) {
    fill(buffer, name.c_str(), nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  }
  return 0;
}

int Open(const char* path, struct fuse_file_info* info) {
  const int64_t node = View()->Find(path);
  if (node < 0) return -ENOENT;
  // O_ACCMODE masks out the other flags; both write-only and read-write opens are refused.
  if ((info->flags & O_ACCMODE) != O_RDONLY) return -EROFS;
  // Read gets the node from here and needs no second lookup by path.
  info->fh = static_cast<uint64_t>(node);
  info->keep_cache = 1;  // the content never changes
  return 0;
}

int Read(const char*, char* buffer, size_t size, off_t offset, struct fuse_file_info* info) {
  if (offset < 0) return -EINVAL;
  const ssize_t got = View()->Read(static_cast<int64_t>(info->fh), static_cast<uint64_t>(offset), buffer, size);
  // The count cannot exceed the requested size; libfuse takes a negative result as an errno value.
  return static_cast<int>(got);
}

void* Init(struct fuse_conn_info*, struct fuse_config* config) {
  // Attributes and content never change while mounted.
  config->kernel_cache = 1;
  config->entry_timeout = 3600;
  config->attr_timeout = 3600;
  // libfuse replaces private_data with what this returns, so returning anything else would break
  // View().
  return fuse_get_context()->private_data;
}

// "/a/b" gives "/a", "/b" gives "/" and a bare "b" gives ".".
std::string FolderOfPath(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

// Opens the catalog and loads the view before anything is mounted, so a bad catalog fails with the
// mount point untouched. It then blocks in the loop until the unmount and takes everything down in
// reverse order.
int MountCommand(const Args& args, const std::string& global_home) {
  CommandContext context;
  int status = PrepareCommand("mount", args, {{"pieces", true, false}}, global_home, &context);
  if (status >= 0) return status;
  if (!ExpectPositional(&context, 2, "the catalog and the mount point", &status)) return status;
  CatalogAccess catalog;
  std::string error;
  if (!catalog.Open(context.args.Positional()[0], context.drives, &error)) {
    return Fail(context, kExitFailed, error);
  }
  const std::string mount_point = AbsolutePath(context.args.Positional()[1]);
  if (!IsDirectory(mount_point)) return Fail(context, kExitUsage, mount_point + " is not a folder");
  std::vector<std::string> folders{FolderOfPath(catalog.linux_path())};
  // The folder given with --pieces goes in front of the catalog's own folder.
  if (context.args.Has("pieces")) folders.insert(folders.begin(), AbsolutePath(context.args.Value("pieces")));

  const DriveMap& drives = context.drives;
  // Tells the view where a drive letter lies. ToLinuxPath giving back its input means the letter
  // has no mapping, which is passed on as an empty string. The drive map is captured by reference
  // and outlives the view.
  BackupView view(folders, [&drives](char16_t letter) {
    std::u16string root{letter, u':', u'\\'};
    const std::u16string linux_path = drives.ToLinuxPath(root);
    return linux_path == root ? std::string() : Utf16ToUtf8(linux_path);
  });
  if (view.Load(catalog.drive_path(), &error) != 0) return Fail(context, kExitFailed, error);

  struct fuse_operations operations {};
  operations.getattr = GetAttr;
  operations.readlink = ReadLink;
  operations.readdir = ReadDir;
  operations.open = Open;
  operations.read = Read;
  operations.init = Init;
  struct fuse_args fuse_arguments = FUSE_ARGS_INIT(0, nullptr);
  // The first argument stands for the program name; options start with the second.
  fuse_opt_add_arg(&fuse_arguments, "kestrun");
  // With default_permissions the kernel checks access against the modes and owners that GetAttr
  // reports.
  fuse_opt_add_arg(&fuse_arguments, "-oro,default_permissions,fsname=kestrun,subtype=kestrun");
  // `view` is handed over by address and must live until fuse_destroy.
  struct fuse* fuse = fuse_new(&fuse_arguments, &operations, sizeof operations, &view);
  fuse_opt_free_args(&fuse_arguments);
  if (fuse == nullptr) return Fail(context, kExitFailed, "the file system cannot be made");
  if (fuse_mount(fuse, mount_point.c_str()) != 0) {
    fuse_destroy(fuse);
    return Fail(context, kExitFailed, "cannot mount on " + mount_point + " (is /dev/fuse usable?)");
  }
  struct fuse_session* session = fuse_get_session(fuse);
  fuse_set_signal_handlers(session);
  std::fprintf(stderr, "kestrun mount: %s is mounted on %s (Ctrl-C or fusermount3 -u %s unmounts it)\n",
               catalog.linux_path().c_str(), mount_point.c_str(), mount_point.c_str());
  const int loop = fuse_loop(fuse);
  // The handlers refer to the session, so they go before fuse_destroy frees it.
  fuse_remove_signal_handlers(session);
  fuse_unmount(fuse);
  fuse_destroy(fuse);
  // The loop ends with 0 on an unmount and with the signal's number (as
  // libfuse gives it, negative or not) on Ctrl-C or a termination signal:
  // both are a clean end.
  const int signal_number = loop < 0 ? -loop : loop;
  if (loop == 0 || signal_number == SIGINT || signal_number == SIGTERM || signal_number == SIGHUP) {
    return kExitOk;
  }
  return Fail(context, kExitFailed, "the file system ended with an error (" + std::to_string(loop) + ")");
}

}  // namespace cli
