// SnapKeep, the volume snapshot library: a fresh read-only view of a folder
// for reading files that another program holds open.
//
// A snapshot can be had where the folder lies on btrfs: the subvolume that
// holds the folder is snapshotted read-only (BTRFS_IOC_SNAP_CREATE_V2) into
// a hidden folder ".kestrun-snapshot-<pid>-<n>" at the top of that
// subvolume, and destroyed again (BTRFS_IOC_SNAP_DESTROY) when released.
// Anywhere else VssStartBackup fails with ERROR_NOT_SUPPORTED. The snapshot
// is taken and released with the process's own identity, whatever identity
// the calling thread borrows, as a system service would do it.
#ifndef KESTRUN_COMPONENTS_SNAPKEEP_SNAPKEEP_H_
#define KESTRUN_COMPONENTS_SNAPKEEP_SNAPKEEP_H_

#include <cstdint>
#include <string>

// Room of the snapshot-folder buffer VssStartBackup fills, in units.
inline constexpr uint32_t kSnapshotFolderUnits = 1024;

class CSnapKeeper {
 public:
  CSnapKeeper() = default;
  virtual ~CSnapKeeper();
  CSnapKeeper(const CSnapKeeper&) = delete;
  CSnapKeeper& operator=(const CSnapKeeper&) = delete;

  // `folder` is an engine path of a folder with its trailing backslash and
  // `*length` its length in units. On 0, `snapshot_folder` (room for
  // kSnapshotFolderUnits units) holds the engine path, ending in a
  // backslash, of the same folder inside a fresh snapshot, and `*length` its
  // length. Otherwise a Win32 code: ERROR_NOT_SUPPORTED off btrfs,
  // ERROR_INVALID_PARAMETER for bad arguments, the system's error of a
  // failed snapshot, ERROR_FILENAME_EXCED_RANGE when the path does not fit.
  int32_t VssStartBackup(const char16_t* folder, char16_t* snapshot_folder, uint32_t* length);

  // Releases the snapshot taken last, if any. 0, or the Win32 code of a
  // failed release (the snapshot is then forgotten all the same).
  int32_t VssBackupComplete();

 private:
  std::string snapshot_parent_;  // Linux folder holding the snapshot
  std::string snapshot_name_;    // empty when none is held
};

#endif  // KESTRUN_COMPONENTS_SNAPKEEP_SNAPKEEP_H_
