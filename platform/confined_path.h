// The confined path resolver: every place a restore writes is reached from a
// top folder one component at a time, without following anything that
// could lead elsewhere. Each component below the top is opened with
// openat(O_NOFOLLOW | O_DIRECTORY) relative to the folder before it, so a
// symbolic link on the way is never followed, whoever planted it and
// whenever; ".", ".." and empty names never reach the kernel; a mount point
// on the way is refused when the caller asks to stay on the top's mount.
// Where the kernel has openat2, the folders that all exist are first opened
// in one call under the same rules (RESOLVE_BENEATH, RESOLVE_NO_SYMLINKS,
// RESOLVE_NO_XDEV); anything that call refuses or misses is walked as above,
// so results and errors are the walk's.
//
// The result is a ConfinedPlace: an open descriptor of the folder that holds
// the leaf, and the leaf's checked Linux name. Everything done to the leaf
// then happens relative to that descriptor with the *at calls and never by
// path: creating a file (openat O_CREAT|O_EXCL|O_NOFOLLOW), a folder
// (mkdirat), a symbolic link (symlinkat), a FIFO or device (mknodat);
// setting owner, mode and times (fchownat, utimensat with
// AT_SYMLINK_NOFOLLOW; or fchown/fchmod/futimens on a descriptor opened with
// O_NOFOLLOW); renaming (renameat2) and removing (unlinkat). confined_leaf.h
// has the operations the restore uses; other leaf kinds use parent_fd() and
// leaf() the same way.
//
// The top itself is trusted as the caller names it (the destination root the
// user chose, or a drive's root folder) and opened following links, as any
// path the user types would be.
#ifndef KESTRUN_PLATFORM_CONFINED_PATH_H_
#define KESTRUN_PLATFORM_CONFINED_PATH_H_

#include <string>
#include <string_view>

#include "platform/win_types.h"

class ConfinedPlace {
 public:
  ConfinedPlace() = default;
  ~ConfinedPlace();
  ConfinedPlace(ConfinedPlace&& other) noexcept;
  ConfinedPlace& operator=(ConfinedPlace&& other) noexcept;
  ConfinedPlace(const ConfinedPlace&) = delete;
  ConfinedPlace& operator=(const ConfinedPlace&) = delete;

  bool valid() const { return parent_fd_ >= 0; }
  // The open folder that holds the leaf (O_RDONLY | O_DIRECTORY).
  int parent_fd() const { return parent_fd_; }
  // The leaf's Linux name: one component, never empty, ".", ".." and
  // without '/' or NUL.
  const std::string& leaf() const { return leaf_; }
  // The Linux path of the parent folder as it was walked, for messages and
  // handle names only; never opened again.
  const std::string& parent_path() const { return parent_path_; }
  std::string LeafPath() const { return parent_path_ + "/" + leaf_; }

  // Closes the descriptor.
  void Reset();

 private:
  friend DWORD OpenConfinedPlace(LPCWSTR top, std::u16string_view relative, bool create_folders,
                                 bool stay_on_mount, ConfinedPlace* place);
  int parent_fd_ = -1;
  std::string leaf_;
  std::string parent_path_;
};

// True when `component` is a name a restore may create: not empty, not "."
// or "..", no NUL, no '/' or '\', and not a Windows device name (CON, PRN,
// AUX, NUL, COM1-9, LPT1-9, with or without an extension or trailing dots
// and spaces), which a Windows restore could not create either.
bool IsPlainComponent(std::u16string_view component);

// Opens the folder that holds the last component of `relative` below the
// folder `top` (an engine path: drive letter, UNC or "\\?\" form), walking
// `relative` (components separated by '\' or '/') from `top` without
// following links. With `create_folders`, missing folders on the way are
// created (mkdirat, mode 0777 less the umask, as CreateDirectoryW makes
// them), and a missing top with its whole tree (CreateDirectoryTree). With `stay_on_mount`, a component that is the root of another mount
// is refused. ERROR_SUCCESS, or:
//   ERROR_INVALID_NAME           a component is not plain (IsPlainComponent)
//                                or `relative` names nothing;
//   ERROR_CANT_RESOLVE_FILENAME  a symbolic link, or (with stay_on_mount) a
//                                mount point, stands on the way;
//   ERROR_DIRECTORY              a component on the way is not a folder;
//   ERROR_PATH_NOT_FOUND         a folder on the way is missing (without
//                                create_folders), or the top is missing;
//   another Win32 error          from the system calls.
// Consults the fault seam as "OpenConfinedPlace" with the top's path.
DWORD OpenConfinedPlace(LPCWSTR top, std::u16string_view relative, bool create_folders,
                        bool stay_on_mount, ConfinedPlace* place);

#endif  // KESTRUN_PLATFORM_CONFINED_PATH_H_
