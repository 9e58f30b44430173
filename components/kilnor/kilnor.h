// Kilnor, the disc engine: recorder discovery, burning sessions and disc
// information, over libburn (drives) and libisofs (the ISO 9660 image of a
// session). The declarations are exactly the calls the backup engine makes;
// what it passes and relies on is fixed by targets/component_calls.h.
//
// Recorders are the drives libburn finds and the entries of the settings
// section [RECORDERS] of IOrvane.ini in the host folder (recorder_entry.h):
// "E=stdio:/srv/discs/backup.iso;size=700M" is a pseudo-recorder whose disc
// is that image file, "E=/dev/sr0" gives a real drive its letter. A drive
// not named there has no letter (GetDriveLetter gives 0).
//
// A pseudo-recorder holds a blank recordable disc while its image path is
// free (absent or empty); once a session has been burnt the image is a
// finished disc, and the next disc is "inserted" by moving the image away.
// A real drive takes blank discs only.
//
// One burning session at a time per process: CreateBurning opens it, the
// disc file calls (components/brennor) add files to it, CloseBurning writes
// the image to the disc and ends it. Results are 0 or a Win32 code, which
// is also left as the thread's last error. The engine keeps one job per
// process on a disc recorder at a time; the calls take no locks.
#ifndef KESTRUN_COMPONENTS_KILNOR_KILNOR_H_
#define KESTRUN_COMPONENTS_KILNOR_KILNOR_H_

#include <cstdint>

#include "platform/win_types.h"

namespace kilnor {

// The interface version the engine passes to Init.
constexpr uint32_t kInterfaceVersion = 561;

// Bits of KN_DEVICE_TYPE::capabilities.
constexpr uint32_t kRecorderCanWrite = 1;
constexpr uint32_t kRecorderPseudo = 2;      // the disc is an image file
constexpr uint32_t kRecorderRewritable = 4;  // a pseudo-recorder declared ";rewritable"

// One recorder. Callers keep copies of it; only the disc engine reads its
// fields.
struct KN_DEVICE_TYPE {
  char16_t drive_letter = 0;    // upper case; 0 when the settings name none
  uint32_t capabilities = 0;
  uint64_t capacity_bytes = 0;  // a pseudo-recorder's disc size
  char address[256] = {};       // libburn address: "stdio:/path" or "/dev/sr0"
};

enum DiscStatus : int32_t {
  kDiscNone = 0,      // no disc, or the image folder is missing
  kDiscBlank = 1,
  kDiscFinished = 2,  // written; nothing more can go on it
};

// The inserted disc. The engine uses only the free-block count (2048-byte
// blocks); the rest serves the erase of a rewritable disc.
struct DISC_FULL_INFO {
  uint64_t free_blocks = 0;
  uint64_t capacity_blocks = 0;
  DiscStatus status = kDiscNone;
  bool rewritable = false;
};

enum ZEPH_BOOTABLE_CD_TYPE : int32_t {
  ZEPH_BOOTABLE_NONE = 0,
};

// Burning progress: status kBurnStatusWriting with the percentage written,
// then kBurnStatusDone with 100. A non-zero answer cancels the burn.
constexpr int32_t kBurnStatusWriting = 1;
constexpr int32_t kBurnStatusDone = 2;
typedef int32_t (*BurnStatusCallback)(int32_t status, int32_t progress, void* user_data);

// Called once when an erase has ended, with 0 or the erase's code.
typedef void (*EraseDoneCallback)(int32_t result, void* user_data);

// Starts the engine and lists the recorders. `interface_version` must be
// kInterfaceVersion (else ERROR_INVALID_PARAMETER); `library_path` is not
// used. Calling it again lists the recorders anew.
int32_t Init(uint32_t interface_version, const char16_t* library_path);
int32_t GetDeviceCount();
// The recorder at `index`, or null when there is none.
const KN_DEVICE_TYPE* GetDevice(int32_t index);
bool IsWritableDevice(const KN_DEVICE_TYPE* device);
char16_t GetDriveLetter(const KN_DEVICE_TYPE* device);
// Re-reads the inserted disc: a real drive loads its tray. 0 or the code.
int32_t RefreshDiscInfo(const KN_DEVICE_TYPE* device);
// The recorder's own write speed in kB/s, 0 meaning its fastest.
// `supported_speeds` is not filled.
int32_t GetWriteSpeed(const KN_DEVICE_TYPE* device, uint32_t* speed, uint32_t* supported_speeds);
// Opens the burning session on the blank disc of `device`: files are staged
// in a folder of their own inside `staging_folder` (an engine path), and the
// disc gets the volume id `label`. ERROR_BUSY while a session is open,
// ERROR_NOT_READY without a disc, ERROR_WRITE_PROTECT for a disc that is not
// blank, ERROR_NOT_SUPPORTED for a boot image. `buffer_megabytes` is not
// used; `close_session` and `finalize_disc` close the disc when it is burnt
// (always so for a pseudo-recorder). `callback` gets the burn's progress.
int32_t CreateBurning(const KN_DEVICE_TYPE* device, const char16_t* label, bool simulate,
                      uint32_t speed, bool close_session, bool finalize_disc,
                      int32_t buffer_megabytes, const char16_t* staging_folder,
                      ZEPH_BOOTABLE_CD_TYPE bootable_type, const char16_t* boot_image,
                      BurnStatusCallback callback, void* user_data);
// The inserted disc; for the disc of the open session the free blocks are
// those left after what the session already holds.
int32_t GetDiscInfo(const KN_DEVICE_TYPE* device, DISC_FULL_INFO* info);
// Ends the open session. Unless `cancel`, a file still open is closed and
// the image is written to the disc; the staged files are removed either
// way. `finalize` false leaves a real disc open for a further session;
// `eject` opens a real drive's tray afterwards. `close_flag` is not used.
// 0 without an open session; ERROR_DISK_FULL when the image does not fit;
// ERROR_WRITE_FAULT when the burn fails (a pseudo-recorder's partial image
// is removed, so its disc stays blank).
int32_t CloseBurning(BYTE close_flag, bool cancel, bool finalize, bool eject);
// Erases the disc of a rewritable recorder (erase type 1: fast, else
// full), then calls `done`. ERROR_NOT_SUPPORTED when the disc cannot be
// erased, ERROR_BUSY during a session.
int32_t EraseDisc(const KN_DEVICE_TYPE* device, int32_t erase_type, EraseDoneCallback done,
                  void* user_data);
// Cancels an open session and forgets the recorders.
int32_t Deinit();

}  // namespace kilnor

#endif  // KESTRUN_COMPONENTS_KILNOR_KILNOR_H_
