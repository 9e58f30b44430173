// Entries made, changed or removed by name inside an open folder: a symbolic
// link, a FIFO or device node, a second name of a file, and the owner and
// times of an entry without following it when it is a link.
//
// Every call takes the folder as an open descriptor and the entry as one
// name inside it (no '/'), so nothing here resolves a path and none of them
// follows a link at the entry itself: a restore that has found the folder
// it writes into, without leaving its root, cannot be led elsewhere by the
// entry. Results are ERROR_SUCCESS or the Win32 error of the call.
#ifndef KESTRUN_PLATFORM_LEAF_ENTRIES_H_
#define KESTRUN_PLATFORM_LEAF_ENTRIES_H_

#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include <string>
#include <string_view>

#include "platform/win_types.h"

// An open folder descriptor (O_PATH), closed when the object goes away.
class FileHandle;

class FolderDescriptor {
 public:
  FolderDescriptor() = default;
  explicit FolderDescriptor(int fd) : fd_(fd) {}
  FolderDescriptor(FolderDescriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FolderDescriptor& operator=(FolderDescriptor&& other) noexcept;
  FolderDescriptor(const FolderDescriptor&) = delete;
  FolderDescriptor& operator=(const FolderDescriptor&) = delete;
  ~FolderDescriptor();

  bool IsOpen() const { return fd_ >= 0; }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// The folder that holds the Linux path `linux_path`, opened, and the last
// component of the path in `*leaf`. This is the one place that still finds
// that folder by its whole path.
DWORD OpenFolderOfEntry(const std::string& linux_path, FolderDescriptor* folder, std::string* leaf);

// The same for the entry behind an open file handle: the folder it was
// created in when the handle keeps it (FileHandle::folder_fd, a confined
// restore target), so nothing on the way is looked up again; else by its
// path.
DWORD OpenFolderOfHandle(const FileHandle& file, FolderDescriptor* folder, std::string* leaf);

// A symbolic link `leaf` whose target is the text `target`, kept as it is
// (never resolved or checked). ERROR_ALREADY_EXISTS when the name is taken.
DWORD CreateSymbolicLinkAt(int folder_fd, const std::string& leaf, std::string_view target);

// A FIFO, character or block device `leaf` of the file type and permission
// bits of `mode` and the numbers `device` (devices only).
DWORD CreateSpecialFileAt(int folder_fd, const std::string& leaf, mode_t mode, dev_t device);

// A second name `leaf` in `folder_fd` for the file `existing_leaf` of
// `existing_folder_fd` (never following a link at either name).
DWORD CreateHardLinkAt(int existing_folder_fd, const std::string& existing_leaf, int folder_fd,
                       const std::string& leaf);

// Removes the entry `leaf` when it is not a folder.
DWORD RemoveEntryAt(int folder_fd, const std::string& leaf);

// Owner and group of `leaf` itself (the link, when it is one); -1 keeps one.
DWORD SetOwnerAt(int folder_fd, const std::string& leaf, uid_t uid, gid_t gid);

// Last-access and last-write times of `leaf` itself; UTIME_OMIT keeps one.
DWORD SetTimesAt(int folder_fd, const std::string& leaf, const struct timespec times[2]);

// The stat of `leaf` itself.
DWORD StatEntryAt(int folder_fd, const std::string& leaf, struct stat* st);

#endif  // KESTRUN_PLATFORM_LEAF_ENTRIES_H_
